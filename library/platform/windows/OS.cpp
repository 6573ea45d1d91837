// Operating-system services on Windows: files by their Windows handles with
// the system's sharing modes, the program's path, time and counters.
#include <io.h>
#include <fcntl.h>
#include <intrin.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "LQOS.h"
#include "WindowsSystem.h"

namespace limpet::os {

namespace {

thread_local TFileError GLastFileError = feNone;

TFileError ErrorKind(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return feNone;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY: return feNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD: return feAccess;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return feInUse;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return feExists;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return feNoSpace;
    case ERROR_FILE_TOO_LARGE: return feTooLarge;
    default: return feOther;
  }
}

}  // namespace

namespace win {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Utf8(const wchar_t* wide, size_t length) {
  if (length == 0) return std::string();
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::string Utf8(const std::wstring& wide) { return Utf8(wide.data(), wide.size()); }

int Wrap(HANDLE handle) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    ::CloseHandle(handle);
    GLastFileError = feOther;
  }
  return fd;
}

HANDLE System(int handle) { return reinterpret_cast<HANDLE>(::_get_osfhandle(handle)); }

void SetLastError(DWORD error) noexcept { GLastFileError = ErrorKind(error); }

void SetLastKind(TFileError kind) noexcept { GLastFileError = kind; }

namespace {

// 100-nanosecond steps from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochSteps = 116444736000000000LL;

}  // namespace

TFileTime UnixTime(const FILETIME& time) {
  const int64_t steps =
      static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) - kUnixEpochSteps;
  int64_t seconds = steps / 10000000;
  int64_t rest = steps % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  return TFileTime{seconds, static_cast<uint32_t>(rest * 100)};
}

FILETIME FileTimeOf(const TFileTime& time) {
  const uint64_t steps = static_cast<uint64_t>(time.Seconds * 10000000 + time.Nanoseconds / 100 + kUnixEpochSteps);
  FILETIME result;
  result.dwLowDateTime = static_cast<DWORD>(steps);
  result.dwHighDateTime = static_cast<DWORD>(steps >> 32);
  return result;
}

HANDLE OpenFolder(const std::wstring& path, bool noReparse) {
  return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | (noReparse ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
}

std::wstring HandlePath(HANDLE handle) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::wstring();
    if (n < buffer.size()) {
      std::wstring path(buffer.data(), n);
      if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
      if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
      return path;
    }
    buffer.resize(n + 1);
  }
}

}  // namespace win

void SetLastFileError(int error) noexcept { GLastFileError = ErrorKind(static_cast<DWORD>(error)); }

void SetLastFileErrorKind(TFileError kind) noexcept { GLastFileError = kind; }

namespace {

// Set from a console control handler, on a thread of its own.
std::atomic<bool> GInterrupted{false};

}  // namespace

bool FileOperationsInterrupted() noexcept { return GInterrupted.load(); }

void SetFileOperationsInterrupted(bool value) noexcept { GInterrupted.store(value); }

TFileError LastFileError() noexcept { return GLastFileError; }

namespace {

// The volume and file index of a file, by name; false when it cannot be
// opened.
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  HANDLE h = ::CreateFileW(win::Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  return ok;
}

}  // namespace

namespace {

int OpenFileAttempt(const std::string& path, TFileAccess access, bool create, TFileLock lock, unsigned options,
                    int attempt) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    GLastFileError = feNotFound;
    return -1;
  }
  if (FileOperationsInterrupted()) {
    GLastFileError = feInterrupted;
    return -1;
  }
  const std::wstring wide = win::Wide(path);
  DWORD desired = 0;
  switch (access) {
    case faRead: desired = GENERIC_READ; break;
    case faWrite: desired = GENERIC_WRITE; break;
    case faReadWrite: desired = GENERIC_READ | GENERIC_WRITE; break;
  }
  // Sharing modes: flShared lets others read but not write; flExclusive
  // lets nobody read or write, but allows the file to be replaced by
  // rename. Readers and writers of bound files (which writers replace
  // whole, by rename) share reading and renaming: nobody writes into such
  // a file in place, and nobody is kept from replacing it; writers take
  // turns by a lock (below).
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  if (lock == flShared) share = FILE_SHARE_READ;
  if (lock == flExclusive) share = FILE_SHARE_DELETE;
  if (lock == flReader || lock == flWriter) share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  HANDLE h = ::CreateFileW(wide.c_str(), desired, share, nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  // ERROR_ALREADY_EXISTS after a successful OPEN_ALWAYS: the file was there.
  const DWORD opened = ::GetLastError();
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = opened;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      GLastFileError = feIsDirectory;
    } else {
      win::SetLastError(error);
    }
    return -1;
  }
  const DWORD type = ::GetFileType(h);
  if ((options & ooRegularOnly) != 0 && type != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    GLastFileError = feNotRegular;
    return -1;
  }
  if (lock == flWriter && type == FILE_TYPE_DISK) {
    // Writers hold a lock on one byte far beyond the end of any file: it
    // keeps the next writer waiting and no reader from reading. A lock
    // taken on a file that a rename has meanwhile replaced guards nothing:
    // the path is opened again then.
    OVERLAPPED place = {};
    place.Offset = 0xFFFFFFF0u;
    place.OffsetHigh = 0x7FFFFFFFu;
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place)) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(h);
      GLastFileError = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? feInUse : ErrorKind(error);
      return -1;
    }
    BY_HANDLE_FILE_INFORMATION held, named;
    if (!::GetFileInformationByHandle(h, &held) || !FileIdentity(path, named) ||
        held.dwVolumeSerialNumber != named.dwVolumeSerialNumber || held.nFileIndexHigh != named.nFileIndexHigh ||
        held.nFileIndexLow != named.nFileIndexLow) {
      ::CloseHandle(h);
      if (attempt < 8) return OpenFileAttempt(path, access, create, lock, options, attempt + 1);
      GLastFileError = feInUse;
      return -1;
    }
  }
  if (create && type == FILE_TYPE_DISK && opened == ERROR_ALREADY_EXISTS && !::SetEndOfFile(h)) {
    win::SetLastError(::GetLastError());
    ::CloseHandle(h);
    return -1;
  }
  const int fd = win::Wrap(h);
  if (fd >= 0) GLastFileError = feNone;
  return fd;
}

}  // namespace

