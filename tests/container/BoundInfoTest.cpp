// The public reader of bound blocks, stripping, restoring by directory
// position and the binder's byte progress.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "BoundLayout.h"
#include "ContainerFixture.h"
#include "LQCipher.h"
#include "LQComp.h"
#include "LQBoundInfo.h"
#include "LQExcept.h"
#include "LQStreams.h"
#include "Limpet.h"

namespace limpet::test {
namespace {

class BoundInfoTest : public ContainerTest {
 protected:
  // Overwrites bytes of the bound file at `position` counted from the
  // block's first byte.
  void Patch(int64_t position, const std::string& bytes) {
    std::string data = ReadFileBytes(exe);
    data.replace(original.size() + static_cast<size_t>(position), bytes.size(), bytes);
    WriteFileBytes(exe, data);
  }
};

TEST_F(BoundInfoTest, ReportsTheBlockAndEveryEntryHeader) {
  const std::string text = TextBytes(5000, 3);
  Bind(exe, {{"alpha", "a.txt", 7, 0},
             {"beta", "b.bin", 8, 0, "pw"},
             {text, "dir/c.txt", -1, 9, "pw"},
             {"", "", 0, 0}});
  const int64_t fileSize = static_cast<int64_t>(ReadFileBytes(exe).size());

  const TBoundInfo info = ReadBoundInfo(exe);
  EXPECT_EQ(info.FileSize, fileSize);
  EXPECT_EQ(info.Block.Start, static_cast<int64_t>(original.size()));
  EXPECT_EQ(info.Block.Size, fileSize - 8 - info.Block.Start);
  ASSERT_EQ(info.Entries.size(), 4u);

  const TBoundEntryInfo& a = info.Entries[0];
  EXPECT_EQ(a.Index, 0);
  EXPECT_EQ(a.Name, "a.txt");
  EXPECT_EQ(a.ID, 7);
  EXPECT_EQ(a.Flags, 0);
  EXPECT_FALSE(a.Encrypted);
  EXPECT_EQ(a.Offset, 0);
  EXPECT_EQ(a.StoredSize, 5);
  EXPECT_EQ(a.PlainSize, 5);
  EXPECT_EQ(a.HeaderError, "");

  // Encrypted entries store the 4-byte password check value as well.
  const TBoundEntryInfo& b = info.Entries[1];
  EXPECT_EQ(b.Flags, 0x80);
  EXPECT_TRUE(b.Encrypted);
  EXPECT_EQ(b.Offset, 9 + 5);
  EXPECT_EQ(b.StoredSize, 4 + 4);
  EXPECT_EQ(b.PlainSize, 4);

  const TBoundEntryInfo& c = info.Entries[2];
  EXPECT_EQ(c.Name, "dir/c.txt");
  EXPECT_EQ(c.Flags, 0x89);
  EXPECT_EQ(c.CompressionLevel, 9);
  EXPECT_TRUE(c.Encrypted);
  EXPECT_EQ(c.Offset, 9 + 5 + 9 + 8);
  EXPECT_EQ(c.PlainSize, 5000);
  EXPECT_GT(c.StoredSize, 4);
  EXPECT_LT(c.StoredSize, 5000);

  // No stored name: recorded under the source path.
  const TBoundEntryInfo& d = info.Entries[3];
  EXPECT_EQ(d.Index, 3);
  EXPECT_EQ(d.Name.substr(0, dir.Path().size()), dir.Path());
  EXPECT_EQ(d.StoredSize, 0);
  EXPECT_EQ(d.PlainSize, 0);
  EXPECT_EQ(d.Offset, c.Offset + 9 + c.StoredSize);
}

TEST_F(BoundInfoTest, EmptyBindingHasOnlyTheCentralHeader) {
  Bind(exe, {});
  const TBoundInfo info = ReadBoundInfo(exe);
  EXPECT_EQ(info.Block.Start, static_cast<int64_t>(original.size()));
  EXPECT_EQ(info.Block.Size, 14);
  EXPECT_TRUE(info.Entries.empty());
}

TEST_F(BoundInfoTest, DamagedEntryHeaderIsReportedOnThatEntryOnly) {
  Bind(exe, {{"alpha", "a", 1, 0}, {"beta", "b", 2, 0}});
  // The second entry's stored size now runs past the block.
  Patch(9 + 5 + 1, FromHex("FF FF 00 00"));
  const TBoundInfo info = ReadBoundInfo(exe);
  ASSERT_EQ(info.Entries.size(), 2u);
  EXPECT_EQ(info.Entries[0].HeaderError, "");
  EXPECT_EQ(info.Entries[0].StoredSize, 5);
  EXPECT_EQ(info.Entries[1].HeaderError, "Invalid file entry: its stored data runs past the bound block.");
  EXPECT_EQ(info.Entries[1].StoredSize, -1);
  EXPECT_EQ(info.Entries[1].PlainSize, -1);
}

TEST_F(BoundInfoTest, OffsetBeyondTwoGiBIsReportedUnsigned) {
  Bind(exe, {{"alpha", "a", 1, 0}});
  // Directory record of the only entry starts right after its 9 + 5 bytes.
  Patch(9 + 5, FromHex("00 00 00 90"));
  const TBoundInfo info = ReadBoundInfo(exe);
  ASSERT_EQ(info.Entries.size(), 1u);
  EXPECT_EQ(info.Entries[0].Offset, 0x90000000LL);
  EXPECT_EQ(info.Entries[0].HeaderError, "Invalid file entry: its record lies outside the bound block.");
}

TEST_F(BoundInfoTest, FilesWithoutAUsableBlockAreRefused) {
  EXPECT_THROW(
      {
        try {
          ReadBoundInfo(exe);
        } catch (const ELQInvalidEXESignature& e) {
          EXPECT_EQ(e.Message(), "Invalid signature in EXE file, cannot extract files from it!");
          throw;
        }
      },
      ELQInvalidEXESignature);
  EXPECT_THROW(ReadBoundInfo(dir.File("missing")), EFOpenError);

  Bind(exe, {{"alpha", "a", 1, 0}});
  Patch(9 + 5 + 11 + 1, "X");  // central magic
  EXPECT_THROW(ReadBoundInfo(exe), ELQInvalidCentralInfo);
}

TEST_F(BoundInfoTest, StripLeavesTheOriginalBytes) {
  for (const std::vector<TSource>& sources :
       {std::vector<TSource>{}, std::vector<TSource>{{"alpha", "a", 1, 6, "pw"}, {"beta", "b"}}}) {
    Bind(exe, sources);
    const int64_t blockSize = ReadBoundInfo(exe).Block.Size;
    const TBoundBlock removed = StripBoundData(exe);
    EXPECT_EQ(removed.Start, static_cast<int64_t>(original.size()));
    EXPECT_EQ(removed.Size, blockSize);
    EXPECT_EQ(ReadFileBytes(exe), original);
  }
}

TEST_F(BoundInfoTest, StripRefusesWhatIsNotABoundFile) {
  // Never bound.
  EXPECT_THROW(StripBoundData(exe), ELQInvalidEXESignature);
  EXPECT_EQ(ReadFileBytes(exe), original);

  // A tail whose block does not end in a central header.
  const std::string forged = original + std::string(20, 'z') + FromHex("14 00 00 00 4C 51 08 07");
  WriteFileBytes(exe, forged);
  EXPECT_THROW(StripBoundData(exe), ELQInvalidCentralInfo);
  EXPECT_EQ(ReadFileBytes(exe), forged);

  // A tail that records more bytes than there are.
  const std::string tooLong = original + FromHex("FF 00 00 00 4C 51 08 07");
  WriteFileBytes(exe, tooLong);
  EXPECT_THROW(StripBoundData(exe), ELQInvalidEXESignature);
  EXPECT_EQ(ReadFileBytes(exe), tooLong);

  EXPECT_THROW(StripBoundData(dir.File("missing")), EFOpenError);
}

// A program that opened the file keeping writers out (a deny-write file
// stream): strip waits for it up to the time it is given, and fails,
// leaving the file as it was, when that runs out.
TEST_F(BoundInfoTest, StripWaitsForAProgramThatKeepsWritersOut) {
  Bind(exe, {{"alpha", "a", 1}});
  const std::string bound = ReadFileBytes(exe);
  {
    TFileStream reader(exe, fmOpenRead | fmShareDenyWrite);
#ifdef _WIN32
    // Windows lets the new file take the name of no file that such a
    // program holds: "Cannot replace ...: permission denied".
    EXPECT_THROW(StripBoundData(exe, false, /*lockWait=*/0), EWriteError);
#else
    EXPECT_THROW(StripBoundData(exe, false, /*lockWait=*/0), EFOpenError);
#endif
  }
  EXPECT_EQ(ReadFileBytes(exe), bound);
#ifndef _WIN32
  auto reader = std::make_unique<TFileStream>(exe, fmOpenRead | fmShareDenyWrite);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    reader.reset();
  });
  StripBoundData(exe, false, /*lockWait=*/60000);
  release.join();
#else
  StripBoundData(exe);
#endif
  EXPECT_EQ(ReadFileBytes(exe), original);
}

