// Reading an open file from several threads at once, and mapping it into
// memory, on Windows.
#include "LQOS.h"
#include "WindowsSystem.h"

#include <algorithm>

namespace limpet::os {

const bool kReadAtKeepsPosition = false;

int64_t ReadFileAt(int handle, int64_t position, void* buffer, size_t count) {
  HANDLE h = win::System(handle);
  auto* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    // A read at an offset of its own; the handle's position is left alone
    // by the caller's other threads' reads, which all give their offsets.
    OVERLAPPED at {};
    const uint64_t offset = static_cast<uint64_t>(position) + done;
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, size_t{1} << 30));
    if (!::ReadFile(h, p + done, chunk, &n, &at)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      win::SetLastError(error);
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return static_cast<int64_t>(done);
}

const uint8_t* MapFile(int handle, int64_t size) {
  if (size <= 0) return nullptr;
  HANDLE mapping = ::CreateFileMappingW(win::System(handle), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) {
    win::SetLastError(::GetLastError());
    return nullptr;
  }
  void* address = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
  // The view keeps the mapping alive on its own.
  ::CloseHandle(mapping);
  if (address == nullptr) {
    win::SetLastError(::GetLastError());
    return nullptr;
  }
  return static_cast<const uint8_t*>(address);
}

void UnmapFile(const uint8_t* address, int64_t) noexcept {
  if (address != nullptr) ::UnmapViewOfFile(address);
}

}  // namespace limpet::os
