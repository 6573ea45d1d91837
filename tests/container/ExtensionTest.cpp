// The extension area: its bytes, areas that lie, files whose every changed
// byte must be found, and readers that know nothing of it.
#include "ExtensionArea.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "ByteOrder.h"
#include "ContainerFixture.h"
#include "LQBoundInfo.h"
#include "LQCipher.h"
#include "LQComp.h"
#include "LQExcept.h"
#include "Sha256.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace limpet::test {
namespace {

// SHA-256 of a string, in the digest type the extension's facts hold; used for payload and record
// digests alike.
TEntryDigest DigestOf(const std::string& bytes) { return os::TSha256::Of(bytes); }

// Two entries that differ in every recorded fact: the first has header bytes, digests, mode 0755
// and a time before the epoch with the largest nanosecond count; the second is a symbolic link
// left with its default mode and time. A round trip therefore shows both set and unset facts.
std::vector<layout::TEntryFacts> TwoEntries() {
  std::vector<layout::TEntryFacts> entries(2);
  entries[0].Header[0] = 6;
  entries[0].Header[1] = 5;
  entries[0].PayloadDigest = DigestOf("payload");
  entries[0].RecordDigest = DigestOf("record");
  entries[0].Mode = 0755;
  entries[0].ModifiedTime = TFileTime{-86401, 999999999};
  entries[1].Kind = ekSymbolicLink;
  entries[1].PayloadDigest = DigestOf("target");
  entries[1].RecordDigest = DigestOf("record 2");
  return entries;
}

TEST(ExtensionAreaTest, WrittenAreaReadsBackAsItWasMade) {
  // With two entries the size works out as 16 + 48 + 178 + 32 = 274 bytes: each of the three
  // records has an 8-byte record header and an 8-byte table header, and each entry adds one item
  // of 41, 32 and 16 bytes across the tables.
  const std::string area = layout::MakeExtension(TwoEntries());
  // Header, three tables of two items each, checksum.
  EXPECT_EQ(area.size(), 16u + 3 * 16 + 2 * (41 + 32 + 16) + 32);
  EXPECT_EQ(area.substr(0, 4), "LQEX");
  // The little-endian word at offset 8 records the whole area's length, checksum included.
  EXPECT_EQ(LoadLE32(area.data() + 8), area.size());
  // The last 32 bytes are the SHA-256 of every byte before them, which is the checksum the parser
  // checks first.
  EXPECT_EQ(ToHex(area.substr(area.size() - 32)),
            ToHex(std::string(reinterpret_cast<const char*>(DigestOf(area.substr(0, area.size() - 32)).data()), 32)));

  // The last argument is the number of entries the block holds, and every table must match it; a
  // table count of 3 fails below as "not a table of 2".
  const layout::TExtension read =
      layout::ParseExtension(reinterpret_cast<const uint8_t*>(area.data()), area.size(), 2);
  ASSERT_EQ(read.Info.State, esSound) << read.Info.Problem;
  EXPECT_TRUE(read.Info.Digests);
  EXPECT_TRUE(read.Info.Attributes);
  ASSERT_EQ(read.Entries.size(), 2u);
  const std::vector<layout::TEntryFacts> made = TwoEntries();
  for (size_t i = 0; i < 2; ++i) {
    // Only the 9 header bytes the area keeps for each entry are compared.
    EXPECT_EQ(std::memcmp(read.Entries[i].Header, made[i].Header, 9), 0);
    EXPECT_EQ(read.Entries[i].PayloadDigest, made[i].PayloadDigest);
    EXPECT_EQ(read.Entries[i].RecordDigest, made[i].RecordDigest);
    EXPECT_EQ(read.Entries[i].Kind, made[i].Kind);
    EXPECT_EQ(read.Entries[i].Mode, made[i].Mode);
    EXPECT_EQ(read.Entries[i].ModifiedTime, made[i].ModifiedTime);
  }
  // No area at all.
  EXPECT_EQ(layout::ParseExtension(nullptr, 0, 3).Info.State, esNone);
}

// Record k of an area made by MakeExtension, as (position of its header,
// its length).
std::pair<size_t, uint32_t> RecordAt(const std::string& area, int k) {
  // Records start behind the 16-byte area header. Each one is an 8-byte record header, whose word
  // at +4 gives the body length, followed by that body. For example, with bodies of L0 and L1
  // bytes, record 2 begins at 16 + (8 + L0) + (8 + L1).
  size_t pos = 16;
  for (int i = 0; i < k; ++i) pos += 8 + LoadLE32(area.data() + pos + 4);
  return {pos, LoadLE32(area.data() + pos + 4)};
}

// The checksum made right again after a change, so that the change reaches
// the checks behind it.
void Reseal(std::string& area) {
  // Only the last 32 bytes are replaced. The size word at offset 8 is left as it is, so a caller
  // that changes the length stores the new size first; the checksum covers that word.
  const os::TSha256Digest sum = DigestOf(area.substr(0, area.size() - 32));
  area.replace(area.size() - 32, 32, reinterpret_cast<const char*>(sum.data()), 32);
}

// One hostile change to a made area. Reseal tells whether the checksum is redone, so that the
// change is judged by the checks behind the checksum rather than by the checksum itself.
struct THostileArea {
  const char* What;
  std::function<void(std::string&)> Change;
  bool Reseal;
  TExtensionState State;
  const char* Problem;  // a part of the problem's text
};

// The first five cases leave the checksum stale, so the outer checks catch them. The rest are
// resealed and must be caught by the structure checks, with esNewer where the area is beyond this
// reader rather than broken.
TEST(ExtensionAreaTest, AreasThatLieAreRefusedOrPassedOver) {
  const THostileArea cases[] = {
      {"too short", [](std::string& a) { a.resize(40); }, false, esDamaged, "not an extension area"},
      {"other magic", [](std::string& a) { a[3] = 'Y'; }, false, esDamaged, "not an extension area"},
      {"area size", [&](std::string& a) { StoreLE32At(a, 8, 1000); }, false, esDamaged, "recorded size (1000 bytes)"},
      {"one byte of a digest", [](std::string& a) { a[100] ^= 1; }, false, esDamaged, "checksum"},
      {"one byte of the checksum", [](std::string& a) { a[a.size() - 1] ^= 1; }, false, esDamaged, "checksum"},
      {"a later version", [&](std::string& a) { StoreLE16At(a, 4, 2); }, true, esNewer, "version 2"},
      {"header size too small", [&](std::string& a) { StoreLE16At(a, 6, 8); }, true, esDamaged, "header size (8"},
      {"header size beyond the area", [&](std::string& a) { StoreLE16At(a, 6, 60000); }, true, esDamaged, "header size"},
      {"record length beyond the area",
       [&](std::string& a) { StoreLE32At(a, RecordAt(a, 1).first + 4, 0x7FFFFFFF); }, true, esDamaged, "record 1 runs"},
      {"table count other than the entries",
       [&](std::string& a) { StoreLE32At(a, RecordAt(a, 0).first + 12, 3); }, true, esDamaged, "type 1 is not a table of 2"},
      {"huge count and item size, overflowing",
       [&](std::string& a) {
         // Item size 65535 and count 4294967295 make a table of about 2.8e14 bytes. The parser
         // must refuse it by comparing without wrapping, rather than sizing anything from it.
         StoreLE16At(a, RecordAt(a, 2).first + 10, 0xFFFF);
         StoreLE32At(a, RecordAt(a, 2).first + 12, 0xFFFFFFFF);
       },
       true, esDamaged, "type 3 is not a table"},
      {"items smaller than their fields",
       [&](std::string& a) { StoreLE16At(a, RecordAt(a, 1).first + 10, 16); }, true, esDamaged, "type 2 is not a table"},
      {"a record of a type twice", [&](std::string& a) { StoreLE16At(a, RecordAt(a, 1).first, 1); }, true, esDamaged,
       "two records of type 1"},
      {"a digest of another algorithm", [&](std::string& a) { a[RecordAt(a, 0).first + 8] = 2; }, true, esNewer,
       "algorithm 2"},
      {"an unknown kind", [&](std::string& a) { a[RecordAt(a, 2).first + 16 + 1] = 7; }, true, esDamaged,
       "unknown kind 7"},
      {"a second past its end",
       [&](std::string& a) { StoreLE32At(a, RecordAt(a, 2).first + 16 + 12, 1000000000); }, true, esDamaged,
       "1000000000 nanoseconds"},
      {"an unknown record that must be understood",
       [&](std::string& a) {
         // The attributes record gets the unknown type 40 with flags bit 0 set, which marks a
         // record that must be understood, so the reader reports a newer area instead of skipping
         // the record.
         StoreLE16At(a, RecordAt(a, 2).first, 40);
         StoreLE16At(a, RecordAt(a, 2).first + 2, 1);
       },
       true, esNewer, "type 40 that must be understood"},
  };
  // The area is made once; each case changes its own copy.
  const std::string made = layout::MakeExtension(TwoEntries());
  for (const THostileArea& c : cases) {
    std::string area = made;
    c.Change(area);
    if (c.Reseal) Reseal(area);
    const layout::TExtension read =
        layout::ParseExtension(reinterpret_cast<const uint8_t*>(area.data()), area.size(), 2);
    // Each case is judged by its state and by a fragment of its problem text.
    EXPECT_EQ(read.Info.State, c.State) << c.What;
    EXPECT_NE(read.Info.Problem.find(c.Problem), std::string::npos) << c.What << ": " << read.Info.Problem;
    // A refused or newer area hands out no entries at all, not even those read before the problem.
    EXPECT_TRUE(read.Entries.empty()) << c.What;
  }
}

// Items are widened to test forward reading: the reader takes the fields it knows from the front
// of each item and steps over the rest by the recorded item size.
TEST(ExtensionAreaTest, LaterRecordsAndLongerItemsAreReadAsFarAsTheyAreKnown) {
  std::string area = layout::MakeExtension(TwoEntries());
  // The attributes table with items of 20 bytes (4 more per item), and a
  // record of an unknown type that need not be understood.
  const auto [at, length] = RecordAt(area, 2);
  // The whole attributes record: its 8 header bytes plus its body.
  std::string table = area.substr(at, 8 + length);
  // The record header and table header are kept. The item size then becomes 20, and the body
  // length becomes 8 + 2 * 20 = 48.
  std::string wider = table.substr(0, 16);
  StoreLE16(wider.data() + 10, 20);
  StoreLE32(wider.data() + 4, 8 + 2 * 20);
  // Each 16-byte item gets 4 trailing bytes that the reader does not know.
  for (int i = 0; i < 2; ++i) wider += table.substr(16 + i * 16, 16) + "more";
  std::string unknown = std::string("\x09\x00\x00\x00\x03\x00\x00\x00xyz", 11);
  // The widened record and the unknown one replace the old record, so the area grows. The size
  // word is stored before resealing because the checksum covers it.
  area.replace(at, table.size(), wider + unknown);
  StoreLE32(area.data() + 8, static_cast<uint32_t>(area.size()));
  Reseal(area);
  const layout::TExtension read =
      layout::ParseExtension(reinterpret_cast<const uint8_t*>(area.data()), area.size(), 2);
  ASSERT_EQ(read.Info.State, esSound) << read.Info.Problem;
  // Facts taken from the first 16 bytes of each item come through unchanged.
  EXPECT_EQ(read.Entries[0].Mode, 0755u);
  EXPECT_EQ(read.Entries[0].ModifiedTime, (TFileTime{-86401, 999999999}));
  EXPECT_EQ(read.Entries[1].Kind, ekSymbolicLink);
}

// ------------------------------------------------------------------ folders

// A folder attributes item written from the format's description: known,
// kind, mode, seconds, nanoseconds, path length, path.
std::string FolderItem(uint8_t known, uint8_t kind, uint16_t mode, int64_t seconds, uint32_t nanoseconds,
                       const std::string& path) {
  // The fixed fields take 18 bytes: known at 0, kind at 1, mode at 2, signed seconds at 4,
  // nanoseconds at 12 and the path length at 16, followed by the path. A table's item size counts
  // only the first 16 bytes; the widened item further down places its extra bytes before the path
  // length.
  std::string item(18, '\0');
  item[0] = static_cast<char>(known);
  item[1] = static_cast<char>(kind);
  StoreLE16At(item, 2, mode);
  // Seconds go through uint64_t so that shifting a negative value is defined. For example, -1
  // comes out as eight 0xFF bytes, its two's-complement form.
  for (int i = 0; i < 8; ++i) item[4 + i] = static_cast<char>(static_cast<uint64_t>(seconds) >> (8 * i));
  StoreLE32At(item, 12, nanoseconds);
  StoreLE16At(item, 16, static_cast<uint16_t>(path.size()));
  return item + path;
}

// A record of `type` (with `flags`) whose body is a table header for
// `count` items of `itemSize` bytes and then `items`.
std::string FolderRecord(const std::string& items, uint32_t count, uint16_t itemSize = 16, uint16_t type = 4,
                         uint16_t flags = 0) {
  // The same 16-byte head as MakeExtension's tables: type at 0, flags at 2, and body length at 4,
  // counting the 8-byte table header plus the items. Item size sits at 10 and count at 12; bytes 8
  // and 9 stay zero.
  std::string record(16, '\0');
  StoreLE16At(record, 0, type);
  StoreLE16At(record, 2, flags);
  StoreLE32At(record, 4, static_cast<uint32_t>(8 + items.size()));
  StoreLE16At(record, 10, itemSize);
  StoreLE32At(record, 12, count);
  return record + items;
}

// The area of TwoEntries with `records` added behind its tables.
std::string WithRecords(const std::string& records) {
  // The records go in front of the 32-byte checksum, and then the size word and checksum are made
  // right. Only the records under test can then make the area fail.
  std::string area = layout::MakeExtension(TwoEntries());
  area.insert(area.size() - 32, records);
  StoreLE32At(area, 8, static_cast<uint32_t>(area.size()));
  Reseal(area);
  return area;
}

// Parsed with 2 entries expected, the number TwoEntries makes.
layout::TExtension Parse(const std::string& area) {
  return layout::ParseExtension(reinterpret_cast<const uint8_t*>(area.data()), area.size(), 2);
}

TEST(ExtensionAreaTest, FolderAttributesAreWrittenAsDescribedAndReadBack) {
  std::vector<TFolderAttributes> folders(3);
  // One folder has a time after the epoch, one has a time one nanosecond before it (-1 s plus
  // 999999999 ns), and one has neither mode nor time.
  folders[0] = {"a", "", 0700u, TFileTime{978307200, 5}};
  folders[1] = {"a/b c", "", 01777u, TFileTime{-1, 999999999}};
  folders[2] = {"z", "", std::nullopt, std::nullopt};
  // Known is 3 for folders given both mode and time and 0 for the one with neither; absent facts
  // are written as zeros, as the expected bytes show.
  const std::string area = layout::MakeExtension(TwoEntries(), folders);
  // The bytes as the description gives them, behind the three tables.
  const std::string expected =
      FolderRecord(FolderItem(3, 2, 0700, 978307200, 5, "a") + FolderItem(3, 2, 01777, -1, 999999999, "a/b c") +
                       FolderItem(0, 2, 0, 0, 0, "z"),
                   3);
  // Record 3 is the first record behind the three entry tables, and that is where the folder
  // record goes.
  EXPECT_EQ(ToHex(area.substr(RecordAt(area, 3).first, expected.size())), ToHex(expected));
  // Matching WithRecords byte for byte shows the folder record is the only addition, with the size
  // word and checksum redone over it.
  EXPECT_EQ(ToHex(area), ToHex(WithRecords(expected)));

  const layout::TExtension read = Parse(area);
  ASSERT_EQ(read.Info.State, esSound) << read.Info.Problem;
  ASSERT_EQ(read.Folders.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read.Folders[i].Name, folders[i].Name);
    EXPECT_EQ(read.Folders[i].Mode, folders[i].Mode);
    EXPECT_EQ(read.Folders[i].ModifiedTime, folders[i].ModifiedTime);
  }
  EXPECT_EQ(read.Entries.size(), 2u);
  // Without folders the area is as it was: no folder record at all.
  EXPECT_EQ(layout::MakeExtension(TwoEntries(), {}), layout::MakeExtension(TwoEntries()));
}

