// Reading an open file from several threads at once, and mapping it into
// memory, on POSIX systems.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "LQOS.h"

namespace limpet::os {

// pread leaves the file offset where it is, so reads at a position never move the offset that
// ReadFile and WriteFile use on the same handle.
const bool kReadAtKeepsPosition = true;

int64_t ReadFileAt(int handle, int64_t position, void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  // Fewer than count bytes come back only at end of file; an error gives -1 even after some bytes
  // arrived.
  while (done < count) {
    const ssize_t n = ::pread(handle, p + done, count - done, static_cast<off_t>(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastFileError(errno);
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

const uint8_t* MapFile(int handle, int64_t size) {
  // mmap rejects a zero length, so an empty file gives nullptr without recording an error.
  if (size <= 0) return nullptr;
  void* address = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, handle, 0);
  if (address == MAP_FAILED) {
    SetLastFileError(errno);
    return nullptr;
  }
  return static_cast<const uint8_t*>(address);
}

void UnmapFile(const uint8_t* address, int64_t size) noexcept {
  // size must be the one given to MapFile.
  if (address != nullptr) ::munmap(const_cast<uint8_t*>(address), static_cast<size_t>(size));
}

}  // namespace limpet::os
