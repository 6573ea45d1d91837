#include "Entries.h"

#include <cmath>
#include <vector>

#include "Text.h"

namespace limpet::cli {

std::string Describe(const TBoundEntryInfo& entry) {
  return "entry " + std::to_string(entry.Index) + " " + Quoted(entry.Name);
}

std::string EntryFacts(const TBoundEntryInfo& entry) {
  std::string facts;
  if (entry.CompressionLevel == 0) {
    facts = std::to_string(entry.PlainSize) + " bytes, stored";
  } else {
    // The stored bytes of an encrypted entry hold its 4-byte check value.
    const int64_t packed = entry.StoredSize - (entry.Encrypted ? 4 : 0);
    const long saved = entry.PlainSize > 0 ? std::lround(100.0 * static_cast<double>(entry.PlainSize - packed) /
                                                         static_cast<double>(entry.PlainSize))
                                           : 0;
    facts = std::to_string(entry.PlainSize) + " -> " + std::to_string(packed) + " bytes, level " +
            std::to_string(entry.CompressionLevel) + ", deflated " + std::to_string(saved) + "%";
  }
  return entry.Encrypted ? facts + ", encrypted" : facts;
}

const TBoundEntryInfo* FindByName(const TBoundInfo& info, const std::string& name) {
  for (const TBoundEntryInfo& e : info.Entries) {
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

std::string NoEntryWithId(const std::string& exe, int32_t id) {
  return Quoted(exe) + " has no entry with the identifier " + std::to_string(id) +
         " (`limpet list` shows its entries)";
}

std::string NoEntryAt(const std::string& exe, const TBoundInfo& info, int32_t index) {
  const size_t count = info.Entries.size();
  if (count == 0) return Quoted(exe) + " has no entry " + std::to_string(index) + ": it has no entries";
  return Quoted(exe) + " has no entry " + std::to_string(index) + ": its entries are 0 to " +
         std::to_string(count - 1);
}

void PutName(nlohmann::ordered_json& item, const std::string& name) {
  if (IsValidUtf8(name)) {
    item["name"] = name;
  } else {
    item["name_hex"] = HexOf(name);
  }
}

}  // namespace limpet::cli
