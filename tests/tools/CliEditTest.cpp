// End-to-end tests of changing a binding: add, remove, results written to a
// new file, and manifests that bind the same entries again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "CliFixture.h"

namespace limpet::test {
namespace {

class CliEditTest : public CliTest {
 protected:
  // Three entries: stored, compressed under one password, compressed
  // under another; the passwords are not given to the commands under test
  // (standard input is not a terminal, so none could be asked for).
  void BindThree() {
    Write("a.txt", "alpha");
    Write("b.bin", RandomBytes(40000, 1));
    Write("c.txt", TextBytes(30000, 2));
    WriteManifest("m.json", json::array({{{"file", "a.txt"}, {"level", 0}, {"id", 1}},
                                         {{"file", "b.bin"}, {"level", 9}, {"id", 2}, {"password", "Bee"}},
                                         {{"file", "c.txt"}, {"level", 1}, {"id", 3}, {"password", "Sea"}}}));
    Ok({"bind", "program", "--manifest", "m.json"});
  }
  std::vector<std::string> Names(const std::string& file = "program") {
    std::vector<std::string> names;
    const json entries = ListJson(file)["entries"];
    for (const json& e : entries) names.push_back(e["name"]);
    return names;
  }
};

TEST_F(CliEditTest, AddReplaceAndRemoveKeepEveryOtherRecordWithoutItsPassword) {
  BindThree();
  const auto before = Records();

  // add: the new file goes to the end, the others stay as they were.
  Write("d.txt", "delta");
  const TRun add = Ok({"add", "program", "d.txt"});
  EXPECT_EQ(add.Out, "Added 1 file to program (0 replaced, 0 encrypted); it holds 4 entries.\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "b.bin", "c.txt", "d.txt"}));
  auto now = Records();
  for (const char* name : {"a.txt", "b.bin", "c.txt"}) EXPECT_EQ(now[name], before.at(name)) << name;
  EXPECT_EQ(Ok({"extract", "program", "--name", "d.txt"}).Out, "delta");

  // A name that is bound already needs --replace.
  Write("b.bin", "new b");
  const TRun taken = Run({"add", "program", "b.bin"});
  EXPECT_EQ(taken.Code, 2) << Describe(taken);
  EXPECT_NE(taken.Err.find("limpet: \"b.bin\": the stored name \"b.bin\" is taken by the bound entry \"b.bin\"; "),
            std::string::npos)
      << taken.Err;
  EXPECT_NE(taken.Err.find("or --replace to replace it"), std::string::npos) << taken.Err;
  EXPECT_EQ(Records(), now);

  // --replace: in its place, with its identifier, with the new options.
  Ok({"add", "program", "b.bin", "--replace", "--level", "0"});
  const json entries = ListJson()["entries"];
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "b.bin", "c.txt", "d.txt"}));
  EXPECT_EQ(entries[1]["id"], 2);
  EXPECT_EQ(entries[1]["encrypted"], false);
  EXPECT_EQ(entries[1]["level"], 0);
  EXPECT_EQ(Ok({"extract", "program", "--name", "b.bin"}).Out, "new b");
  const auto replaced = Records();
  for (const char* name : {"a.txt", "c.txt", "d.txt"}) EXPECT_EQ(replaced.at(name), now[name]) << name;

