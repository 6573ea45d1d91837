// Reading beneath one folder on Windows. Each part of a path is opened by
// its path below the folder's own (its links resolved once, when it was
// opened) without following a reparse point, and every folder on the way is
// kept open without sharing its deletion until the walk ends, so that
// nobody can rename it or put a link in its stead meanwhile. A reparse
// point that stands for another name (a symbolic link, a junction, a mount
// point) is reported as a link and never followed; other reparse points (a
// file that a cloud service keeps, a deduplicated file) are files. The file
// that is read is the one whose facts were looked at: the handle that
// looked is the handle that reads.
#include <algorithm>
#include <vector>

#include "FolderReader.h"
#include "LQOS.h"
#include "LQSafeFolder.h"
#include "WindowsSystem.h"

namespace limpet::detail {

namespace {

constexpr const char* SLinksNotFollowed = "links (reparse points) are not followed on Windows";

// Handles of the folders on the way, closed together.
class THandles {
 public:
  THandles() = default;
  ~THandles() {
    for (HANDLE h : FHandles) ::CloseHandle(h);
  }
  THandles(const THandles&) = delete;
  THandles& operator=(const THandles&) = delete;
  void Add(HANDLE h) { FHandles.push_back(h); }

 private:
  std::vector<HANDLE> FHandles;
};

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  std::wstring path = folder;
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
  return path + name;
}

// Whether `part` is one name that Windows reads as it stands.
bool UsablePart(const std::string& part) {
  return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
         CheckSafeName(part).Refusal.empty();
}

// The errors that say that nothing stands at a path.
bool NamesNothing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
         error == ERROR_DIRECTORY || error == ERROR_BAD_PATHNAME || error == ERROR_FILENAME_EXCED_RANGE;
}

// A reparse point that stands for another name: a link of some kind.
bool IsLink(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag);
}

std::string Shown(const std::string& folder, const std::vector<std::string>& parts, size_t depth) {
  std::string shown = folder;
  for (size_t i = 0; i < depth && i < parts.size(); ++i) shown += "/" + parts[i];
  return shown;
}

[[noreturn]] void Fail(const std::string& folder, const std::vector<std::string>& parts, size_t depth, DWORD error) {
  os::win::SetLastError(error);
  const TFileError kind = os::LastFileError();
  throw EFOpenError(FormatMessage(SFOpenError, {EscapeText(Shown(folder, parts, depth))}) + ": " + FileErrorText(kind),
                    kind);
}

// The facts of the open file or folder `fd` into `found`.
bool TakeFacts(int fd, TBeneath& found) {
  os::TFileStatus status;
  if (!os::HandleStatus(fd, status)) return false;
  found.Kind = status.Directory ? TBeneath::bkFolder : status.Regular ? TBeneath::bkFile : TBeneath::bkOther;
  found.Size = found.Kind == TBeneath::bkFile ? status.Size : 0;
  found.Mode = status.Mode;
  found.ModifiedTime = status.ModifiedTime;
  return true;
}

}  // namespace

struct TFolderReader::TState {
  HANDLE Root = INVALID_HANDLE_VALUE;  // the folder, open
  std::wstring RootPath;               // its path, links resolved

  // Walks `parts` as Look describes, keeping the folders on the way open
  // in `chain`. With `read`, a file at the end is opened for reading and
  // its handle returned (-1 otherwise). `path` receives the path of what
  // the walk reached.
  int Walk(const std::string& folder, const std::vector<std::string>& parts, bool read, THandles& chain,
           TBeneath& found, std::wstring& path) const;
};

int TFolderReader::TState::Walk(const std::string& folder, const std::vector<std::string>& parts, bool read,
                                THandles& chain, TBeneath& found, std::wstring& path) const {
  path = RootPath;
  found = TBeneath();
  for (size_t i = 0; i < parts.size(); ++i) {
    found = TBeneath();
    found.Depth = i + 1;
    if (!UsablePart(parts[i])) return -1;
    path = Join(path, os::win::Wide(parts[i]));
    const bool last = i + 1 == parts.size();
    // A folder on the way is held against renaming; what is at the end is
    // shared with everyone, as readers share files.
    const DWORD access = FILE_READ_ATTRIBUTES | (last && read ? GENERIC_READ : 0);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (last ? FILE_SHARE_DELETE : 0);
    HANDLE h = ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (NamesNothing(error)) return -1;
      Fail(folder, parts, i + 1, error);
    }
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(h);
      Fail(folder, parts, i + 1, error);
    }
    if (IsLink(tag.FileAttributes, tag.ReparseTag)) {
      ::CloseHandle(h);
      found.Kind = TBeneath::bkLink;
      found.NotFollowed = SLinksNotFollowed;
      return -1;
    }
    if (!last) {
      chain.Add(h);
      if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return -1;
      continue;
    }
    const int fd = os::win::Wrap(h);
    if (fd < 0 || !TakeFacts(fd, found)) {
      if (fd >= 0) os::CloseFile(fd);
      Fail(folder, parts, i + 1, ERROR_GEN_FAILURE);
    }
    if (read && found.Kind == TBeneath::bkFile) return fd;
    os::CloseFile(fd);
    return -1;
  }
  // The folder itself.
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), Root, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    Fail(folder, parts, 0, ::GetLastError());
  }
  const int fd = os::win::Wrap(copy);
  const bool ok = fd >= 0 && TakeFacts(fd, found);
  if (fd >= 0) os::CloseFile(fd);
  if (!ok) Fail(folder, parts, 0, ERROR_GEN_FAILURE);
  found.Depth = 0;
  return -1;
}

