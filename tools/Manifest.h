// The manifest of `limpet bind --manifest` and `limpet list --manifest`:
//   {"entries":[{"file": PATH, "name": STR, "id": INT, "level": 0-9,
//                "password": STR, "password_env": VAR, "encrypted": BOOL,
//                "kind": "file" | "symlink" | "folder",
//                "modified": TIME, "mode": MODE}]}
// Only "file" is required. "password_env" names the environment variable
// that holds the entry's password when the manifest is read. A "symlink" entry binds the link PATH itself
// (its target), a "folder" entry the folder PATH (no content); neither is
// compressed or encrypted. "modified" is the time to record (as --mtime
// takes it, or whole seconds), "mode" a change of the permission bits (as
// --mode takes it, e.g. "0644" or "a+rX").
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "LQBoundInfo.h"
#include "Reproducible.h"

namespace limpet::cli {

// One file to bind, however it was named.
struct TBindItem {
  std::string Source;  // path to read the file from
  std::string Name;    // stored name
  int32_t ID = -1;
  // Unset: the level from the command line.
  std::optional<uint8_t> Level;
  // Unset: the password from the command line, if any. Set and empty: no
  // encryption whatever the command line says.
  std::optional<std::string> Password;
  // Set by "encrypted": true: the command line must give a password.
  bool MustEncrypt = false;
  // What the source is: a file, a symbolic link bound as a link, or a
  // folder bound as a folder.
  TEntryKind Kind = ekFile;
  // The modification time to record, when set (else the source's, as
  // ApplyReproducibleOptions settles it), and the change of the source's
  // permission bits that the item asks for.
  std::optional<TFileTime> Modified;
  std::optional<TModeChange> ModeChange;
  // The permission bits to record, when set (else the source's).
  std::optional<uint32_t> Mode;
  // Where the item came from, for messages ("manifest m.json entry 3").
  std::string Origin;
};

// Reads and checks a manifest. A relative "file" is taken from the
// manifest's folder; the stored name defaults to "file" as written, in the
// normal form of names made from paths. Unknown keys are refused, so that a
// misspelt "password" cannot leave a file unencrypted. Every problem is an
// EUsageError naming the entry.
std::vector<TBindItem> ReadManifest(const std::string& path);

// The manifest that binds the same entries again from the files that
// `extract-all` writes, relative to the folder it writes into: "file" and
// "name" are the stored name, with "id", "level" and "encrypted" (never a
// password), and "kind" for links and folders. Raises EToolError for an entry whose name cannot be a file
// path or a JSON string.
nlohmann::ordered_json ManifestOf(const TBoundInfo& info);

}  // namespace limpet::cli
