// JSON documents the tool prints.
#pragma once

#include <nlohmann/json.hpp>

#include "LQBoundInfo.h"

namespace limpet::cli {

// {"entries":[{"index":N,"name":STR,"id":N,"level":N,"encrypted":BOOL,
//   "offset":N,"stored_size":N,"plain_size":N,"kind":"file"|"symlink"|"folder",
//   "mode":"0755","modified":"2009-02-13T23:31:30.000000000Z","sha256":HEX}]}
// A name that is not valid UTF-8 is given as "name_hex" (the hexadecimal of
// its bytes) instead of "name". An entry whose header is damaged has null
// sizes and an "error" with the reason. "mode", "modified" and "sha256"
// (of the stored bytes) are there when the file records them, and
// "digest_error" when the entry's directory record or header fails them.
// Where the file records the modes and times of folders that hold entries,
// "folders":[{"name","mode","modified"}] follows, sorted by name.
nlohmann::ordered_json EntriesJson(const TBoundInfo& info);

// {"file_size":N,"block_start":N,"block_size":N,"tail_size":8,"entries":N,
//  "signed":BOOL,"extension":{"state":"none"|"sound"|"damaged"|"newer",
//  "offset":N,"size":N,"version":N,"problem":STR,"digests":BOOL,
//  "attributes":BOOL,"folders":N},"covered":BOOL}: "folders", where there
//  are any, counts the folders whose modes and times it records.
nlohmann::ordered_json BlockJson(const TBoundInfo& info);

}  // namespace limpet::cli
