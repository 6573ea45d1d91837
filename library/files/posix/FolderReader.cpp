// Reading beneath one folder on POSIX systems. Each part of a path is
// opened inside the folder before it with O_PATH | O_NOFOLLOW: a handle on
// exactly what stands there, which neither follows a link nor opens
// anything for reading (nor waits on a FIFO), and whose status and link
// target describe that one object. Only a regular file at the end is opened
// for reading, and it must be the file that was looked at.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "FolderReader.h"
#include "LQOS.h"

namespace limpet::detail {

namespace {

class TFd {
 public:
  explicit TFd(int fd = -1) noexcept : FFd(fd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const noexcept { return FFd; }
  int Release() noexcept {
    const int fd = FFd;
    FFd = -1;
    return fd;
  }
  void Reset(int fd) noexcept {
    if (FFd >= 0) ::close(FFd);
    FFd = fd;
  }

 private:
  int FFd;
};

// The longest link target read; a longer one is reported one byte longer
// than this, which its reader refuses.
constexpr size_t kLinkTargetLimit = 4096;

TBeneath::TKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return TBeneath::bkFile;
  if (S_ISDIR(mode)) return TBeneath::bkFolder;
  if (S_ISLNK(mode)) return TBeneath::bkLink;
  return TBeneath::bkOther;
}

void TakeFacts(const struct stat& st, TBeneath& found) {
  found.Kind = KindOf(st.st_mode);
  found.Size = found.Kind == TBeneath::bkFile ? static_cast<int64_t>(st.st_size) : 0;
  found.Mode = static_cast<uint32_t>(st.st_mode & 07777);
  found.ModifiedTime = TFileTime{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
}

// The errors that say that nothing stands at a name.
bool NamesNothing(int error) { return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG; }

// The folder and the first `depth` parts of a path below it, as messages
// show them.
std::string Shown(const std::string& folder, const std::vector<std::string>& parts, size_t depth) {
  std::string shown = folder;
  for (size_t i = 0; i < depth && i < parts.size(); ++i) shown += "/" + parts[i];
  return shown;
}

bool UsablePart(const std::string& part) {
  return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
         part.find('\0') == std::string::npos;
}

}  // namespace

struct TFolderReader::TState {
  int Root = -1;  // the folder, open

