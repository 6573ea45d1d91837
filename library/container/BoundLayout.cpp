/*
 * Reads and writes the layout of a bound block. Each entry record is a header (flags, stored size,
 * plain size) followed by its payload. The block then holds a directory with one record per entry
 * and an optional extension area, and a central header at its end. After the block comes a tail
 * holding its size and a magic. TBlockWriter builds a block forward from the stream position it
 * starts at: BeginRecord and EndRecord bracket each payload, and Finish writes the directory and
 * the central header. MakeTail then gives the closing bytes. Reading runs the other way: FindTail
 * and LocateBlock find the block from the file's end, past any trailing certificate table.
 * ReadCentralHeader and ReadDirectoryRecords parse it, and entry headers and overlaps are checked
 * against its bounds.
 */
#include "BoundLayout.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ByteOrder.h"
#include "ExtensionArea.h"
#include "LQExcept.h"
#include "Sha256.h"

namespace limpet::layout {

namespace {

// Leaves the stream positioned after the bytes read, so every caller that reads or writes on sets
// its own position first.
void ReadAt(TStream& source, int64_t position, void* buffer, int64_t count) {
  source.SetPosition(position);
  source.ReadBuffer(buffer, count);
}

// Reads a range of a stream on demand, in chunks, so that parsing reads only
// as far as the records reach.
class TRangeReader {
 public:
  // start is an absolute stream position; every position given to Need is relative to it.
  TRangeReader(TStream& source, int64_t start, int64_t length)
      : FSource(source), FStart(start), FLength(length) {}

  int64_t Length() const { return FLength; }

  // Makes bytes [pos, pos + count) available and returns their address, or
  // null when they do not lie within the range.
  const char* Need(int64_t pos, int64_t count) {
    // A record's claimed length can never reach past the range: pos 10 with count 5 in a range of
    // 12 gives null.
    if (pos < 0 || count < 0 || pos + count > FLength) return nullptr;
    int64_t have = static_cast<int64_t>(FData.size());
    if (pos + count > have) {
      // Growing by half at least keeps the copies of a long directory
      // linear in its length.
      int64_t want = std::min(FLength, std::max({pos + count, have + kChunk, have + have / 2}));
      // Reading only ever appends after the bytes held. Needing 11 bytes of a 1 MiB range reads 64
      // KiB; then needing up to byte 70000 grows it to max(70000, 131072, 98304), which is 128
      // KiB.
      FData.resize(static_cast<size_t>(want));
      ReadAt(FSource, FStart + have, FData.data() + have, want - have);
    }
    // The address lies in a buffer that a later, larger Need may move, so it stays valid only
    // until such a call.
    return FData.data() + pos;
  }

 private:
  static constexpr int64_t kChunk = 64 * 1024;
  TStream& FSource;
  int64_t FStart;
  int64_t FLength;
  // Holds the range from its start up to the furthest byte needed so far.
  std::string FData;
};

}  // namespace

// An entry without a stored name is recorded under its file name.
const std::string& RecordedName(const TFileEntry& entry) noexcept {
  return entry.Name().empty() ? entry.FileName() : entry.Name();
}

// The encrypted bit follows the password alone: a nonempty password sets it, and an empty one
// clears it even when the level's value carried it.
uint8_t EntryFlags(const TFileEntry& entry) noexcept {
  uint8_t flags = entry.CompressionLevel();
  if (entry.Password().empty()) {
    flags &= static_cast<uint8_t>(~kEncryptedFlag);
  } else {
    flags |= kEncryptedFlag;
  }
  return flags;
}

void CheckEntries(const TFileList& list) {
  // Checked here before a block is written, and again by Finish, so a list changed in between is
  // still refused.
  if (list.Count() > kMaxEntries) throw ELQException(FormatMessage(STooManyEntries, {list.Count()}));
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TFileEntry* entry = list.GetItems(i);
    if (entry == nullptr) throw ELQException(FormatMessage(SNullEntry, {i}));
    const std::string& name = RecordedName(*entry);
    // Only the first 64 bytes of an overlong name go into the message, escaped, together with its
    // full length.
    if (static_cast<int64_t>(name.size()) > kMaxNameLength) {
      throw ELQException(
          FormatMessage(SNameTooLong, {EscapeText(name.substr(0, 64)), static_cast<int64_t>(name.size())}));
    }
  }
}

