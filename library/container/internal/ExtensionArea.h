// The extension area of a bound block: the bytes between the last directory
// record and the central header, which the central header's directory size
// covers and which readers that walk the directory by its entry count never
// look at. It records, for every entry, a copy of its entry header and the
// SHA-256 digest of its payload, the SHA-256 digest of its directory
// record, and its kind, permission bits and modification time.
// docs/FORMAT.md describes these bytes; this module and BoundLayout are the
// only code that knows them.
//
//   area:    magic(4) version(2) header size(2) area size(4) flags(4)
//            records... checksum(32, SHA-256 of the area's bytes before it)
//   record:  type(2) flags(2) length(4) body(length)
//   table:   algorithm(1) reserved(1) item size(2) item count(4) items
//
// Records 1 to 3 are tables of one item per directory record, in directory
// order:
//   1 entry digests:     entry header(9) payload SHA-256(32)
//   2 directory digests: directory record SHA-256(32)
//   3 attributes:        known(1) kind(1) mode(2) seconds(8) nanoseconds(4)
// Record 4 is a table of one item per folder that holds entries, sorted by
// its stored path, each path once:
//   4 folder attributes: known(1) kind(1, 2) mode(2) seconds(8)
//                        nanoseconds(4) path length(2) path
// A record whose flags have bit 0 set must be understood: a reader that
// does not know its type does not use the area. Items may grow in later
// versions: readers take the fields they know and skip the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BoundLayout.h"
#include "LQBoundInfo.h"
#include "Limpet.h"

