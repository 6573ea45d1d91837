// Stored names from a hostile file reach the terminal only escaped: every
// message and listing that can show a name is run with names that hold
// every control a terminal obeys or hides.
#include <gtest/gtest.h>

#include <filesystem>

#include "CliFixture.h"
#include "LQBoundInfo.h"
#include "LQSysUtils.h"

namespace limpet::test {
namespace {

namespace fs = std::filesystem;

class CliHostileNamesTest : public CliTest {
 protected:
  // Runs the tool and expects nothing raw in what it shows, and, unless
  // `named` is false, the hostile name (escaped) among it.
  TRun Shows(const std::vector<std::string>& args, bool named = true) {
    SCOPED_TRACE(args[0] + (args.size() > 2 ? " " + args[2] : ""));
    const TRun run = Run(args);
    const std::string shown = run.Out + run.Err;
    EXPECT_EQ(RawTerminalBytes(shown), "") << Describe(run);
    if (named) { EXPECT_NE(shown.find(EscapeText(hostile)), std::string::npos) << Describe(run); }
    return run;
  }
  // Binds `entries` (stored name, content, password) with the library,
  // which takes names that the tool refuses.
  void BindNamed(const std::vector<std::tuple<std::string, std::string, std::string>>& entries) {
    std::vector<std::pair<std::string, std::string>> sources;
    std::vector<std::string> passwords;
    for (const auto& [name, content, password] : entries) {
      sources.emplace_back(Path("source" + std::to_string(sources.size())), name);
      WriteFileBytes(sources.back().first, content);
      passwords.push_back(password);
    }
    BindWithLibrary(sources, passwords);
  }

  const std::string hostile = HostileName();
};

#ifndef _WIN32
TEST_F(CliHostileNamesTest, ListingsReportsAndRefusalsOfRestoring) {
  BindNamed({{hostile, "one", ""},
             {hostile, "two", ""},
             {"../" + hostile, "up", ""},
             {std::string("zero\0", 5) + hostile, "zero", ""},
             {hostile + "/inner", "under a file", ""},
             {"d/" + hostile, "nested", ""}});
  Shows({"list", "program"});
  Shows({"list", "program", "--json"}, false);
  Shows({"verify", "program"});
  Shows({"verify", "program", "--json"}, false);
  // Skipped, refused and written entries, each named.
  const TRun all = Shows({"extract-all", "program", "-C", "out"});
  EXPECT_EQ(all.Code, 1);
  Shows({"extract-all", "program", "-C", "out", "--json"});
  // Files that are there already, and a symbolic link planted at a name.
  Shows({"extract-all", "program", "-C", "out"});
  fs::create_directories(Path("planted/d"));
  fs::create_symlink(Path("elsewhere"), Path("planted/d/" + hostile));
  Shows({"extract-all", "program", "-C", "planted", "--force"});
  EXPECT_FALSE(fs::exists(Path("elsewhere")));
  // A name looked for that is close to a hostile one.
  Shows({"extract", "program", "--name", hostile + "y"});
  Shows({"remove", "program", "--name", hostile + "y"});
  Shows({"list", "program", "--manifest"});
}

TEST_F(CliHostileNamesTest, DamagedAndEncryptedEntries) {
  BindNamed({{hostile, "12345", ""}, {"d/" + hostile, "secret", "pw"}});
  Shows({"extract", "program", "--index", "1", "--password", "wrong"});
  // The first entry's stored size runs past the block.
  const TBoundInfo info = ReadBoundInfo(exe);
  std::string bytes = Read("program");
  bytes[static_cast<size_t>(info.Block.Start + info.Entries[0].Offset + 1)] = '\x7F';
  Write("program", bytes);
  Shows({"verify", "program", "--password", "pw"});
  Shows({"extract", "program", "--index", "0"});
  Shows({"extract-all", "program", "-C", "out", "--password", "pw"});
  Write("a", "alpha");
  Shows({"add", "program", "a"});
  Shows({"remove", "program", "--index", "1"});

  // An entry whose bytes differ from the digest its binding records.
  {
    TLimpet binder;
    binder.SetFileName(exe);
    binder.SetWriteExtension(true);
    auto* entry = new TFileEntry();
    entry->SetFileName(Path("a"));
    entry->SetName(hostile);
    binder.FileList().Add(entry);
    binder.Update();
  }
  const TBoundInfo digested = ReadBoundInfo(exe);
  bytes = Read("program");
  bytes[static_cast<size_t>(digested.Block.Start + digested.Entries[0].Offset + 9)] ^= 0x01;
  Write("program", bytes);
  Shows({"verify", "program"});
  Shows({"extract", "program", "--index", "0"});
  Shows({"extract-all", "program", "-C", "digested"});
}
#endif

}  // namespace
}  // namespace limpet::test
