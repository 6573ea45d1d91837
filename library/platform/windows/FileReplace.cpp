// Replacing files whole on Windows: a new file is written beside the one it
// replaces and takes its name with MoveFileExW (write-through), so that
// readers and a crash at any moment see either the old file or the new one.
// Windows does not replace a file that is open or a running program; such a
// file is renamed aside first (see Commit).
#include <cstring>
#include <random>
#include <vector>

#include "LQOS.h"
#include "WindowsSystem.h"

namespace limpet::os {

namespace {

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// The folder part of a path ("." for a bare name) and its last part.
std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"/\\");
  if (slash == std::wstring::npos) {
    // "C:name" lies in the current folder of drive C.
    return path.size() >= 2 && path[1] == L':' ? path.substr(0, 2) : L".";
  }
  if (slash == 0 || (slash == 2 && path[1] == L':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

std::wstring BaseOf(const std::wstring& path) {
  size_t start = path.find_last_of(L"/\\");
  if (start == std::wstring::npos) start = path.size() >= 2 && path[1] == L':' ? 1 : std::wstring::npos;
  return start == std::wstring::npos ? path : path.substr(start + 1);
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty() || IsSeparator(folder.back()) || folder.back() == L':') return folder + name;
  return folder + L"\\" + name;
}

// A name for a temporary file beside `name` that is unlikely to be taken.
std::wstring TemporaryName(const std::wstring& name) {
  static thread_local std::mt19937_64 random(std::random_device{}() ^ ::GetCurrentProcessId());
  static const wchar_t digits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
  std::wstring suffix;
  for (uint64_t v = random(), i = 0; i < 10; ++i, v /= 36) suffix += digits[v % 36];
  return L"." + name + L".limpet-" + suffix;
}

void FillStatus(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info, TFileStatus& status) {
  status.Directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.Regular = !status.Directory && ::GetFileType(h) == FILE_TYPE_DISK;
  status.Size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  status.Device = info.dwVolumeSerialNumber;
  status.Inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  status.Links = info.nNumberOfLinks;
  // Windows has one permission bit of this kind: read-only.
  status.Mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  if (status.Directory) status.Mode |= 0111;
  status.ModifiedTime = win::UnixTime(info.ftLastWriteTime);
}

// Creates a new file called `temp` (chosen here) beside `name` in `folder`.
int CreateNamed(const std::wstring& folder, const std::wstring& name, std::string& temp) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::wstring candidate = TemporaryName(name);
    // Others may read it; it may be renamed (by its committer) while open.
    HANDLE h = ::CreateFileW(Join(folder, candidate).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      const int fd = win::Wrap(h);
      if (fd >= 0) temp = win::Utf8(candidate);
      return fd;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      win::SetLastError(error);
      return -1;
    }
  }
  win::SetLastError(ERROR_FILE_EXISTS);
  return -1;
}

