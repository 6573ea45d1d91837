// Replacing files whole on POSIX systems: a new file is written beside the
// one it replaces and takes its name by rename, so that readers and a crash
// at any moment see either the old file or the new one.
#include <fcntl.h>
#include <signal.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "LQOS.h"

namespace limpet::os {

namespace {

// The folder part of a path ("." for a bare name) and its last part.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name for a temporary file beside `name` that is unlikely to be taken:
// hidden, and saying which program left it.
std::string TemporaryName(const std::string& name) {
  static thread_local std::mt19937_64 random(std::random_device{}() ^ static_cast<uint64_t>(::getpid()));
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix;
  for (uint64_t v = random(), i = 0; i < 10; ++i, v /= 36) suffix += digits[v % 36];
  return "." + name + ".limpet-" + suffix;
}

// An open folder, closed when the object goes.
class TFolder {
 public:
  explicit TFolder(const std::string& path) : FHandle(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (FHandle < 0) SetLastFileError(errno);
  }
  ~TFolder() {
    if (FHandle >= 0) ::close(FHandle);
  }
  TFolder(const TFolder&) = delete;
  TFolder& operator=(const TFolder&) = delete;
  int Handle() const noexcept { return FHandle; }

 private:
  int FHandle;
};

bool SyncFolder(int folder) {
  int rc;
  do {
    rc = ::fsync(folder);
  } while (rc != 0 && errno == EINTR);
  // Some file systems cannot flush a folder; the rename is done all the same.
  return rc == 0 || errno == EINVAL || errno == EROFS;
}

// Whether `name` is one that TemporaryName gives for files beside `base`.
bool IsTemporaryName(const std::string& name, const std::string& base) {
  const std::string prefix = "." + base + ".limpet-";
  if (name.size() != prefix.size() + 10 || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'z'))) return false;
  }
  return true;
}

// Marks a temporary file as held by this process for as long as it has it
// open: a file of such a name that nobody holds is left over from a process
// that died (see RemoveStaleFilesBeside).
void Hold(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
}

// Creates a new named file beside `name` in `folder`; returns the handle or
// -1.
int CreateNamed(int folder, const std::string& name, uint32_t mode, std::string& temp) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string candidate = TemporaryName(name);
    int fd;
    do {
      fd = ::openat(folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      Hold(fd);
      temp = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) break;
  }
  SetLastFileError(errno);
  return -1;
}

// Gives an unnamed file the name `name` in `folder`, which must be free
// (EEXIST otherwise).
bool LinkUnnamedAs(int handle, int folder, const std::string& name) {
  if (::linkat(handle, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  // Without the privilege to link by handle, the name in /proc serves.
  const std::string proc = "/proc/self/fd/" + std::to_string(handle);
  return ::linkat(AT_FDCWD, proc.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Gives an unnamed file a temporary name beside `name` in `folder`.
bool LinkUnnamed(int handle, int folder, const std::string& name, std::string& temp) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string candidate = TemporaryName(name);
    if (LinkUnnamedAs(handle, folder, candidate)) {
      temp = std::move(candidate);
      return true;
    }
    if (errno != EEXIST) break;
  }
  return false;
}

// Copies the whole content of `from` into `to` from its start.
bool CopyContent(int from, int to) {
  struct stat st;
  if (::fstat(from, &st) != 0) return false;
  off_t inPos = 0;
  off_t outPos = 0;
  std::vector<char> buffer(1 << 20);
  while (inPos < st.st_size) {
    ssize_t n = ::pread(from, buffer.data(), buffer.size(), inPos);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::pwrite(to, buffer.data() + done, static_cast<size_t>(n - done), outPos);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
      outPos += w;
    }
    inPos += n;
  }
  return true;
}

// Renames `from` to `to` within `folder` only while `to` does not exist, in
// one step: renameat2 where the kernel and the file system have it,
// otherwise a hard link (which never replaces) and the removal of the old
// name. Sets errno (EEXIST when `to` exists) and returns false on failure.
bool RenameNoReplace(int folder, const std::string& from, const std::string& to) {
#if defined(SYS_renameat2) && defined(RENAME_NOREPLACE)
  if (::syscall(SYS_renameat2, folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != ENOSYS && errno != EINVAL && errno != EPERM) return false;
#endif
  if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return false;
  ::unlinkat(folder, from.c_str(), 0);
  return true;
}

}  // namespace

namespace {

void FillStatus(const struct stat& st, TFileStatus& status) {
  status.Regular = S_ISREG(st.st_mode);
  status.Directory = S_ISDIR(st.st_mode);
  status.Link = S_ISLNK(st.st_mode);
  status.Fifo = S_ISFIFO(st.st_mode);
  status.CharacterDevice = S_ISCHR(st.st_mode);
  status.Size = static_cast<int64_t>(st.st_size);
  status.Device = static_cast<uint64_t>(st.st_dev);
  status.Inode = static_cast<uint64_t>(st.st_ino);
  status.Links = static_cast<uint64_t>(st.st_nlink);
  status.Mode = static_cast<uint32_t>(st.st_mode & 07777);
  status.ModifiedTime = TFileTime{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
}

// The status of `path` by stat or lstat.
bool StatusBy(int (*call)(const char*, struct stat*), const std::string& path, TFileStatus& status) {
  struct stat st;
  if (call(path.c_str(), &st) != 0) {
    SetLastFileError(errno);
    return false;
  }
  FillStatus(st, status);
  return true;
}

}  // namespace

bool PathStatus(const std::string& path, TFileStatus& status) { return StatusBy(::stat, path, status); }

bool LinkStatus(const std::string& path, TFileStatus& status) { return StatusBy(::lstat, path, status); }

bool HandleStatus(int handle, TFileStatus& status) {
  struct stat st;
  if (::fstat(handle, &st) != 0) {
    SetLastFileError(errno);
    return false;
  }
  FillStatus(st, status);
  return true;
}

bool ReadSymbolicLink(const std::string& path, std::string& target, TFileStatus& status) {
  // The link and its target are read through one open handle on the link
  // itself, so that both describe the same link.
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    SetLastFileError(errno);
    return false;
  }
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && !S_ISLNK(st.st_mode)) {
    errno = EINVAL;
    ok = false;
  }
  if (ok) {
    FillStatus(st, status);
    target.assign(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlinkat(fd, "", target.data(), target.size());
      if (n < 0) {
        ok = false;
        break;
      }
      if (static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        break;
      }
      target.resize(target.size() * 2);  // the link changed meanwhile
    }
  }
  const int error = errno;
  ::close(fd);
  if (!ok) SetLastFileError(error);
  return ok;
}