// Every offset the writer keeps, FSize and FRecord included, is relative to the stream position at
// construction.
TBlockWriter::TBlockWriter(TStream& out, bool extension)
    : FOut(out), FStart(out.Position()), FExtension(extension) {}

TBlockWriter::~TBlockWriter() = default;

// A negative flags value derives the flags from the entry; a kept entry passes the flags it was
// stored with.
void TBlockWriter::BeginRecord(TFileEntry& entry, int flags) {
  // A new header must still leave room for the central header at the block's end.
  if (FSize + kEntryHeaderSize > kMaxBlockSize - kCentralHeaderSize) throw ELQException(SBlockTooLarge);
  entry.SetOffset(static_cast<int32_t>(FSize));
  entry.SetFlags(flags < 0 ? EntryFlags(entry) : static_cast<uint8_t>(flags));
  // The header goes out with only its flags and zero sizes; EndRecord fills in the sizes once the
  // payload is behind it.
  uint8_t header[kEntryHeaderSize] = {};
  header[0] = entry.Flags();
  FOut.SetPosition(FStart + FSize);
  FOut.WriteBuffer(header, kEntryHeaderSize);
  // FRecord marks where EndRecord comes back to; it is -1 outside a record.
  FRecord = FSize;
  FRecordFlags = header[0];
  FSize += kEntryHeaderSize;
}

void TBlockWriter::SetRecordLevel(TFileEntry& entry, TCompressLevel level) {
  // The top bit is kept and the level replaces the low seven bits: flags 0x85 with level 9 become
  // 0x89. This must come between BeginRecord and EndRecord, which writes these flags.
  FRecordFlags = static_cast<uint8_t>((FRecordFlags & 0x80) | (level & 0x7F));
  entry.SetFlags(FRecordFlags);
}

void TBlockWriter::EndRecord(int64_t plainSize, const TEntryFacts* facts) {
  // The payload is whatever the caller wrote after the header: its stored size is the current
  // position less the header's end.
  const int64_t end = FOut.Position() - FStart;
  const int64_t stored = end - FSize;
  // A negative FRecord means EndRecord without BeginRecord; a position moved back before the
  // header's end gives a negative stored size.
  if (FRecord < 0 || stored < 0 || plainSize < 0 || plainSize > kMaxBlockSize ||
      end > kMaxBlockSize - kCentralHeaderSize) {
    throw ELQException(SBlockTooLarge);
  }
  if (FExtension && facts == nullptr) throw ELQException("A record of a block with the extension area needs its facts.");
  uint8_t header[kEntryHeaderSize];
  header[0] = FRecordFlags;
  // Both sizes are little-endian after the flag byte: stored at 1, plain at 5.
  StoreLE32(header + 1, static_cast<uint32_t>(stored));
  StoreLE32(header + 5, static_cast<uint32_t>(plainSize));
  // The facts are copied with the finished header, and HasDigest is set even when the digest
  // arrives later through SetPayloadDigest.
  if (FExtension) {
    TEntryFacts recorded = *facts;
    std::memcpy(recorded.Header, header, sizeof header);
    recorded.HasDigest = true;
    FFacts.push_back(recorded);
  }
  // The stream is left at the record's end, where the next record or the directory goes.
  FOut.SetPosition(FStart + FRecord);
  FOut.WriteBuffer(header, sizeof header);
  FOut.SetPosition(FStart + end);
  FSize = end;
  FRecord = -1;
}

// record indexes the records in the order EndRecord added them.
void TBlockWriter::SetPayloadDigest(int32_t record, const TEntryDigest& digest) {
  if (!FExtension || record < 0 || static_cast<size_t>(record) >= FFacts.size()) {
    throw ELQException("No record of the extension area has this number.");
  }
  FFacts[static_cast<size_t>(record)].PayloadDigest = digest;
}

