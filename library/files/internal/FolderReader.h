// Reading beneath one folder: every name is looked at inside the folder
// that holds it, through an open handle on that folder, and the system
// follows no symbolic link on the way. A link is reported with its target,
// so that the caller decides where it leads (and whether it stays below the
// folder); nothing outside the folder is ever reached through one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LQStreams.h"
#include "LQSysUtils.h"

namespace limpet::detail {

// What stands at a path beneath the folder.
struct TBeneath {
  enum TKind {
    bkNothing,  // no such name, or a part of the path that is not a folder
    bkFile,     // a regular file
    bkFolder,
    bkLink,     // a symbolic link (on Windows: a link, junction or mount point)
    bkOther,    // a FIFO, device or socket: never opened for reading
  };
  TKind Kind = bkNothing;
  // How many parts of the path the walk took: all of them, or up to and
  // including the link, the missing name or the part that is not a folder
  // where it stopped.
  size_t Depth = 0;
  // A link's target, as it is stored; empty with NotFollowed.
  std::string Target;
  // Why a link's target is not read on this system (Windows); empty where
  // links are read.
  std::string NotFollowed;
  // The facts of a file or folder found at the end (Size 0 for a folder).
  int64_t Size = 0;
  uint32_t Mode = 0;  // permission bits, 07777
  TFileTime ModifiedTime;
};

// One name below a listed folder: its path from there, with `/`, and what
// it is (a link not followed).
struct TBeneathName {
  std::string Path;
  TBeneath::TKind Kind = TBeneath::bkFile;
};

// A folder opened for reading what lies below it. Paths are given as their
// parts, each a single name (no `/`, not "." or ".."); a part that the
// system would read as something else than one name (on Windows a `\`, a
// `:`, a device name such as "NUL", a trailing dot) names nothing. Several
// threads may use one object at once.
class TFolderReader {
 public:
  // Opens the folder (a symbolic link that names it is followed: the user
  // named it). Raises EFOpenError "Cannot open file <folder>: <why>" when
  // it is not a folder that can be read.
  explicit TFolderReader(const std::string& folder);
  ~TFolderReader();
  TFolderReader(const TFolderReader&) = delete;
  TFolderReader& operator=(const TFolderReader&) = delete;

  const std::string& Folder() const noexcept { return FFolder; }

  // What stands at `parts` (none: the folder itself), walked from the
  // folder one part at a time without following a link: the walk stops at
  // the first link, at a missing name and at a part that is not a folder
  // with more parts behind it. Raises EFOpenError (with its reason) when
  // the system cannot look (permission denied), naming the path.
  TBeneath Look(const std::vector<std::string>& parts) const;
  // Walks as Look does and, where a regular file stands at the end, opens
  // it for reading: returns its handle (the caller closes it), with the
  // facts in `found` taken from the open file. Otherwise returns -1, with
  // `found` telling what stands there. Nothing but a regular file is opened
  // for reading (a FIFO is never waited for), and the file whose facts are
  // given is the one opened.
  int OpenFile(const std::vector<std::string>& parts, TBeneath& found) const;
  // The names in the folder at `parts`, walked as Look walks, in name order
  // (byte by byte), with `allLevels` each sub-folder followed by what lies
  // below it (links are listed, not followed). Returns false, with `found`
  // telling what stands there, when it is not a folder.
  bool List(const std::vector<std::string>& parts, bool allLevels, std::vector<TBeneathName>& names,
            TBeneath& found) const;

 private:
  struct TState;
  std::string FFolder;
  std::unique_ptr<TState> FState;  // the open folder
};

// A file opened by TFolderReader::OpenFile, as a read-only stream that owns
// its handle. Reads at any position, from several streams at once; a read
// that the system fails raises EReadError, a seek before the start
// EStreamError, and writing or SetSize EWriteError. Size() is the file's
// size as it is now. `shown` names the file in messages (escaped there).
class TReadOnlyFileStream : public TStream {
  LIMPET_CLASS(TReadOnlyFileStream)
 public:
  TReadOnlyFileStream(int handle, std::string shown) noexcept;
  ~TReadOnlyFileStream() override;
  TReadOnlyFileStream(const TReadOnlyFileStream&) = delete;
  TReadOnlyFileStream& operator=(const TReadOnlyFileStream&) = delete;

  using TStream::Read;
  using TStream::Write;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int32_t origin) override;
  int64_t Size() override;
  void SetSize(int64_t newSize) override;

 private:
  int FHandle;
  std::string FShown;
  int64_t FPosition = 0;
};

}  // namespace limpet::detail
