/*
 * Turns bound entries into text for the tool's messages and listings, and finds entries by name,
 * identifier or pattern. Describe, EntryFacts, KindName, ModeText, OctalMode and TimeText format
 * the fields of one entry. FindByName and FindById search TBoundInfo.Entries in order, and
 * SelectEntries filters them with PatternSelects. The NoEntry messages add a closest-name hint or
 * the valid range. RestoredName checks a name and strips its leading components for extraction,
 * and PutName puts a name into JSON.
 */
#include "Entries.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "Patterns.h"
#include "Text.h"
#include "Tool.h"

namespace limpet::cli {

std::string Describe(const TBoundEntryInfo& entry) {
  // Gives text such as entry 3 followed by the quoted name, with the index as stored in the entry.
  return "entry " + std::to_string(entry.Index) + " " + Quoted(entry.Name);
}

std::string EntryFacts(const TBoundEntryInfo& entry) {
  // Links and folders are stored as they are, without compression.
  if (entry.Kind != ekFile) return KindName(entry.Kind);
  std::string facts;
  if (entry.CompressionLevel == 0) {
    facts = std::to_string(entry.PlainSize) + " bytes, stored";
  } else {
    // The stored bytes of an encrypted entry hold its 4-byte check value.
    const int64_t packed = entry.StoredSize - (entry.Encrypted ? 4 : 0);
    // A plain size of zero gives 0% rather than a division by zero; a packed size above the plain
    // size gives a negative percent. Example: plain 1000, stored 404, encrypted: packed 400, saved
    // lround(60.0) = 60, giving "1000 -> 400 bytes, level 6, deflated 60%, encrypted" at level 6.
    const long saved = entry.PlainSize > 0 ? std::lround(100.0 * static_cast<double>(entry.PlainSize - packed) /
                                                         static_cast<double>(entry.PlainSize))
                                           : 0;
    facts = std::to_string(entry.PlainSize) + " -> " + std::to_string(packed) + " bytes, level " +
            std::to_string(entry.CompressionLevel) + ", deflated " + std::to_string(saved) + "%";
  }
  return entry.Encrypted ? facts + ", encrypted" : facts;
}

const char* KindName(TEntryKind kind) {
  switch (kind) {
    case ekSymbolicLink: return "symlink";
    case ekFolder: return "folder";
    case ekFile: break;
  }
  // Files, and any value the switch does not list, come out as "file".
  return "file";
}

std::string ModeText(TEntryKind kind, const std::optional<uint32_t>& mode) {
  std::string text(1, kind == ekSymbolicLink ? 'l' : kind == ekFolder ? 'd' : '-');
  if (!mode) return text + "?????????";
  const uint32_t m = *mode;
  // who counts down from 2 to 0, giving the owner, group and other triplets in that order from the
  // higher bits.
  for (int who = 2; who >= 0; --who) {
    const uint32_t bits = (m >> (who * 3)) & 7;
    text += (bits & 4) != 0 ? 'r' : '-';
    text += (bits & 2) != 0 ? 'w' : '-';
    // Set-user-ID, set-group-ID and sticky show in the execute column.
    const uint32_t special = who == 2 ? 04000 : who == 1 ? 02000 : 01000;
    const char on = who == 0 ? 't' : 's';
    if ((m & special) != 0) {
      // A special bit without execute shows uppercase: 04755 gives -rwsr-xr-x, and 01644 gives
      // -rw-r--r-T.
      text += (bits & 1) != 0 ? on : static_cast<char>(on - 'a' + 'A');
    } else {
      text += (bits & 1) != 0 ? 'x' : '-';
    }
  }
  return text;
}

std::string OctalMode(uint32_t mode) {
  char text[8];
  // Only the permission and special bits are kept, so 0100755 prints as 0755.
  std::snprintf(text, sizeof text, "%04o", mode & 07777u);
  return text;
}

std::string TimeText(const TFileTime& time, bool iso) {
  // Days since 1970-01-01 to a civil date in the proleptic Gregorian
  // calendar (any year, also before 1970).
  int64_t days = time.Seconds / 86400;
  // C++ division truncates toward zero, so a negative time needs the correction below: -1 second
  // gives days 0 and seconds -1, which become days -1 and 86399, printed as 1969-12-31 23:59:59.
  int64_t seconds = time.Seconds % 86400;
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  // The count is shifted so that years start in March, which puts the leap day last; 146097 is the
  // number of days in 400 Gregorian years.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld%c%02lld:%02lld:%02lld", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), iso ? 'T' : ' ',
                static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                static_cast<long long>(seconds % 60));
  std::string result = text;
  if (iso) {
    // Only the ISO form carries the nanoseconds and the Z suffix, as nine zero-padded digits.
    std::snprintf(text, sizeof text, ".%09uZ", static_cast<unsigned>(time.Nanoseconds));
    result += text;
  }
  return result;
}

