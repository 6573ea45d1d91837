// Named files from anywhere: one interface over the files bound to a
// program (TBoundReader, LQBoundInfo.h) and over a folder on disk
// (TFolderSource), so that a program reads its assets through the same
// calls whether they lie in its source tree while it is developed or are
// bound to it once it ships.
#pragma once

#include "LQExport.h"  // first: a compiler older than C++20 stops there, with one error
#ifdef LIMPET_CXX20

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LQStreams.h"
#include "LQSysUtils.h"
#include "Limpet.h"

namespace limpet {

namespace detail {
class TFolderReader;
}

// What a name stands for, as Stat tells it.
struct TEntryStat {
  // The path of what was found: the name asked for, or, for a symbolic
  // link, the path it leads to within the source.
  std::string Path;
  TEntryKind Kind = ekFile;
  // The size of the file's bytes as Open and ReadFile give them (the plain
  // size of a bound entry); 0 for a folder.
  int64_t Size = 0;
  std::optional<uint32_t> Mode;  // permission bits, where known
  std::optional<TFileTime> ModifiedTime;
  bool Encrypted = false;  // a bound entry encrypted with a password
  TCompressLevel Level = 0;  // a bound entry's compression level
  // The SHA-256 digest of a bound entry's stored bytes, where its binding
  // records one.
  std::optional<TEntryDigest> Digest;
  // The bound entry (its position in the directory); -1 for a folder that
  // only the names below it imply, and for files of a folder on disk.
  int32_t Index = -1;
};

// One name in a folder, as ListFolder gives it. Paths are split at `/`
// ("img/logo.png" lies in the folder "img").
struct TFolderItem {
  // The path below the listed folder: "logo.png", "icons", or with all
  // levels also "icons/left.png".
  std::string Name;
  // The whole path: "img/logo.png", or the folder's path "img/icons".
  std::string Path;
  // ekFolder for a folder; otherwise the kind of what lies there (a
  // symbolic link is listed as a link, not followed).
  TEntryKind Kind = ekFile;
  // For a binding, the first entry with that name; -1 for a folder that only
  // the names below it imply, and for files of a folder on disk.
  int32_t Index = -1;
};

// How deep ListFolder goes.
enum TListDepth {
  ldOneLevel,   // the names right in the folder, sub-folders as items of their own
  ldAllLevels,  // also everything below the sub-folders, each sub-folder followed by its content
};

// What Walk does after an item.
enum TWalkStep {
  wsGoOn,        // on to the next item
  wsSkipFolder,  // for a folder: leave out what lies below it
  wsStop,        // end the walk
};

// Named files, read by path: "hello.txt", "img/logo.png" (parts split at
// `/`, compared byte for byte). The same calls read the files bound to a
// program (TBoundReader) and the files of a folder (TFolderSource). Errors
// name the path, escaped as EscapeText escapes it:
//   - nothing at the path: ELQFileEntryNotFound, "Cannot find the file
//     entry "img/x.png".";
//   - a folder where a file is read: ELQEntryIsFolder;
//   - a symbolic link that leads outside the source, into a loop or
//     through too many links: ELQLinkError (a link within the source is
//     followed, a relative target counting from the link's folder);
//   - an encrypted entry read without a password: ELQIncorrectPassword.
// A source may be used from several threads at once; each stream it opens
// by one thread at a time.
class LIMPET_API TFileSource {
 public:
  virtual ~TFileSource();

  // The file at `path` as a read-only stream of its bytes, owned by the
  // caller. A password opens an encrypted bound entry; a folder ignores it.
  virtual std::unique_ptr<TStream> Open(const std::string& path, const std::string& password = std::string()) = 0;
  // The file's bytes, whole.
  virtual std::vector<uint8_t> ReadFile(const std::string& path, const std::string& password = std::string()) = 0;
  // What `path` names, a symbolic link followed to what it leads to.
  virtual TEntryStat Stat(const std::string& path) const = 0;
  // What `path` names without following a link: ekFolder for a folder (the
  // empty path is the top folder; a trailing `/` is allowed), otherwise the
  // kind of what lies there; empty when nothing does.
  virtual std::optional<TEntryKind> KindOf(const std::string& path) const = 0;
  bool Exists(const std::string& path) const { return KindOf(path).has_value(); }
  bool IsFolder(const std::string& path) const { return KindOf(path) == ekFolder; }
  // The names in the folder `folder` (empty: the top folder; a trailing `/`
  // is allowed), each once, in name order: byte by byte, part by part, so
  // that with all levels a folder's content follows right after it. Raises
  // ELQFileEntryNotFound when `folder` is not a folder.
  virtual std::vector<TFolderItem> ListFolder(const std::string& folder = std::string(),
                                              TListDepth depth = ldOneLevel) const = 0;

