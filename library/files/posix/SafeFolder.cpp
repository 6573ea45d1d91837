// Writing beneath one folder on POSIX systems: paths are resolved with
// openat2 and RESOLVE_BENEATH where the kernel has it, otherwise part by part
// without following symbolic links; files are written beside their final
// name and renamed into place within the open folder.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "LQOS.h"
#include "LQSafeFolder.h"
#include "LQSysUtils.h"

namespace limpet {

namespace {

// openat2 is refused by older kernels and some sandboxes; then every path
// is walked part by part without following symbolic links.
std::atomic<bool> GHaveOpenat2{true};

void CloseQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

class TFd {
 public:
  explicit TFd(int fd = -1) noexcept : FFd(fd) {}
  ~TFd() { CloseQuietly(FFd); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const noexcept { return FFd; }
  void Reset(int fd) noexcept {
    CloseQuietly(FFd);
    FFd = fd;
  }

 private:
  int FFd;
};

}  // namespace

struct TSafeFolder::TState {
  int Root = -1;  // the folder, open

  int OpenBeneath(const std::string& path, int flags, unsigned mode);
  int OpenByParts(const std::vector<std::string>& parts, int flags, unsigned mode);
  // Opens the folder that holds `name`, creating missing folders inside the
  // deepest one that could be opened beneath the root.
  int OpenParent(const TSafeName& name, const std::string& folder);
};

int TSafeFolder::TState::OpenBeneath(const std::string& path, int flags, unsigned mode) {
  if (GHaveOpenat2) {
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
      long fd = ::syscall(SYS_openat2, Root, path.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno != ENOSYS && errno != EPERM) return -1;
      // EPERM: a sandbox that filters the call; ENOSYS: a kernel without it.
      break;
    }
    GHaveOpenat2 = false;
  }
  std::vector<std::string> parts;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return OpenByParts(parts, flags, mode);
}

int TSafeFolder::TState::OpenByParts(const std::vector<std::string>& parts, int flags, unsigned mode) {
  TFd current(::dup(Root));
  if (current.Get() < 0) return -1;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = ::openat(current.Get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    current.Reset(next);
  }
  return ::openat(current.Get(), parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

namespace {

// The start of every message about a name: the name as it may be shown.
std::string CannotWrite(const TSafeName& name) { return "cannot write \"" + EscapeText(name.Path()) + "\": "; }

[[noreturn]] void Fail(const TSafeName& name, const std::string& folder, int error) {
  std::string why;
  switch (error) {
    case EXDEV:
      why = "it would be written outside " + folder + " through a symbolic link";
      break;
    case ELOOP:
      why = GHaveOpenat2 ? "too many symbolic links on its path"
                         : "its path passes through a symbolic link, which is not followed";
      break;
    case ENOTDIR:
      why = "a part of its path is a file, not a folder";
      break;
    case EEXIST:
      why = FileErrorText(feExists);
      break;
    default:
      why = std::strerror(error);
  }
  os::SetLastFileError(error);
  throw EFCreateError(CannotWrite(name) + why, os::LastFileError());
}

}  // namespace

int TSafeFolder::TState::OpenParent(const TSafeName& name, const std::string& folder) {
  std::string prefix;
  for (size_t i = 0; i + 1 < name.Parts.size(); ++i) {
    const std::string parent = prefix.empty() ? "." : prefix;
    prefix += (prefix.empty() ? "" : "/") + name.Parts[i];
    TFd existing(OpenBeneath(prefix, O_RDONLY | O_DIRECTORY, 0));
    if (existing.Get() >= 0) continue;
    if (errno != ENOENT) Fail(name, folder, errno);
    TFd parentFd(OpenBeneath(parent, O_RDONLY | O_DIRECTORY, 0));
    if (parentFd.Get() < 0) Fail(name, folder, errno);
    if (::mkdirat(parentFd.Get(), name.Parts[i].c_str(), 0777) != 0 && errno != EEXIST) Fail(name, folder, errno);
  }
  const int fd = OpenBeneath(prefix.empty() ? "." : prefix, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) Fail(name, folder, errno);
  return fd;
}

TSafeFolder::TSafeFolder(const std::string& folder) : FFolder(folder), FState(std::make_unique<TState>()) {
  std::error_code error;
  // A folder that cannot be made says so, and why, rather than that it
  // cannot be opened.
  if (!std::filesystem::create_directories(folder, error) && error) {
    os::SetLastFileError(error.value());
    throw EFCreateError(FormatMessage(SFCreateFolderError, {folder}) + ": " + FileErrorText(os::LastFileError()),
                        os::LastFileError());
  }
  FState->Root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FState->Root < 0) {
    const int error = errno;
    os::SetLastFileError(error);
    throw EFOpenError(FormatMessage(SFOpenError, {folder}) + ": " + std::strerror(error), os::LastFileError());
  }
}

TSafeFolder::~TSafeFolder() { CloseQuietly(FState->Root); }

bool TSafeFolder::Exists(const TSafeName& name) {
  std::vector<std::string> parents(name.Parts.begin(), name.Parts.end() - 1);
  std::string prefix;
  for (const std::string& part : parents) prefix += (prefix.empty() ? "" : "/") + part;
  TFd parent(FState->OpenBeneath(prefix.empty() ? "." : prefix, O_RDONLY | O_DIRECTORY, 0));
  if (parent.Get() < 0) return false;
  struct stat st;
  return ::fstatat(parent.Get(), name.Parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void TSafeFolder::WriteFile(const TSafeName& name, bool privateFile,
                            const std::function<void(TStream& out)>& write, const TRestoredAttributes* attributes) {
  RefuseBelowLinks(name);
  TFd parent(FState->OpenParent(name, FFolder));
  const std::string& last = name.Parts.back();
  struct stat st;
  const bool exists = ::fstatat(parent.Get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists) {
    if (!FReplaceExisting) {
      throw EFCreateError(CannotWrite(name) + FileErrorText(feExists), feExists);
    }
    // A link is neither followed (it may lead anywhere) nor replaced (it
    // may be the user's); anything but a regular file is left alone.
    if (S_ISLNK(st.st_mode)) {
      throw EFCreateError(CannotWrite(name) +
                          "it would be written through a symbolic link, which is neither followed nor replaced",
                          feOther);
    }
    if (!S_ISREG(st.st_mode)) {
      throw EFCreateError(CannotWrite(name) + "it exists and is not a regular file", feNotRegular);
    }
  }
  std::string temp;
  const int fd = os::CreateFileIn(parent.Get(), last, privateFile ? 0600 : 0666, temp);
  if (fd < 0) Fail(name, FFolder, errno);
  THandleStream out(fd);
  try {
    write(out);
    if (attributes != nullptr) {
      if (attributes->Mode && !os::SetFileMode(fd, *attributes->Mode)) Fail(name, FFolder, errno);
      if (attributes->ModifiedTime && !os::SetFileModifiedTime(fd, *attributes->ModifiedTime)) {
        Fail(name, FFolder, errno);
      }
    }
    // A file that replaces one of the user's is flushed first; a new one
    // replaces nothing that could be lost.
    if (!os::CommitFileIn(fd, parent.Get(), temp, last, FReplaceExisting, /*flush=*/exists)) {
      Fail(name, FFolder, errno);
    }
  } catch (...) {
    os::DiscardFileIn(parent.Get(), temp);
    os::CloseFile(fd);
    throw;
  }
  os::CloseFile(fd);
}

bool TSafeFolder::CanMakeLinks() noexcept { return true; }

namespace {

// Sets a time of a link itself, never of what it leads to.
bool SetLinkTime(int folder, const std::string& name, const TFileTime& time) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  times[1].tv_sec = static_cast<time_t>(time.Seconds);
  times[1].tv_nsec = static_cast<long>(time.Nanoseconds);
  return ::utimensat(folder, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

void TSafeFolder::MakeLink(const TSafeName& name, const std::string& target, const TRestoredAttributes* attributes) {
  // The system takes a target up to its first zero byte: a link that led
  // elsewhere than its entry says is not made.
  if (target.empty() || target.find('\0') != std::string::npos) {
    throw EFCreateError(CannotWrite(name) + (target.empty() ? "the link's target is empty" : "the link's target holds a zero byte"),
                        feOther);
  }
  RefuseBelowLinks(name, /*link=*/true);
  TFd parent(FState->OpenParent(name, FFolder));
  const std::string& last = name.Parts.back();
  struct stat st;
  if (::fstatat(parent.Get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!FReplaceExisting) {
      throw EFCreateError(CannotWrite(name) + FileErrorText(feExists), feExists);
    }
    if (S_ISDIR(st.st_mode)) {
      throw EFCreateError(CannotWrite(name) + "it exists and is a folder", feIsDirectory);
    }
  }
  // Made under a temporary name and renamed into place, as files are.
  std::string temp;
  for (int attempt = 0;; ++attempt) {
    temp = "." + last + ".limpet-link-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    if (::symlinkat(target.c_str(), parent.Get(), temp.c_str()) == 0) break;
    if (errno != EEXIST || attempt == 99) Fail(name, FFolder, errno);
  }
  const auto discard = [&] { ::unlinkat(parent.Get(), temp.c_str(), 0); };
  if (attributes != nullptr && attributes->ModifiedTime &&
      !SetLinkTime(parent.Get(), temp, *attributes->ModifiedTime)) {
    const int error = errno;
    discard();
    Fail(name, FFolder, error);
  }
  bool placed;
  if (FReplaceExisting) {
    placed = ::renameat(parent.Get(), temp.c_str(), parent.Get(), last.c_str()) == 0;
  } else {
    placed = ::syscall(SYS_renameat2, parent.Get(), temp.c_str(), parent.Get(), last.c_str(), RENAME_NOREPLACE) == 0;
    if (!placed && (errno == ENOSYS || errno == EINVAL)) {
      // Without renameat2: a hard link to the link never replaces.
      placed = ::linkat(parent.Get(), temp.c_str(), parent.Get(), last.c_str(), 0) == 0;
      if (placed) discard();
    }
  }
  if (!placed) {
    const int error = errno;
    discard();
    Fail(name, FFolder, error);
  }
}

void TSafeFolder::MakeFolder(const TSafeName& name) {
  RefuseBelowLinks(name);
  TFd parent(FState->OpenParent(name, FFolder));
  const std::string& last = name.Parts.back();
  if (::mkdirat(parent.Get(), last.c_str(), 0777) == 0) return;
  if (errno != EEXIST) Fail(name, FFolder, errno);
  struct stat st;
  if (::fstatat(parent.Get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) Fail(name, FFolder, errno);
  if (!S_ISDIR(st.st_mode)) {
    throw EFCreateError(CannotWrite(name) + "it exists and is not a folder", feNotRegular);
  }
}

void TSafeFolder::SetFolderAttributes(const TSafeName& name, const TRestoredAttributes& attributes) {
  RefuseBelowLinks(name);
  TFd parent(FState->OpenParent(name, FFolder));
  TFd folder(::openat(parent.Get(), name.Parts.back().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.Get() < 0) Fail(name, FFolder, errno);
  if (attributes.Mode && ::fchmod(folder.Get(), static_cast<mode_t>(*attributes.Mode)) != 0) {
    Fail(name, FFolder, errno);
  }
  if (attributes.ModifiedTime && !os::SetFileModifiedTime(folder.Get(), *attributes.ModifiedTime)) {
    Fail(name, FFolder, errno);
  }
}

}  // namespace limpet