// "a" sorts before "b", the order the parser requires of folder paths.
TEST(ExtensionAreaTest, FolderAttributesThatLieMakeTheAreaDamaged) {
  const std::string a = FolderItem(3, 2, 0700, 1, 0, "a");
  const std::string b = FolderItem(3, 2, 0755, 2, 0, "b");
  struct TCase {
    const char* What;
    std::string Records;
    TExtensionState State;
    const char* Problem;
  };
  const TCase cases[] = {
      {"more items counted than there are bytes for", FolderRecord(a + b, 3), esDamaged, "folder attributes are not"},
      {"a count that would overflow any allocation", FolderRecord(a, 0xFFFFFFFF), esDamaged, "folder attributes are not"},
      {"fewer items counted than the bytes hold", FolderRecord(a + b, 1), esDamaged, "folder attributes are not"},
      {"items smaller than their fields", FolderRecord(a, 1, 12), esDamaged, "folder attributes are not"},
      {"a path that runs past the record", FolderRecord(a.substr(0, a.size() - 1), 1), esDamaged, "not a table"},
      {"a body shorter than its table header", std::string("\x04\x00\x00\x00\x04\x00\x00\x00\x00\x00\x10\x00", 12), esDamaged,
       "not a table"},
      {"paths out of order", FolderRecord(b + a, 2), esDamaged, "\"a\" out of order"},
      {"a path twice", FolderRecord(a + a, 2), esDamaged, "\"a\" out of order or twice"},
      {"a path that climbs out", FolderRecord(FolderItem(3, 2, 0, 0, 0, "../x"), 1), esDamaged, "not a stored path"},
      {"an absolute path", FolderRecord(FolderItem(3, 2, 0, 0, 0, "/etc"), 1), esDamaged, "not a stored path"},
      {"a trailing slash", FolderRecord(FolderItem(3, 2, 0, 0, 0, "a/"), 1), esDamaged, "not a stored path"},
      {"an empty part", FolderRecord(FolderItem(3, 2, 0, 0, 0, "a//b"), 1), esDamaged, "not a stored path"},
      {"a dot part", FolderRecord(FolderItem(3, 2, 0, 0, 0, "a/./b"), 1), esDamaged, "not a stored path"},
      {"an empty path", FolderRecord(FolderItem(3, 2, 0, 0, 0, ""), 1), esDamaged, "not a stored path"},
      {"a zero byte", FolderRecord(FolderItem(3, 2, 0, 0, 0, std::string("a\0b", 3)), 1), esDamaged,
       "not a stored path"},
      {"a kind other than folder", FolderRecord(FolderItem(3, 0, 0, 0, 0, "a"), 1), esDamaged, "the kind 0"},
      {"a second past its end", FolderRecord(FolderItem(3, 2, 0, 0, 1000000000, "a"), 1), esDamaged,
       "1000000000 nanoseconds"},
      {"two folder records", FolderRecord(a, 1) + FolderRecord(b, 1), esDamaged, "two records of type 4"},
      // A reader that does not know the record passes over it, as older
      // versions pass over this one (its bit 0 is clear) ...
      {"a record this version does not know", FolderRecord(a, 1, 16, 41), esSound, ""},
      // ... unless it must be understood.
      {"one that must be understood", FolderRecord(a, 1, 16, 41, 1), esNewer, "type 41 that must be understood"},
  };
  for (const TCase& c : cases) {
    const layout::TExtension read = Parse(WithRecords(c.Records));
    EXPECT_EQ(read.Info.State, c.State) << c.What << ": " << read.Info.Problem;
    EXPECT_NE(read.Info.Problem.find(c.Problem), std::string::npos) << c.What << ": " << read.Info.Problem;
    // Folders stay empty in the sound case too. The type 41 record holds folder items but is not
    // the folder record, so it is passed over.
    EXPECT_TRUE(read.Folders.empty()) << c.What;
  }
  // Longer items: the fields known are read, the rest skipped.
  std::string wide = a.substr(0, 16) + "more" + a.substr(16);
  // The 4 unknown bytes sit between the 16 fixed bytes and the path length. With an item size of
  // 20, the reader must skip them to find the path.
  const layout::TExtension read = Parse(WithRecords(FolderRecord(wide, 1, 20)));
  ASSERT_EQ(read.Info.State, esSound) << read.Info.Problem;
  ASSERT_EQ(read.Folders.size(), 1u);
  EXPECT_EQ(read.Folders[0].Name, "a");
  EXPECT_EQ(read.Folders[0].Mode, 0700u);
}