TFolderReader::TFolderReader(const std::string& folder) : FFolder(folder), FState(std::make_unique<TState>()) {
  // The folder that the user named may itself be a link: it is followed.
  FState->Root = os::win::OpenFolder(os::win::Wide(os::AbsolutePath(folder)), /*noReparse=*/false);
  DWORD error = ::GetLastError();
  if (FState->Root != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(FState->Root, &info)) {
      error = ::GetLastError();
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      error = ERROR_DIRECTORY;
    } else {
      FState->RootPath = os::win::HandlePath(FState->Root);
      error = ::GetLastError();
    }
  }
  if (FState->RootPath.empty()) {
    if (FState->Root != INVALID_HANDLE_VALUE) ::CloseHandle(FState->Root);
    FState->Root = INVALID_HANDLE_VALUE;
    os::win::SetLastError(error);
    const TFileError kind = os::LastFileError();
    const std::string why = error == ERROR_DIRECTORY ? "it is not a folder" : FileErrorText(kind);
    throw EFOpenError(FormatMessage(SFOpenError, {EscapeText(folder)}) + ": " + why, kind);
  }
}

TFolderReader::~TFolderReader() {
  if (FState->Root != INVALID_HANDLE_VALUE) ::CloseHandle(FState->Root);
}

TBeneath TFolderReader::Look(const std::vector<std::string>& parts) const {
  THandles chain;
  TBeneath found;
  std::wstring path;
  FState->Walk(FFolder, parts, /*read=*/false, chain, found, path);
  return found;
}

int TFolderReader::OpenFile(const std::vector<std::string>& parts, TBeneath& found) const {
  THandles chain;
  std::wstring path;
  return FState->Walk(FFolder, parts, /*read=*/true, chain, found, path);
}

namespace {

// Appends the names in the folder at `path` (held open by the caller),
// prefixed with `prefix`, to `names` in name order, and with `allLevels`
// the content of each sub-folder after it. False (the error in `error`)
// when the folder cannot be read.
bool ListInto(const std::wstring& path, const std::string& prefix, bool allLevels, std::vector<TBeneathName>& names,
              DWORD& error) {
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW(Join(path, L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND;  // nothing at all, not even "."
  }
  std::vector<std::pair<std::string, TBeneath::TKind>> here;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    TBeneath::TKind kind = TBeneath::bkFile;
    if (IsLink(data.dwFileAttributes, data.dwReserved0)) {
      kind = TBeneath::bkLink;
    } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      kind = TBeneath::bkFolder;
    }
    here.emplace_back(os::win::Utf8(name), kind);
  } while (::FindNextFileW(find, &data));
  error = ::GetLastError();
  ::FindClose(find);
  if (error != ERROR_NO_MORE_FILES) return false;
  std::sort(here.begin(), here.end());
  for (const auto& [name, kind] : here) {
    names.push_back(TBeneathName{prefix + name, kind});
    if (!allLevels || kind != TBeneath::bkFolder) continue;
    // Held while it is listed; a link put in its place meanwhile is not
    // followed, and its content left out.
    const std::wstring below = Join(path, os::win::Wide(name));
    HANDLE h = os::win::OpenFolder(below, /*noReparse=*/true);
    if (h == INVALID_HANDLE_VALUE) {
      error = ::GetLastError();
      if (NamesNothing(error)) continue;
      return false;
    }
    THandles held;
    held.Add(h);
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
      error = ::GetLastError();
      return false;
    }
    if (IsLink(tag.FileAttributes, tag.ReparseTag) || (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
    if (!ListInto(below, prefix + name + "/", allLevels, names, error)) return false;
  }
  return true;
}

}  // namespace

bool TFolderReader::List(const std::vector<std::string>& parts, bool allLevels, std::vector<TBeneathName>& names,
                         TBeneath& found) const {
  THandles chain;
  std::wstring path;
  FState->Walk(FFolder, parts, /*read=*/false, chain, found, path);
  if (found.Kind != TBeneath::bkFolder || found.Depth != parts.size()) return false;
  // The folder itself, held while it is listed.
  HANDLE h = parts.empty() ? INVALID_HANDLE_VALUE : os::win::OpenFolder(path, /*noReparse=*/true);
  if (!parts.empty()) {
    if (h == INVALID_HANDLE_VALUE) Fail(FFolder, parts, parts.size(), ::GetLastError());
    chain.Add(h);
    // Still the folder that was looked at, not a link put in its place.
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
      Fail(FFolder, parts, parts.size(), ::GetLastError());
    }
    if (IsLink(tag.FileAttributes, tag.ReparseTag) || (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      found = Look(parts);
      return false;
    }
  }
  names.clear();
  DWORD error = 0;
  if (!ListInto(path, std::string(), allLevels, names, error)) Fail(FFolder, parts, parts.size(), error);
  return true;
}

}  // namespace limpet::detail