void TBlockWriter::Finish(const TFileList& list, const std::vector<TFolderAttributes>& folders) {
  CheckEntries(list);
  // With the extension, each entry in the list must have exactly one record's facts, matched by
  // index.
  if (FExtension && static_cast<int64_t>(FFacts.size()) != list.Count()) {
    throw ELQException("The records written do not match the list of entries.");
  }
  // The directory starts right after the last record.
  const int64_t dirOffset = FSize;
  std::string dir;
  uint8_t fixed[kDirRecordFixedSize];
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TFileEntry& entry = *list.GetItems(i);
    const std::string& name = RecordedName(entry);
    // Each directory record holds the offset, flags, ID and name length, then the name's bytes;
    // the record digest covers exactly these bytes.
    StoreLE32(fixed, static_cast<uint32_t>(entry.Offset()));
    fixed[4] = entry.Flags();
    StoreLE32(fixed + 5, static_cast<uint32_t>(entry.ID()));
    StoreLE16(fixed + 9, static_cast<uint16_t>(name.size()));
    const size_t start = dir.size();
    dir.append(reinterpret_cast<const char*>(fixed), sizeof fixed);
    dir += name;
    if (FExtension) {
      TEntryFacts& facts = FFacts[static_cast<size_t>(i)];
      facts.RecordDigest = os::TSha256::Of(dir.data() + start, dir.size() - start);
      facts.HasRecordDigest = true;
    }
  }
  // The extension area sits between the last record and the central header, inside the directory
  // size written below.
  if (FExtension) dir += MakeExtension(FFacts, folders);
  // The whole block, central header included, must fit its limit before any of the directory is
  // written.
  if (dirOffset + static_cast<int64_t>(dir.size()) + kCentralHeaderSize > kMaxBlockSize) {
    throw ELQException(SBlockTooLarge);
  }
  uint8_t central[kCentralHeaderSize];
  std::memcpy(central, kCentralMagic, 4);
  StoreLE16(central + 4, static_cast<uint16_t>(list.Count()));
  StoreLE32(central + 6, static_cast<uint32_t>(dir.size()));
  // The directory size covers the records and the extension area; the offset counts from the
  // block's start.
  StoreLE32(central + 10, static_cast<uint32_t>(dirOffset));
  dir.append(reinterpret_cast<const char*>(central), sizeof central);
  // The directory and central header go out in one write, and FSize becomes the block size that
  // MakeTail records.
  FOut.SetPosition(FStart + FSize);
  FOut.WriteBuffer(dir.data(), static_cast<int64_t>(dir.size()));
  FSize += static_cast<int64_t>(dir.size());
}

// The tail is the block size, little-endian, then the tail magic; it sits right after the block.
std::string MakeTail(int64_t blockSize) {
  char tail[kTailSize];
  StoreLE32(tail, static_cast<uint32_t>(blockSize));
  std::memcpy(tail + 4, kTailMagic, 4);
  return std::string(tail, kTailSize);
}

namespace {

bool TailMagicEndsAt(TStream& file, int64_t end) {
  // A file no longer than the tail itself can hold no block before it.
  if (end <= kTailSize) return false;
  char magic[4];
  ReadAt(file, end - 4, magic, 4);
  return std::memcmp(magic, kTailMagic, 4) == 0;
}

}  // namespace

std::optional<TTailPlace> FindTail(TStream& file) {
  const int64_t size = file.Size();
  // A tail at the very end of the file carries no certificate table.
  if (TailMagicEndsAt(file, size)) return TTailPlace{size, std::nullopt};
  const std::optional<pe::TCertificateTable> table = pe::FindCertificateTable(file);
  // Otherwise, a tail can only sit behind a certificate table that ends the file.
  if (!table || table->End() != size) return std::nullopt;
  // The zero bytes that align the table, then the tail magic, whose last
  // byte is not zero: at most one place fits.
  const int64_t padStart = std::max<int64_t>(0, table->Start - (pe::kCertificateAlignment - 1));
  char before[pe::kCertificateAlignment - 1];
  const int64_t count = table->Start - padStart;
  ReadAt(file, padStart, before, count);
  // Zeros are stripped back to the tail: with the tail ending 3 bytes before the table and those 3
  // bytes zero, end becomes table.Start - 3.
  int64_t end = table->Start;
  while (end > padStart && before[end - padStart - 1] == 0) --end;
  if (!TailMagicEndsAt(file, end)) return std::nullopt;
  return TTailPlace{end, table};
}

