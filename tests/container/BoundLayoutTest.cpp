/*
 * Checks the bound-block layout directly on memory streams. A local Bind helper drives
 * layout::TBlockWriter over a file list and appends MakeTail. The tests compare the resulting
 * bytes and read them back through LocateBlock, ReadDirectory and ReadEntryHeader, in that order,
 * each later reader taking the TBoundBlock that LocateBlock returned. Records sit back to back
 * from offset 0, each a 9-byte header and its payload. They are followed by the directory, a
 * 14-byte central header and an 8-byte tail whose first four bytes hold the block size. Other
 * tests overwrite single fields and check which reader refuses them, and with what message.
 */
#include "BoundLayout.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "LQExcept.h"
#include "TestSupport.h"

namespace limpet {
namespace {

using test::FromHex;
using test::ToHex;
using test::StoreLE32At;

// Returns a new stream holding `bytes`; Bind wraps it in a unique_ptr so it is freed once its
// bytes are copied into the block.
TMemoryStream* Payload(const std::string& bytes) {
  auto* s = new TMemoryStream();
  s->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return s;
}

// Level 0 and an empty password by default give a plain stored record with flags 0.
TFileEntry* Entry(const std::string& name, int32_t id, uint8_t level = 0, const std::string& password = "") {
  auto* e = new TFileEntry();
  e->SetName(name);
  e->SetID(id);
  e->SetCompressionLevel(level);
  e->SetPassword(password);
  return e;
}

// Lays out a block for `list` whose payloads are given, plain size = payload
// size, and returns block + tail.
std::string Bind(TFileList& list, const std::vector<std::string>& payloads) {
  TMemoryStream block;
  // Runs before any byte is written, so a list the format cannot record leaves the block empty;
  // `payloads` must hold at least list.Count() strings, matched by position.
  layout::CheckEntries(list);
  layout::TBlockWriter writer(block);
  for (int32_t i = 0; i < list.Count(); ++i) {
    std::unique_ptr<TMemoryStream> p(Payload(payloads[static_cast<size_t>(i)]));
    // BeginRecord sets the entry's Offset (checked below) before its payload is appended;
    // EndRecord gets the payload's own size as plain size because the helper neither compresses
    // nor encrypts.
    writer.BeginRecord(*list.GetItems(i));
    block.CopyFrom(*p, 0);
    writer.EndRecord(p->Size());
  }
  writer.Finish(list);
  // The tail covers records, directory and central header: one 3-byte payload named "a.txt" gives
  // 12 + 16 + 14 = 42 bytes, the directory record being 11 fixed bytes plus 5 name bytes.
  return block.DataString() + layout::MakeTail(block.Size());
}

TEST(BoundLayout, WorkedExampleByteForByte) {
  TFileList list;
  list.Add(Entry("a.txt", 7));
  std::string bytes = Bind(list, {"abc"});
  EXPECT_EQ(ToHex(bytes),
            "00 03 00 00 00 03 00 00 00 61 62 63 00 00 00 00 "
            "00 07 00 00 00 05 00 61 2E 74 78 74 4C 51 05 06 "
            "01 00 10 00 00 00 0C 00 00 00 "
            "2A 00 00 00 4C 51 08 07");
  EXPECT_EQ(list.GetItems(0)->Offset(), 0);
  EXPECT_EQ(list.GetItems(0)->Flags(), 0);
}

TEST(BoundLayout, EmptyListIsACentralHeaderOnly) {
  TFileList list;
  // With no entries the block is only the 14-byte central header, so the tail records 14 and the
  // output is 22 bytes.
  EXPECT_EQ(ToHex(Bind(list, {})), "4C 51 05 06 00 00 00 00 00 00 00 00 00 00 0E 00 00 00 4C 51 08 07");
}

TEST(BoundLayout, RoundTripThroughAFileWithEarlierContent) {
  TFileList list;
  list.Add(Entry("first", 1, 6, "pw"));
  auto* unnamed = Entry("", 2);
  // An entry without a name is recorded under its source path, as the read-back below shows.
  unnamed->SetFileName("dir/sub/source.bin");
  list.Add(unnamed);
  list.Add(Entry("empty", -1));
  list.Add(Entry("first", 4, 9));
  // Duplicate names ("first" twice) and an ID of -1 are accepted and kept.
  std::string bound = Bind(list, {"xxxxyyyy", "source", "", "zz"});
  // Offsets follow one another with no gaps.
  EXPECT_EQ(list.GetItems(1)->Offset(), 9 + 8);
  // Record 1 starts at 17 and takes 9 + 6 bytes, so record 2 starts at 32; being empty it takes
  // only its 9-byte header, putting record 3 at 41.
  EXPECT_EQ(list.GetItems(2)->Offset(), 9 + 8 + 9 + 6);
  EXPECT_EQ(list.GetItems(3)->Offset(), 9 + 8 + 9 + 6 + 9);
  // Level 6 in the low bits plus 0x80 for the password gives 0x86.
  EXPECT_EQ(list.GetItems(0)->Flags(), 0x86);

  // Whatever comes before the block, an earlier tail included, is ignored.
  TMemoryStream file;
  // A complete earlier tail recording 3 bytes precedes the block; LocateBlock must go by the
  // stream's last 8 bytes, not the first tail it meets.
  std::string earlier = "MZ program bytes" + layout::MakeTail(3);
  file.WriteBuffer(earlier.data(), static_cast<int64_t>(earlier.size()));
  file.WriteBuffer(bound.data(), static_cast<int64_t>(bound.size()));

  // Start is the first record's position in the stream, and Size excludes the 8-byte tail.
  const TBoundBlock loc = layout::LocateBlock(file);
  EXPECT_EQ(loc.Start, static_cast<int64_t>(earlier.size()));
  EXPECT_EQ(loc.Size, static_cast<int64_t>(bound.size()) - 8);

  TFileList read;
  layout::ReadDirectory(file, loc, read);
  ASSERT_EQ(read.Count(), 4);
  const TFileEntry& e0 = *read.GetItems(0);
  EXPECT_EQ(e0.Name(), "first");
  EXPECT_EQ(e0.ID(), 1);
  EXPECT_EQ(e0.CompressionLevel(), 6);
  EXPECT_EQ(e0.Password(), "ENTRYPTED");
  EXPECT_TRUE(e0.Encrypted());
  EXPECT_EQ(e0.FileName(), "");
  EXPECT_EQ(read.GetItems(1)->Name(), "dir/sub/source.bin");
  EXPECT_FALSE(read.GetItems(1)->Encrypted());
  EXPECT_EQ(read.GetItems(2)->ID(), -1);

  // Takes an offset relative to the block and returns both sizes plus PayloadPosition, the
  // absolute stream position where the payload begins.
  layout::TEntryHeader h = layout::ReadEntryHeader(file, loc, read.GetItems(1)->Offset());
  EXPECT_EQ(h.StoredSize, 6);
  EXPECT_EQ(h.PlainSize, 6);
  std::string payload(6, '\0');
  file.SetPosition(h.PayloadPosition);
  file.ReadBuffer(payload.data(), 6);
  EXPECT_EQ(payload, "source");
  EXPECT_EQ(layout::ReadEntryHeader(file, loc, read.GetItems(2)->Offset()).StoredSize, 0);
}

TEST(BoundLayout, RefusesWhatTheFormatCannotRecord) {
  TFileList many;
  // 65536 entries are refused and 65535 pass, the most the count field can hold.
  for (int i = 0; i < 65536; ++i) many.Add(new TFileEntry());
  EXPECT_THROW(layout::CheckEntries(many), ELQException);
  many.SetCount(65535);
  EXPECT_NO_THROW(layout::CheckEntries(many));

  TFileList named;
  named.Add(Entry(std::string(65535, 'n'), 1));
  EXPECT_NO_THROW(layout::CheckEntries(named));
  // An unnamed entry is checked by its source path, so a 65536-character path is refused even
  // though a 65535-character name passes, and the error names that length.
  auto* pathOnly = new TFileEntry();
  pathOnly->SetFileName(std::string(65536, 'p'));
  named.Add(pathOnly);
  try {
    layout::CheckEntries(named);
    FAIL() << "no error";
  } catch (const ELQException& e) {
    EXPECT_NE(e.Message().find("65536"), std::string::npos) << e.Message();
  }
}

// A valid two-entry file, then one field overwritten, must be refused with
// the expected class and message by LocateBlock, ReadDirectory or
// ReadEntryHeader.
struct THostileCase {
  const char* what;
  std::function<void(std::string&)> damage;  // applied to block + tail
  // The reader expected to throw; the stages before it must succeed.
  enum { kLocate, kDirectory, kEntry } stage;
  bool exeSignature;  // ELQInvalidEXESignature, else ELQInvalidCentralInfo
  const char* message;
};

TEST(BoundLayout, HostileLayoutsAreClearErrors) {
  TFileList list;
  list.Add(Entry("one", 1));
  list.Add(Entry("two", 2));
  const std::string good = "prefix" + Bind(list, {"11111", "222"});
  const size_t n = good.size();
  // `good` starts with the 6-byte prefix; its block is 26 bytes of records, 28 of directory (two
  // 14-byte records with 3-byte names) and 14 of central header.
  const size_t tail = n - 8, central = tail - 14;
  // Block: records at 0 (9+5) and 14 (9+3), directory at 26: records of 14 bytes each.
  const size_t blockStart = 6, dir = blockStart + 26;

  const char* kExe = "Invalid signature in EXE file, cannot extract files from it!";
  const char* kSize = "Invalid size of the bound block in EXE file, cannot extract files from it!";
  const char* kCentral = "Invalid signature in central header information.";
  // Sizes 0 and 13 are below the 14 bytes a central header needs; `n` exceeds the n - 8 bytes
  // before the tail; central + 4 raises the count to 3 over a two-record directory; dir + 14 + 9
  // is the second directory record's name-length byte.
  const THostileCase cases[] = {
      {"short file", [](std::string& s) { s = s.substr(s.size() - 8); }, THostileCase::kLocate, true, kExe},
      {"tail magic", [&](std::string& s) { s[n - 1] = 0; }, THostileCase::kLocate, true, kExe},
      {"block size 0", [&](std::string& s) { StoreLE32At(s, tail, 0); }, THostileCase::kLocate, true, kSize},
      {"block size 13", [&](std::string& s) { StoreLE32At(s, tail, 13); }, THostileCase::kLocate, true, kSize},
      {"block beyond file", [&](std::string& s) { StoreLE32At(s, tail, static_cast<uint32_t>(n)); },
       THostileCase::kLocate, true, kSize},
      {"block size huge", [&](std::string& s) { StoreLE32At(s, tail, 0xFFFFFFFF); }, THostileCase::kLocate, true,
       kSize},
      {"central magic", [&](std::string& s) { s[central] = 'X'; }, THostileCase::kDirectory, false, kCentral},
      {"directory offset outside", [&](std::string& s) { StoreLE32At(s, central + 10, 0x7FFFFFF0); },
       THostileCase::kDirectory, false,
       "Invalid central header information: the directory lies outside the bound block."},
      {"count past directory", [&](std::string& s) { s[central + 4] = 3; }, THostileCase::kDirectory, false,
       "Invalid central header information: directory record 2 runs past the end of the directory."},
      {"name past directory", [&](std::string& s) { s[dir + 14 + 9] = 40; }, THostileCase::kDirectory, false,
       "Invalid central header information: directory record 1 runs past the end of the directory."},
      {"entry offset outside", [&](std::string& s) { StoreLE32At(s, dir, 0x1000); }, THostileCase::kEntry, false,
       "Invalid file entry: its record lies outside the bound block."},
      {"entry offset negative", [&](std::string& s) { StoreLE32At(s, dir, 0xFFFFFFF0); }, THostileCase::kEntry,
       false, "Invalid file entry: its record lies outside the bound block."},
      {"stored size past block", [&](std::string& s) { StoreLE32At(s, blockStart + 1, 0x00100000); },
       THostileCase::kEntry, false, "Invalid file entry: its stored data runs past the bound block."},
      {"plain size 4 GiB", [&](std::string& s) { StoreLE32At(s, blockStart + 5, 0xFFFFFFFF); },
       THostileCase::kEntry, false, "Invalid file entry: its plain size is 2 GiB or more."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    c.damage(bytes);
    TMemoryStream file;
    file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    TFileList read;
    // One stale entry is added first so the test can tell whether a refused directory changed the
    // list.
    read.Add(Entry("old", 9));
    try {
      const TBoundBlock loc = layout::LocateBlock(file);
      // ASSERT_NE leaves the test as soon as an expected failure did not happen, so no later
      // reader runs on those bytes.
      ASSERT_NE(c.stage, THostileCase::kLocate) << "located";
      layout::ReadDirectory(file, loc, read);
      ASSERT_NE(c.stage, THostileCase::kDirectory) << "directory read";
      // For entry-stage cases the directory was read, so item 0 is the damaged file's first entry,
      // whose directory offset or record header each of those cases alters.
      layout::ReadEntryHeader(file, loc, read.GetItems(0)->Offset());
      ADD_FAILURE() << "no error";
    } catch (const ELQInvalidEXESignature& e) {
      EXPECT_TRUE(c.exeSignature);
      EXPECT_EQ(e.Message(), c.message);
    } catch (const ELQInvalidCentralInfo& e) {
      EXPECT_FALSE(c.exeSignature);
      EXPECT_EQ(e.Message(), c.message);
    }
    if (c.stage != THostileCase::kEntry) {
      // A refused directory leaves the list as it was.
      ASSERT_EQ(read.Count(), 1);
      EXPECT_EQ(read.GetItems(0)->Name(), "old");
    }
  }
}

}  // namespace
}  // namespace limpet