bool SetFileModifiedTime(int handle, const TFileTime& time) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  times[1].tv_sec = static_cast<time_t>(time.Seconds);
  times[1].tv_nsec = static_cast<long>(time.Nanoseconds);
  if (::futimens(handle, times) == 0) return true;
  SetLastFileError(errno);
  return false;
}

uint32_t FileCreationMask() {
  // Linux shows the mask in the process's status; elsewhere it is read by
  // setting it, once, before threads could create files meanwhile.
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    }
    std::fclose(status);
    if (found) return mask & 0777u;
  }
  static const uint32_t mask = [] {
    const mode_t old = ::umask(022);
    ::umask(old);
    return static_cast<uint32_t>(old & 0777);
  }();
  return mask;
}

bool SyncFile(int handle) {
  int rc;
  do {
    rc = ::fsync(handle);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) SetLastFileError(errno);
  return rc == 0;
}

std::string ResolvedPath(const std::string& path) {
  if (path.empty()) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

bool MayWriteFile(const std::string& path) {
  if (::access(path.c_str(), W_OK) == 0 || errno == ETXTBSY) return true;
  SetLastFileError(errno);
  return false;
}

int CreateFileIn(int folder, const std::string& name, uint32_t mode, std::string& temp) {
  temp.clear();
  int fd;
  do {
    fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    Hold(fd);
    return fd;
  }
  // File systems without unnamed files: a hidden name from the start.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
    SetLastFileError(errno);
    return -1;
  }
  return CreateNamed(folder, name, mode, temp);
}

