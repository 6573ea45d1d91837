// Bound entries as the commands name them in messages, find them and show
// them in JSON.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "LQBoundInfo.h"

namespace limpet::cli {

// entry 3 "docs/a.txt"
std::string Describe(const TBoundEntryInfo& entry);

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
std::string NoEntryWithId(const std::string& exe, int32_t id);
std::string NoEntryAt(const std::string& exe, const TBoundInfo& info, int32_t index);

// "name": the name, or "name_hex": its bytes in hexadecimal when it is not
// UTF-8 (JSON strings cannot hold it).
void PutName(nlohmann::ordered_json& item, const std::string& name);

}  // namespace limpet::cli