  // remove by name, identifier and position; the rest stays byte for byte.
  const TRun remove = Ok({"remove", "program", "--name", "a.txt", "--index", "3"});
  EXPECT_EQ(remove.Out, "Removed 2 entries from program; 2 entries remain.\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"b.bin", "c.txt"}));
  auto after = Records();
  EXPECT_EQ(after["b.bin"], replaced.at("b.bin"));
  EXPECT_EQ(after["c.txt"], before.at("c.txt"));
  Ok({"remove", "program", "--id", "2"});
  EXPECT_EQ(Records(), (std::map<std::string, std::string>{{"c.txt", before.at("c.txt")}}));
  // The kept entry still opens with its own password.
  EXPECT_EQ(Ok({"extract", "program", "--name", "c.txt", "--password", "Sea"}).Out, TextBytes(30000, 2));
  EXPECT_EQ(Read("program").substr(0, original.size()), original);

  // Removing the last entry leaves an empty binding.
  Ok({"remove", "program", "--name", "c.txt"});
  EXPECT_EQ(ListJson(), json::parse(R"({"entries":[]})"));
}

TEST_F(CliEditTest, AddEncryptsOnlyTheNewFilesAndChecksTheirNames) {
  BindThree();
  const auto before = Records();
  Write("dir/e.txt", "echo");
  Write("f.txt", "foxtrot");
  Ok({"add", "program", "./dir//e.txt", "f.txt", "--id-start", "10", "--password", "Eel"});
  const json entries = ListJson()["entries"];
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[3]["name"], "dir/e.txt");
  EXPECT_EQ(entries[3]["id"], 10);
  EXPECT_EQ(entries[3]["encrypted"], true);
  EXPECT_EQ(entries[4]["id"], 11);
  EXPECT_EQ(Ok({"extract", "program", "--id", "11", "--password", "Eel"}).Out, "foxtrot");
  for (const auto& [name, record] : before) EXPECT_EQ(Records()[name], record) << name;

  // An identifier that is taken is refused like a name.
  Write("g.txt", "golf");
  const TRun taken = Run({"add", "program", "g.txt", "--id-start", "3"});
  EXPECT_EQ(taken.Code, 2);
  EXPECT_NE(taken.Err.find("the identifier 3 is taken by the bound entry \"c.txt\""), std::string::npos) << taken.Err;
  Ok({"add", "program", "g.txt", "--id-start", "3", "--allow-duplicates"});
  EXPECT_EQ(Ok({"extract", "program", "--index", "5"}).Out, "golf");
  // Nothing to add is a mistake.
  EXPECT_EQ(Run({"add", "program"}).Code, 2);
}

