// Bound entries as the commands name them in messages, find them and show
// them in JSON.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "LQBoundInfo.h"
#include "LQSafeFolder.h"

namespace limpet::cli {

// entry 3 "docs/a.txt"
std::string Describe(const TBoundEntryInfo& entry);

// What -v says of an entry, as zip does: "1234 bytes, stored" or "1234 ->
// 567 bytes, level 6, deflated 54%", then ", encrypted" where it is;
// "symlink" or "folder" for the other kinds.
std::string EntryFacts(const TBoundEntryInfo& entry);

// "file", "symlink" or "folder".
const char* KindName(TEntryKind kind);

// The kind and permission bits as `ls -l` shows them ("-rwxr-xr-x",
// "lrwxrwxrwx", "drwx------"), with "?" for bits that are not recorded.
std::string ModeText(TEntryKind kind, const std::optional<uint32_t>& mode);
// "0755".
std::string OctalMode(uint32_t mode);
// A time in UTC: "2009-02-13 23:31:30", or with `iso`
// "2009-02-13T23:31:30.123456789Z".
std::string TimeText(const TFileTime& time, bool iso);

// The first entry with the name (or identifier), or null.
const TBoundEntryInfo* FindByName(const TBoundInfo& info, const std::string& name);
const TBoundEntryInfo* FindById(const TBoundInfo& info, int32_t id);

// Messages for an entry that is not there, naming what was looked for and,
// for a name, the closest bound name.
std::string NoEntryNamed(const std::string& exe, const TBoundInfo& info, const std::string& name);
std::string NoEntryMatching(const std::string& exe, const TBoundInfo& info, const std::string& pattern);
std::string NoEntryWithId(const std::string& exe, int32_t id);
std::string NoEntryAt(const std::string& exe, const TBoundInfo& info, int32_t index);

// The entries that the patterns select (PatternSelects), in their order;
// all of them without patterns. A pattern that selects no entry is refused
// (EToolError naming it), as tar refuses a member that is not in the
// archive.
TBoundInfo SelectEntries(const TBoundInfo& all, const std::string& exe, const std::vector<std::string>& patterns);

// The path beneath the folder restored into of the entry stored as `name`,
// less its first `strip` parts (tar's --strip-components: runs of "/"
// separate parts, and "." counts as one): the whole name is checked as
// CheckSafeName checks it, and so is what is left of it, so a refused name
// stays refused whatever is stripped. None when stripping leaves nothing
// of the name (the entry is not restored, as tar skips it).
std::optional<TSafeName> RestoredName(const std::string& name, int32_t strip);

// "name": the name, or "name_hex": its bytes in hexadecimal when it is not
// UTF-8 (JSON strings cannot hold it).
void PutName(nlohmann::ordered_json& item, const std::string& name);

}  // namespace limpet::cli