bool CommitFileIn(int handle, int folder, std::string& temp, const std::string& name, bool replace, bool flush) {
  if (flush && !SyncFile(handle)) return false;
  // A named file and its rename are not torn apart by Ctrl-C.
  const TTerminationSignalsHeld hold;
  // Only a file (or a link, which is replaced, never followed) gives up its
  // name: a folder, a FIFO or a device that stands there is left alone.
  struct stat there;
  TFileError refusal = feNone;
  if (replace && ::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(there.st_mode) &&
      !S_ISLNK(there.st_mode)) {
    refusal = S_ISDIR(there.st_mode) ? feIsDirectory : feNotRegular;
  }
  // An unnamed file takes its final name straight away while nothing has
  // it: no second name is ever seen. Over an existing file it takes a
  // temporary name first, and the rename right after replaces the file.
  if (refusal == feNone && temp.empty()) {
    if (LinkUnnamedAs(handle, folder, name)) {
      if (flush) SyncFolder(folder);
      return true;
    }
    if (errno == EEXIST && !replace) {
      SetLastFileError(EEXIST);
      return false;
    }
  }
  if (refusal == feNone && temp.empty() && !LinkUnnamed(handle, folder, name, temp)) {
    // No way to name the unnamed file: copy it into a named one.
    struct stat st;
    if (::fstat(handle, &st) != 0) {
      SetLastFileError(errno);
      return false;
    }
    std::string named;
    int copy = CreateNamed(folder, name, static_cast<uint32_t>(st.st_mode & 07777), named);
    if (copy < 0) return false;
    ::fchmod(copy, st.st_mode & 07777);
    const bool copied = CopyContent(handle, copy) && SyncFile(copy);
    const int error = errno;
    ::close(copy);
    if (!copied) {
      ::unlinkat(folder, named.c_str(), 0);
      SetLastFileError(error);
      errno = error;
      return false;
    }
    temp = std::move(named);
  }
  if (refusal != feNone || !(replace ? ::renameat(folder, temp.c_str(), folder, name.c_str()) == 0
                                     : RenameNoReplace(folder, temp, name))) {
    const int error = refusal != feNone ? EINVAL : errno;
    if (!temp.empty()) ::unlinkat(folder, temp.c_str(), 0);
    temp.clear();
    SetLastFileError(error);
    if (refusal != feNone) SetLastFileErrorKind(refusal);
    errno = error;
    return false;
  }
  temp.clear();
  // The new file is in place; a folder that cannot be flushed only leaves
  // its durability across a power loss unconfirmed.
  if (flush) SyncFolder(folder);
  return true;
}

void DiscardFileIn(int folder, const std::string& temp) noexcept {
  if (!temp.empty()) ::unlinkat(folder, temp.c_str(), 0);
}

int CreateFileBeside(const std::string& target, uint32_t mode, std::string& temp) {
  TFolder folder(FolderOf(target));
  if (folder.Handle() < 0) return -1;
  return CreateFileIn(folder.Handle(), BaseOf(target), mode, temp);
}

bool CommitFileBeside(int handle, std::string& temp, const std::string& target, bool replace, bool flush) {
  TFolder folder(FolderOf(target));
  if (folder.Handle() < 0) return false;
  return CommitFileIn(handle, folder.Handle(), temp, BaseOf(target), replace, flush);
}

void RemoveStaleFilesBeside(const std::string& target) noexcept {
  TFolder folder(FolderOf(target));
  if (folder.Handle() < 0) return;
  const int listed = ::dup(folder.Handle());
  DIR* entries = listed < 0 ? nullptr : ::fdopendir(listed);
  if (entries == nullptr) {
    if (listed >= 0) ::close(listed);
    return;
  }
  const std::string base = BaseOf(target);
  while (const struct dirent* entry = ::readdir(entries)) {
    const std::string name = entry->d_name;
    if (!IsTemporaryName(name, base)) continue;
    const int fd = ::openat(folder.Handle(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // Nobody holds it, and the name still names the file that was checked.
    struct stat opened, named;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(folder.Handle(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
      ::unlinkat(folder.Handle(), name.c_str(), 0);
    }
    ::close(fd);
  }
  ::closedir(entries);
}

void DiscardFileBeside(const std::string& target, const std::string& temp) noexcept {
  if (temp.empty()) return;
  TFolder folder(FolderOf(target));
  if (folder.Handle() >= 0) DiscardFileIn(folder.Handle(), temp);
}

bool SetFileMode(int handle, uint32_t mode) {
  if (::fchmod(handle, static_cast<mode_t>(mode & 07777)) == 0) return true;
  SetLastFileError(errno);
  return false;
}

void CopyFileAttributes(int from, int to) {
  struct stat st;
  if (::fstat(from, &st) != 0) return;
  mode_t mode = st.st_mode & 07777;
  // The owner first: changing it clears set-ID bits and file capabilities,
  // which the steps below put back.
  if (::fchown(to, st.st_uid, st.st_gid) != 0) {
    struct stat now;
    if (::fstat(to, &now) != 0 || now.st_uid != st.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
    if (::fstat(to, &now) != 0 || now.st_gid != st.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
    // A group we belong to can still be given.
    if (::fchown(to, static_cast<uid_t>(-1), st.st_gid) == 0 && (st.st_mode & S_ISGID) != 0) mode |= S_ISGID;
  }
  ::fchmod(to, mode);
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(static_cast<size_t>(size));
  size = ::flistxattr(from, names.data(), names.size());
  if (size <= 0) return;
  std::vector<char> value;
  for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
    ssize_t length = ::fgetxattr(from, name, nullptr, 0);
    if (length < 0) continue;
    value.resize(static_cast<size_t>(length));
    length = ::fgetxattr(from, name, value.data(), value.size());
    if (length < 0) continue;
    // Attributes the process may not set (another user's, a security
    // module's) are left out; the rest of the file is still right.
    ::fsetxattr(to, name, value.data(), static_cast<size_t>(length), 0);
  }
}

}  // namespace limpet::os
