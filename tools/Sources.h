// What `bind` and `add` bind: files named on the command line, in a list
// file, in folder trees or in a manifest, with the options that say how to
// store them, and the checks their stored names must pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Manifest.h"
#include "Passwords.h"
#include "Reproducible.h"
#include "Tool.h"

namespace CLI {
class App;
class Option;
}

namespace limpet::cli {

// The tool's compression level when none is given (the library's entries
// default to 0, stored).
inline constexpr int kDefaultLevel = 6;

struct TSourceOptions {
  std::vector<std::string> Files;
  std::vector<std::string> Trees;  // -r DIR, in the order given
  std::string FilesFrom;           // a list file, "-" for standard input
  bool NullSeparated = false;      // --null: the list's names end in zero bytes, not lines
  // -C DIR: FILE arguments, the names in the list and -r trees are read
  // from DIR and stored under their paths relative to it; empty for the
  // current folder.
  std::string Folder;
  std::string Manifest;
  int Level = kDefaultLevel;
  int64_t IdStart = -1;
  std::string NameFrom = "path";
  std::vector<std::string> Excludes;  // --exclude patterns
  bool AllowDuplicates = false;
  TPasswordOptions Password;
  std::string Output;  // -o: where the result goes, empty for the executable itself
  bool Quiet = false;
  bool Verbose = false;  // -v: a line for each entry written
  bool StripSignature = false;  // a signed program's certificate table may go
  bool NoExtension = false;     // write the classic block, without the extension area
  int32_t Wait = kDefaultWaitSeconds;  // --wait: for another process that changes EXE
  bool Dereference = false;     // -r binds what links lead to, not the links
  int32_t Jobs = 0;  // threads forming the entries; 0 for one per processor
  TReproducibleOptions Reproducible;  // --mtime, --clamp-mtime, --mode
  bool DryRun = false;  // -n: say what would be bound, write nothing
  const CLI::Option* IdStartOption = nullptr;
};

// Adds FILE..., -C, -r, --files-from, --null, --exclude, --manifest,
// --level, --id-start, --name-from, --allow-duplicates, --dereference, -o,
// -q, -v, -n, --strip-signature, --no-extension, --wait, --mtime,
// --clamp-mtime, --mode and the password options.
void AddSourceOptions(CLI::App& command, TSourceOptions& options);
// Adds -o OUT, -q, --strip-signature, --no-extension and --wait, for every
// command that writes a binding.
void AddResultOptions(CLI::App& command, std::string& output, bool& quiet, bool& stripSignature, bool& noExtension,
                      int32_t& wait);
// Adds --strip-signature, whose help says what the signature goes with.
void AddStripSignatureOption(CLI::App& command, bool& stripSignature, const std::string& what);

// The files to bind, in order: FILE arguments, then the lines of
// --files-from, then the entries of each -r tree in sorted order, less those
// an --exclude pattern matches (by path or by stored name; with -C the path
// relative to its folder); or the
// manifest's entries. A tree gives its files, its symbolic links as links
// (unless --dereference or --no-extension) and the folders in it that hold
// nothing else bound, as folders (unless --no-extension). Names made from
// paths are in their normal form. The times and modes they record are
// settled by ApplyReproducibleOptions. Raises EUsageError for a folder
// given without -r, for a -C folder that is not one, and for a list that
// holds a zero byte without --null; EToolError for a list, tree or -C
// folder that cannot be read.
std::vector<TBindItem> GatherItems(const TSourceOptions& options);

// The folders of the -r trees whose permission bits and modification times
// the binding records (TLimpet::SetFolders), each under its stored path
// and with the folder it is read from: every folder below each tree's
// root (the root itself is the folder restoring writes into and is not
// recorded). The binder keeps those that hold entries. None with
// --name-from basename (its names hold no folders) or --no-extension.
std::vector<TFolderAttributes> GatherFolders(const TSourceOptions& options);

// Leaves out, with a warning, the items whose source is the program the
// command reads (`exe`) or the file it writes (`output`, when given): a
// tree that holds the program (`limpet bind prog -r .`), as zip leaves its
// archive out.
void LeaveOutProgram(std::vector<TBindItem>& items, const std::string& exe, const std::string& output);

// Refuses (EUsageError, naming the entry and a way out) a stored name that
// `extract-all` could not write and, unless duplicates are allowed, a
// second entry with a name or an identifier (other than -1) of an earlier
// one. `bound` holds the names and identifiers of entries that stay bound
// before the new ones; a name or identifier that one of them has is refused
// with ETakenByBoundEntry.
class ETakenByBoundEntry : public EUsageError {
 public:
  using EUsageError::EUsageError;
};
struct TBoundKey {
  std::string Name;
  int32_t ID = -1;
};
void CheckItems(const std::vector<TBindItem>& items, const std::vector<TBoundKey>& bound, bool allowDuplicates);

}  // namespace limpet::cli