namespace limpet::layout {

inline constexpr char kExtensionMagic[4] = {0x4C, 0x51, 0x45, 0x58};  // "LQEX"
inline constexpr uint16_t kExtensionVersion = 1;
inline constexpr int32_t kExtensionHeaderSize = 16;
inline constexpr int32_t kExtensionChecksumSize = 32;
inline constexpr int32_t kExtensionRecordHeaderSize = 8;
inline constexpr int32_t kExtensionTableHeaderSize = 8;
inline constexpr uint16_t kRecordMustUnderstand = 0x0001;
inline constexpr uint8_t kDigestSHA256 = 1;

enum TExtensionRecord : uint16_t {
  erEntryDigests = 1,
  erDirectoryDigests = 2,
  erAttributes = 3,
  erFolderAttributes = 4,
};

inline constexpr int32_t kEntryDigestItemSize = kEntryHeaderSize + 32;
inline constexpr int32_t kDirectoryDigestItemSize = 32;
inline constexpr int32_t kAttributesItemSize = 16;
// The fixed part of a folder attributes item; the path follows it.
inline constexpr int32_t kFolderItemSize = 16;
// Bits of an attributes item's first byte: which of its fields are known.
inline constexpr uint8_t kAttributeMode = 0x01;
inline constexpr uint8_t kAttributeTime = 0x02;

// The smallest area: header and checksum, no record.
inline constexpr int64_t kMinExtensionSize = kExtensionHeaderSize + kExtensionChecksumSize;

// What the area records of one entry.
struct TEntryFacts {
  // Entry digests: a copy of the entry header and the payload's digest.
  bool HasDigest = false;
  uint8_t Header[kEntryHeaderSize] = {};
  TEntryDigest PayloadDigest{};
  // Directory digests: the digest of the entry's directory record.
  bool HasRecordDigest = false;
  TEntryDigest RecordDigest{};
  // Attributes.
  TEntryKind Kind = ekFile;
  std::optional<uint32_t> Mode;
  std::optional<TFileTime> ModifiedTime;
};

// A parsed area. Entries holds one item per directory record when State is
// esSound, nothing otherwise; Folders what the folder attributes record,
// sorted by name (FileName empty).
struct TExtension {
  TExtensionInfo Info;
  std::vector<TEntryFacts> Entries;
  std::vector<TFolderAttributes> Folders;
};

// What reading a directory finds beside its entries.
struct TDirectoryFacts {
  TCentralHeader Central;
  // The extension area behind the records.
  TExtension Extension;
  // Per entry: why its directory record fails the digest the extension
  // records for it; empty when it matches or nothing is recorded.
  std::vector<std::string> RecordErrors;
};

// The messages of what can be wrong with an area, or with an entry that
// does not match it.
inline constexpr const char* SExtensionNotArea =
    "the bytes between the directory and the central header are not an extension area";
inline constexpr const char* SExtensionSize =
    "its recorded size (%d bytes) is not the room between the directory and the central header (%d bytes)";
inline constexpr const char* SExtensionChecksum = "its checksum does not match its bytes";
inline constexpr const char* SExtensionHeader = "its header size (%d bytes) does not fit it";
inline constexpr const char* SExtensionRecordOutside = "its record %d runs past its end";
inline constexpr const char* SExtensionTable = "its record of type %d is not a table of %d items of at least %d bytes";
inline constexpr const char* SExtensionTwice = "it holds two records of type %d";
inline constexpr const char* SExtensionKind = "its attributes give entry %d the unknown kind %d";
inline constexpr const char* SExtensionReserved = "reserved bits are set in %s";
inline constexpr const char* SExtensionNanoseconds = "its attributes give entry %d a time with %d nanoseconds";
inline constexpr const char* SExtensionFolders =
    "its folder attributes are not a table of %d items of at least %d bytes, each with its path";
inline constexpr const char* SExtensionFolderName =
    "its folder attributes hold the path \"%s\", which is not a stored path";
inline constexpr const char* SExtensionFolderOrder =
    "its folder attributes hold the path \"%s\" out of order or twice";
inline constexpr const char* SExtensionFolderItem = "its folder attributes give \"%s\" the kind %d or %d nanoseconds";
inline constexpr const char* SExtensionDirectorySize =
    "the central header's directory size (%d bytes) does not reach the central header";
inline constexpr const char* SExtensionVersion = "it is of version %d, which this version does not know";
inline constexpr const char* SExtensionMustUnderstand =
    "it holds a record of type %d that must be understood, which this version does not know";
inline constexpr const char* SExtensionAlgorithm =
    "its record of type %d uses digest algorithm %d, which this version does not know";

inline constexpr const char* SDirectoryRecordMismatch =
    "Invalid file entry %d \"%s\": its directory record does not match the digest the file records for it.";
inline constexpr const char* SEntryHeaderMismatch =
    "Invalid file entry %d \"%s\": its entry header does not match the one the file records for it.";
inline constexpr const char* SPayloadMismatch =
    "Invalid file entry %d \"%s\": its stored bytes do not match the digest the file records for them.";

// Parses the `size` bytes of an area that follows `count` directory
// records. Never trusts a length, count or size it reads for a position or
// an allocation before the area's own bytes have proved it. A size of 0 is
// no area (esNone); bytes that are not a sound area give esDamaged with the
// reason, an area this version cannot use esNewer.
TExtension ParseExtension(const uint8_t* area, size_t size, uint32_t count);

// The bytes of an area that records `entries` (one per directory record, in
// directory order, each with its digests). Attributes are written for
// every entry; folder attributes when `folders` (sorted by name, each name
// once, in the form IsFolderName accepts) is not empty.
std::string MakeExtension(const std::vector<TEntryFacts>& entries,
                          const std::vector<TFolderAttributes>& folders = {});

// Whether `name` is a stored path in its normal form, as folder attributes
// record it: not empty, no zero byte, no "/" at either end, and no empty,
// "." or ".." part.
bool IsFolderName(const std::string& name) noexcept;

// The problem, when the area is otherwise sound but the central header's
// directory size does not end at the central header (the size covers the
// area): esDamaged with SExtensionDirectorySize. Does nothing otherwise.
void CheckDirectorySize(TExtension& extension, const TCentralHeader& central, const TBoundBlock& block);

// Why the entry `index` (stored name `name`), whose directory record has
// the digest `recordDigest` and whose entry header holds `header`, fails
// what `facts` records: the messages above; empty when it matches. Either
// pointer may be null for a part not checked.
std::string CheckRecordFacts(const TEntryFacts& facts, int32_t index, const std::string& name,
                             const TEntryDigest* recordDigest, const uint8_t* header);

}  // namespace limpet::layout