// ------------------------------------------------------------------ files

class ExtensionFileTest : public ContainerTest {
 protected:
  // Binds the sources with the extension.
  void BindExtended(const std::vector<TSource>& sources) { Bind(exe, sources, true); }

  // One entry of each payload shape: stored, compressed, stored and encrypted, compressed and
  // encrypted, and empty. Their ids (1 to 5) differ from their indexes (0 to 4).
  const std::vector<TSource> kinds = {
      {"stored bytes of a file", "stored.txt", 1, 0, ""},
      {TextBytes(600, 1), "compressed.txt", 2, 6, ""},
      {"a stored secret", "secret.txt", 3, 0, "pw"},
      {TextBytes(500, 2), "secret.z", 4, 9, "pw"},
      {"", "empty", 5, 0, ""},
  };
};

// Whether the file vouches for every entry: its area is sound and covers
// them, and each entry verifies (with the password, or without it as far as
// its digest goes).
bool Vouches(const std::string& path, bool withPassword) {
  // Any Exception counts as not vouching, whether the reader fails to open the file or an entry
  // fails to verify.
  try {
    TBoundReader reader(path);
    // An area that is not Covered ends the check at once, even if every entry would restore.
    if (!reader.Info().Extension.Covered()) return false;
    // Without the password, an encrypted entry is checked by its digest alone, so the two calls
    // test both paths.
    for (const TBoundEntryInfo& e : reader.Info().Entries) reader.Verify(e.Index, withPassword ? "pw" : "");
    return true;
  } catch (const Exception&) {
    return false;
  }
}

