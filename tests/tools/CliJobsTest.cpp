// --jobs: binding, restoring and verifying several entries side by side
// gives the same bytes and the same output as one after another.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "CliFixture.h"

namespace limpet::test {
namespace {

namespace fs = std::filesystem;

class CliJobsTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    for (int i = 0; i < 12; ++i) {
      const std::string name = "tree/f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".bin";
      Write(name, i % 3 == 0 ? RandomBytes(300000 + i, static_cast<uint32_t>(i))
                             : TextBytes(200000 + 1000 * i, static_cast<uint32_t>(i)));
    }
  }
};

TEST_F(CliJobsTest, BindingWithAnyNumberOfJobsGivesTheSameBytes) {
  Write("copy1", original);
  Ok({"bind", "copy1", "-r", "tree", "--level", "6", "--jobs", "1", "--password", "pw"});
  for (const char* jobs : {"2", "5", "0"}) {
    SCOPED_TRACE(jobs);
    Write("copyN", original);
    Ok({"bind", "copyN", "-r", "tree", "--level", "6", "--jobs", jobs, "--password", "pw"});
    EXPECT_TRUE(Read("copyN") == Read("copy1"));
  }
  // Adding on several threads keeps the bound entries and forms the new
  // ones as one thread would.
  Write("more/a.txt", TextBytes(100000, 40));
  Write("more/b.txt", TextBytes(100000, 41));
  fs::copy_file(Path("copy1"), Path("copy2"));
  Ok({"add", "copy1", "-r", "more", "--jobs", "1"});
  Ok({"add", "copy2", "-r", "more", "--jobs", "3"});
  EXPECT_TRUE(Read("copy1") == Read("copy2"));
}

TEST_F(CliJobsTest, RestoringAndVerifyingSideBySideReportInEntryOrder) {
  Ok({"bind", "program", "-r", "tree", "--level", "6"});
  const TRun one = Ok({"extract-all", "program", "-C", "one", "--jobs", "1"});
  const TRun many = Ok({"extract-all", "program", "-C", "many", "--jobs", "4"});
  EXPECT_EQ(many.Out, one.Out);
  for (int i = 0; i < 12; ++i) {
    const std::string name = "f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".bin";
    EXPECT_TRUE(Read("many/" + name) == Read("tree/" + name)) << name;
  }
  const TRun verifyOne = Ok({"verify", "program", "--jobs", "1", "--json"});
  const TRun verifyMany = Ok({"verify", "program", "--jobs", "4", "--json"});
  EXPECT_EQ(verifyMany.Out, verifyOne.Out);

  // A damaged entry in the middle: reported in its place, the others fine.
  const json entry = ListJson()["entries"][5];
  const json info = json::parse(Ok({"info", "program", "--json"}).Out);
  std::string bytes = Read("program");
  bytes[static_cast<size_t>(info["block_start"].get<int64_t>() + entry["offset"].get<int64_t>() + 9 + 200)] ^= 0x55;
  Write("program", bytes);
  const TRun damaged = Run({"verify", "program", "--jobs", "4"});
  EXPECT_EQ(damaged.Code, 1);
  const size_t failedAt = damaged.Out.find("FAILED  5  f05.bin");
  ASSERT_NE(failedAt, std::string::npos) << damaged.Out;
  EXPECT_LT(damaged.Out.find("ok      4  f04.bin"), failedAt);
  EXPECT_GT(damaged.Out.find("ok      6  f06.bin"), failedAt);
  const TRun partly = Run({"extract-all", "program", "-C", "partly", "--jobs", "4"});
  EXPECT_EQ(partly.Code, 1);
  EXPECT_FALSE(FileExists(Path("partly/f05.bin")));
  EXPECT_TRUE(Read("partly/f06.bin") == Read("tree/f06.bin"));
}

