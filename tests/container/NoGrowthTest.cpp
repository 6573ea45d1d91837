// TLimpet::NoGrowth: entries that compressing would not make smaller are
// stored as they are; without it every entry is compressed at its level.
// Compressed payloads are zlib streams that zlib's own inflate reads, with
// and without TLimpet::FastCompression; without it they are the bytes of
// CompressStream.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <thread>

#include "ContainerFixture.h"
#include "LQBoundInfo.h"
#include "LQComp.h"
#include "LQStreams.h"
#include "Limpet.h"

namespace limpet::test {
namespace {

struct TCase {
  const char* Name;
  std::string Content;
  TCompressLevel Level;
  std::string Password;
  bool Shrinks;  // whether compressing makes it smaller
};

class NoGrowthTest : public ContainerTest {
 protected:
  std::vector<TCase> Cases() {
    return {
        {"random", RandomBytes(20000, 1), 6, "", false},
        {"tiny", "ab", 9, "", false},
        {"empty", "", 1, "", false},
        {"random-encrypted", RandomBytes(5000, 2), 6, "pw", false},
        {"random-large", RandomBytes((17 << 20) + 3, 3), 6, "", false},  // spills, more than one segment
        {"text", TextBytes(100000, 4), 6, "", true},
        {"text-encrypted", TextBytes(70000, 5), 9, "pw", true},
        {"stored", RandomBytes(100, 6), 0, "", false},
    };
  }

  // Binds the cases to a fresh copy of the program; returns its path.
  std::string BindCases(bool noGrowth, int32_t jobs = 1, bool fast = true) {
    const std::string copy = dir.File("copy" + std::to_string(counter++));
    WriteFileBytes(copy, original);
    TLimpet binder;
    binder.SetFileName(copy);
    binder.SetNoGrowth(noGrowth);
    binder.SetFastCompression(fast);
    binder.SetJobs(jobs);
    binder.SetWriteExtension(true);
    for (const TCase& c : Cases()) {
      const std::string path = dir.File(std::string("src-") + c.Name);
      // Written once: the extension area records their times.
      if (!std::filesystem::exists(path)) WriteFileBytes(path, c.Content);
      auto* e = new TFileEntry();
      e->SetFileName(path);
      e->SetName(c.Name);
      e->SetCompressionLevel(c.Level);
      e->SetPassword(c.Password);
      binder.FileList().Add(e);
    }
    binder.Update();
    // The entries' flags say how they were stored; their levels stay.
    const TBoundInfo info = ReadBoundInfo(copy);
    for (int32_t i = 0; i < binder.FileList().Count(); ++i) {
      EXPECT_EQ(binder.FileList().GetItems(i)->Flags(), info.Entries.at(static_cast<size_t>(i)).Flags);
      EXPECT_EQ(binder.FileList().GetItems(i)->CompressionLevel(), Cases()[static_cast<size_t>(i)].Level);
    }
    return copy;
  }
};

TEST_F(NoGrowthTest, EntriesThatWouldGrowAreStoredAsTheyAre) {
  const std::string bound = BindCases(true);
  const TBoundInfo info = ReadBoundInfo(bound);
  const std::string bytes = ReadFileBytes(bound);
  const std::vector<TCase> cases = Cases();
  TBoundReader reader(bound);
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    const TBoundEntryInfo& e = info.Entries.at(i);
    SCOPED_TRACE(c.Name);
    const int64_t check = c.Password.empty() ? 0 : 4;
    if (c.Shrinks) {
      EXPECT_EQ(e.CompressionLevel, c.Level);
      EXPECT_LT(e.StoredSize - check, e.PlainSize);
    } else {
      EXPECT_EQ(e.CompressionLevel, 0);
      EXPECT_EQ(e.StoredSize, e.PlainSize + check);
      if (c.Password.empty()) {
        EXPECT_TRUE(bytes.substr(static_cast<size_t>(info.Block.Start + e.Offset + 9), c.Content.size()) == c.Content);
      }
    }
    EXPECT_EQ(e.Encrypted, !c.Password.empty());
    TMemoryStream restored;
    reader.ExtractToStream(static_cast<int32_t>(i), restored, c.Password);
    EXPECT_TRUE(restored.DataString() == c.Content);
  }
}

TEST_F(NoGrowthTest, WithoutItEveryEntryKeepsItsLevelAndZlibInflatesIt) {
  for (const bool fast : {true, false}) {
    const std::string bound = BindCases(false, 1, fast);
    const TBoundInfo info = ReadBoundInfo(bound);
    const std::string bytes = ReadFileBytes(bound);
    const std::vector<TCase> cases = Cases();
    for (size_t i = 0; i < cases.size(); ++i) {
      const TCase& c = cases[i];
      const TBoundEntryInfo& e = info.Entries.at(i);
      SCOPED_TRACE(std::string(c.Name) + (fast ? ", fast" : ""));
      EXPECT_EQ(e.CompressionLevel, c.Level);
      if (c.Level == 0 || !c.Password.empty()) continue;
      if (!c.Shrinks) { EXPECT_GT(e.StoredSize, e.PlainSize); }
      // zlib's own inflate, with room for one byte more than the source.
      const std::string payload = bytes.substr(static_cast<size_t>(info.Block.Start + e.Offset + 9),
                                               static_cast<size_t>(e.StoredSize));
      std::string plain(c.Content.size() + 1, '\0');
      uLongf length = static_cast<uLongf>(plain.size());
      ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(plain.data()), &length,
                           reinterpret_cast<const Bytef*>(payload.data()), static_cast<uLong>(payload.size())),
                Z_OK);
      plain.resize(length);
      EXPECT_TRUE(plain == c.Content);
      // Without FastCompression, the bytes CompressStream writes.
      if (!fast) {
        TMemoryStream expected;
        expected.WriteBuffer(c.Content.data(), static_cast<int64_t>(c.Content.size()));
        CompressStream(c.Level, expected);
        EXPECT_TRUE(payload == expected.DataString());
      }
    }
  }
}

TEST_F(NoGrowthTest, AnyNumberOfThreadsGivesTheSameBytes) {
  for (const bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast" : "zlib");
    const std::string one = ReadFileBytes(BindCases(true, 1, fast));
    EXPECT_TRUE(ReadFileBytes(BindCases(true, 2, fast)) == one);
    EXPECT_TRUE(ReadFileBytes(BindCases(true, 3, fast)) == one);
  }
}

#ifndef _WIN32
// A source that cannot be read twice (a FIFO) is held as it is read.
TEST_F(NoGrowthTest, ASourceReadOnceIsStoredFromWhatWasRead) {
  const std::string fifo = dir.File("fifo");
  const std::string content = RandomBytes(300000, 9);
  std::thread writer = FeedFifo(fifo, content);
  TLimpet binder;
  binder.SetFileName(exe);
  binder.SetNoGrowth(true);
  auto* e = new TFileEntry();
  e->SetFileName(fifo);
  e->SetName("piped");
  e->SetCompressionLevel(6);
  binder.FileList().Add(e);
  binder.Update();
  writer.join();
  const TBoundInfo info = ReadBoundInfo(exe);
  ASSERT_EQ(info.Entries.size(), 1u);
  EXPECT_EQ(info.Entries[0].CompressionLevel, 0);
  EXPECT_TRUE(ReadFileBytes(exe).substr(static_cast<size_t>(info.Block.Start + 9), content.size()) == content);
}
#endif

}  // namespace
}  // namespace limpet::test
