// Named files from anywhere: one interface over the files bound to a
// program (TBoundReader, LQBoundInfo.h) and over a folder on disk, so that a program reads its assets through the same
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

}  // namespace limpet

#endif  // LIMPET_CXX20
