#include "LQOS.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace limpet::os {

namespace {

thread_local TFileError GLastFileError = feNone;

TFileError ErrorKind(int error) {
  switch (error) {
    case 0: return feNone;
    case ENOENT:
    case ENOTDIR: return feNotFound;
    case EISDIR: return feIsDirectory;
    case EACCES:
    case EPERM:
    case EROFS: return feAccess;
    case EWOULDBLOCK: return feInUse;
    case ETXTBSY: return feBusy;
    case EEXIST: return feExists;
    case ENOSPC:
    case EDQUOT: return feNoSpace;
    case EFBIG: return feTooLarge;
    default: return feOther;
  }
}

}  // namespace

void SetLastFileError(int error) noexcept { GLastFileError = ErrorKind(error); }

void SetLastFileErrorKind(TFileError kind) noexcept { GLastFileError = kind; }

namespace {

// Set from a signal handler: lock-free.
std::atomic<bool> GInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

bool FileOperationsInterrupted() noexcept { return GInterrupted.load(); }

void SetFileOperationsInterrupted(bool value) noexcept { GInterrupted.store(value); }

TFileError LastFileError() noexcept { return GLastFileError; }

int OpenFile(const std::string& path, TFileAccess access, bool create, TFileLock lock, unsigned options) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    SetLastFileError(ENOENT);
    return -1;
  }
  if (FileOperationsInterrupted()) {
    GLastFileError = feInterrupted;
    return -1;
  }
  int flags = O_CLOEXEC;
  switch (access) {
    case faRead: flags |= O_RDONLY; break;
    case faWrite: flags |= O_WRONLY; break;
    case faReadWrite: flags |= O_RDWR; break;
  }
  if (create) flags |= O_CREAT;
  if ((options & ooNoFollow) != 0) flags |= O_NOFOLLOW;
  const bool regularOnly = (options & ooRegularOnly) != 0;
  if (regularOnly) flags |= O_NONBLOCK;
  // A lock taken on a file that a rename has meanwhile replaced guards
  // nothing: then the path is opened again (a few times at most).
  for (int attempt = 0;; ++attempt) {
    int fd;
    do {
      // Opening a FIFO waits for its other end: a signal may end the wait.
      fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR && !FileOperationsInterrupted());
    if (fd < 0) {
      SetLastFileError(errno);
      if (errno == EINTR) GLastFileError = feInterrupted;
      return -1;
    }
    auto fail = [fd](TFileError kind) {
      ::close(fd);
      GLastFileError = kind;
      return -1;
    };
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail(ErrorKind(errno));
    if (S_ISDIR(st.st_mode)) return fail(feIsDirectory);
    if (regularOnly) {
      if (!S_ISREG(st.st_mode)) return fail(feNotRegular);
      // Reads and writes of the regular file may block as usual.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    // A reader of a bound file takes no lock: writers replace such files
    // whole, so what it has open never changes under it.
    if (lock != flNone && lock != flReader) {
      int op = (lock == flShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
      int rc;
      do {
        rc = ::flock(fd, op);
      } while (rc != 0 && errno == EINTR);
      if (rc != 0) return fail(ErrorKind(errno));
      struct stat now;
      if (::stat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        if (attempt < 8) {
          ::close(fd);
          continue;
        }
        return fail(feInUse);
      }
    }
    if (create && S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
      return fail(ErrorKind(errno));
    }
    GLastFileError = feNone;
    return fd;
  }
}

void CloseFile(int handle) { ::close(handle); }

namespace {

// Repeats a read or write call until `count` bytes moved, the data ended
// (a call moved 0) or an error came; returns the bytes moved, or -1 when an
// error came before any byte moved.
template <class TByte, class TCall>
int64_t TransferAll(TByte* p, size_t count, TCall call) {
  size_t done = 0;
  while (done < count) {
    // A pipe, FIFO or terminal may make the call wait for another process:
    // once file operations are to end, none begins, and a signal ends the
    // one under way.
    if (FileOperationsInterrupted()) {
      GLastFileError = feInterrupted;
      return done == 0 ? -1 : static_cast<int64_t>(done);
    }
    ssize_t n = call(p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastFileError(errno);
      return done == 0 ? -1 : static_cast<int64_t>(done);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

}  // namespace

int64_t ReadFile(int handle, void* buffer, size_t count) {
  return TransferAll(static_cast<uint8_t*>(buffer), count,
                     [handle](uint8_t* p, size_t n) { return ::read(handle, p, n); });
}

int64_t WriteFile(int handle, const void* buffer, size_t count) {
  return TransferAll(static_cast<const uint8_t*>(buffer), count,
                     [handle](const uint8_t* p, size_t n) { return ::write(handle, p, n); });
}

int64_t SeekFile(int handle, int64_t offset, int origin) {
  int whence;
  switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return -1;
  }
  off_t r = ::lseek(handle, static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

bool TruncateFile(int handle, int64_t size) {
  int rc;
  do {
    rc = ::ftruncate(handle, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) SetLastFileError(errno);
  return rc == 0;
}

std::string ExecutablePath() {
  std::vector<char> buf(PATH_MAX);
  std::string path;
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) {
      path.assign(buf.data(), static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // Once the file has lost its name (another was renamed over it), the
  // kernel adds " (deleted)" to the name it was started under.
  static constexpr std::string_view kDeleted = " (deleted)";
  struct stat image;
  if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0 &&
      ::stat("/proc/self/exe", &image) == 0 && image.st_nlink == 0) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
}

int OpenRunningImage() {
  // The link names the file the process runs from, whatever now has its
  // name; opening it opens that file.
  int fd;
  do {
    fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      GLastFileError = feNone;
      return fd;
    }
    ::close(fd);
  }
  // Without /proc: the name it was started under.
  return OpenFile(ExecutablePath(), faRead, false, flReader, ooRegularOnly);
}

std::string FileLockHolder(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::string();
  FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return std::string();
  // The holder of a whole-file lock on the inode, on its device; where
  // none matches both (a file system stacked on another reports the lower
  // one's device), the only holder of a lock on that inode number.
  long holder = 0, byInode = 0;
  int inodeMatches = 0;
  char line[512];
  while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; "1: -> FLOCK ..."
    // for a process that waits.
    char kind[16], mode[16], access[16];
    long pid = 0;
    unsigned deviceMajor = 0, deviceMinor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid, &deviceMajor,
                    &deviceMinor, &inode) != 7 ||
        std::strcmp(kind, "FLOCK") != 0 || inode != static_cast<unsigned long long>(st.st_ino)) {
      continue;
    }
    if (deviceMajor == major(st.st_dev) && deviceMinor == minor(st.st_dev)) {
      holder = pid;
    } else if (byInode != pid) {
      byInode = pid;
      ++inodeMatches;
    }
  }
  std::fclose(locks);
  if (holder == 0 && inodeMatches == 1) holder = byInode;
  if (holder <= 0) return std::string();
  std::string text = "process " + std::to_string(holder);
  const std::string comm = "/proc/" + std::to_string(holder) + "/comm";
  if (FILE* name = std::fopen(comm.c_str(), "re")) {
    char buffer[64] = {};
    if (std::fgets(buffer, sizeof buffer, name) != nullptr) {
      std::string program(buffer);
      while (!program.empty() && (program.back() == '\n' || program.back() == '\r')) program.pop_back();
      if (!program.empty()) text += ", " + program;
    }
    std::fclose(name);
  }
  return text;
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> buf(PATH_MAX);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return path;
    buf.resize(buf.size() * 2);
  }
  std::string cwd(buf.data());
  if (path.empty()) return cwd;
  if (cwd.empty() || cwd.back() != '/') cwd += '/';
  return cwd + path;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (!a.empty() && !b.empty() && ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  return AbsolutePath(a) == AbsolutePath(b);
}

TTerminationSignalsHeld::TTerminationSignalsHeld() noexcept {
  static_assert(sizeof(sigset_t) <= sizeof FSaved);
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
  FHeld = ::pthread_sigmask(SIG_BLOCK, &set, reinterpret_cast<sigset_t*>(FSaved)) == 0;
}

TTerminationSignalsHeld::~TTerminationSignalsHeld() {
  if (FHeld) ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(FSaved), nullptr);
}

uint32_t UtcMillisecondsOfDay() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t secondsOfDay = static_cast<uint64_t>(ts.tv_sec) % 86400u;
  return static_cast<uint32_t>(secondsOfDay * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

uint64_t PerformanceCounter() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

int32_t ProcessorFamily() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
    int32_t family = static_cast<int32_t>((eax >> 8) & 0x0F);
    if (family > 3) return family;
  }
#endif
  // Processors that do not tell their family in this way are all later than
  // the 386 generation.
  return 6;
}

}  // namespace limpet::os