bool Commit(int handle, const std::wstring& folder, std::string& temp, const std::wstring& name, bool replace,
            bool flush) {
  const std::wstring from = Join(folder, win::Wide(temp));
  const std::wstring to = Join(folder, name);
  auto fail = [&](DWORD error) {
    ::DeleteFileW(from.c_str());
    temp.clear();
    win::SetLastError(error);
    return false;
  };
  if (flush && !::FlushFileBuffers(win::System(handle))) return fail(::GetLastError());
  const DWORD flags = (replace ? MOVEFILE_REPLACE_EXISTING : 0) | (flush ? MOVEFILE_WRITE_THROUGH : 0);
  if (::MoveFileExW(from.c_str(), to.c_str(), flags)) {
    temp.clear();
    return true;
  }
  const DWORD error = ::GetLastError();
  if (!replace || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) return fail(error);
  // Windows replaces no file that is open (this process's own reader may
  // hold it) nor a running program, but lets both be renamed: the old file
  // steps aside under a temporary name, the new one takes its name, and the
  // old one is removed (or, while it still runs or is open elsewhere, left
  // under the temporary name).
  const std::wstring aside = Join(folder, TemporaryName(name));
  if (!::MoveFileExW(to.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return fail(error);
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD second = ::GetLastError();
    ::MoveFileExW(aside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
    return fail(second);
  }
  ::DeleteFileW(aside.c_str());
  temp.clear();
  return true;
}

}  // namespace

bool PathStatus(const std::string& path, TFileStatus& status) {
  HANDLE h = ::CreateFileW(win::Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    win::SetLastError(::GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  if (ok) {
    FillStatus(h, info, status);
  } else if (::GetFileType(h) == FILE_TYPE_CHAR || ::GetFileType(h) == FILE_TYPE_PIPE) {
    // A device (NUL, CON) or a pipe: it exists, and is no regular file.
    status = TFileStatus();
    status.CharacterDevice = ::GetFileType(h) == FILE_TYPE_CHAR;
    status.Fifo = !status.CharacterDevice;
    ok = true;
  } else {
    win::SetLastError(::GetLastError());
  }
  ::CloseHandle(h);
  return ok;
}

// A file that a process has open cannot be told from a stale one here
// without removing it: what a killed process left stays (see the README).
void RemoveStaleFilesBeside(const std::string&) noexcept {}

bool LinkStatus(const std::string& path, TFileStatus& status) {
  const DWORD attributes = ::GetFileAttributesW(win::Wide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    status = TFileStatus();
    status.Link = true;
    return true;
  }
  return PathStatus(path, status);
}

bool HandleStatus(int handle, TFileStatus& status) {
  HANDLE h = win::System(handle);
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) {
    win::SetLastError(::GetLastError());
    return false;
  }
  FillStatus(h, info, status);
  return true;
}

bool ReadSymbolicLink(const std::string&, std::string&, TFileStatus&) {
  // Links are bound from POSIX systems only; here a link is read as the
  // file it leads to.
  win::SetLastKind(feOther);
  return false;
}

bool SetFileModifiedTime(int handle, const TFileTime& time) {
  const FILETIME written = win::FileTimeOf(time);
  if (::SetFileTime(win::System(handle), nullptr, nullptr, &written)) return true;
  win::SetLastError(::GetLastError());
  return false;
}

uint32_t FileCreationMask() { return 022; }

bool SyncFile(int handle) {
  if (::FlushFileBuffers(win::System(handle))) return true;
  win::SetLastError(::GetLastError());
  return false;
}

std::string ResolvedPath(const std::string& path) {
  if (path.empty()) return path;
  HANDLE h = ::CreateFileW(win::Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return path;
  const std::wstring resolved = win::HandlePath(h);
  ::CloseHandle(h);
  return resolved.empty() ? path : win::Utf8(resolved);
}

bool MayWriteFile(const std::string& path) {
  const std::wstring wide = win::Wide(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    win::SetLastError(::GetLastError());
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    win::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

int CreateFileIn(int folder, const std::string& name, uint32_t, std::string& temp) {
  temp.clear();
  const std::wstring path = win::HandlePath(win::System(folder));
  if (path.empty()) {
    win::SetLastError(::GetLastError());
    return -1;
  }
  return CreateNamed(path, win::Wide(name), temp);
}

bool CommitFileIn(int handle, int folder, std::string& temp, const std::string& name, bool replace, bool flush) {
  const std::wstring path = win::HandlePath(win::System(folder));
  if (path.empty()) {
    win::SetLastError(::GetLastError());
    return false;
  }
  return Commit(handle, path, temp, win::Wide(name), replace, flush);
}

void DiscardFileIn(int folder, const std::string& temp) noexcept {
  if (temp.empty()) return;
  const std::wstring path = win::HandlePath(win::System(folder));
  if (!path.empty()) ::DeleteFileW(Join(path, win::Wide(temp)).c_str());
}

int CreateFileBeside(const std::string& target, uint32_t, std::string& temp) {
  temp.clear();
  const std::wstring wide = win::Wide(target);
  return CreateNamed(FolderOf(wide), BaseOf(wide), temp);
}

bool CommitFileBeside(int handle, std::string& temp, const std::string& target, bool replace, bool flush) {
  const std::wstring wide = win::Wide(target);
  return Commit(handle, FolderOf(wide), temp, BaseOf(wide), replace, flush);
}

void DiscardFileBeside(const std::string& target, const std::string& temp) noexcept {
  if (temp.empty()) return;
  ::DeleteFileW(Join(FolderOf(win::Wide(target)), win::Wide(temp)).c_str());
}

bool SetFileMode(int handle, uint32_t mode) {
  FILE_BASIC_INFO info;
  HANDLE h = win::System(handle);
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) {
    win::SetLastError(::GetLastError());
    return false;
  }
  if ((mode & 0222) == 0) {
    info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  } else {
    info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  }
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (::SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info)) return true;
  win::SetLastError(::GetLastError());
  return false;
}

void CopyFileAttributes(int from, int to) {
  // The attributes that describe the file (read-only, hidden, system,
  // archive, not indexed); the new file keeps the access rights it
  // inherited from its folder.
  FILE_BASIC_INFO source, target;
  if (!::GetFileInformationByHandleEx(win::System(from), FileBasicInfo, &source, sizeof source) ||
      !::GetFileInformationByHandleEx(win::System(to), FileBasicInfo, &target, sizeof target)) {
    return;
  }
  const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  target.FileAttributes = (target.FileAttributes & ~kept) | (source.FileAttributes & kept);
  if (target.FileAttributes == 0) target.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  ::SetFileInformationByHandle(win::System(to), FileBasicInfo, &target, sizeof target);
}

}  // namespace limpet::os
