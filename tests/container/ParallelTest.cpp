// Binding on several threads gives the very bytes of binding on one;
// readers restore on several threads at once; large entries restore in
// pieces with bounded memory; stored entries can be viewed in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "ContainerFixture.h"
#include "LQBoundInfo.h"
#include "LQExcept.h"
#include "LQStreams.h"
#include "Limpet.h"

namespace limpet::test {
namespace {

namespace fs = std::filesystem;

class ParallelTest : public ContainerTest {
 protected:
  // Source files of every kind: sizes around the spool's 16 MiB, every
  // level, passwords, an empty file.
  std::vector<TSource> Sources() {
    return {
        {TextBytes(300000, 1), "text", 1, 6},
        {RandomBytes(70000, 2), "random", 2, 0, "pw"},
        {"", "empty", 3, 9},
        {TextBytes(18 << 20, 3), "big-text", 4, 1, "pw"},
        {RandomBytes(17 << 20, 4), "big-random", 5, 0},
        {TextBytes(65536, 5), "block", 6, 9, "other"},
        {RandomBytes(5000, 6), "small", 7, 1},
    };
  }
  // Binds `sources` to a fresh copy of the program with `jobs` threads and
  // returns the result's bytes.
  std::string BindWith(int32_t jobs, const std::vector<TSource>& sources) {
    const std::string copy = dir.File("copy" + std::to_string(jobs) + "-" + std::to_string(counter++));
    WriteFileBytes(copy, original);
    TLimpet binder;
    binder.SetFileName(copy);
    binder.SetJobs(jobs);
    for (const TSource& s : sources) {
      const std::string path = dir.File("src-" + s.name);
      if (!fs::exists(path)) WriteFileBytes(path, s.content);
      auto* e = new TFileEntry();
      e->SetFileName(path);
      e->SetName(s.name);
      e->SetID(s.id);
      e->SetCompressionLevel(s.level);
      e->SetPassword(s.password);
      binder.FileList().Add(e);
    }
    binder.Update();
    return ReadFileBytes(copy);
  }
};

TEST_F(ParallelTest, AnyNumberOfThreadsGivesTheSameBytes) {
  const std::vector<TSource> sources = Sources();
  const std::string one = BindWith(1, sources);
  for (int32_t jobs : {2, 3, 8, 0}) {
    SCOPED_TRACE(jobs);
    EXPECT_TRUE(BindWith(jobs, sources) == one);
  }
  // And what was bound restores.
  WriteFileBytes(exe, one);
  TBoundReader reader(exe);
  for (size_t i = 0; i < sources.size(); ++i) {
    TMemoryStream s;
    reader.ExtractToStream(static_cast<int32_t>(i), s, sources[i].password);
    EXPECT_TRUE(s.DataString() == sources[i].content) << sources[i].name;
  }
}

TEST_F(ParallelTest, KeptEntriesMixWithEntriesFormedOnThreads) {
  Bind(exe, {{"kept one", "k1", 1, 6, "secret"}, {"kept two", "k2", 2}});
  auto edit = [&](int32_t jobs) {
    const std::string copy = dir.File("edit" + std::to_string(jobs));
    fs::copy_file(exe, copy, fs::copy_options::overwrite_existing);
    TLimpet binder;
    binder.SetFileName(copy);
    binder.SetJobs(jobs);
    binder.LoadFileList();
    for (int i = 0; i < 5; ++i) {
      const std::string path = dir.File("add" + std::to_string(i));
      WriteFileBytes(path, TextBytes(100000 + i, static_cast<uint32_t>(i)));
      auto* e = new TFileEntry();
      e->SetFileName(path);
      e->SetName("added" + std::to_string(i));
      e->SetCompressionLevel(static_cast<TCompressLevel>(i + 1));
      binder.FileList().Insert(i % 3, e);
    }
    binder.Update();
    return ReadFileBytes(copy);
  };
  const std::string one = edit(1);
  EXPECT_TRUE(edit(2) == one);
  EXPECT_TRUE(edit(4) == one);
}

TEST_F(ParallelTest, AnErrorIsTheFirstInListOrderAndChangesNothing) {
  Bind(exe, {{"kept", "k", 1}});
  const std::string before = ReadFileBytes(exe);
  for (int32_t jobs : {1, 2, 4}) {
    SCOPED_TRACE(jobs);
    TLimpet binder;
    binder.SetFileName(exe);
    binder.SetJobs(jobs);
    for (int i = 0; i < 6; ++i) {
      const std::string path = dir.File("e" + std::to_string(i));
      WriteFileBytes(path, TextBytes(200000, static_cast<uint32_t>(i)));
      auto* e = new TFileEntry();
      e->SetFileName(path);
      e->SetCompressionLevel(i == 3 ? 12 : 6);  // entry 3 cannot be compressed
      binder.FileList().Add(e);
    }
    try {
      binder.Update();
      ADD_FAILURE() << "no error";
    } catch (const ELQCompressError& e) {
      EXPECT_EQ(e.ZlibCode(), -2);
    }
    EXPECT_EQ(ReadFileBytes(exe), before);
    // The program, its first source and these six: nothing left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 8);
  }
}

TEST_F(ParallelTest, ProgressFiresOnTheCallingThreadAndEndsAtTheTotal) {
  const std::vector<TSource> sources = Sources();
  int64_t total = 0;
  for (const TSource& s : sources) total += static_cast<int64_t>(s.content.size());
  TLimpet binder;
  binder.SetFileName(exe);
  binder.SetJobs(3);
  for (const TSource& s : sources) {
    const std::string path = dir.File("p-" + s.name);
    WriteFileBytes(path, s.content);
    auto* e = new TFileEntry();
    e->SetFileName(path);
    e->SetCompressionLevel(s.level);
    binder.FileList().Add(e);
  }
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<int64_t> seen;
  bool otherThread = false;
  binder.SetOnProgress(TByteProgressEvent([&](TObject*, int64_t done, int64_t all) {
    otherThread |= std::this_thread::get_id() != caller;
    EXPECT_EQ(all, total);
    seen.push_back(done);
  }));
  binder.Update();
  EXPECT_FALSE(otherThread);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), total);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST_F(ParallelTest, AnInterruptionFromTheProgressStopsEveryThreadAndLeavesNothing) {
  const std::string before = ReadFileBytes(exe);
  TLimpet binder;
  binder.SetFileName(exe);
  binder.SetJobs(4);
  for (int i = 0; i < 8; ++i) {
    const std::string path = dir.File("i" + std::to_string(i));
    WriteFileBytes(path, RandomBytes(20 << 20, static_cast<uint32_t>(i)));
    auto* e = new TFileEntry();
    e->SetFileName(path);
    e->SetCompressionLevel(1);
    binder.FileList().Add(e);
  }
  struct TInterrupted {};
  binder.SetOnProgress(TByteProgressEvent([&](TObject*, int64_t done, int64_t) {
    if (done > (30 << 20)) throw TInterrupted();
  }));
  EXPECT_THROW(binder.Update(), TInterrupted);
  EXPECT_EQ(ReadFileBytes(exe), before);
  // The program and its eight sources: nothing left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 9);
}

TEST_F(ParallelTest, OneReaderRestoresOnSeveralThreadsAtOnce) {
  const std::vector<TSource> sources = Sources();
  WriteFileBytes(exe, BindWith(1, sources));
  TBoundReader reader(exe);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (size_t k = 0; k < sources.size(); ++k) {
          const size_t i = (k + static_cast<size_t>(t)) % sources.size();
          TMemoryStream s;
          reader.ExtractToStream(static_cast<int32_t>(i), s, sources[i].password);
          if (s.DataString() != sources[i].content) ++wrong;
          reader.Verify(static_cast<int32_t>(i), sources[i].password);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// Entries above 32 MiB are read, decrypted and inflated in pieces: the same
// results and errors as whole ones, with memory far below their size.
TEST_F(ParallelTest, LargeEntriesRestoreInPiecesWithTheSameChecks) {
  const std::string text = TextBytes(40 << 20, 8);
  Bind(exe, {{text, "large", 1, 1, "pw"}});
  const TBoundInfo info = ReadBoundInfo(exe);
  const long growth = PeakGrowthKiB([&] {
    TBoundReader reader(exe);
    reader.ExtractToFile(0, dir.File("restored"), "pw");
    reader.Verify(0, "pw");
  });
  EXPECT_GE(growth, 0) << "cannot measure";
  EXPECT_LT(growth, 24 * 1024) << "peak memory grew by more than 24 MiB";
  EXPECT_TRUE(ReadFileBytes(dir.File("restored")) == text);

  // The plain size raised and lowered by one.
  const std::string bound = ReadFileBytes(exe);
  const size_t plainAt = static_cast<size_t>(info.Block.Start + 5);
  for (const auto& [delta, message] :
       {std::pair<int, const char*>{1, "Invalid file entry: its compressed data end before its plain size."},
        {-1, "Invalid file entry: its compressed data hold more than its plain size."}}) {
    SCOPED_TRACE(delta);
    std::string damaged = bound;
    const uint32_t plain = static_cast<uint32_t>(text.size() + delta);
    StoreLE32At(damaged, plainAt, plain);
    WriteFileBytes(exe, damaged);
    TBoundReader reader(exe);
    TMemoryStream s;
    ExpectError<ELQDecompressError>([&] { reader.ExtractToStream(0, s, "pw"); }, message);
    ExpectError<ELQDecompressError>([&] { reader.Verify(0, "pw"); }, message);
    EXPECT_EQ(s.Size(), 0);
  }
}

TEST_F(ParallelTest, StoredEntriesAreViewedInPlace) {
  const std::string stored = RandomBytes(3 << 20, 9);
  Bind(exe, {{stored, "stored"}, {"compressed", "packed", 2, 6}, {"secret", "enc", 3, 0, "pw"}, {"", "empty"}});
  const std::string bytes = ReadFileBytes(exe);
  TBoundReader reader(exe);
  const std::span<const uint8_t> view = reader.View(0);
  ASSERT_EQ(view.size(), stored.size());
  EXPECT_EQ(std::memcmp(view.data(), stored.data(), stored.size()), 0);
  EXPECT_EQ(reader.View(3).size(), 0u);
  const std::span<const uint8_t> block = reader.BlockView();
  const TBoundInfo& info = reader.Info();
  ASSERT_EQ(block.size(), static_cast<size_t>(info.Block.Size));
  EXPECT_EQ(std::memcmp(block.data(), bytes.data() + info.Block.Start, block.size()), 0);
  // The view lies within the block view: the same mapping, no copy.
  EXPECT_GE(view.data(), block.data());
  EXPECT_LE(view.data() + view.size(), block.data() + block.size());
  for (int32_t refused : {1, 2}) {
    ExpectError<ELQException>(
        [&] { reader.View(refused); },
        "File entry " + std::to_string(refused) +
            " is compressed or encrypted: its stored bytes are not its plain bytes, restore it instead.");
  }
  EXPECT_THROW(reader.View(4), ELQFileEntryNotFound);
}

}  // namespace
}  // namespace limpet::test