TEST_F(ExtensionFileTest, EveryChangedByteOfTheBoundDataIsFound) {
  BindExtended(kinds);
  const std::string bound = ReadFileBytes(exe);
  ASSERT_TRUE(Vouches(exe, true));
  ASSERT_TRUE(Vouches(exe, false));
  const size_t start = original.size();
  size_t missed = 0;
  for (size_t at = start; at < bound.size(); ++at) {
    // The lowest bit, or the highest, changed.
    for (const uint8_t change : {at % 2 == 0 ? 0x01 : 0x80}) {
      std::string damaged = bound;
      damaged[at] = static_cast<char>(damaged[at] ^ change);
      WriteFileBytes(exe, damaged);
      // Each damaged file is checked twice, so n bound bytes take 2n checks.
      for (const bool withPassword : {true, false}) {
        if (Vouches(exe, withPassword)) {
          ++missed;
          ADD_FAILURE() << "byte " << at - start << " of the block changed by " << int(change)
                        << " goes unnoticed " << (withPassword ? "with" : "without") << " the password";
        }
      }
    }
  }
  // The failures are repeated as a single count at the end.
  EXPECT_EQ(missed, 0u);
}

TEST_F(ExtensionFileTest, RestoringAChangedEntryFailsNamingItAndWritesNothing) {
  BindExtended(kinds);
  const TBoundInfo info = ReadBoundInfo(exe);
  const std::string bound = ReadFileBytes(exe);
  for (const TBoundEntryInfo& e : info.Entries) {
    // An empty entry has no payload byte to change.
    if (e.StoredSize == 0) continue;
    std::string damaged = bound;
    // Adding 9 skips the entry header, so the flipped bit lands in the middle of the stored
    // payload.
    damaged[static_cast<size_t>(info.Block.Start + e.Offset + 9 + e.StoredSize / 2)] ^= 0x20;
    WriteFileBytes(exe, damaged);
    const std::string message = "Invalid file entry " + std::to_string(e.Index) + " \"" + e.Name +
                                "\": its stored bytes do not match the digest the file records for them.";
    TExtractFromEXE extractor;
    extractor.SetFileName(exe);
    TMemoryStream out;
    // The stream starts with 3 bytes. A size of 0 afterwards shows that the failed restore left it
    // empty rather than appending to it.
    out.WriteBuffer("old", 3);
    ExpectError<ELQDigestMismatch>([&] { extractor.ExtractToStream(e.Name, out, "pw"); }, message);
    EXPECT_EQ(out.Size(), 0) << e.Name;
    const std::string target = dir.File("restored");
    // Restoring by id must fail with the same message and leave no file behind.
    ExpectError<ELQDigestMismatch>([&] { extractor.ExtractToFile(e.ID, target, "pw"); }, message);
    EXPECT_FALSE(FileExists(target)) << e.Name;
    TBoundReader reader(exe);
    ExpectError<ELQDigestMismatch>([&] { reader.ExtractToFile(e.Index, target, "pw"); }, message);
    EXPECT_FALSE(FileExists(target)) << e.Name;
    ExpectError<ELQDigestMismatch>([&] { reader.Verify(e.Index, ""); }, message);
    // View is tried only for stored, unencrypted entries, whose stored bytes are their plain
    // bytes.
    if (e.CompressionLevel == 0 && !e.Encrypted) {
      ExpectError<ELQDigestMismatch>([&] { reader.View(e.Index); }, message);
    }
  }
  // A changed name in the directory.
  std::string damaged = bound;
  // The search starts at the block. The expected message below shows that the match changed is the
  // name in entry 2's directory record.
  const size_t name = bound.find("secret.txt", static_cast<size_t>(info.Block.Start));
  damaged[name] = 'S';
  WriteFileBytes(exe, damaged);
  TBoundReader reader(exe);
  // The reader still opens: the mismatch is kept on that entry, and only that entry then fails to
  // verify.
  EXPECT_EQ(reader.Info().Entries[2].DigestError,
            "Invalid file entry 2 \"Secret.txt\": its directory record does not match the digest the file records "
            "for it.");
  EXPECT_THROW(reader.Verify(2, "pw"), ELQDigestMismatch);
  EXPECT_NO_THROW(reader.Verify(1, ""));
  TExtractFromEXE extractor;
  extractor.SetFileName(exe);
  TMemoryStream out;
  // ExtractToStream here takes an id: 3 is secret.txt's id, the same entry as index 2.
  EXPECT_THROW(extractor.ExtractToStream(3, out, "pw"), ELQDigestMismatch);
}