  // Raises EFOpenError for the system's error `error` at the first `depth`
  // parts of `parts`.
  [[noreturn]] void Fail(const std::string& folder, const std::vector<std::string>& parts, size_t depth,
                         int error) const;
  // Walks `parts` from the folder as Look describes; on a walk that reaches
  // the end, `at` holds an O_PATH handle on what stands there (the folder
  // itself for no parts) and `holder` one on the folder that holds it.
  TBeneath Walk(const std::string& folder, const std::vector<std::string>& parts, TFd& holder, TFd& at) const;
};

void TFolderReader::TState::Fail(const std::string& folder, const std::vector<std::string>& parts, size_t depth,
                                 int error) const {
  os::SetLastFileError(error);
  const TFileError kind = os::LastFileError();
  throw EFOpenError(FormatMessage(SFOpenError, {EscapeText(Shown(folder, parts, depth))}) + ": " + FileErrorText(kind),
                    kind);
}

TBeneath TFolderReader::TState::Walk(const std::string& folder, const std::vector<std::string>& parts, TFd& holder,
                                     TFd& at) const {
  TBeneath found;
  at.Reset(::fcntl(Root, F_DUPFD_CLOEXEC, 0));
  if (at.Get() < 0) Fail(folder, parts, 0, errno);
  struct stat st;
  if (::fstat(at.Get(), &st) != 0) Fail(folder, parts, 0, errno);
  TakeFacts(st, found);
  for (size_t i = 0; i < parts.size(); ++i) {
    found = TBeneath();
    found.Depth = i + 1;
    if (!UsablePart(parts[i])) return found;
    holder.Reset(at.Release());
    at.Reset(::openat(holder.Get(), parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (at.Get() < 0) {
      if (NamesNothing(errno)) return found;
      Fail(folder, parts, i + 1, errno);
    }
    if (::fstat(at.Get(), &st) != 0) Fail(folder, parts, i + 1, errno);
    TakeFacts(st, found);
    if (found.Kind == TBeneath::bkLink) {
      // The target of this very link, read through its handle.
      std::string target(kLinkTargetLimit + 1, '\0');
      const ssize_t n = ::readlinkat(at.Get(), "", target.data(), target.size());
      if (n < 0) Fail(folder, parts, i + 1, errno);
      target.resize(static_cast<size_t>(n));
      found.Target = std::move(target);
      found.Size = 0;
      return found;
    }
    if (i + 1 < parts.size() && found.Kind != TBeneath::bkFolder) {
      found.Kind = TBeneath::bkNothing;
      return found;
    }
  }
  found.Depth = parts.size();
  return found;
}

TFolderReader::TFolderReader(const std::string& folder) : FFolder(folder), FState(std::make_unique<TState>()) {
  FState->Root = folder.find('\0') == std::string::npos ? ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
  std::string why;
  TFileError kind = feOther;
  if (FState->Root < 0) {
    const int error = folder.find('\0') == std::string::npos ? errno : ENOENT;
    os::SetLastFileError(error);
    kind = os::LastFileError();
    why = error == ENOTDIR ? "it is not a folder" : FileErrorText(kind);
  } else {
    // A folder that cannot be read is refused now rather than at the first
    // listing.
    TFd readable(::openat(FState->Root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable.Get() < 0) {
      os::SetLastFileError(errno);
      kind = os::LastFileError();
      why = FileErrorText(kind);
      ::close(FState->Root);
      FState->Root = -1;
    }
  }
  if (FState->Root < 0) throw EFOpenError(FormatMessage(SFOpenError, {EscapeText(folder)}) + ": " + why, kind);
}

TFolderReader::~TFolderReader() {
  if (FState->Root >= 0) ::close(FState->Root);
}

TBeneath TFolderReader::Look(const std::vector<std::string>& parts) const {
  TFd holder;
  TFd at;
  return FState->Walk(FFolder, parts, holder, at);
}

int TFolderReader::OpenFile(const std::vector<std::string>& parts, TBeneath& found) const {
  // A file replaced by rename while it is opened (as editors save files)
  // is looked at again, a few times.
  for (int attempt = 0;; ++attempt) {
    if (attempt == 8) {
      throw EFOpenError(FormatMessage(SFOpenError, {EscapeText(Shown(FFolder, parts, parts.size()))}) +
                            ": it kept changing while it was opened",
                        feOther);
    }
    TFd holder;
    TFd at;
    found = FState->Walk(FFolder, parts, holder, at);
    if (found.Kind != TBeneath::bkFile || found.Depth != parts.size() || parts.empty()) return -1;
    struct stat seen;
    if (::fstat(at.Get(), &seen) != 0) FState->Fail(FFolder, parts, parts.size(), errno);
    // Opened by name in the folder that holds it, never through a link and
    // without waiting; then it must be the file that was looked at.
    TFd file(::openat(holder.Get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0) {
      // ELOOP: a link now; ENXIO: a socket now; ENOENT: gone.
      if (!NamesNothing(errno) && errno != ELOOP && errno != ENXIO) FState->Fail(FFolder, parts, parts.size(), errno);
      continue;
    }
    struct stat opened;
    if (::fstat(file.Get(), &opened) != 0) FState->Fail(FFolder, parts, parts.size(), errno);
    if (opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino && S_ISREG(opened.st_mode)) {
      TakeFacts(opened, found);
      return file.Release();
    }
  }
}

namespace {

// Appends the names in the open folder `folder` (prefixed with `prefix`)
// to `names`, in name order, and with `allLevels` the content of each
// sub-folder after it. False (errno set) when the folder cannot be read.
bool ListInto(int folder, const std::string& prefix, bool allLevels, std::vector<TBeneathName>& names) {
  TFd readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.Get() < 0) return false;
  DIR* dir = ::fdopendir(readable.Get());
  if (dir == nullptr) return false;
  readable.Release();
  std::vector<std::pair<std::string, TBeneath::TKind>> here;
  errno = 0;
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // A name removed meanwhile is left out.
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) here.emplace_back(name, KindOf(st.st_mode));
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) {
    errno = error;
    return false;
  }
  std::sort(here.begin(), here.end());
  for (const auto& [name, kind] : here) {
    names.push_back(TBeneathName{prefix + name, kind});
    if (!allLevels || kind != TBeneath::bkFolder) continue;
    // Only the folder itself: a link put in its place meanwhile is not
    // followed, and its content left out.
    TFd below(::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (below.Get() < 0) {
      if (NamesNothing(errno) || errno == ELOOP) continue;
      return false;
    }
    if (!ListInto(below.Get(), prefix + name + "/", allLevels, names)) return false;
  }
  return true;
}

}  // namespace

bool TFolderReader::List(const std::vector<std::string>& parts, bool allLevels, std::vector<TBeneathName>& names,
                         TBeneath& found) const {
  TFd holder;
  TFd at;
  found = FState->Walk(FFolder, parts, holder, at);
  if (found.Kind != TBeneath::bkFolder || found.Depth != parts.size()) return false;
  names.clear();
  if (!ListInto(at.Get(), std::string(), allLevels, names)) FState->Fail(FFolder, parts, parts.size(), errno);
  return true;
}

}  // namespace limpet::detail
