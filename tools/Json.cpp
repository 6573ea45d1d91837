/*
 * Builds the two JSON documents the tool prints from a TBoundInfo. EntriesJson turns each entry,
 * and any recorded folder attributes, into an object, using the helpers of Entries.h for names,
 * kinds, modes and times. BlockJson describes the file's layout, its signature and its extension.
 * Both use ordered_json, so keys come out in the order they are set here.
 */
#include "Json.h"

#include "Entries.h"
#include "Text.h"

namespace limpet::cli {

nlohmann::ordered_json EntriesJson(const TBoundInfo& info) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const TBoundEntryInfo& e : info.Entries) {
    nlohmann::ordered_json item;
    item["index"] = e.Index;
    PutName(item, e.Name);
    item["id"] = e.ID;
    item["level"] = e.CompressionLevel;
    item["encrypted"] = e.Encrypted;
    item["offset"] = e.Offset;
    // A damaged header leaves the sizes unknown, so both print as null beside the error rather
    // than as whatever the fields hold.
    if (e.HeaderError.empty()) {
      item["stored_size"] = e.StoredSize;
      item["plain_size"] = e.PlainSize;
    } else {
      item["stored_size"] = nullptr;
      item["plain_size"] = nullptr;
      item["error"] = e.HeaderError;
    }
    item["kind"] = KindName(e.Kind);
    if (e.Mode) item["mode"] = OctalMode(*e.Mode);
    if (e.ModifiedTime) item["modified"] = TimeText(*e.ModifiedTime, /*iso=*/true);
    // The digest bytes are viewed as a string only so that HexOf can turn them into hexadecimal
    // text.
    if (e.Digest) item["sha256"] = HexOf(std::string(reinterpret_cast<const char*>(e.Digest->data()), e.Digest->size()));
    if (!e.DigestError.empty()) item["digest_error"] = e.DigestError;
    entries.push_back(std::move(item));
  }
  nlohmann::ordered_json document;
  document["entries"] = std::move(entries);
  // The "folders" key is left out, not printed empty, when no folder attributes are recorded.
  if (!info.Folders.empty()) {
    nlohmann::ordered_json folders = nlohmann::ordered_json::array();
    for (const TFolderAttributes& f : info.Folders) {
      nlohmann::ordered_json item;
      PutName(item, f.Name);
      if (f.Mode) item["mode"] = OctalMode(*f.Mode);
      if (f.ModifiedTime) item["modified"] = TimeText(*f.ModifiedTime, /*iso=*/true);
      folders.push_back(std::move(item));
    }
    document["folders"] = std::move(folders);
  }
  return document;
}

nlohmann::ordered_json BlockJson(const TBoundInfo& info) {
  nlohmann::ordered_json document;
  document["file_size"] = info.FileSize;
  document["block_start"] = info.Block.Start;
  document["block_size"] = info.Block.Size;
  document["tail_size"] = 8;
  document["entries"] = info.Entries.size();
  document["signed"] = info.Signed();
  if (info.Signed()) {
    document["certificate_start"] = info.Certificate.Start;
    document["certificate_size"] = info.Certificate.Size;
  }
  // The state indexes this array, so its order must follow the values of the extension-state
  // enumeration.
  static const char* const kStates[] = {"none", "sound", "damaged", "newer"};
  nlohmann::ordered_json extension;
  extension["state"] = kStates[info.Extension.State];
  if (info.Extension.State != esNone) {
    extension["offset"] = info.Extension.Offset;
    extension["size"] = info.Extension.Size;
  }
  // A damaged extension has no version to trust, so the version is printed only for a sound or
  // newer one.
  if (info.Extension.State == esSound || info.Extension.State == esNewer) extension["version"] = info.Extension.Version;
  if (!info.Extension.Problem.empty()) extension["problem"] = info.Extension.Problem;
  // Digests and attributes count only in a sound extension; a damaged or newer one reports false
  // whatever its flags hold.
  extension["digests"] = info.Extension.State == esSound && info.Extension.Digests;
  extension["attributes"] = info.Extension.State == esSound && info.Extension.Attributes;
  if (!info.Folders.empty()) extension["folders"] = info.Folders.size();
  document["extension"] = std::move(extension);
  document["covered"] = info.Extension.Covered();
  return document;
}

}  // namespace limpet::cli