TEST_F(BoundInfoTest, ReaderRestoresByPositionAndReachesHiddenDuplicates) {
  Bind(exe, {{"first", "same", 5, 0}, {"second", "same", 5, 6, "pw"}, {"third", "other", 6, 0}});
  TBoundReader reader(exe);
  ASSERT_EQ(reader.Info().Entries.size(), 3u);
  TMemoryStream out;
  out.WriteBuffer("old content", 11);
  const std::pair<int32_t, const char*> expected[] = {{0, "first"}, {1, "second"}, {2, "third"}};
  for (const auto& [index, content] : expected) {
    reader.ExtractToStream(index, out, "pw");
    EXPECT_EQ(out.DataString(), content) << index;
    EXPECT_EQ(out.Position(), 0);
  }
  try {
    reader.ExtractToStream(1, out, "wrong");
    ADD_FAILURE();
  } catch (const ELQIncorrectPassword& e) {
    EXPECT_EQ(e.Message(), "Incorrect password for the file entry.");
  }
  for (int32_t bad : {-1, 3}) {
    try {
      reader.ExtractToStream(bad, out, "");
      ADD_FAILURE() << bad;
    } catch (const ELQFileEntryNotFound& e) {
      EXPECT_EQ(e.Message(), "Cannot find the file entry with the specified index.");
    }
  }
}

