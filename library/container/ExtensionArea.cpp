/*
 * Parses and builds an extension area. The area starts with a magic, a version, a header size, a
 * total size and flags, then holds typed records, and ends in a SHA-256 checksum over everything
 * before it. ParseExtension checks size, checksum and version before reading any record, then
 * turns the known records into per-entry facts for `count` entries and a sorted list of folder
 * attributes. It reports problems by returning a damaged or newer result carrying a message.
 * MakeExtension writes the same layout and then patches the total size, and the two Check
 * functions compare a sound area against the central header and single records.
 */
#include "ExtensionArea.h"

#include <cstring>
#include <string_view>

#include "ByteOrder.h"
#include "LQExcept.h"
#include "Sha256.h"

namespace limpet::layout {

namespace {

// A table record's body: its header, then the items.
struct TTable {
  // Byte 0 of the table header; byte 1 is reserved and is checked for zero by ParseExtension,
  // bytes 2-3 hold ItemSize and bytes 4-7 Count.
  uint8_t Algorithm = 0;
  uint32_t ItemSize = 0;
  uint32_t Count = 0;
  // Points into the caller's area buffer just past the table header, so it is valid only while
  // that buffer lives.
  const uint8_t* Items = nullptr;
};

// The result carries only the state and message, with Entries and Folders left empty, so callers
// must test State before using either.
TExtension Damaged(std::string problem) {
  TExtension result;
  result.Info.State = esDamaged;
  result.Info.Problem = std::move(problem);
  return result;
}

// Used both for an area of another version and for a record or algorithm this version cannot read;
// the version is kept so the caller can report it.
TExtension Newer(uint16_t version, std::string problem) {
  TExtension result;
  result.Info.State = esNewer;
  result.Info.Version = version;
  result.Info.Problem = std::move(problem);
  return result;
}

// Reads a table body, which must hold exactly `count` items of at least
// `minItem` bytes each; false when it does not.
bool ReadTable(const uint8_t* body, uint32_t length, uint32_t count, uint32_t minItem, TTable& table) {
  // The header length is checked first so the loads below never read past the body.
  if (length < kExtensionTableHeaderSize) return false;
  table.Algorithm = body[0];
  table.ItemSize = LoadLE16(body + 2);
  // Example: a count of 3 with ItemSize 40 needs a body of exactly the header plus 120 bytes. The
  // product is taken in 64 bits so a huge count cannot wrap around to a matching length.
  table.Count = LoadLE32(body + 4);
  table.Items = body + kExtensionTableHeaderSize;
  // The item count is proved by the bytes of the record, never the other
  // way round.
  return table.Count == count && table.ItemSize >= minItem &&
         static_cast<uint64_t>(table.ItemSize) * table.Count == length - kExtensionTableHeaderSize;
}

// Writes the record header (type, zero flags, body length) and then the table header (algorithm,
// zero reserved byte, item size, count). The body length assumes fixed-size items, so a caller
// whose items vary must patch it afterwards.
void AppendTable(std::string& out, TExtensionRecord type, uint8_t algorithm, uint16_t itemSize, uint32_t count) {
  // Zero-initialised so the reserved table byte at offset 9 is written as 0.
  uint8_t header[kExtensionRecordHeaderSize + kExtensionTableHeaderSize] = {};
  StoreLE16(header, type);
  StoreLE16(header + 2, 0);
  // The body length is computed in 32 bits as the table header plus itemSize times count.
  StoreLE32(header + 4, kExtensionTableHeaderSize + static_cast<uint32_t>(itemSize) * count);
  header[8] = algorithm;
  StoreLE16(header + 10, itemSize);
  StoreLE32(header + 12, count);
  out.append(reinterpret_cast<const char*>(header), sizeof header);
}

// Reads the body of a folder attributes record into `folders`: a table
// header, then items of a fixed part of at least kFolderItemSize bytes and
// a path. The count is proved by the bytes (every item takes at least its
// fixed part and its path length) before anything is reserved for it; the
// items must fill the body exactly, with paths that are stored paths in
// ascending byte order. Returns why the body is damaged, empty when it is
// sound.
std::string ReadFolders(const uint8_t* body, uint32_t length, std::vector<TFolderAttributes>& folders) {
  // A body too short even for the table header is reported with a count of 0.
  if (length < kExtensionTableHeaderSize) return FormatMessage(SExtensionFolders, {0, kFolderItemSize});
  const uint32_t itemSize = LoadLE16(body + 2);
  const uint32_t count = LoadLE32(body + 4);
  const auto notTable = [&] {
    return FormatMessage(SExtensionFolders, {static_cast<int64_t>(count), kFolderItemSize});
  };
  const uint64_t room = length - kExtensionTableHeaderSize;
  // Each item needs at least its fixed part plus two bytes of name length. Example: room 100 with
  // itemSize 16 allows at most 5 items, because 6 × 18 = 108 > 100. This keeps the reserve below
  // bounded by the bytes actually present.
  if (itemSize < static_cast<uint32_t>(kFolderItemSize) || static_cast<uint64_t>(count) * (itemSize + 2) > room) {
    return notTable();
  }
  folders.reserve(count);
  uint64_t pos = kExtensionTableHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    // pos never exceeds length here, so the subtraction cannot wrap.
    if (length - pos < itemSize + 2u) return notTable();
    const uint8_t* item = body + pos;
    // The name length sits right after the fixed part, whose width is itemSize, so fixed parts
    // wider than kFolderItemSize have their extra bytes skipped.
    const uint32_t nameLength = LoadLE16(item + itemSize);
    pos += itemSize + 2u;
    if (length - pos < nameLength) return notTable();
    TFolderAttributes folder;
    folder.Name.assign(reinterpret_cast<const char*>(body + pos), nameLength);
    pos += nameLength;
    if (!IsFolderName(folder.Name)) return FormatMessage(SExtensionFolderName, {EscapeText(folder.Name)});
    // Strict ascending byte order also rejects duplicate names.
    if (!folders.empty() && folders.back().Name.compare(folder.Name) >= 0) {
      return FormatMessage(SExtensionFolderOrder, {EscapeText(folder.Name)});
    }
    const uint8_t known = item[0];
    const uint32_t nanoseconds = LoadLE32(item + 12);
    // The kind must be folder. Nanoseconds are checked only when the time is marked known, since
    // otherwise those bytes are not read.
    if (item[1] != ekFolder || ((known & kAttributeTime) != 0 && nanoseconds > 999999999u)) {
      return FormatMessage(SExtensionFolderItem, {EscapeText(folder.Name), item[1], nanoseconds});
    }
    // Reserved bits in `known` and mode bits above 07777 must be zero even when the mode is not
    // marked known.
    if ((known & ~(kAttributeMode | kAttributeTime)) != 0 || (LoadLE16(item + 2) & ~07777u) != 0) {
      return FormatMessage(SExtensionReserved, {"the attributes of the folder " + EscapeText(folder.Name)});
    }
    if ((known & kAttributeMode) != 0) folder.Mode = LoadLE16(item + 2) & 07777u;
    if ((known & kAttributeTime) != 0) {
      folder.ModifiedTime = TFileTime{static_cast<int64_t>(LoadLE64(item + 4)), nanoseconds};
    }
    folders.push_back(std::move(folder));
  }
  // Items that end before the body does leave unclaimed bytes, which is damage.
  if (pos != length) return notTable();
  return {};
}

// The 16 bytes of an attributes item: known, kind, mode, seconds, nanoseconds.
void AppendAttributes(std::string& out, TEntryKind kind, const std::optional<uint32_t>& mode,
                      const std::optional<TFileTime>& time) {
  // Zero-initialised so an absent mode or time writes zeros in its place.
  uint8_t item[kAttributesItemSize] = {};
  item[0] = static_cast<uint8_t>((mode ? kAttributeMode : 0) | (time ? kAttributeTime : 0));
  item[1] = kind;
  StoreLE16(item + 2, static_cast<uint16_t>(mode.value_or(0) & 07777u));
  if (time) {
    StoreLE64(item + 4, static_cast<uint64_t>(time->Seconds));
    StoreLE32(item + 12, time->Nanoseconds);
  }
  out.append(reinterpret_cast<const char*>(item), sizeof item);
}

}  // namespace