const TBoundEntryInfo* FindByName(const TBoundInfo& info, const std::string& name) {
  for (const TBoundEntryInfo& e : info.Entries) {
    // The first entry with the name wins; the pointer stays valid only while info and its Entries
    // are unchanged.
    if (e.Name == name) return &e;
  }
  return nullptr;
}

const TBoundEntryInfo* FindById(const TBoundInfo& info, int32_t id) {
  for (const TBoundEntryInfo& e : info.Entries) {
    if (e.ID == id) return &e;
  }
  return nullptr;
}

namespace {

// "<message>; did you mean "x"?" with the closest bound name, or a pointer
// to `limpet list`.
std::string WithClosestName(const std::string& message, const TBoundInfo& info, const std::string& name) {
  std::vector<std::string> names;
  for (const TBoundEntryInfo& e : info.Entries) names.push_back(e.Name);
  const std::string close = ClosestMatch(name, names);
  // An empty result from ClosestMatch is taken to mean that nothing is close enough, and the
  // message points to the list command instead.
  if (!close.empty()) return message + "; did you mean " + Quoted(close) + "?";
  return message + " (`limpet list` shows its entries)";
}

}  // namespace

std::string NoEntryNamed(const std::string& exe, const TBoundInfo& info, const std::string& name) {
  return WithClosestName(Quoted(exe) + " has no entry named " + Quoted(name), info, name);
}

std::string NoEntryMatching(const std::string& exe, const TBoundInfo& info, const std::string& pattern) {
  return WithClosestName(Quoted(exe) + " has no entry matching " + Quoted(pattern), info, pattern);
}

TBoundInfo SelectEntries(const TBoundInfo& all, const std::string& exe, const std::vector<std::string>& patterns) {
  // With no patterns every entry is selected, and no pattern errors are raised.
  if (patterns.empty()) return all;
  TBoundInfo selected = all;
  selected.Entries.clear();
  std::vector<bool> used(patterns.size(), false);
  for (const TBoundEntryInfo& e : all.Entries) {
    bool chosen = false;
    for (size_t k = 0; k < patterns.size(); ++k) {
      if (!PatternSelects(patterns[k], e.Name)) continue;
      used[k] = true;
      chosen = true;
    }
    // An entry that several patterns match is added once, and the result keeps the order of
    // all.Entries.
    if (chosen) selected.Entries.push_back(e);
  }
  for (size_t k = 0; k < patterns.size(); ++k) {
    // Every pattern must select at least one entry; the first unused pattern, in the order given,
    // is the one reported.
    if (!used[k]) throw EToolError(NoEntryMatching(exe, all, patterns[k]));
  }
  return selected;
}

std::optional<TSafeName> RestoredName(const std::string& name, int32_t strip) {
  TSafeName whole = CheckSafeName(name);
  // When strip is zero or less, or the whole name is refused, the check of the whole name is
  // returned as it is.
  if (strip <= 0 || !whole.Refusal.empty()) return whole;
  size_t at = 0;
  for (int32_t left = strip; left > 0; --left) {
    at = name.find('/', at);
    if (at == std::string::npos) return std::nullopt;
    // A run of slashes counts as one separator: "a//b/c" with strip 1 leaves "b/c", while "a" or
    // "a/" with strip 1 leaves nothing, giving nullopt.
    at = name.find_first_not_of('/', at);
    if (at == std::string::npos) return std::nullopt;
  }
  TSafeName rest = CheckSafeName(name.substr(at));
  // What is left names no file ("." or "./"): nothing is left of it.
  if (rest.Parts.empty() && std::all_of(name.begin() + static_cast<std::ptrdiff_t>(at), name.end(),
                                        [](char c) { return c == '/' || c == '.'; })) {
    return std::nullopt;
  }
  return rest;
}

std::string NoEntryWithId(const std::string& exe, int32_t id) {
  return Quoted(exe) + " has no entry with the identifier " + std::to_string(id) +
         " (`limpet list` shows its entries)";
}

std::string NoEntryAt(const std::string& exe, const TBoundInfo& info, int32_t index) {
  const size_t count = info.Entries.size();
  if (count == 0) return Quoted(exe) + " has no entry " + std::to_string(index) + ": it has no entries";
  // Example: three entries give "its entries are 0 to 2".
  return Quoted(exe) + " has no entry " + std::to_string(index) + ": its entries are 0 to " +
         std::to_string(count - 1);
}

void PutName(nlohmann::ordered_json& item, const std::string& name) {
  // A name that is not UTF-8 goes under "name_hex" instead, since nlohmann's dump throws on
  // invalid UTF-8 by default; the item gets one of the two keys.
  if (IsValidUtf8(name)) {
    item["name"] = name;
  } else {
    item["name_hex"] = HexOf(name);
  }
}

}  // namespace limpet::cli