bool HasTail(TStream& file) { return FindTail(file).has_value(); }

TBoundBlock LocateBlock(TStream& file) {
  const std::optional<TTailPlace> place = FindTail(file);
  if (!place) throw ELQInvalidEXESignature(SInvalidEXESignature);
  char tail[kTailSize];
  ReadAt(file, place->End - kTailSize, tail, kTailSize);
  // The size must leave room for a central header, fit between the file's start and the tail, and
  // stay within the block limit.
  const int64_t blockSize = LoadLE32(tail);
  if (blockSize < kCentralHeaderSize || blockSize > place->End - kTailSize || blockSize > kMaxBlockSize) {
    throw ELQInvalidEXESignature(SInvalidBlockSize);
  }
  // The block ends where the tail begins.
  return TBoundBlock{place->End - kTailSize - blockSize, blockSize};
}

TBoundBlock EarlierBlock(TStream& file, const std::string& fileName) {
  // With no tail, the earlier block is empty and sits at the file's end, so a cut there keeps the
  // whole file.
  if (!HasTail(file)) return TBoundBlock{file.Size(), 0};
  try {
    const TBoundBlock block = LocateBlock(file);
    ReadCentralHeader(file, block);
    return block;
  } catch (const ELQException& error) {
    // A bad block size comes as ELQInvalidEXESignature, and a missing central magic as
    // ELQInvalidCentralInfo; the exception's type picks the reason given in the message.
    const bool tail = dynamic_cast<const ELQInvalidEXESignature*>(&error) != nullptr;
    throw ELQException(FormatMessage(
        SDamagedEarlierBlock,
        {fileName, tail ? "the block size it records does not fit the file"
                        : "the block it records does not end in a central header"}));
  }
}

int64_t EndWithoutCertificate(const TBoundBlock& earlier, int64_t fileSize, const pe::TCertificateTable& table,
                              const std::string& fileName) {
  // A block whose tail ends at or before the table's start lies before the certificate: cutting at
  // the block's start drops the block, the table and what lies between them.
  if (earlier.Size > 0 && earlier.Start + earlier.Size + kTailSize <= table.Start) return earlier.Start;
  const int64_t programEnd = earlier.Size > 0 ? earlier.Start : fileSize;
  // Otherwise the table must end exactly where the program ends, and it is cut alone: for a
  // 1000-byte file with no block and a table from 900 to 1000, the cut is 900.
  if (table.End() == programEnd) return table.Start;
  throw ELQSignedProgram(FormatMessage(SCertificateInside, {fileName}));
}

TCentralHeader ReadCentralHeader(TStream& source, const TBoundBlock& block) {
  uint8_t raw[kCentralHeaderSize];
  // The central header occupies the block's last kCentralHeaderSize bytes.
  ReadAt(source, block.Start + block.Size - kCentralHeaderSize, raw, kCentralHeaderSize);
  if (std::memcmp(raw, kCentralMagic, 4) != 0) throw ELQInvalidCentralInfo(SInvalidCentralInfo);
  TCentralHeader central;
  central.Count = LoadLE16(raw + 4);
  central.DirectorySize = LoadLE32(raw + 6);
  central.DirectoryOffset = LoadLE32(raw + 10);
  return central;
}

