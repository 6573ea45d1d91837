/*
 * Reads the JSON manifest that lists files to bind into TBindItem values, and writes the manifest
 * that binds a file's entries again. ReadManifest reads the text with ReadAllOf, parses it and
 * checks the top level. It then hands each element of "entries" to ReadItem, which checks keys and
 * types, raising every refusal through Refuse, and fills in defaults from the file path.
 * ManifestOf goes the other way, giving one object per entry and refusing any name that a manifest
 * or a file path cannot hold.
 */
#include "Manifest.h"

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "Entries.h"
#include "Input.h"
#include "LQSysUtils.h"
#include "Names.h"
#include "Text.h"
#include "Tool.h"

namespace limpet::cli {

namespace {

using nlohmann::json;

// Every problem in a manifest's content ends here, prefixed with the manifest path, as in
// "manifest m.json: entry 2 needs ...".
[[noreturn]] void Refuse(const std::string& manifest, const std::string& what) {
  throw EUsageError("manifest " + manifest + ": " + what);
}

TBindItem ReadItem(const std::string& manifest, const std::filesystem::path& base, const json& item,
                   size_t index) {
  const std::string where = "entry " + std::to_string(index);
  if (!item.is_object()) Refuse(manifest, where + " is not an object");
  // Keys are checked before any value, so an unknown key is reported even when other values are
  // also wrong.
  for (const auto& [key, value] : item.items()) {
    if (key != "file" && key != "name" && key != "id" && key != "level" && key != "password" &&
        key != "password_env" && key != "encrypted" && key != "kind" && key != "modified" && key != "mode") {
      Refuse(manifest, where + " has the unknown key \"" + key + "\"");
    }
  }
  TBindItem result;
  result.Origin = "manifest " + manifest + " " + where;
  const auto file = item.find("file");
  if (file == item.end() || !file->is_string() || file->get<std::string>().empty()) {
    Refuse(manifest, where + " needs \"file\", a non-empty string");
  }
  const std::string given = file->get<std::string>();
  const std::filesystem::path path(given);
  // A relative path is joined to the manifest's folder: "a.txt" in "dir/m.json" is read from
  // "dir/a.txt". The stored name still comes from the path as written, so "./x//a.txt" is stored
  // as "x/a.txt".
  result.Source = path.is_absolute() ? given : (base / path).string();
  result.Name = NameFromPath(given);
  if (const auto name = item.find("name"); name != item.end()) {
    if (!name->is_string()) Refuse(manifest, where + ": \"name\" must be a string");
    // An empty stored name would make the library record the source path
    // instead; the default is the path as written in the manifest.
    if (!name->get<std::string>().empty()) result.Name = name->get<std::string>();
  }
  if (const auto id = item.find("id"); id != item.end()) {
    if (!id->is_number_integer()) Refuse(manifest, where + ": \"id\" must be an integer");
    // An unsigned value above INT64_MAX would wrap when read as signed, so it is clamped to
    // INT64_MAX, which the 32-bit check then refuses.
    const int64_t value = id->is_number_unsigned() && id->get<uint64_t>() > INT64_MAX ? INT64_MAX : id->get<int64_t>();
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
      Refuse(manifest, where + ": \"id\" must fit in 32 bits");
    }
    result.ID = static_cast<int32_t>(value);
  }
  if (const auto level = item.find("level"); level != item.end()) {
    if (!level->is_number_integer()) Refuse(manifest, where + ": \"level\" must be an integer from 0 to 9");
    // An unsigned level above 9 is replaced by 10 before any signed read, so a huge value is
    // refused rather than wrapping into range.
    const int64_t value = level->is_number_unsigned() && level->get<uint64_t>() > 9 ? 10 : level->get<int64_t>();
    if (value < 0 || value > 9) Refuse(manifest, where + ": \"level\" must be an integer from 0 to 9");
    result.Level = static_cast<uint8_t>(value);
  }
  if (const auto password = item.find("password"); password != item.end()) {
    if (!password->is_string()) Refuse(manifest, where + ": \"password\" must be a string");
    result.Password = password->get<std::string>();
  }
  // A variable's name rather than a password, so that no password need be
  // written into a file; an unset or empty variable is refused rather than
  // leaving the entry unencrypted.
  if (const auto variable = item.find("password_env"); variable != item.end()) {
    if (!variable->is_string() || variable->get<std::string>().empty()) {
      Refuse(manifest, where + ": \"password_env\" must name an environment variable");
    }
    // "password" has already been read whatever the key order in the object, so giving both keys
    // is always refused here.
    if (result.Password) Refuse(manifest, where + ": \"password\" and \"password_env\" do not go together");
    const std::string name = variable->get<std::string>();
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) Refuse(manifest, where + ": the environment variable " + name + " is not set");
    if (*value == '\0') Refuse(manifest, where + ": the environment variable " + name + " is empty");
    result.Password = value;
  }
  if (const auto encrypted = item.find("encrypted"); encrypted != item.end()) {
    if (!encrypted->is_boolean()) Refuse(manifest, where + ": \"encrypted\" must be true or false");
    if (encrypted->get<bool>()) {
      if (result.Password && result.Password->empty()) {
        Refuse(manifest, where + ": \"encrypted\" is true but \"password\" is empty");
      }
      // Without a password in the manifest, true leaves the password to the command line but makes
      // it required; a non-empty password already encrypts.
      result.MustEncrypt = !result.Password;
    } else {
      if (result.Password && !result.Password->empty()) {
        Refuse(manifest, where + ": \"encrypted\" is false but a password is given");
      }
      // False forces no encryption: an empty password overrides any password from the command
      // line. A password from "password_env" is never empty, so it is refused above.
      result.Password = "";
    }
  }
  if (const auto kind = item.find("kind"); kind != item.end()) {
    // A kind that is not a string becomes empty, matches no name and is refused.
    const std::string value = kind->is_string() ? kind->get<std::string>() : std::string();
    if (value == "symlink") {
      result.Kind = ekSymbolicLink;
    } else if (value == "folder") {
      result.Kind = ekFolder;
    } else if (value != "file") {
      Refuse(manifest, where + ": \"kind\" must be \"file\", \"symlink\" or \"folder\"");
    }
    // This relies on the password keys and "encrypted" having been read first. "encrypted": false
    // sets an empty password, which a link or folder may have.
    if (result.Kind != ekFile && (result.MustEncrypt || (result.Password && !result.Password->empty()))) {
      Refuse(manifest, where + ": a " + value + " holds no data to encrypt");
    }
  }
  if (const auto modified = item.find("modified"); modified != item.end()) {
    // Whole seconds are taken with zero nanoseconds; an unsigned value beyond INT64_MAX is refused
    // rather than wrapped.
    if (modified->is_number_integer()) {
      const bool tooLarge = modified->is_number_unsigned() && modified->get<uint64_t>() > INT64_MAX;
      if (tooLarge) Refuse(manifest, where + ": \"modified\" is out of range");
      result.Modified = TFileTime{modified->get<int64_t>(), 0};
    } else {
      std::optional<TFileTime> time;
      // ParseTime's own EUsageError is raised again with the manifest and entry named. A value
      // that is not a string leaves time unset and gets the general message.
      try {
        if (modified->is_string()) time = ParseTime(modified->get<std::string>());
      } catch (const EUsageError& error) {
        Refuse(manifest, where + ": \"modified\": " + error.what());
      }
      if (!time) {
        Refuse(manifest, where + ": \"modified\" must be whole seconds since 1970 or a time such as "
                                 "\"2024-01-02T03:04:05Z\" or \"@1704164645\"");
      }
      result.Modified = time;
    }
  }
  if (const auto mode = item.find("mode"); mode != item.end()) {
    if (mode->is_string()) result.ModeChange = TModeChange::Parse(mode->get<std::string>());
    // This check comes before the validity check, so a symlink is refused for having any "mode",
    // valid or not.
    if (result.Kind == ekSymbolicLink) Refuse(manifest, where + ": a symlink keeps its own \"mode\"");
    // A mode that is not a string never sets ModeChange, so it is refused here.
    if (!result.ModeChange) {
      Refuse(manifest, where + ": \"mode\" must be a string with an octal mode such as \"0644\" or a change "
                               "such as \"a+rX,u+w\"");
    }
  }
  return result;
}

}  // namespace