// Writers replace bound files whole: a reader keeps none of them out, and
// goes on reading the binding it opened.
TEST_F(BoundInfoTest, ReaderKeepsNoWriterOut) {
  Bind(exe, {{"alpha", "a", 1}, {TextBytes(300000, 1), "long", 2, 6}});
  TBoundReader reader(exe);
  std::unique_ptr<TStream> half = reader.Open(1);
  std::string first(1000, '\0');
  half->ReadBuffer(first.data(), 1000);
  Bind(exe, {{"beta", "b", 1}});
  TBoundReader other(exe);
  EXPECT_EQ(other.Info().Entries.at(0).Name, "b");
  StripBoundData(exe);
  EXPECT_EQ(ReadFileBytes(exe), original);
  // The first reader still reads what it opened, to its end and digest.
  TMemoryStream alpha;
  reader.ExtractToStream(0, alpha, "");
  EXPECT_EQ(alpha.DataString(), "alpha");
  std::string rest(300000 - 1000, '\0');
  half->ReadBuffer(rest.data(), static_cast<int64_t>(rest.size()));
  EXPECT_EQ(first + rest, TextBytes(300000, 1));
}

TEST_F(BoundInfoTest, ReaderChecksPasswordsFromTheCheckValueAlone) {
  Bind(exe, {{"plain", "p"}, {"secret", "s", -1, 6, "pw"}, {"", "empty", -1, 0, "pw"}});
  TBoundEntryInfo secret;
  {
    // (Closed before the file is patched: on Windows a reader keeps writers
    // out.)
    TBoundReader reader(exe);
    EXPECT_TRUE(reader.CheckPassword(0, ""));
    EXPECT_TRUE(reader.CheckPassword(0, "anything"));
    EXPECT_TRUE(reader.CheckPassword(1, "pw"));
    EXPECT_TRUE(reader.CheckPassword(2, "pw"));
    for (const char* wrong : {"", "PW", "pw "}) {
      EXPECT_FALSE(reader.CheckPassword(1, wrong)) << wrong;
      EXPECT_FALSE(reader.CheckPassword(2, wrong)) << wrong;
    }
    EXPECT_THROW(reader.CheckPassword(3, "pw"), ELQFileEntryNotFound);
    secret = reader.Info().Entries[1];
  }
  // Only the check value is read: damaged compressed bytes go unnoticed
  // here and are found by restoring.
  Patch(secret.Offset + 9, "\xFF\xFF");
  TBoundReader damaged(exe);
  EXPECT_TRUE(damaged.CheckPassword(1, "pw"));
  EXPECT_THROW(damaged.Verify(1, "pw"), ELQDecompressError);
}

