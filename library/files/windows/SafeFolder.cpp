// Writing beneath one folder on Windows. Every folder on the way to a file
// is opened without following a reparse point (a symbolic link, a junction
// or a mount point), refused when it is one, and kept open without sharing
// its deletion until the file is in place, so that nobody can put a link in
// its stead meanwhile. Files are written beside their final name and
// renamed into place. Since Windows does not tell names apart by letter
// case, a name that differs only in case from one written before through
// the same folder object is refused.
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "LQOS.h"
#include "LQSafeFolder.h"
#include "LQSysUtils.h"
#include "WindowsSystem.h"

namespace limpet {

namespace {

class TFolderChain {
 public:
  TFolderChain() = default;
  ~TFolderChain() {
    for (HANDLE h : FHandles) ::CloseHandle(h);
  }
  TFolderChain(const TFolderChain&) = delete;
  TFolderChain& operator=(const TFolderChain&) = delete;
  void Add(HANDLE h) { FHandles.push_back(h); }
  HANDLE Last() const { return FHandles.back(); }

 private:
  std::vector<HANDLE> FHandles;
};

[[noreturn]] void Fail(const TSafeName& name, const std::string& why, TFileError kind) {
  throw EFCreateError("cannot write \"" + EscapeText(name.Path()) + "\": " + why, kind);
}

[[noreturn]] void FailWith(const TSafeName& name, DWORD error) {
  os::win::SetLastError(error);
  const TFileError kind = os::LastFileError();
  Fail(name, FileErrorText(kind), kind);
}

std::wstring Join(const std::wstring& folder, const std::string& part) {
  std::wstring path = folder;
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
  return path + os::win::Wide(part);
}

std::wstring Folded(const std::string& path) {
  std::wstring wide = os::win::Wide(path);
  if (!wide.empty()) ::CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return wide;
}

}  // namespace

struct TSafeFolder::TState {
  HANDLE Root = INVALID_HANDLE_VALUE;  // the folder, open
  std::wstring RootPath;              // its path, links resolved
  std::mutex Lock;                     // guards Written
  std::map<std::wstring, std::string> Written;  // names written, by their upper-case form

  // Opens the folders that hold `name` one by one beneath the root,
  // creating those that are missing when `create`; false when one is
  // missing and not created.
  bool OpenParents(const TSafeName& name, bool create, TFolderChain& chain);
};

bool TSafeFolder::TState::OpenParents(const TSafeName& name, bool create, TFolderChain& chain) {
  std::wstring path = RootPath;
  for (size_t i = 0; i + 1 < name.Parts.size(); ++i) {
    path = Join(path, name.Parts[i]);
    HANDLE h = os::win::OpenFolder(path, /*noReparse=*/true);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) FailWith(name, error);
      if (!create) return false;
      if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        FailWith(name, ::GetLastError());
      }
      h = os::win::OpenFolder(path, /*noReparse=*/true);
      if (h == INVALID_HANDLE_VALUE) FailWith(name, ::GetLastError());
    }
    chain.Add(h);
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info)) FailWith(name, ::GetLastError());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      Fail(name, "its path passes through a link (a reparse point), which is not followed", feOther);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      Fail(name, "a part of its path is a file, not a folder", feOther);
    }
  }
  return true;
}

TSafeFolder::TSafeFolder(const std::string& folder) : FFolder(folder), FState(std::make_unique<TState>()) {
  const std::wstring wide = os::win::Wide(folder);
  std::error_code error;
  if (!std::filesystem::create_directories(std::filesystem::path(wide), error) && error) {
    // The library's error codes may be the system's or the C library's.
    os::SetLastFileErrorKind(error == std::errc::permission_denied || error == std::errc::read_only_file_system ? feAccess
                             : error == std::errc::no_such_file_or_directory                                      ? feNotFound
                             : error == std::errc::no_space_on_device                                             ? feNoSpace
                             : error == std::errc::file_exists                                                    ? feExists
                                                                                                                  : feOther);
    throw EFCreateError(FormatMessage(SFCreateFolderError, {folder}) + ": " + FileErrorText(os::LastFileError()),
                        os::LastFileError());
  }
  // The folder that the user named may itself be a link: it is followed.
  FState->Root = os::win::OpenFolder(os::win::Wide(os::AbsolutePath(folder)), /*noReparse=*/false);
  if (FState->Root != INVALID_HANDLE_VALUE) FState->RootPath = os::win::HandlePath(FState->Root);
  if (FState->Root == INVALID_HANDLE_VALUE || FState->RootPath.empty()) {
    os::win::SetLastError(::GetLastError());
    throw EFOpenError(FormatMessage(SFOpenError, {folder}) + ": " + FileErrorText(os::LastFileError()),
                      os::LastFileError());
  }
}

TSafeFolder::~TSafeFolder() {
  if (FState->Root != INVALID_HANDLE_VALUE) ::CloseHandle(FState->Root);
}