void ReadDirectoryRecords(TStream& source, const TBoundBlock& block, std::vector<TDirectoryRecord>& records,
                          TDirectoryFacts* facts) {
  // Positions here are relative to the block's start.
  const int64_t centralPos = block.Size - kCentralHeaderSize;
  const TCentralHeader central = ReadCentralHeader(source, block);

  std::vector<TDirectoryRecord> read;
  // Where each record's bytes lie in the directory, when facts are asked
  // for: their digests are checked once the extension area is known.
  std::vector<std::pair<int64_t, int64_t>> spans;
  TExtension extension;
  std::optional<TRangeReader> dir;
  // A directory offset past the central header is tolerated only for an empty directory, which
  // then reads as no records.
  if (central.DirectoryOffset <= centralPos) {
    dir.emplace(source, block.Start + central.DirectoryOffset, centralPos - central.DirectoryOffset);
    // Every record takes at least its fixed part, so the count is proved by
    // the bytes that hold the records before anything is reserved for them.
    if (static_cast<int64_t>(central.Count) * kDirRecordFixedSize <= dir->Length()) {
      read.reserve(central.Count);
      if (facts != nullptr) spans.reserve(central.Count);
    }
    int64_t pos = 0;
    // A record reaching past the central header throws with its index.
    for (uint32_t i = 0; i < central.Count; ++i) {
      const char* rec = dir->Need(pos, kDirRecordFixedSize);
      if (rec == nullptr) throw ELQInvalidCentralInfo(FormatMessage(SDirRecordOutside, {i}));
      TDirectoryRecord record;
      record.Offset = LoadLE32(rec);
      record.Flags = static_cast<uint8_t>(rec[4]);
      record.ID = static_cast<int32_t>(LoadLE32(rec + 5));
      const uint32_t nameLength = LoadLE16(rec + 9);
      const char* name = dir->Need(pos + kDirRecordFixedSize, nameLength);
      if (name == nullptr) throw ELQInvalidCentralInfo(FormatMessage(SDirRecordOutside, {i}));
      record.Name.assign(name, nameLength);
      if (facts != nullptr) spans.emplace_back(pos, kDirRecordFixedSize + nameLength);
      pos += kDirRecordFixedSize + nameLength;
      read.push_back(std::move(record));
    }
    // The extension area fills the room between the last record and the
    // central header; the records have proved that room.
    if (facts != nullptr && pos < dir->Length()) {
      const int64_t size = dir->Length() - pos;
      const char* area = dir->Need(pos, size);
      extension = ParseExtension(reinterpret_cast<const uint8_t*>(area), static_cast<size_t>(size), central.Count);
      // The area's offset is recorded from the block's start, not the directory's.
      extension.Info.Offset = central.DirectoryOffset + pos;
      extension.Info.Size = size;
      CheckDirectorySize(extension, central, block);
    }
  } else if (central.Count > 0) {
    throw ELQInvalidCentralInfo(SDirectoryOutside);
  }

  if (facts != nullptr) {
    facts->Central = central;
    // Every record starts with an empty error; only records whose digest is checked can get one.
    facts->RecordErrors.assign(read.size(), std::string());
    // Kinds, modes, times and record digests come only from a sound extension area; otherwise the
    // records keep their defaults.
    if (extension.Info.State == esSound) {
      os::TSha256 digest;  // one context for all records: cheaper than one each
      for (size_t i = 0; i < read.size(); ++i) {
        const TEntryFacts& known = extension.Entries[i];
        TDirectoryRecord& record = read[i];
        record.Kind = known.Kind;
        record.Mode = known.Mode;
        record.ModifiedTime = known.ModifiedTime;
        if (!known.HasRecordDigest) continue;
        // Every record was read: the directory's bytes stay where they are.
        digest.Update(dir->Need(spans[i].first, spans[i].second), static_cast<size_t>(spans[i].second));
        const TEntryDigest recordDigest = digest.Final();
        // A digest mismatch is stored per record rather than thrown, so the other records stay
        // usable.
        facts->RecordErrors[i] = CheckRecordFacts(known, static_cast<int32_t>(i), record.Name, &recordDigest, nullptr);
      }
    }
    facts->Extension = std::move(extension);
  }
  // records is assigned only here, so on any throw the caller's vector is unchanged.
  records = std::move(read);
}

void ReadDirectory(TStream& source, const TBoundBlock& block, TFileList& list, TDirectoryFacts* facts) {
  std::vector<TDirectoryRecord> records;
  ReadDirectoryRecords(source, block, records, facts);
  // Entries are built and owned apart from the list, which is cleared only once all of them exist;
  // a failure while building leaves the list as it was.
  std::vector<std::unique_ptr<TFileEntry>> entries;
  entries.reserve(records.size());
  for (TDirectoryRecord& record : records) {
    auto entry = std::make_unique<TFileEntry>();
    entry->SetOffset(static_cast<int32_t>(record.Offset));
    entry->SetFlags(record.Flags);
    entry->SetCompressionLevel(record.Flags & kLevelMask);
    // An encrypted record gets the marker password in place of a real one.
    if ((record.Flags & kEncryptedFlag) != 0) entry->SetPassword(TFileEntry::EncryptedMarker);
    entry->SetID(record.ID);
    entry->SetName(std::move(record.Name));
    entry->SetKind(record.Kind);
    entry->SetMode(record.Mode);
    entry->SetModifiedTime(record.ModifiedTime);
    entries.push_back(std::move(entry));
  }
  list.Clear();
  for (auto& entry : entries) {
    list.Add(entry.get());
    // Each entry is released only after Add returns, so an entry whose Add throws is still owned
    // here.
    entry.release();
  }
}