int OpenFile(const std::string& path, TFileAccess access, bool create, TFileLock lock, unsigned options) {
  int fd = OpenFileAttempt(path, access, create, lock, options, 0);
  // A bound file that is open elsewhere is replaced in two renames (see
  // FileReplace.cpp), between which its name is free for a moment: a reader
  // looks again for a short while before it takes the file for missing, and
  // so does the next writer.
  const bool bound = (lock == flReader || lock == flWriter) && !create;
  for (DWORD pause = 2, waited = 0; fd < 0 && bound && GLastFileError == feNotFound && waited < 250;
       waited += pause, pause *= 2) {
    ::Sleep(pause);
    fd = OpenFileAttempt(path, access, create, lock, options, 0);
  }
  return fd;
}

namespace {

// Handles that share their file object, and so its position, with another
// handle (the running image where the system opens it anew only by its name:
// see OpenRunningImage): each keeps a position of its own and reads at it by
// offset.
std::mutex GPrivateMutex;
std::unordered_map<int, int64_t> GPrivatePositions;
std::atomic<int> GPrivateCount{0};

// The handle's own position, when it keeps one.
std::optional<int64_t> PrivatePosition(int handle) {
  if (GPrivateCount.load() == 0) return std::nullopt;
  const std::lock_guard<std::mutex> lock(GPrivateMutex);
  const auto it = GPrivatePositions.find(handle);
  if (it == GPrivatePositions.end()) return std::nullopt;
  return it->second;
}

void SetPrivatePosition(int handle, int64_t position) {
  const std::lock_guard<std::mutex> lock(GPrivateMutex);
  if (GPrivatePositions.insert_or_assign(handle, position).second) ++GPrivateCount;
}

}  // namespace

void CloseFile(int handle) {
  if (GPrivateCount.load() > 0) {
    const std::lock_guard<std::mutex> lock(GPrivateMutex);
    if (GPrivatePositions.erase(handle) > 0) --GPrivateCount;
  }
  ::_close(handle);
}

int64_t ReadFile(int handle, void* buffer, size_t count) {
  if (const std::optional<int64_t> position = PrivatePosition(handle)) {
    const int64_t got = ReadFileAt(handle, *position, buffer, count);
    if (got > 0) SetPrivatePosition(handle, *position + got);
    return got;
  }
  HANDLE h = win::System(handle);
  auto* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    if (FileOperationsInterrupted()) {
      GLastFileError = feInterrupted;
      return done == 0 ? -1 : static_cast<int64_t>(done);
    }
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, size_t{1} << 30));
    if (!::ReadFile(h, p + done, chunk, &n, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
      win::SetLastError(error);
      return done == 0 ? -1 : static_cast<int64_t>(done);
    }
    if (n == 0) break;
    done += n;
  }
  return static_cast<int64_t>(done);
}

int64_t WriteFile(int handle, const void* buffer, size_t count) {
  HANDLE h = win::System(handle);
  const auto* p = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    if (FileOperationsInterrupted()) {
      GLastFileError = feInterrupted;
      return done == 0 ? -1 : static_cast<int64_t>(done);
    }
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, size_t{1} << 30));
    if (!::WriteFile(h, p + done, chunk, &n, nullptr)) {
      win::SetLastError(::GetLastError());
      return done == 0 ? -1 : static_cast<int64_t>(done);
    }
    if (n == 0) break;
    done += n;
  }
  return static_cast<int64_t>(done);
}