// Restores an entry as a reader that knows only the classic layout does:
// the tail, the block, the central header, `count` directory records from
// the directory offset, the entry header, then decrypting and inflating.
std::string ClassicRestore(const std::string& file, const std::string& name, const std::string& password) {
  const auto le32 = [&](size_t at) { return LoadLE32(file.data() + at); };
  // The trailer is the last 8 bytes, and its first word is the block size. For example, a
  // 1000-byte file with block size 500 has its block at 1000 - 8 - 500 = 492 and its central
  // header at 492 + 500 - 14 = 978.
  const size_t blockSize = le32(file.size() - 8);
  const size_t block = file.size() - 8 - blockSize;
  const size_t central = block + blockSize - 14;
  // The entry count is at +4 of the central header. The directory offset, relative to the block,
  // is at +10.
  const size_t count = LoadLE16(file.data() + central + 4);
  size_t pos = block + le32(central + 10);
  for (size_t i = 0; i < count; ++i) {
    // Each directory record holds the entry's offset, a flags byte at +4, the name length at +9
    // and the name from +11; the bytes between are not needed here.
    const size_t offset = le32(pos);
    const uint8_t flags = static_cast<uint8_t>(file[pos + 4]);
    const size_t nameLength = LoadLE16(file.data() + pos + 9);
    const std::string recorded = file.substr(pos + 11, nameLength);
    pos += 11 + nameLength;
    if (recorded != name) continue;
    const size_t header = block + offset;
    TMemoryStream stream;
    stream.WriteBuffer(file.data() + header + 9, le32(header + 1));
    // Flags bit 7 means encrypted and the low 7 bits give the compression level. The payload is
    // decrypted first and then inflated using the plain size at +5 of the entry header.
    if ((flags & 0x80) != 0) DecryptStream(password, stream);
    if ((flags & 0x7F) != 0) DecompressStream(static_cast<int32_t>(le32(header + 5)), stream);
    return stream.DataString();
  }
  // A marker that no test content equals, so a missing entry fails its comparison.
  return "(not found)";
}