bool TSafeFolder::Exists(const TSafeName& name) {
  TFolderChain chain;
  try {
    if (!FState->OpenParents(name, /*create=*/false, chain)) return false;
  } catch (const EFCreateError&) {
    return false;
  }
  std::wstring folder = FState->RootPath;
  for (size_t i = 0; i + 1 < name.Parts.size(); ++i) folder = Join(folder, name.Parts[i]);
  return ::GetFileAttributesW(Join(folder, name.Parts.back()).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void TSafeFolder::WriteFile(const TSafeName& name, bool privateFile,
                            const std::function<void(TStream& out)>& write, const TRestoredAttributes* attributes) {
  RefuseBelowLinks(name);
  const std::string path = name.Path();
  {
    std::lock_guard<std::mutex> guard(FState->Lock);
    auto [at, added] = FState->Written.emplace(Folded(path), path);
    if (!added && at->second != path) {
      Fail(name,
           "its name differs only in letter case from \"" + EscapeText(at->second) +
               "\", which Windows does not tell apart",
           feExists);
    }
  }
  TFolderChain chain;
  FState->OpenParents(name, /*create=*/true, chain);
  std::wstring folder = FState->RootPath;
  for (size_t i = 0; i + 1 < name.Parts.size(); ++i) folder = Join(folder, name.Parts[i]);
  const std::string& last = name.Parts.back();
  const std::wstring final = Join(folder, last);
  const DWORD existing = ::GetFileAttributesW(final.c_str());
  const bool exists = existing != INVALID_FILE_ATTRIBUTES;
  if (exists) {
    if (!FReplaceExisting) Fail(name, FileErrorText(feExists), feExists);
    // A link is neither followed (it may lead anywhere) nor replaced (it
    // may be the user's); anything but a regular file is left alone.
    if ((existing & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      Fail(name, "it would be written through a link (a reparse point), which is neither followed nor replaced",
           feOther);
    }
    if ((existing & FILE_ATTRIBUTE_DIRECTORY) != 0) Fail(name, "it exists and is not a regular file", feNotRegular);
  }
  // The folder that holds the file, as a handle of the library's kind.
  HANDLE folderHandle = name.Parts.size() > 1 ? chain.Last() : FState->Root;
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), folderHandle, ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    FailWith(name, ::GetLastError());
  }
  const int folderFd = os::win::Wrap(copy);
  if (folderFd < 0) Fail(name, FileErrorText(feOther), feOther);
  struct TCloser {
    int Fd;
    ~TCloser() { os::CloseFile(Fd); }
  } closeFolder{folderFd};
  std::string temp;
  const int fd = os::CreateFileIn(folderFd, last, privateFile ? 0600 : 0666, temp);
  if (fd < 0) Fail(name, FileErrorText(os::LastFileError()), os::LastFileError());
  THandleStream out(fd);
  try {
    write(out);
    if (attributes != nullptr && attributes->ModifiedTime && !os::SetFileModifiedTime(fd, *attributes->ModifiedTime)) {
      Fail(name, FileErrorText(os::LastFileError()), os::LastFileError());
    }
    // A file that replaces one of the user's is flushed first; a new one
    // replaces nothing that could be lost.
    if (!os::CommitFileIn(fd, folderFd, temp, last, FReplaceExisting, /*flush=*/exists)) {
      Fail(name, FileErrorText(os::LastFileError()), os::LastFileError());
    }
    // Read-only once it has its name: a read-only file could not take it
    // over one that exists.
    if (attributes != nullptr && attributes->Mode && (*attributes->Mode & 0200) == 0) {
      FILE_BASIC_INFO basic = {};
      if (::GetFileInformationByHandleEx(os::win::System(fd), FileBasicInfo, &basic, sizeof basic)) {
        basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
        ::SetFileInformationByHandle(os::win::System(fd), FileBasicInfo, &basic, sizeof basic);
      }
    }
  } catch (...) {
    os::DiscardFileIn(folderFd, temp);
    os::CloseFile(fd);
    throw;
  }
  os::CloseFile(fd);
}

bool TSafeFolder::CanMakeLinks() noexcept { return false; }

void TSafeFolder::MakeLink(const TSafeName& name, const std::string&, const TRestoredAttributes*) {
  Fail(name, "symbolic links are not made on Windows", feOther);
}

void TSafeFolder::MakeFolder(const TSafeName& name) {
  RefuseBelowLinks(name);
  TFolderChain chain;
  FState->OpenParents(name, /*create=*/true, chain);
  std::wstring path = FState->RootPath;
  for (const std::string& part : name.Parts) path = Join(path, part);
  if (::CreateDirectoryW(path.c_str(), nullptr)) return;
  if (::GetLastError() != ERROR_ALREADY_EXISTS) FailWith(name, ::GetLastError());
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    Fail(name, "it exists and is not a folder", feNotRegular);
  }
}

void TSafeFolder::SetFolderAttributes(const TSafeName& name, const TRestoredAttributes& attributes) {
  RefuseBelowLinks(name);
  if (!attributes.ModifiedTime) return;  // folders have no read-only bit that counts
  TFolderChain chain;
  if (!FState->OpenParents(name, /*create=*/false, chain)) Fail(name, FileErrorText(feNotFound), feNotFound);
  std::wstring path = FState->RootPath;
  for (const std::string& part : name.Parts) path = Join(path, part);
  HANDLE folder = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) FailWith(name, ::GetLastError());
  const FILETIME written = os::win::FileTimeOf(*attributes.ModifiedTime);
  const bool ok = ::SetFileTime(folder, nullptr, nullptr, &written) != 0;
  const DWORD error = ::GetLastError();
  ::CloseHandle(folder);
  if (!ok) FailWith(name, error);
}

}  // namespace limpet