int64_t SeekFile(int handle, int64_t offset, int origin) {
  if (const std::optional<int64_t> position = PrivatePosition(handle)) {
    int64_t base = 0;
    LARGE_INTEGER size;
    switch (origin) {
      case 0: base = 0; break;
      case 1: base = *position; break;
      case 2:
        if (!::GetFileSizeEx(win::System(handle), &size)) return -1;
        base = size.QuadPart;
        break;
      default: return -1;
    }
    if (base + offset < 0) return -1;
    SetPrivatePosition(handle, base + offset);
    return base + offset;
  }
  DWORD method;
  switch (origin) {
    case 0: method = FILE_BEGIN; break;
    case 1: method = FILE_CURRENT; break;
    case 2: method = FILE_END; break;
    default: return -1;
  }
  LARGE_INTEGER distance, result;
  distance.QuadPart = offset;
  if (!::SetFilePointerEx(win::System(handle), distance, &result, method)) return -1;
  return result.QuadPart;
}

bool TruncateFile(int handle, int64_t size) {
  HANDLE h = win::System(handle);
  LARGE_INTEGER current, zero, target;
  zero.QuadPart = 0;
  target.QuadPart = size;
  if (!::SetFilePointerEx(h, zero, &current, FILE_CURRENT)) return false;
  const bool done = ::SetFilePointerEx(h, target, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
  if (!done) win::SetLastError(::GetLastError());
  // The position stays where it was, as with ftruncate.
  ::SetFilePointerEx(h, current, nullptr, FILE_BEGIN);
  return done;
}

// Windows ends programs on request without signals to hold back.
TTerminationSignalsHeld::TTerminationSignalsHeld() noexcept {}

TTerminationSignalsHeld::~TTerminationSignalsHeld() {}

std::string ExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    if (n < buffer.size()) return win::Utf8(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

namespace {

// The program's own file, opened when the library starts (before anything
// can be renamed over its name) and held while the process runs; it shares
// everything, so that it keeps nobody out. Each read of the running image
// opens it anew from this handle.
HANDLE OpenImageAtStart() {
  const std::string path = ExecutablePath();
  if (path.empty()) return INVALID_HANDLE_VALUE;
  return ::CreateFileW(win::Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

const HANDLE GImageAtStart = OpenImageAtStart();

}  // namespace

bool SameFileObject(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return ::GetFileInformationByHandle(a, &x) && ::GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

int OpenRunningImage() {
  if (GImageAtStart == INVALID_HANDLE_VALUE) return OpenFile(ExecutablePath(), faRead, false, flReader, ooRegularOnly);
  // A handle of its own on the same file, with a position of its own.
  HANDLE h = ::ReOpenFile(GImageAtStart, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, 0);
  if (h != INVALID_HANDLE_VALUE && SameFileObject(h, GImageAtStart)) {
    const int fd = win::Wrap(h);
    if (fd >= 0) GLastFileError = feNone;
    return fd;
  }
  // Where the system opens it anew by its name only, which may now be
  // another file's (wine), a second handle on the file object itself,
  // which keeps its position apart.
  if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), GImageAtStart, ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    win::SetLastError(::GetLastError());
    return -1;
  }
  const int fd = win::Wrap(copy);
  if (fd < 0) return -1;
  SetPrivatePosition(fd, 0);
  GLastFileError = feNone;
  return fd;
}

// Windows does not tell who holds a lock on a part of a file.
std::string FileLockHolder(const std::string&) { return std::string(); }

std::string AbsolutePath(const std::string& path) {
  const std::wstring wide = win::Wide(path.empty() ? std::string(".") : path);
  const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  const DWORD m = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (m == 0 || m >= n) return path;
  full.resize(m);
  return win::Utf8(full);
}


bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!a.empty() && !b.empty() && FileIdentity(a, ia) && FileIdentity(b, ib)) {
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
  }
  return ::lstrcmpiW(win::Wide(AbsolutePath(a)).c_str(), win::Wide(AbsolutePath(b)).c_str()) == 0;
}

uint32_t UtcMillisecondsOfDay() {
  SYSTEMTIME now;
  ::GetSystemTime(&now);
  return ((now.wHour * 60u + now.wMinute) * 60u + now.wSecond) * 1000u + now.wMilliseconds;
}

uint64_t PerformanceCounter() {
  LARGE_INTEGER counter;
  ::QueryPerformanceCounter(&counter);
  return static_cast<uint64_t>(counter.QuadPart);
}

int32_t ProcessorFamily() {
  int registers[4] = {0, 0, 0, 0};
  __cpuid(registers, 1);
  const int32_t family = (registers[0] >> 8) & 0x0F;
  // Processors that do not tell their family in this way are all later than
  // the 386 generation.
  return family > 3 ? family : 6;
}

}  // namespace limpet::os