// Entries that stand in each other's way (a file "a" and a file "a/b"
// beneath a folder "a"): entry order decides which is restored, whatever the
// number of jobs and however long each takes.
TEST_F(CliJobsTest, EntryOrderDecidesBetweenConflictingEntriesForAnyNumberOfJobs) {
  Write("large", RandomBytes(40 << 20, 30));
  Write("small", "small");
  for (const bool fileFirst : {true, false}) {
    SCOPED_TRACE(fileFirst ? "a, then a/b" : "a/b, then a");
    // The first entry takes long to restore, the second no time.
    const json first = {{"file", fileFirst ? "large" : "small"}, {"name", fileFirst ? "a" : "a/b"}, {"level", 0}};
    const json second = {{"file", fileFirst ? "small" : "large"}, {"name", fileFirst ? "a/b" : "a"}, {"level", 0}};
    WriteManifest("m.json", json::array({first, second, {{"file", "small"}, {"name", "c"}}}));
    Ok({"bind", "program", "--manifest", "m.json", "--jobs", "1"});
    std::string once;
    for (const char* jobs : {"1", "2", "4"}) {
      SCOPED_TRACE(std::string(jobs) + " jobs");
      fs::remove_all(Path("out"));
      const TRun run = Run({"extract-all", "program", "-C", "out", "--json", "--jobs", jobs});
      EXPECT_EQ(run.Code, 1);
      const json outcome = json::parse(run.Out);
      EXPECT_EQ(outcome["entries"][0]["status"], "restored");
      EXPECT_EQ(outcome["entries"][1]["status"], "failed");
      EXPECT_EQ(outcome["entries"][2]["status"], "restored");
      EXPECT_EQ(outcome["entries"][1]["reason"],
                fileFirst ? "entry 0 is restored to \"a\", a file, where this name needs a folder"
                          : "entry 0 needs \"a\" as a folder");
      if (once.empty()) once = run.Out + run.Err;
      EXPECT_EQ(run.Out + run.Err, once);
      EXPECT_EQ(fs::is_directory(Path("out/a")), !fileFirst);
      const TRun verify = Ok({"verify", "program", "--json", "--jobs", jobs});
      EXPECT_EQ(json::parse(verify.Out)["ok"], 3);
    }
  }
}

// Threads that cannot start (here: no room in a limited address space for
// their stacks) leave the work to those that did, or to the command's own
// thread: the same result, not an abort.
#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
TEST_F(CliJobsTest, ThreadsThatCannotStartLeaveTheWorkToOthers) {
  // Stored files are digested by threads of their own, behind the copying.
  Write("stored", original);
  Ok({"bind", "stored", "-r", "tree", "--level", "0", "--jobs", "1"});
  const std::string boundStored = Read("stored");
  Ok({"bind", "program", "-r", "tree", "--level", "6", "--jobs", "1"});
  const std::string bound = Read("program");
  const std::string verified = Ok({"verify", "program", "--jobs", "1"}).Out;
  for (const uint64_t limit : {uint64_t{200000}, uint64_t{60000}}) {
    TRunOptions limited;
    limited.AddressSpaceKiB = limit;
    // The same command on one thread fits the limit; only the threads do not.
    Write("copy", original);
    const TRun one = RunLimpet({"bind", "copy", "-r", "tree", "--level", "6", "--jobs", "1"}, dir.Path(), limited);
    if (one.Code != 0) {
      std::cout << "[ SKIPPED  ] a limit of " << limit << " KiB leaves no room for the tool itself\n";
      continue;
    }
    for (const char* jobs : {"64", "8"}) {
      SCOPED_TRACE(std::to_string(limit) + " KiB, " + jobs + " jobs");
      Write("copy", original);
      const TRun bind = Run({"bind", "copy", "-r", "tree", "--level", "6", "--jobs", jobs}, limited);
      EXPECT_EQ(bind.Code, 0) << Describe(bind);
      EXPECT_TRUE(Read("copy") == bound);
      Write("copy", original);
      const TRun stored = Run({"bind", "copy", "-r", "tree", "--level", "0", "--jobs", jobs}, limited);
      EXPECT_EQ(stored.Code, 0) << Describe(stored);
      EXPECT_TRUE(Read("copy") == boundStored);
      const TRun verify = Run({"verify", "program", "--jobs", jobs}, limited);
      EXPECT_EQ(verify.Code, 0) << Describe(verify);
      EXPECT_EQ(verify.Out, verified);
      fs::remove_all(Path("restored"));
      const TRun restore = Run({"extract-all", "program", "-C", "restored", "--jobs", jobs}, limited);
      EXPECT_EQ(restore.Code, 0) << Describe(restore);
      EXPECT_TRUE(Read("restored/f11.bin") == Read("tree/f11.bin"));
    }
  }
}
#endif

}  // namespace
}  // namespace limpet::test
