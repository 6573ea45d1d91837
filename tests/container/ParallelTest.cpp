// Binding on several threads gives the very bytes of binding on one;
// readers restore on several threads at once; large entries restore in
// pieces with bounded memory; stored entries can be viewed in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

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

// A reader restores and verifies a set of entries with any number of jobs:
// done sees every entry once, in the order of the set (not of the threads),
// with its own error, and the outcome is that of one job.
TEST_F(ParallelTest, ReaderRunsASetOfEntriesInItsOrderWithAnyNumberOfJobs) {
  const std::vector<TSource> sources = {
      {TextBytes(300000, 1), "text", 1, 6, "pw"},
      {RandomBytes(70000, 2), "random", 2, 0, "pw"},
      {"", "empty", 3, 9},
      {TextBytes(2 << 20, 3), "big", 4, 1, "pw"},
      {TextBytes(65536, 5), "other", 5, 9, "other"},
      {RandomBytes(5000, 6), "small", 6, 1},
  };
  Bind(exe, sources);
  // Not in directory order; the slow entry first, so that threads finish
  // out of order.
  const std::vector<int32_t> set = {3, 0, 4, 5, 2, 1};
  std::vector<std::string> reference;
  for (const int32_t jobs : {1, 2, 4, 0}) {
    SCOPED_TRACE(jobs);
    TBoundReader reader(exe);
    reader.SetJobs(jobs);
    EXPECT_EQ(reader.Jobs(), jobs);
    std::vector<std::string> outcome;
    const auto record = [&](int32_t index, std::exception_ptr error) {
      std::string what = std::to_string(index) + ": ";
      try {
        if (error) std::rethrow_exception(error);
        what += "ok";
      } catch (const ELQException& e) {
        what += e.Message();
      }
      outcome.push_back(what);
    };
    reader.VerifyEntries(set, "pw", record);
    std::vector<std::string> restored(sources.size());
    reader.RunEntries(
        set,
        [&](int32_t index) {
          TMemoryStream out;
          reader.ExtractToStream(index, out, "pw");
          restored[static_cast<size_t>(index)] = out.DataString();
        },
        record);
    ASSERT_EQ(outcome.size(), 2 * set.size());
    for (size_t i = 0; i < set.size(); ++i) {
      const std::string expected = std::to_string(set[i]) + ": " +
                                   (set[i] == 4 ? "Incorrect password for the file entry." : "ok");
      EXPECT_EQ(outcome[i], expected);
      EXPECT_EQ(outcome[set.size() + i], expected);
      if (set[i] != 4) {
        EXPECT_EQ(restored[static_cast<size_t>(set[i])], sources[static_cast<size_t>(set[i])].content);
      }
    }
    if (reference.empty()) reference = outcome;
    EXPECT_EQ(outcome, reference);
  }
}

// What the calling thread hears while entries are under way, and how a run
// stops: wait gets the bytes under way (also from the entry's own progress
// when the calling thread restores it), OnProgress still fires per entry,
// and an exception from done or wait ends the run with it.
TEST_F(ParallelTest, ReaderRunsReportProgressAndStopOnAnException) {
  std::vector<TSource> sources;
  for (int i = 0; i < 8; ++i) sources.push_back({TextBytes(3 << 20, i), "e" + std::to_string(i), i, 1});
  Bind(exe, sources);
  const std::vector<int32_t> all = {0, 1, 2, 3, 4, 5, 6, 7};
  for (const int32_t jobs : {1, 3}) {
    SCOPED_TRACE(jobs);
    TBoundReader reader(exe);
    reader.SetJobs(jobs);
    std::atomic<int> fired{0};
    reader.SetOnProgress(TByteProgressEvent([&](TObject*, int64_t, int64_t) { ++fired; }));
    // The first entry takes long enough for the calling thread to wait for
    // it (it waits 100 ms at a time), and reports progress on its own when
    // the calling thread restores it.
    const auto work = [&](int32_t index) {
      if (index == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      reader.Verify(index, "");
    };
    int64_t most = -1;
    std::vector<int32_t> seen;
    reader.RunEntries(
        all, work,
        [&](int32_t index, std::exception_ptr error) {
          EXPECT_FALSE(error);
          seen.push_back(index);
        },
        [&](int64_t underWay) { most = std::max(most, underWay); });
    EXPECT_EQ(seen, all);
    EXPECT_GE(most, jobs == 1 ? 3 << 10 : 0);  // called; with one job also with the bytes of an entry
    EXPECT_GE(fired.load(), 16);

    struct TEnough {};
    seen.clear();
    EXPECT_THROW(reader.VerifyEntries(all, "",
                                      [&](int32_t index, std::exception_ptr) {
                                        seen.push_back(index);
                                        if (seen.size() == 2) throw TEnough();
                                      }),
                 TEnough);
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 1}));
    seen.clear();
    EXPECT_THROW(reader.RunEntries(
                     all, work, [&](int32_t index, std::exception_ptr) { seen.push_back(index); },
                     [&](int64_t) { throw TEnough(); }),
                 TEnough);
    // Not even the entry whose progress raised is reported.
    EXPECT_TRUE(seen.empty());
  }
}

}  // namespace
}  // namespace limpet::test
