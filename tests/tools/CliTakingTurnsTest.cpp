// Which commands may run beside which, with real processes: readers never
// keep a writer out and always see one binding whole; writers of one file
// take turns, and no edit is lost; -o only reads the program.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CliFixture.h"
#include "LQBoundInfo.h"

namespace limpet::test {
namespace {

// Process starts cost much more under wine: fewer rounds there.
#ifdef _WIN32
constexpr int kEdits = 20;
#else
constexpr int kEdits = 100;
#endif

class CliTakingTurnsTest : public CliTest {
 protected:
  std::string Content(const std::string& name) { return "the bytes of " + name + "\n" + TextBytes(5000, 7); }
};

// A reader loops (verify, list) while edits add and remove an entry, one
// after another: no run of either is refused, and every read sees a binding
// that some edit left, whole (verify checks every digest).
TEST_F(CliTakingTurnsTest, AReaderBesideEditsIsNeverRefusedAndSeesOneBindingWhole) {
  Write("base", Content("base"));
  Ok({"bind", "program", "base", "-q"});
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::vector<std::string> readFailures;
  std::thread reader([&] {
    while (!done) {
      const TRun verify = RunLimpet({"verify", "program", "-q"}, dir.Path());
      const TRun list = RunLimpet({"list", "program", "--json"}, dir.Path());
      if (verify.Code != 0) readFailures.push_back("verify: " + Describe(verify));
      if (list.Code != 0) {
        readFailures.push_back("list: " + Describe(list));
        continue;
      }
      // Either the base alone or the base and the one entry an edit added.
      const json entries = json::parse(list.Out)["entries"];
      if (entries.empty() || entries.size() > 2 || entries[0]["name"] != "base") {
        readFailures.push_back("a binding no edit left: " + list.Out);
      }
      ++reads;
    }
  });
  int refused = 0;
  for (int i = 0; i < kEdits; ++i) {
    const std::string name = "e" + std::to_string(i / 2);
    if (i % 2 == 0) Write(name, Content(name));
    const TRun edit = i % 2 == 0 ? RunLimpet({"add", "program", name, "-q"}, dir.Path())
                                 : RunLimpet({"remove", "program", "--name", name, "-q"}, dir.Path());
    if (edit.Code != 0) {
      ++refused;
      ADD_FAILURE() << Describe(edit);
    }
  }
  done = true;
  reader.join();
  EXPECT_EQ(refused, 0);
  EXPECT_GT(reads.load(), 0);
  for (const std::string& failure : readFailures) ADD_FAILURE() << failure;
  Ok({"verify", "program"});
}

// Two writers add to one program side by side: they take turns, and the
// program ends with every entry both added.
TEST_F(CliTakingTurnsTest, TwoWritersLoseNoEdit) {
  Write("base", Content("base"));
  Ok({"bind", "program", "base", "-q"});
  const int each = kEdits / 4;
  std::vector<std::string> failures[2];
  const auto writer = [&](int w) {
    for (int i = 0; i < each; ++i) {
      const std::string name = std::string(1, static_cast<char>('a' + w)) + std::to_string(i);
      WriteFileBytes(Path(name), Content(name));
      const TRun run = RunLimpet({"add", "program", name, "-q", "--wait", "120"}, dir.Path());
      if (run.Code != 0) failures[w].push_back(Describe(run));
    }
  };
  std::thread first(writer, 0), second(writer, 1);
  first.join();
  second.join();
  for (const auto& list : failures) {
    for (const std::string& failure : list) ADD_FAILURE() << failure;
  }
  std::set<std::string> names;
  const json listed = ListJson();
  for (const json& e : listed["entries"]) names.insert(e["name"].get<std::string>());
  EXPECT_EQ(names.size(), static_cast<size_t>(1 + 2 * each));
  for (int i = 0; i < each; ++i) {
    EXPECT_EQ(names.count("a" + std::to_string(i)), 1u);
    EXPECT_EQ(names.count("b" + std::to_string(i)), 1u);
  }
  Ok({"verify", "program"});
}

// A program that reads the binding (a reader and a stream it opened) keeps
// no command out; one that changes it (a binder between loading and
// writing) keeps out only the commands that change the program itself,
// and -o only reads the program.
TEST_F(CliTakingTurnsTest, WhatRunsBesideAReaderAndBesideAWriter) {
  Write("a", Content("a"));
  Write("b", Content("b"));
  Ok({"bind", "program", "a", "-q"});
  {
    TBoundReader reader(exe);
    std::unique_ptr<TStream> open = reader.Open("a");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"list", "program"},
             {"verify", "program"},
             {"add", "program", "b", "--wait", "0"},
             {"remove", "program", "--name", "b", "--wait", "0"},
             {"bind", "program", "b", "-o", "other", "--wait", "0"},
             {"strip", "program", "--wait", "0"},
             {"bind", "program", "a", "--wait", "0"},
         }) {
      SCOPED_TRACE(args[0]);
      Ok(args);
    }
    // What it opened reads on, whole.
    std::string bytes(static_cast<size_t>(open->Size()), '\0');
    open->ReadBuffer(bytes.data(), open->Size());
    EXPECT_EQ(bytes, Content("a"));
  }
  TLimpet holder;
  holder.SetFileName(exe);
  holder.LoadFileList();  // holds the program from here until its Update
  const std::string inUse = "limpet: Cannot open file program: it is in use by another process";
  struct TCase {
    std::vector<std::string> args;
    bool refused;
  };
  const TCase cases[] = {
      {{"list", "program"}, false},
      {{"info", "program"}, false},
      {{"verify", "program"}, false},
      {{"extract-all", "program", "-C", "restored"}, false},
      {{"bind", "program", "b", "-o", "out1", "--wait", "0"}, false},
      {{"add", "program", "b", "-o", "out2", "--wait", "0"}, false},
      {{"remove", "program", "--name", "a", "-o", "out3", "--wait", "0"}, false},
      {{"bind", "program", "b", "--wait", "0"}, true},
      {{"add", "program", "b", "--wait", "0"}, true},
      {{"remove", "program", "--name", "a", "--wait", "0"}, true},
      {{"strip", "program", "--wait", "0"}, true},
  };
  const std::string before = Read("program");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 4 ? " " + c.args[c.args.size() - 3] : ""));
    const TRun run = Run(c.args);
    if (c.refused) {
      EXPECT_EQ(run.Code, 1) << Describe(run);
      EXPECT_EQ(run.Err.rfind(inUse, 0), 0u) << Describe(run);
    } else {
      EXPECT_EQ(run.Code, 0) << Describe(run);
    }
  }
  EXPECT_EQ(Read("program"), before);
  EXPECT_EQ(Read("restored/a"), Content("a"));
  // The holder writes what it loaded, and the others may go on.
  holder.Update();
  Ok({"add", "program", "b", "--wait", "0"});
}

}  // namespace
}  // namespace limpet::test
