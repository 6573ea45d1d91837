// Bindings whose bytes depend only on the files' contents and the options:
// --mtime, --clamp-mtime and --mode for bind and add, the manifest's
// "modified" and "mode", and SOURCE_DATE_EPOCH.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LQSysUtils.h"

namespace CLI {
class App;
}

namespace limpet::cli {

struct TBindItem;

// A change of permission bits, as chmod and tar's --mode take it: an octal
// number, or comma-separated clauses [ugoa]*([-+=]([rwxXst]*|[ugo]))+.
// A clause without u, g, o or a changes all three, whatever the umask (chmod
// and tar leave out the umask's bits there: that would make the result
// depend on who binds). X adds or takes execute only for a folder or where
// some execute bit is set already. As chmod does, a folder keeps its
// set-user-ID and set-group-ID bits unless the change names them (u+s, g-s,
// or an octal number of five digits).
class TModeChange {
 public:
  // Nothing when the text is not such a change.
  static std::optional<TModeChange> Parse(const std::string& text);
  // The permission bits (07777) that `mode` becomes.
  uint32_t Apply(uint32_t mode, bool folder) const;

 private:
  struct TClause {
    uint32_t Affected = 0;   // the bits the who-part names (0: none named)
    char Op = '=';
    uint32_t Value = 0;      // r, w, x, s, t as bits of all three classes
    bool ExecuteIfAny = false;  // X
    uint32_t CopyFrom = 0;   // u, g or o: the bits of that class now
    uint32_t Mentioned = 0;  // the set-ID bits a folder gives up
  };
  std::vector<TClause> FClauses;
};

// A time as --mtime and the manifest's "modified" take it: @SECONDS (with
// up to 9 decimals), an ISO 8601 date or date and time in UTC
// (2024-01-02, 2024-01-02T03:04:05Z, 2024-01-02 03:04:05.5, or with an
// offset such as +01:00), or, when the text starts with "/" or "." (as tar
// has it), the modification time of that file. Nothing when it is none of
// these; a file that cannot be read is a usage error.
std::optional<TFileTime> ParseTime(const std::string& text);

// SOURCE_DATE_EPOCH, when it is set (and not empty): a whole number of
// seconds. Anything else is a usage error naming the variable.
std::optional<int64_t> SourceDateEpoch();

struct TReproducibleOptions {
  std::string MTime;  // --mtime, empty when not given
  bool ClampMTime = false;  // --clamp-mtime: --mtime only limits
  std::string Mode;   // --mode, empty when not given
};

// Adds --mtime, --clamp-mtime and --mode.
void AddReproducibleOptions(CLI::App& command, TReproducibleOptions& options);

// Settles the modification time and permission bits that each new item
// records. A time an item sets (the manifest's "modified") stays; otherwise
// --mtime sets it, and SOURCE_DATE_EPOCH (or --mtime with --clamp-mtime)
// lowers a newer time of the source to it. A mode change (the item's own,
// else --mode) applies to the source's bits, for files and folders;
// symbolic links keep theirs. Raises EUsageError for a bad option or
// SOURCE_DATE_EPOCH.
void ApplyReproducibleOptions(std::vector<TBindItem>& items, const TReproducibleOptions& options);

}  // namespace limpet::cli