std::vector<TBindItem> ReadManifest(const std::string& path) {
  std::string text;
  try {
    text = ReadAllOf(path);
  } catch (const Exception& e) {
    throw EToolError("cannot read the manifest " + Quoted(path) + ": " + ReasonOf(e));
  }
  json document;
  try {
    document = json::parse(text);
  } catch (const json::exception& e) {
    Refuse(path, std::string("not valid JSON: ") + e.what());
  }
  if (!document.is_object()) Refuse(path, "the top level must be an object with \"entries\"");
  for (const auto& [key, value] : document.items()) {
    if (key != "entries") Refuse(path, "unknown key \"" + key + "\" at the top level");
  }
  const auto entries = document.find("entries");
  if (entries == document.end() || !entries->is_array()) Refuse(path, "\"entries\" must be an array");
  // A bare "m.json" has an empty parent path, and joining onto an empty base leaves relative files
  // relative to the current folder.
  const std::filesystem::path base = std::filesystem::path(path).parent_path();
  std::vector<TBindItem> items;
  items.reserve(entries->size());
  // Indexes count from 0, so the first element is reported as "entry 0".
  for (size_t i = 0; i < entries->size(); ++i) items.push_back(ReadItem(path, base, (*entries)[i], i));
  return items;
}

nlohmann::ordered_json ManifestOf(const TBoundInfo& info) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const TBoundEntryInfo& e : info.Entries) {
    const std::string which = "entry " + std::to_string(e.Index) + " " + Quoted(e.Name);
    // JSON strings cannot carry bytes that are not UTF-8, so such a name is refused before the
    // path checks.
    if (!IsValidUtf8(e.Name)) throw EToolError(which + " has a name that is not UTF-8, which a manifest cannot hold");
    const std::string refusal = NameRefusal(e.Name);
    if (!refusal.empty()) throw EToolError(which + " cannot be written to a file: " + refusal);
    nlohmann::ordered_json item;
    item["file"] = e.Name;
    item["name"] = e.Name;
    item["id"] = e.ID;
    item["level"] = e.CompressionLevel;
    item["encrypted"] = e.Encrypted;
    // "kind" is left out for plain files, since reading takes "file" as the default.
    if (e.Kind != ekFile) item["kind"] = KindName(e.Kind);
    entries.push_back(std::move(item));
  }
  nlohmann::ordered_json document;
  document["entries"] = std::move(entries);
  return document;
}

}  // namespace limpet::cli