// Every way of checking a password against an encrypted entry accepts and
// refuses the same passwords: the reader's check, restoring, reading in
// place and DecryptStream on the stored payload; judged against the check
// value decoded by a cipher of its own and compared with "LMPE". The file is
// one bound by the first version, with the password "KelpForest".
TEST_F(BoundInfoTest, EveryPasswordCheckAgreesOnABindingOfTheFirstVersion) {
  TBoundReader reader(std::string(LIMPET_TEST_SOURCE_DIR) + "/fixtures/unextended/program");
  const std::string bytes = ReadFileBytes(reader.FileName());
  int encrypted = 0;
  for (const TBoundEntryInfo& e : reader.Info().Entries) {
    if (!e.Encrypted) continue;
    ++encrypted;
    const std::string payload =
        bytes.substr(static_cast<size_t>(reader.Info().Block.Start + e.Offset + 9), static_cast<size_t>(e.StoredSize));
    for (const char* password : {"KelpForest", "kelpforest", "KelpForest ", "KelpFores", "KelpForesu", "pw", "\x01"}) {
      SCOPED_TRACE(e.Name + " / " + password);
      TRef<TCipher_Blowfish> cipher = MakeRef<TCipher_Blowfish>();
      cipher->SetMode(cmCTS);
      cipher->InitKey(password, nullptr);
      const bool opens = cipher->DecodeString(payload.substr(payload.size() - 4)) == "LMPE";
      EXPECT_EQ(opens, std::string(password) == "KelpForest");

      EXPECT_EQ(reader.CheckPassword(e.Index, password), opens);
      const auto refused = [](const std::function<void()>& check) {
        try {
          check();
          return false;
        } catch (const ELQIncorrectPassword& error) {
          EXPECT_EQ(error.Message(), "Incorrect password for the file entry.");
          return true;
        }
      };
      TMemoryStream restored;
      EXPECT_EQ(refused([&] { reader.ExtractToStream(e.Index, restored, password); }), !opens);
      EXPECT_EQ(refused([&] { reader.Open(e.Index, password); }), !opens);
      TMemoryStream stored;
      stored.WriteBuffer(payload.data(), static_cast<int64_t>(payload.size()));
      EXPECT_EQ(refused([&] { DecryptStream(password, stored); }), !opens);
      if (opens && e.CompressionLevel == 0) { EXPECT_EQ(stored.DataString(), restored.DataString()); }
    }
  }
  EXPECT_EQ(encrypted, 2);
}

TEST_F(BoundInfoTest, ReaderCanLeaveExistingFilesAlone) {
  Bind(exe, {{"alpha", "a"}, {"secret", "s", -1, 0, "pw"}});
  TBoundReader reader(exe);
  const std::string existing = dir.File("existing");
  WriteFileBytes(existing, "mine");
  reader.SetReplaceExisting(false);
  try {
    reader.ExtractToFile(0, existing, "");
    ADD_FAILURE();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file " + existing);
    EXPECT_EQ(e.Reason(), feExists);
  }
  EXPECT_EQ(ReadFileBytes(existing), "mine");
  // A file that appears while the entry is restored is not replaced either.
  const std::string late = dir.File("late");
  reader.SetOnProgress(TByteProgressEvent([&](TObject*, int64_t, int64_t) {
    if (!FileExists(late)) WriteFileBytes(late, "arrived first");
  }));
  EXPECT_THROW(reader.ExtractToFile(0, late, ""), EFCreateError);
  EXPECT_EQ(ReadFileBytes(late), "arrived first");
  reader.SetOnProgress({});
  // New files are written; devices are written to, not replaced.
  reader.ExtractToFile(1, dir.File("new"), "pw");
  EXPECT_EQ(ReadFileBytes(dir.File("new")), "secret");
#ifdef _WIN32
  reader.ExtractToFile(0, "NUL", "");
#else
  reader.ExtractToFile(0, "/dev/null", "");
#endif
  // Replacing is the default.
  reader.SetReplaceExisting(true);
  reader.ExtractToFile(0, existing, "");
  EXPECT_EQ(ReadFileBytes(existing), "alpha");
}