// Example: "a/b" passes, while "a//b", "a/./b", "../a", "/a" and "a/" all fail. The `<=` in the
// loop bound makes the part after the last slash get checked too.
bool IsFolderName(const std::string& name) noexcept {
  if (name.empty() || name.front() == '/' || name.back() == '/' || name.find('\0') != std::string::npos) return false;
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string_view part(name.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

TExtension ParseExtension(const uint8_t* area, size_t size, uint32_t count) {
  // An empty area means the file has none, and the default result is returned.
  if (size == 0) return TExtension{};
  // The minimum size makes the fixed header fields and the checksum readable before any load.
  if (size < static_cast<size_t>(kMinExtensionSize) || std::memcmp(area, kExtensionMagic, 4) != 0) {
    return Damaged(SExtensionNotArea);
  }
  const uint16_t version = LoadLE16(area + 4);
  const uint32_t headerSize = LoadLE16(area + 6);
  const uint32_t areaSize = LoadLE32(area + 8);
  // The size the area declares must be exactly the bytes given.
  if (areaSize != size) {
    return Damaged(FormatMessage(SExtensionSize, {static_cast<int64_t>(areaSize), static_cast<int64_t>(size)}));
  }
  // The checksum covers every byte before the trailing checksum itself.
  const size_t checked = size - kExtensionChecksumSize;
  const os::TSha256Digest checksum = os::TSha256::Of(area, checked);
  if (std::memcmp(checksum.data(), area + checked, kExtensionChecksumSize) != 0) {
    return Damaged(SExtensionChecksum);
  }
  // A later version may change anything behind the fields above.
  if (version != kExtensionVersion) return Newer(version, FormatMessage(SExtensionVersion, {version}));
  // headerSize may grow in the future, but it must cover the known header and stay before the
  // checksum; records start right after it.
  if (headerSize < static_cast<uint32_t>(kExtensionHeaderSize) || headerSize > checked) {
    return Damaged(FormatMessage(SExtensionHeader, {headerSize}));
  }

  // Reserved bits are 0 in this version (a later one says so by its own
  // version number); one that is set is damage, not something to pass over.
  if (LoadLE32(area + 12) != 0) return Damaged(FormatMessage(SExtensionReserved, {"the area's flags"}));

  TExtension result;
  result.Info.State = esSound;
  result.Info.Version = version;
  // Indexed by record type. The range check below runs before any indexing, so only erEntryDigests
  // through erFolderAttributes reach it.
  bool seen[5] = {};
  TTable digests, records, attributes;
  const uint8_t* folderBody = nullptr;  // the folder attributes' body, when there are any
  uint32_t folderLength = 0;
  size_t pos = headerSize;
  // Records are read back to back from the end of the header up to the checksum, and each must fit
  // entirely within that span.
  for (int32_t index = 0; pos < checked; ++index) {
    if (checked - pos < static_cast<size_t>(kExtensionRecordHeaderSize)) {
      return Damaged(FormatMessage(SExtensionRecordOutside, {index}));
    }
    const uint16_t type = LoadLE16(area + pos);
    const uint16_t flags = LoadLE16(area + pos + 2);
    const uint32_t length = LoadLE32(area + pos + 4);
    const uint8_t* body = area + pos + kExtensionRecordHeaderSize;
    pos += kExtensionRecordHeaderSize;
    // The length is compared with the space left rather than added to pos, so a huge length cannot
    // overflow pos.
    if (length > checked - pos) return Damaged(FormatMessage(SExtensionRecordOutside, {index}));
    pos += length;
    if (type < erEntryDigests || type > erFolderAttributes) {
      // An unknown record that carries the must-understand flag makes the whole area newer;
      // without the flag it is skipped.
      if ((flags & kRecordMustUnderstand) != 0) return Newer(version, FormatMessage(SExtensionMustUnderstand, {type}));
      continue;  // a later kind of record, which this version passes over
    }
    // A known record appearing twice is damage, checked before its flags.
    if (seen[type]) return Damaged(FormatMessage(SExtensionTwice, {type}));
    if ((flags & ~kRecordMustUnderstand) != 0) {
      return Damaged(FormatMessage(SExtensionReserved, {"the flags of record " + std::to_string(index)}));
    }
    seen[type] = true;
    // The folder body is only remembered here; it is parsed after the entry tables.
    if (type == erFolderAttributes) {
      folderBody = body;
      folderLength = length;
      continue;
    }
    const uint32_t minItem = type == erEntryDigests       ? kEntryDigestItemSize
                             : type == erDirectoryDigests ? kDirectoryDigestItemSize
                                                          : kAttributesItemSize;
    TTable& table = type == erEntryDigests ? digests : type == erDirectoryDigests ? records : attributes;
    // Each per-entry table must hold exactly one item per entry, `count` in all.
    if (!ReadTable(body, length, count, minItem, table)) {
      return Damaged(FormatMessage(SExtensionTable, {type, static_cast<int64_t>(count), minItem}));
    }
    // A digest table with an unknown algorithm marks the area as newer, not damaged; the
    // attributes table must use algorithm 0.
    if (type != erAttributes && table.Algorithm != kDigestSHA256) {
      return Newer(version, FormatMessage(SExtensionAlgorithm, {type, table.Algorithm}));
    }
    if (body[1] != 0 || (type == erAttributes && table.Algorithm != 0)) {
      return Damaged(FormatMessage(SExtensionReserved, {"the table of record " + std::to_string(index)}));
    }
  }

  // Entries is sized to `count` even when no table is present, so indexing by entry stays valid.
  result.Entries.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    TEntryFacts& facts = result.Entries[i];
    if (seen[erEntryDigests]) {
      const uint8_t* item = digests.Items + static_cast<size_t>(i) * digests.ItemSize;
      facts.HasDigest = true;
      // An entry digest item holds the entry header followed by the payload digest.
      std::memcpy(facts.Header, item, kEntryHeaderSize);
      std::memcpy(facts.PayloadDigest.data(), item + kEntryHeaderSize, facts.PayloadDigest.size());
    }
    if (seen[erDirectoryDigests]) {
      const uint8_t* item = records.Items + static_cast<size_t>(i) * records.ItemSize;
      facts.HasRecordDigest = true;
      std::memcpy(facts.RecordDigest.data(), item, facts.RecordDigest.size());
    }
    if (seen[erAttributes]) {
      const uint8_t* item = attributes.Items + static_cast<size_t>(i) * attributes.ItemSize;
      const uint8_t known = item[0];
      // Kinds above ekFolder are rejected before the cast to TEntryKind.
      if (item[1] > ekFolder) return Damaged(FormatMessage(SExtensionKind, {static_cast<int64_t>(i), item[1]}));
      if ((known & ~(kAttributeMode | kAttributeTime)) != 0 || (LoadLE16(item + 2) & ~07777u) != 0) {
        return Damaged(FormatMessage(SExtensionReserved, {"the attributes of entry " + std::to_string(i)}));
      }
      facts.Kind = static_cast<TEntryKind>(item[1]);
      if ((known & kAttributeMode) != 0) facts.Mode = LoadLE16(item + 2) & 07777u;
      if ((known & kAttributeTime) != 0) {
        const uint32_t nanoseconds = LoadLE32(item + 12);
        if (nanoseconds > 999999999u) {
          return Damaged(FormatMessage(SExtensionNanoseconds, {static_cast<int64_t>(i), nanoseconds}));
        }
        facts.ModifiedTime = TFileTime{static_cast<int64_t>(LoadLE64(item + 4)), nanoseconds};
      }
    }
  }
  if (folderBody != nullptr) {
    std::string problem = ReadFolders(folderBody, folderLength, result.Folders);
    if (!problem.empty()) return Damaged(std::move(problem));
  }
  // Digests counts as present only when both digest tables were read.
  result.Info.Digests = seen[erEntryDigests] && seen[erDirectoryDigests];
  result.Info.Attributes = seen[erAttributes];
  return result;
}

// The flag bytes 12-15 stay zero from the string's initial fill, which the parser requires. The
// three per-entry tables are always written, even for zero entries.
std::string MakeExtension(const std::vector<TEntryFacts>& entries, const std::vector<TFolderAttributes>& folders) {
  const uint32_t count = static_cast<uint32_t>(entries.size());
  std::string out(kExtensionHeaderSize, '\0');
  std::memcpy(out.data(), kExtensionMagic, 4);
  StoreLE16(out.data() + 4, kExtensionVersion);
  StoreLE16(out.data() + 6, static_cast<uint16_t>(kExtensionHeaderSize));

  AppendTable(out, erEntryDigests, kDigestSHA256, kEntryDigestItemSize, count);
  for (const TEntryFacts& facts : entries) {
    out.append(reinterpret_cast<const char*>(facts.Header), kEntryHeaderSize);
    out.append(reinterpret_cast<const char*>(facts.PayloadDigest.data()), facts.PayloadDigest.size());
  }
  AppendTable(out, erDirectoryDigests, kDigestSHA256, kDirectoryDigestItemSize, count);
  for (const TEntryFacts& facts : entries) {
    out.append(reinterpret_cast<const char*>(facts.RecordDigest.data()), facts.RecordDigest.size());
  }
  AppendTable(out, erAttributes, 0, kAttributesItemSize, count);
  for (const TEntryFacts& facts : entries) AppendAttributes(out, facts.Kind, facts.Mode, facts.ModifiedTime);
  if (!folders.empty()) {
    // The record's position is kept so its body length can be patched once the variable-length
    // names are written.
    const size_t recordAt = out.size();
    AppendTable(out, erFolderAttributes, 0, kFolderItemSize, static_cast<uint32_t>(folders.size()));
    for (const TFolderAttributes& folder : folders) {
      AppendAttributes(out, ekFolder, folder.Mode, folder.ModifiedTime);
      uint8_t length[2];
      // The name length is stored in 16 bits.
      StoreLE16(length, static_cast<uint16_t>(folder.Name.size()));
      out.append(reinterpret_cast<const char*>(length), sizeof length);
      out += folder.Name;
    }
    // The items hold paths: the body's length is what they took.
    StoreLE32(out.data() + recordAt + 4, static_cast<uint32_t>(out.size() - recordAt - kExtensionRecordHeaderSize));
  }

  // The total size includes the checksum still to be appended, matching the check in
  // ParseExtension.
  StoreLE32(out.data() + 8, static_cast<uint32_t>(out.size() + kExtensionChecksumSize));
  // The checksum covers everything written so far, which is the span ParseExtension hashes.
  const os::TSha256Digest checksum = os::TSha256::Of(out.data(), out.size());
  out.append(reinterpret_cast<const char*>(checksum.data()), checksum.size());
  return out;
}

// Only a sound area is checked. The directory must end exactly where the central header begins;
// for example, a 1000-byte block with an H-byte central header needs offset plus size equal to
// 1000 − H.
void CheckDirectorySize(TExtension& extension, const TCentralHeader& central, const TBoundBlock& block) {
  if (extension.Info.State != esSound) return;
  const int64_t centralPos = block.Size - kCentralHeaderSize;
  if (central.DirectoryOffset + central.DirectorySize != centralPos) {
    extension = Damaged(FormatMessage(SExtensionDirectorySize, {central.DirectorySize}));
  }
}

std::string CheckRecordFacts(const TEntryFacts& facts, int32_t index, const std::string& name,
                             const TEntryDigest* recordDigest, const uint8_t* header) {
  // Each comparison runs only when both the caller's value and the recorded one exist; the record
  // digest is checked before the header, and the first mismatch wins.
  if (recordDigest != nullptr && facts.HasRecordDigest && *recordDigest != facts.RecordDigest) {
    return FormatMessage(SDirectoryRecordMismatch, {index, EscapeText(name)});
  }
  if (header != nullptr && facts.HasDigest && std::memcmp(header, facts.Header, kEntryHeaderSize) != 0) {
    return FormatMessage(SEntryHeaderMismatch, {index, EscapeText(name)});
  }
  return {};
}

}  // namespace limpet::layout