void CheckEntryOffset(const TBoundBlock& block, int64_t offset) {
  // The whole header must end before the central header.
  if (offset < 0 || offset + kEntryHeaderSize > block.Size - kCentralHeaderSize) {
    throw ELQInvalidCentralInfo(SEntryOutside);
  }
}

TEntryHeader ParseEntryHeader(const uint8_t* raw, const TBoundBlock& block, int64_t offset) {
  CheckEntryOffset(block, offset);
  TEntryHeader header;
  header.Flags = raw[0];
  header.StoredSize = LoadLE32(raw + 1);
  header.PlainSize = LoadLE32(raw + 5);
  header.PayloadPosition = block.Start + offset + kEntryHeaderSize;
  // The payload's end, not only its header, must lie before the central header; the 32-bit sizes
  // are widened to 64 bits, so the sum cannot overflow.
  if (offset + kEntryHeaderSize + header.StoredSize > block.Size - kCentralHeaderSize) {
    throw ELQInvalidCentralInfo(SPayloadOutside);
  }
  if (header.PlainSize > kMaxBlockSize) throw ELQInvalidCentralInfo(SPlainSizeTooLarge);
  return header;
}

TEntryHeader ReadEntryHeader(TStream& source, const TBoundBlock& block, int64_t offset) {
  // The offset is checked before reading, so bytes outside the block are never read as a header.
  CheckEntryOffset(block, offset);
  uint8_t raw[kEntryHeaderSize];
  ReadAt(source, block.Start + offset, raw, kEntryHeaderSize);
  return ParseEntryHeader(raw, block, offset);
}

// Returns one message per record, empty where nothing is wrong.
std::vector<std::string> FindOverlaps(const std::vector<TRecordSpan>& records, const TCentralHeader& central) {
  std::vector<std::string> result(records.size());
  // Records in the order of their start; each is compared with the record
  // that reaches furthest among those that start before it.
  std::vector<size_t> order;
  for (size_t i = 0; i < records.size(); ++i) {
    // Empty spans cannot overlap anything and are skipped.
    if (records[i].End > records[i].Start) order.push_back(i);
  }
  // Equal starts are ordered by index, so the result does not depend on the sort's stability.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return records[a].Start != records[b].Start ? records[a].Start < records[b].Start : a < b;
  });
  // records.size() stands for no record yet.
  size_t reach = records.size();  // the record reaching furthest so far
  for (size_t i : order) {
    // Each record keeps the first overlap found for it. With A at 0 to 10, B at 5 to 8 and C at 9
    // to 12, A and B are marked with each other. C is marked as overlapping A, and A keeps its
    // mention of B.
    if (reach != records.size() && records[i].Start < records[reach].End) {
      if (result[i].empty()) result[i] = FormatMessage(SRecordsOverlap, {static_cast<int64_t>(reach)});
      if (result[reach].empty()) result[reach] = FormatMessage(SRecordsOverlap, {static_cast<int64_t>(i)});
    }
    // reach moves to the record ending furthest, so a record lying inside another leaves it alone:
    // after B above, reach stays A.
    if (reach == records.size() || records[i].End > records[reach].End) reach = i;
  }
  // The directory runs from its offset to the central header, behind every
  // record.
  for (size_t i : order) {
    // Only records not already marked are checked against the directory's start, and only when the
    // directory holds records.
    if (central.Count > 0 && result[i].empty() && records[i].End > central.DirectoryOffset) {
      result[i] = SRecordInDirectory;
    }
  }
  return result;
}

}  // namespace limpet::layout