TEST_F(ExtensionFileTest, AReaderThatKnowsOnlyTheClassicLayoutRestoresEveryEntry) {
  BindExtended(kinds);
  const std::string file = ReadFileBytes(exe);
  EXPECT_EQ(ReadBoundInfo(exe).Extension.State, esSound);
  // The password is passed for every entry; entries without bit 7 never use it.
  for (const TSource& s : kinds) EXPECT_EQ(ClassicRestore(file, s.name, "pw"), s.content) << s.name;

  // With the area damaged, the library reads the file as one without it,
  // entry for entry.
  const TBoundInfo sound = ReadBoundInfo(exe);
  std::string damaged = file;
  // Flipping a bit 20 bytes into the area, inside its first record, breaks its checksum but leaves
  // the entries alone.
  damaged[static_cast<size_t>(sound.Block.Start + sound.Extension.Offset + 20)] ^= 0x08;
  WriteFileBytes(exe, damaged);
  {
    TBoundReader reader(exe);
    EXPECT_EQ(reader.Info().Extension.State, esDamaged);
    EXPECT_EQ(reader.Info().Extension.Problem, "its checksum does not match its bytes");
    for (size_t i = 0; i < kinds.size(); ++i) {
      TMemoryStream out;
      reader.ExtractToStream(static_cast<int32_t>(i), out, "pw");
      EXPECT_EQ(out.DataString(), kinds[i].content) << kinds[i].name;
      // Restoring still works entry by entry, and no digest is reported because the area it would
      // come from is damaged.
      EXPECT_FALSE(reader.Info().Entries[i].Digest);
    }
  }

  // The classic bytes are the extended ones without the area: the same
  // records and directory, and a central header whose directory size ends
  // at the records.
  const std::string extended = file.substr(original.size());
  Bind(exe, kinds);
  const std::string classic = ReadFileBytes(exe).substr(original.size());
  const TBoundInfo info = ReadBoundInfo(exe);
  EXPECT_EQ(info.Extension.State, esNone);
  EXPECT_FALSE(info.Extension.Covered());
  // The classic block minus its 14-byte central header and 8-byte trailer is the entry records and
  // directory. The extended file must hold these byte for byte at the same place.
  const size_t records = classic.size() - 8 - 14;
  EXPECT_EQ(extended.substr(0, records), classic.substr(0, records));
  // Magic and count, then the directory offset.
  EXPECT_EQ(extended.substr(extended.size() - 22, 6), classic.substr(classic.size() - 22, 6));
  EXPECT_EQ(extended.substr(extended.size() - 12, 4), classic.substr(classic.size() - 12, 4));
}