TEST_F(BoundInfoTest, VerifyAcceptsEverySoundKindOfEntry) {
  Bind(exe, {{"stored", "s"},
             {"", "empty"},
             {"", "empty-encrypted", -1, 0, "pw"},
             {TextBytes(200000, 4), "compressed", -1, 9},
             {RandomBytes(70000, 5), "both", -1, 1, "pw"}});
  TBoundReader reader(exe);
  for (int32_t i = 0; i < 5; ++i) EXPECT_NO_THROW(reader.Verify(i, "pw")) << i;
  // The password is not needed for entries without one.
  EXPECT_NO_THROW(reader.Verify(0, ""));
  EXPECT_NO_THROW(reader.Verify(3, ""));
  for (int32_t encrypted : {2, 4}) {
    EXPECT_THROW(reader.Verify(encrypted, "wrong"), ELQIncorrectPassword);
    EXPECT_THROW(reader.Verify(encrypted, ""), ELQIncorrectPassword);
  }
}

// Damage that restoring lets through (the plain size is taken on trust) or
// reports only as a zlib failure, and what Verify says about it.
TEST_F(BoundInfoTest, VerifyFindsDamagedEntries) {
  for (const TEntryDamage& c : EntryDamageCases()) {
    SCOPED_TRACE(c.What);
    Bind(exe, {c.Source});
    Patch(c.Position, c.Bytes);
    TBoundReader reader(exe);
    try {
      reader.Verify(0, c.Source.password);
      ADD_FAILURE();
    } catch (const ELQException& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }

  // A flipped byte inside compressed data: zlib's own checks catch it.
  const std::string text = TextBytes(20000, 6);
  Bind(exe, {{text, "e", -1, 6}});
  Patch(9 + 100, "\x55");
  TBoundReader reader(exe);
  EXPECT_THROW(reader.Verify(0, ""), ELQDecompressError);
}

TEST_F(BoundInfoTest, BinderReportsBytesAsItReadsEachSource) {
  TLimpet binder;
  binder.SetFileName(exe);
  const std::vector<std::string> contents = {"12345", "", TextBytes(200000, 1)};
  for (size_t i = 0; i < contents.size(); ++i) {
    const std::string path = dir.File("p" + std::to_string(i));
    WriteFileBytes(path, contents[i]);
    auto* e = new TFileEntry();
    e->SetFileName(path);
    e->SetCompressionLevel(i == 2 ? 6 : 0);
    e->SetPassword(i == 0 ? "pw" : "");
    binder.FileList().Add(e);
  }
  std::vector<std::pair<int64_t, int64_t>> calls;
  TObject* sender = nullptr;
  binder.SetOnProgress(TByteProgressEvent([&](TObject* s, int64_t done, int64_t total) {
    sender = s;
    calls.emplace_back(done, total);
  }));
  binder.Update();
  // Within the large file the count moves piece by piece (64 KiB each).
  const std::vector<std::pair<int64_t, int64_t>> expected = {
      {0, 200005}, {5, 200005}, {65541, 200005}, {131077, 200005}, {196613, 200005}, {200005, 200005}};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(sender, &binder);
}

TEST_F(BoundInfoTest, BinderWithProgressLeavesTheFileAloneWhenASourceIsMissing) {
  TLimpet binder;
  binder.SetFileName(exe);
  auto* e = new TFileEntry();
  e->SetFileName(dir.File("missing"));
  binder.FileList().Add(e);
  int calls = 0;
  binder.SetOnProgress(TByteProgressEvent([&](TObject*, int64_t, int64_t) { ++calls; }));
  try {
    binder.Update();
    ADD_FAILURE();
  } catch (const EFOpenError& error) {
    EXPECT_EQ(error.Message(), "Cannot open file " + dir.File("missing"));
  }
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(ReadFileBytes(exe), original);
}

// Directory records that point at the same stored record, or at records
// that overlap, would restore the same bytes again and again (a handful of
// bytes expanding without bound); the reader refuses them and says which.
TEST_F(BoundInfoTest, OverlappingRecordsAreRefused) {
  const std::string text = TextBytes(65536, 9);
  TMemoryStream payload;
  payload.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  CompressStream(9, payload);
  // A stored record whose payload holds a sound record of its own at 4.
  const std::string inner = "xxxx" + FromHex("00 0A 00 00 00 0A 00 00 00") + "0123456789" + "yyyy";
  TMemoryStream innerPayload;
  innerPayload.WriteBuffer(inner.data(), static_cast<int64_t>(inner.size()));
  TMemoryStream block;
  layout::TBlockWriter writer(block);
  TFileEntry packed, stored;
  packed.SetCompressionLevel(9);
  auto append = [&](TFileEntry& entry, int64_t plainSize, TStream& stream) {
    writer.BeginRecord(entry);
    block.CopyFrom(stream, 0);
    writer.EndRecord(plainSize);
  };
  append(packed, static_cast<int64_t>(text.size()), payload);
  append(stored, static_cast<int64_t>(inner.size()), innerPayload);
  TFileList directory;
  auto add = [&](const std::string& name, int32_t offset, uint8_t flags) {
    auto* e = new TFileEntry();
    e->SetName(name);
    e->SetOffset(offset);
    e->SetFlags(flags);
    directory.Add(e);
  };
  for (int i = 0; i < 3; ++i) add("copy" + std::to_string(i), 0, packed.Flags());
  add("outer", stored.Offset(), 0);
  add("inner", stored.Offset() + 9 + 4, 0);
  writer.Finish(directory);
  WriteFileBytes(exe, original + block.DataString() + layout::MakeTail(block.Size()));

  {
    TBoundReader reader(exe);
    const TBoundInfo& info = reader.Info();
    ASSERT_EQ(info.Entries.size(), 5u);
    for (const TBoundEntryInfo& e : info.Entries) {
      SCOPED_TRACE(e.Index);
      EXPECT_EQ(e.HeaderError, "");
      EXPECT_NE(e.Overlap.find("overlap those of entry"), std::string::npos) << e.Overlap;
      TMemoryStream s;
      ExpectError<ELQInvalidCentralInfo>([&] { reader.ExtractToStream(e.Index, s, ""); }, e.Overlap);
      ExpectError<ELQInvalidCentralInfo>([&] { reader.Verify(e.Index, ""); }, e.Overlap);
    }
    EXPECT_EQ(info.Entries[1].Overlap,
              "Invalid file entry: its stored data overlap those of entry 0, which would restore the same bytes "
              "twice.");
    EXPECT_EQ(info.Entries[4].Overlap,
              "Invalid file entry: its stored data overlap those of entry 3, which would restore the same bytes "
              "twice.");
  }
  // The extractor restores one entry per call, each bounded by its own
  // stored size; it is not affected.
  TExtractFromEXE x;
  x.SetFileName(exe);
  TMemoryStream s;
  x.ExtractToStream("copy2", s, "");
  EXPECT_TRUE(s.DataString() == text);
  x.ExtractToStream("inner", s, "");
  EXPECT_EQ(s.DataString(), "0123456789");

  // A record whose stored size reaches into the directory.
  Bind(exe, {{"12345", "e"}});
  Patch(1, FromHex("08 00 00 00"));
  Patch(5, FromHex("08 00 00 00"));
  TBoundReader second(exe);
  EXPECT_EQ(second.Info().Entries[0].Overlap, "Invalid file entry: its stored data overlap the directory.");
  EXPECT_THROW(second.Verify(0, ""), ELQInvalidCentralInfo);
}

}  // namespace
}  // namespace limpet::test
