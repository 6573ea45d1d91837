// Writing files whose names come from data that may be hostile (stored
// names of bound entries) beneath one folder and nowhere else.
#pragma once

#include "LQExport.h"  // first: a compiler older than C++20 stops there, with one error
#ifdef LIMPET_CXX20

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LQStreams.h"
#include "LQSysUtils.h"

namespace limpet {

// A stored name taken as a relative path: its parts, or why it cannot be
// one.
struct LIMPET_API TSafeName {
  std::vector<std::string> Parts;  // without empty and "." parts
  std::string Refusal;             // empty when the name is usable
  // The parts joined with "/".
  std::string Path() const;
  // The path as the system tells names apart: on Windows, where names that
  // differ only in letter case name one file, in upper case; elsewhere the
  // path itself.
  std::string Key() const;
};

// Takes a stored name apart at "/". Refuses an empty name, a name with a
// zero byte, an absolute name, a name with a ".." part and a name that names
// no file ("." or "/"); on systems with other rules for names, also what
// those rules forbid or give another meaning.
LIMPET_API TSafeName CheckSafeName(const std::string& name);

// What a file, link or folder made beneath a folder is given besides its
// content.
struct LIMPET_API TRestoredAttributes {
  // Permission bits, set exactly as given (07777; apply the file-creation
  // mask before, where wanted); none keeps what the file was created with.
  // On Windows only the owner's write bit counts: without it the file is
  // made read-only.
  std::optional<uint32_t> Mode;
  std::optional<TFileTime> ModifiedTime;
};

// The folder files are restored into. Every file is opened relative to it
// with a resolution that may follow symbolic links only while they stay
// beneath it (where the system cannot do that, symbolic links are not
// followed at all), so nothing is created or written outside it. Once made,
// a folder object may write files from several threads at once (set
// ReplaceExisting before).
class LIMPET_API TSafeFolder {
 public:
  // Creates the folder (and its parents) when it does not exist. Raises
  // EFOpenError "Cannot open file %s: <why>" when it cannot be opened.
  explicit TSafeFolder(const std::string& folder);
  ~TSafeFolder();
  TSafeFolder(const TSafeFolder&) = delete;
  TSafeFolder& operator=(const TSafeFolder&) = delete;

  const std::string& Folder() const noexcept { return FFolder; }
  // Whether WriteFile replaces a file that stands at the name already (the
  // default) or refuses it. Refusing is decided in the step that gives the
  // new file its name, so a file created meanwhile is never replaced.
  bool ReplaceExisting() const noexcept { return FReplaceExisting; }
  void SetReplaceExisting(bool value) noexcept { FReplaceExisting = value; }

  // True when a file (or anything else) stands at `name` beneath the folder.
  bool Exists(const TSafeName& name);

  // Creates the missing folders of `name`, then lets `write` fill a new file
  // beside the final name and puts it in place of any file of that name in
  // one step (rename): an existing file is replaced whole, never written
  // through (a planted hard link is replaced; a symbolic link or anything
  // but a regular file at the name is refused), and an error or
  // interruption leaves nothing under the final name. The new file gets the
  // mode 0666, or 0600 when `privateFile`, less the file-creation mask.
  // Raises EFCreateError saying why, with its Reason, when the name would
  // leave the folder or cannot be written, and with the reason feExists when
  // something stands at the name while ReplaceExisting is false (before
  // `write` runs when it stood there from the start); errors of `write`
  // pass through.
  // With `attributes`, the new file gets their mode and time before it
  // takes its name.
  void WriteFile(const TSafeName& name, bool privateFile, const std::function<void(TStream& out)>& write,
                 const TRestoredAttributes* attributes = nullptr);

  // Whether MakeLink can make symbolic links on this system (not on
  // Windows).
  static bool CanMakeLinks() noexcept;
  // Makes a symbolic link holding `target` at `name`, as WriteFile makes a
  // file: beside the final name first, then renamed into place, replacing
  // (while ReplaceExisting) a file or link of that name, never a folder. The
  // target is stored as it is: the link is never followed while restoring,
  // and a later name below it is refused by this folder object, so that
  // nothing is written through a link that the restore itself made. Only
  // the modification time of `attributes` counts.
  void MakeLink(const TSafeName& name, const std::string& target, const TRestoredAttributes* attributes = nullptr);
  // Makes the folder `name` and its missing parents; a folder that exists
  // is taken as it is, anything else at the name is refused.
  void MakeFolder(const TSafeName& name);
  // Gives the folder `name` (never a link of that name) its mode and time;
  // call it once everything below it is written, since writing into a
  // folder changes its time and a folder without write permission takes no
  // new files.
  void SetFolderAttributes(const TSafeName& name, const TRestoredAttributes& attributes);

 private:
  // Refuses (EFCreateError) a name below a symbolic link that MakeLink
  // made; with `link`, notes that a link is being made at `name`.
  LIMPET_HIDDEN void RefuseBelowLinks(const TSafeName& name, bool link = false);

  struct TState;
  std::string FFolder;
  std::unique_ptr<TState> FState;  // the open folder and how names are resolved beneath it
  bool FReplaceExisting = true;    // whether WriteFile may replace a file of the same name
  std::mutex FLinkLock;            // guards FLinks
  std::set<std::string> FLinks;    // paths of the links MakeLink made
};

}  // namespace limpet

#endif  // LIMPET_CXX20