TEST_F(ExtensionFileTest, DigestsAreThoseOfThePayloadAndEditsCarryThem) {
  BindExtended(kinds);
  const TBoundInfo bound = ReadBoundInfo(exe);
  ASSERT_TRUE(bound.Extension.Covered());
  // A stored entry's payload is the file's bytes: its digest is theirs.
  EXPECT_EQ(bound.Entries[0].Digest, DigestOf(kinds[0].content));
  const std::string file = ReadFileBytes(exe);
  for (const TBoundEntryInfo& e : bound.Entries) {
    // Each digest covers the stored payload behind the 9-byte header. For compressed or encrypted
    // entries, that means the stored bytes, not the plain ones.
    EXPECT_EQ(e.Digest, DigestOf(file.substr(static_cast<size_t>(bound.Block.Start + e.Offset + 9),
                                              static_cast<size_t>(e.StoredSize))))
        << e.Name;
  }

  // Removing the first entry and adding one keeps the others' digests.
  TLimpet editor;
  editor.SetFileName(exe);
  editor.SetWriteExtension(true);
  editor.LoadFileList();
  editor.FileList().Delete(0);
  const std::string added = dir.File("added");
  WriteFileBytes(added, "added later");
  auto entry = std::make_unique<TFileEntry>();
  entry->SetFileName(added);
  entry->SetName("added");
  editor.FileList().Add(std::move(entry));
  editor.Update();
  const TBoundInfo edited = ReadBoundInfo(exe);
  ASSERT_TRUE(edited.Extension.Covered());
  ASSERT_EQ(edited.Entries.size(), bound.Entries.size());
  // Deleting index 0 shifts every kept entry down by one.
  for (size_t i = 1; i < bound.Entries.size(); ++i) EXPECT_EQ(edited.Entries[i - 1].Digest, bound.Entries[i].Digest);
  EXPECT_EQ(edited.Entries.back().Digest, DigestOf("added later"));
  for (const TBoundEntryInfo& e : edited.Entries) EXPECT_TRUE(e.DigestError.empty()) << e.DigestError;

  // Kept entries of a binding without the extension are digested as they
  // are copied (with threads, behind the copying).
  for (const int32_t jobs : {1, 2}) {
    SCOPED_TRACE(jobs);
    // Each pass starts from a classic binding, whose kept entries have no digests to carry, so the
    // binder must take them while copying.
    Bind(exe, kinds);
    TLimpet upgrade;
    upgrade.SetFileName(exe);
    upgrade.SetWriteExtension(true);
    upgrade.SetJobs(jobs);
    upgrade.LoadFileList();
    upgrade.Update();
    const TBoundInfo upgraded = ReadBoundInfo(exe);
    ASSERT_TRUE(upgraded.Extension.Covered());
    // The test expects the same digests as the first extended binding of the same sources.
    for (size_t i = 0; i < bound.Entries.size(); ++i) EXPECT_EQ(upgraded.Entries[i].Digest, bound.Entries[i].Digest);
  }

  // An entry whose directory record was changed is not carried on.
  std::string damaged = ReadFileBytes(exe);
  // A capital letter in a directory name no longer matches the record digest, so LoadFileList
  // refuses the entry instead of carrying it into a new binding.
  damaged[damaged.find("compressed.txt", original.size())] = 'C';
  WriteFileBytes(exe, damaged);
  TLimpet refused;
  refused.SetFileName(exe);
  EXPECT_THROW(refused.LoadFileList(), ELQInvalidCentralInfo);
}