#ifndef _WIN32
TEST_F(CliEditTest, OutputGoesToANewFileAndTheProgramStaysAsItWas) {
  chmod(exe.c_str(), 0750);
  Write("a.txt", "alpha");
  Write("b.txt", "bravo");
  const TRun bind = Ok({"bind", "program", "a.txt", "-o", "bound"});
  EXPECT_EQ(bind.Out.rfind("Bound 1 file to bound (from program)", 0), 0u) << bind.Out;
  EXPECT_EQ(Read("program"), original);
  EXPECT_EQ(Read("bound").substr(0, original.size()), original);
  struct stat st;
  ASSERT_EQ(stat(Path("bound").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);

  const std::string bound = Read("bound");
  Ok({"add", "bound", "b.txt", "-o", "more"});
  EXPECT_EQ(Read("bound"), bound);
  EXPECT_EQ(Names("more"), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(Records("more")["a.txt"], Records("bound")["a.txt"]);
  // An output that exists is replaced, as a compiler replaces its output.
  Ok({"remove", "more", "--name", "a.txt", "-o", "bound"});
  EXPECT_EQ(Names("bound"), std::vector<std::string>{"b.txt"});
  EXPECT_EQ(Names("more"), (std::vector<std::string>{"a.txt", "b.txt"}));

  const TRun dash = Run({"bind", "program", "a.txt", "-o", "-"});
  EXPECT_EQ(dash.Code, 2);
  EXPECT_NE(dash.Err.find("limpet: bind: -o - is refused"), std::string::npos) << dash.Err;
  EXPECT_FALSE(FileExists(Path("-")));
}
#endif

TEST_F(CliEditTest, ListManifestBindsTheSameEntriesAgain) {
  Write("in/a.txt", "alpha");
  Write("in/docs/b.txt", TextBytes(20000, 4));
  Write("in/c.bin", RandomBytes(3000, 5));
  WriteManifest("m.json", json::array({{{"file", "in/a.txt"}, {"name", "a.txt"}, {"id", 7}, {"level", 0}},
                                       {{"file", "in/docs/b.txt"}, {"name", "docs/b.txt"}, {"level", 9},
                                        {"password", "pw"}},
                                       {{"file", "in/c.bin"}, {"name", "c.bin"}, {"id", 9}, {"level", 2}}}));
  Ok({"bind", "program", "--manifest", "m.json"});

  Ok({"extract-all", "program", "-C", "copy", "--password", "pw"});
  const TRun manifest = Ok({"list", "program", "--manifest"});
  EXPECT_EQ(json::parse(manifest.Out), json::parse(R"({"entries":[
    {"file":"a.txt","name":"a.txt","id":7,"level":0,"encrypted":false},
    {"file":"docs/b.txt","name":"docs/b.txt","id":-1,"level":9,"encrypted":true},
    {"file":"c.bin","name":"c.bin","id":9,"level":2,"encrypted":false}]})"));
  EXPECT_EQ(manifest.Out.find("pw"), std::string::npos);
  Write("copy/m.json", manifest.Out);

  // "encrypted": true needs a password from the command line.
  Write("other", original);
  const TRun none = Run({"bind", "other", "--manifest", "copy/m.json"});
  EXPECT_EQ(none.Code, 2);
  EXPECT_NE(none.Err.find("manifest copy/m.json entry 1 is marked encrypted and needs a password"), std::string::npos)
      << none.Err;
  Ok({"bind", "other", "--manifest", "copy/m.json", "--password", "pw"});
  // The same entries, the same bytes (stored data depend only on content,
  // level and password), the same times; only the mode of the encrypted
  // entry differs, since its plain bytes were restored readable by their
  // owner alone.
  json again = ListJson("other");
  json first = ListJson("program");
#ifndef _WIN32
  EXPECT_EQ(again["entries"][1]["mode"], "0600");
#endif
  again["entries"][1].erase("mode");
  first["entries"][1].erase("mode");
  EXPECT_EQ(again, first);
  EXPECT_EQ(Records("other"), Records("program"));

  // Names that could not be files of a folder cannot be in a manifest.
  BindWithLibrary({{Path("in/a.txt"), "../up"}});
  const TRun refused = Run({"list", "program", "--manifest"});
  EXPECT_EQ(refused.Code, 1);
  EXPECT_NE(refused.Err.find("entry 0 \"../up\" cannot be written to a file: the name contains a \"..\" part"),
            std::string::npos)
      << refused.Err;
}

// A running program is replaced as any other file: on Windows, which
// replaces no running program, it is renamed aside first and stays under a
// temporary name beside the new file while it runs.
TEST_F(CliEditTest, TheToolBindsFilesToItsOwnRunningExecutable) {
  const std::string self = Path("self.exe");
  std::filesystem::copy_file(LIMPET_CLI_PATH, self);
  const std::string before = Read("self.exe");
  Write("a.txt", "alpha");
  TRunOptions own;
  own.Program = self;
  const TRun bind = Run({"bind", "self.exe", "a.txt"}, own);
  EXPECT_EQ(bind.Code, 0) << Describe(bind);
  EXPECT_EQ(Read("self.exe").substr(0, before.size()), before);
  // The new file runs, and restores what was bound to it.
  EXPECT_EQ(Ok({"extract", "self.exe", "--name", "a.txt"}, own).Out, "alpha");
  size_t others = 0;
  for (const auto& item : std::filesystem::directory_iterator(dir.Path())) {
    const std::string name = item.path().filename().string();
    if (name != "self.exe" && name != "a.txt" && name != "program") {
      ++others;
      EXPECT_EQ(name.rfind(".self.exe.limpet-", 0), 0u) << name;
    }
  }
#ifdef _WIN32
  EXPECT_LE(others, 1u);
#else
  EXPECT_EQ(others, 0u);
#endif
}

}  // namespace
}  // namespace limpet::test