  // Calls `visit` for everything below `folder`, in the order of
  // ListFolder with all levels; what it returns says whether to go on, to
  // leave out the content of the folder just visited, or to stop.
  using TWalkVisit = std::function<TWalkStep(const TFolderItem& item)>;
  void Walk(const std::string& folder, const TWalkVisit& visit) const;
};

// The files below a folder on disk, as a source: what a program reads
// through TFileSource while it is developed, and reads from its own
// executable (TBoundReader) once the same files are bound to it.
//
// Paths are relative to the folder, with `/`, as stored names are: a path
// that is absolute, has a "." or ".." part or an empty one ("a//b") names
// nothing (ELQFileEntryNotFound), whatever lies on disk. A symbolic link is
// followed as a link entry of a binding is: its target read as a path from
// the link's folder, ".." taken against that path as it is written, and
// only while it stays below the folder (ELQLinkError otherwise, naming the
// link and "the folder "<folder>""). KindOf and ListFolder follow no link,
// at the end of a path nor on its way, as for a binding. The system itself
// never follows a link beneath the folder: each part of a path is opened
// inside the folder before it, so a link planted anywhere below the folder
// (also one that appears while a path is read) leads nowhere outside it.
// The folder itself may be a link: it is followed once, when the source is
// made, and read as it was opened from then on. What is neither a file, a
// folder nor a link (a FIFO, a device, a socket) is never opened: KindOf
// and ListFolder leave it out, and the other calls raise
// ELQFileEntryNotFound saying what it is.
//
// Files are read as they are on disk at each call: nothing is decrypted,
// inflated or checked against a digest, and a password is ignored. Stat
// tells a file's or folder's Kind, Size, Mode and ModifiedTime (Encrypted
// false, Level 0, no Digest, Index -1, as in every TFolderItem); Open gives
// a read-only stream of the file as it is (Size() its size now). Errors of
// the system (a folder that cannot be read) raise EFOpenError, naming the
// path, and a failed read EReadError. Several threads may use a source at
// once.
//
// On Windows, names are compared as the file system compares them
// (usually without regard to letter case), a part that Windows would read
// otherwise ("a\b", "c:", "NUL", a trailing dot) names nothing, and links
// (symbolic links, junctions, mount points: reparse points that stand for
// another name) are listed as links and never followed: reading through
// one raises ELQLinkError.
class LIMPET_API TFolderSource : public TObject, public TFileSource {
  LIMPET_CLASS(TFolderSource)
 public:
  // Opens the folder. Raises EFOpenError "Cannot open file <folder>: <why>"
  // when it is not a folder that can be read.
  explicit TFolderSource(const std::string& folder);
  TFolderSource(const TFolderSource&) = delete;
  TFolderSource& operator=(const TFolderSource&) = delete;
  ~TFolderSource() override;

  // The folder, as it was given.
  const std::string& Folder() const noexcept { return FFolder; }

  std::unique_ptr<TStream> Open(const std::string& path, const std::string& password = std::string()) override;
  std::vector<uint8_t> ReadFile(const std::string& path, const std::string& password = std::string()) override;
  TEntryStat Stat(const std::string& path) const override;
  std::optional<TEntryKind> KindOf(const std::string& path) const override;
  std::vector<TFolderItem> ListFolder(const std::string& folder = std::string(),
                                      TListDepth depth = ldOneLevel) const override;

 private:
  struct TFound;
  // What `path` leads to with its links followed (its handle open for
  // reading when `open` and a file stands there).
  LIMPET_HIDDEN TFound Resolve(const std::string& path, bool open) const;

  std::string FFolder;
  std::unique_ptr<detail::TFolderReader> FReader;
};

}  // namespace limpet

#endif  // LIMPET_CXX20