TEST_F(ExtensionFileTest, OneThreadAndSeveralWriteTheSameBytes) {
  std::vector<TSource> many;
  // Compressed entries formed on threads, and stored ones that the writer
  // copies and digests behind itself.
  for (int i = 0; i < 12; ++i) {
    // Every third entry (0, 3, 6, 9) is stored and the rest are compressed at level 6. Sizes rise
    // by 977 bytes from 20000.
    many.push_back({TextBytes(20000 + i * 977, i), "f" + std::to_string(i), i, static_cast<uint8_t>(i % 3 == 0 ? 0 : 6), ""});
  }
  std::string outputs[2];
  for (int jobs : {1, 3}) {
    TLimpet binder;
    binder.SetFileName(exe);
    binder.SetWriteExtension(true);
    binder.SetJobs(jobs);
    for (size_t i = 0; i < many.size(); ++i) {
      const std::string path = dir.File("many" + std::to_string(i));
      WriteFileBytes(path, many[i].content);
      auto entry = std::make_unique<TFileEntry>();
      entry->SetFileName(path);
      entry->SetName(many[i].name);
      entry->SetCompressionLevel(many[i].level);
      // Times of their own, so that the two bindings record the same.
      entry->SetModifiedTime(TFileTime{1700000000 + static_cast<int64_t>(i), 5});
      entry->SetMode(0640);
      binder.FileList().Add(std::move(entry));
    }
    binder.Update();
    // Slot 0 holds the one-thread output and slot 1 the three-thread one.
    outputs[jobs == 1 ? 0 : 1] = ReadFileBytes(exe);
  }
  // Byte-identical outputs mean threads may change only when the work is done, never what is
  // written or in which order.
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_TRUE(Vouches(exe, false));
}

#ifndef _WIN32
TEST_F(ExtensionFileTest, KindsModesAndTimesAreRecorded) {
  const std::string script = dir.File("run.sh");
  WriteFileBytes(script, "#!/bin/sh\necho hi\n");
  ASSERT_EQ(::chmod(script.c_str(), 0751), 0);
  // UTIME_OMIT leaves the access time alone. The modification time becomes 1234567890 s and
  // 123456789 ns, which the entry must record exactly.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, script.c_str(), times, 0), 0);
  const std::string link = dir.File("link");
  // The link's target is the 6-byte relative path "run.sh". That target is its payload, and so its
  // plain size is 6.
  ASSERT_EQ(::symlink("run.sh", link.c_str()), 0);
  const std::string dangling = dir.File("dangling");
  // A target that does not exist must still bind, because the link is stored by its target rather
  // than followed.
  ASSERT_EQ(::symlink("nowhere/at/all", dangling.c_str()), 0);
  const std::string folder = dir.File("folder");
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);

  TLimpet binder;
  binder.SetFileName(exe);
  binder.SetWriteExtension(true);
  const auto add = [&](const std::string& path, const std::string& name, TEntryKind kind) {
    auto entry = std::make_unique<TFileEntry>();
    entry->SetFileName(path);
    entry->SetName(name);
    entry->SetKind(kind);
    binder.FileList().Add(std::move(entry));
  };
  add(script, "run.sh", ekFile);
  add(link, "link", ekSymbolicLink);
  add(dangling, "dangling", ekSymbolicLink);
  add(folder, "folder", ekFolder);
  // A folder entry with no source file has nothing to take a mode or time from, so neither is
  // recorded.
  add("", "bare", ekFolder);
  auto given = std::make_unique<TFileEntry>();
  given->SetFileName(script);
  given->SetName("given");
  // The given values take the place of the source file's own 0751 and its time.
  given->SetMode(0600);
  given->SetModifiedTime(TFileTime{-5, 7});
  binder.FileList().Add(std::move(given));
  binder.Update();

  const TBoundInfo info = ReadBoundInfo(exe);
  ASSERT_TRUE(info.Extension.Attributes);
  const auto& e = info.Entries;
  EXPECT_EQ(e[0].Kind, ekFile);
  EXPECT_EQ(e[0].Mode, 0751u);
  EXPECT_EQ(e[0].ModifiedTime, (TFileTime{1234567890, 123456789}));
  EXPECT_EQ(e[1].Kind, ekSymbolicLink);
  // A link's plain size is the length of its target.
  EXPECT_EQ(e[1].PlainSize, 6);
  EXPECT_EQ(e[2].Kind, ekSymbolicLink);
  EXPECT_EQ(e[3].Kind, ekFolder);
  EXPECT_EQ(e[3].Mode, 0700u);
  EXPECT_EQ(e[3].PlainSize, 0);
  EXPECT_EQ(e[4].Kind, ekFolder);
  EXPECT_FALSE(e[4].Mode);
  EXPECT_FALSE(e[4].ModifiedTime);
  EXPECT_EQ(e[5].Mode, 0600u);
  EXPECT_EQ(e[5].ModifiedTime, (TFileTime{-5, 7}));

  // A link's payload is its target; the extractor's list carries the facts.
  TExtractFromEXE extractor;
  extractor.SetFileName(exe);
  TMemoryStream out;
  extractor.ExtractToStream("dangling", out, "");
  EXPECT_EQ(out.DataString(), "nowhere/at/all");
  // The list follows the binding order: index 1 is the first link and index 5 is the entry with
  // given facts.
  extractor.ExtractToFileList();
  EXPECT_EQ(extractor.FileList().GetItems(1)->Kind(), ekSymbolicLink);
  EXPECT_EQ(extractor.FileList().GetItems(0)->Mode(), 0751u);
  EXPECT_EQ(extractor.FileList().GetItems(5)->ModifiedTime(), (TFileTime{-5, 7}));
}
#endif

}  // namespace
}  // namespace limpet::test
