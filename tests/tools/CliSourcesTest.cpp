// End-to-end tests of what bind and add take: folder trees, lists of paths,
// and the stored names made from them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "CliFixture.h"

namespace limpet::test {
namespace {

namespace fs = std::filesystem;

class CliSourcesTest : public CliTest {
 protected:
  std::vector<std::string> Names(const std::string& file = "program") {
    const json entries = ListJson(file)["entries"];
    std::vector<std::string> names;
    for (const json& e : entries) names.push_back(e["name"]);
    return names;
  }
  // Runs the tool through the shell, for standard input from a pipe.
  int Shell(const std::string& command) {
    const std::string line = "cd '" + dir.Path() + "' && " + command + " > out.txt 2> err.txt";
    return std::system(line.c_str());
  }
  const std::string tool = "'" + std::string(LIMPET_CLI_PATH) + "'";
};

#ifndef _WIN32
TEST_F(CliSourcesTest, RecursionBindsATreeInSortedOrderUnderRelativeNames) {
  Write("assets/zeta.txt", "z");
  Write("assets/alpha.txt", "a");
  Write("assets/img/b.png", "png");
  Write("assets/img/deep/c.dat", "deep");
  Write("assets/.hidden", "h");
  Write("assets/empty", "");
  fs::create_directories(Path("assets/nothing/here"));
  Write("elsewhere/linked.txt", "linked");
  fs::create_symlink(Path("elsewhere/linked.txt"), Path("assets/link.txt"));
  fs::create_directory_symlink(Path("elsewhere"), Path("assets/dirlink"));
  ASSERT_EQ(mkfifo(Path("assets/fifo").c_str(), 0600), 0);

  // Links are bound as links (their targets), a folder that holds nothing
  // as a folder.
  const TRun run = Ok({"bind", "program", "-r", "assets", "--id-start", "1"});
  EXPECT_EQ(Names(), (std::vector<std::string>{".hidden", "alpha.txt", "dirlink", "empty", "img/b.png",
                                               "img/deep/c.dat", "link.txt", "nothing/here", "zeta.txt"}));
  const json entries = ListJson()["entries"];
  EXPECT_EQ(entries[4]["id"], 5);
  for (const auto& [index, kind] : std::vector<std::pair<int, const char*>>{
           {0, "file"}, {2, "symlink"}, {3, "file"}, {6, "symlink"}, {7, "folder"}}) {
    EXPECT_EQ(entries[index]["kind"], kind) << index;
  }
  // A FIFO is not read, and says so.
  EXPECT_EQ(run.Err, "limpet: warning: \"assets/fifo\" left out: it is not a regular file\n");
  EXPECT_EQ(Ok({"extract", "program", "--name", "img/deep/c.dat"}).Out, "deep");
  EXPECT_EQ(Ok({"extract", "program", "--name", "link.txt"}).Out, Path("elsewhere/linked.txt"));

  // --dereference binds what links lead to: a link to a folder is not
  // followed, a FIFO is not read; both are named. --no-extension, which
  // records no kinds, does the same and keeps no empty folders.
  const TRun followed = Ok({"bind", "program", "-r", "assets", "--dereference"});
  EXPECT_EQ(Names(), (std::vector<std::string>{".hidden", "alpha.txt", "empty", "img/b.png", "img/deep/c.dat",
                                               "link.txt", "nothing/here", "zeta.txt"}));
  EXPECT_NE(
      followed.Err.find("limpet: warning: \"assets/dirlink\" left out: a symbolic link to a folder is not followed"),
      std::string::npos)
      << followed.Err;
  EXPECT_NE(followed.Err.find("limpet: warning: \"assets/fifo\" left out: it is not a regular file"),
            std::string::npos)
      << followed.Err;
  EXPECT_EQ(Ok({"extract", "program", "--name", "link.txt"}).Out, "linked");
  Ok({"bind", "program", "-r", "assets", "--no-extension"});
  EXPECT_EQ(Names(), (std::vector<std::string>{".hidden", "alpha.txt", "empty", "img/b.png", "img/deep/c.dat",
                                               "link.txt", "zeta.txt"}));
  Ok({"bind", "program", "-r", "assets", "--id-start", "1"});

  // extract-all gives the tree back.
  Ok({"extract-all", "program", "-C", "copy"});
  for (const char* name : {"alpha.txt", "img/b.png", "img/deep/c.dat", ".hidden", "empty"}) {
    EXPECT_EQ(Read(std::string("copy/") + name), Read(std::string("assets/") + name)) << name;
  }

  // Files, then a list, then trees, each tree sorted; a trailing "/" and
  // "./" change nothing.
  Write("top.txt", "top");
  Write("list.txt", "assets/zeta.txt\r\n\n./assets/img/b.png\n");
  Ok({"bind", "program", "-r", "./assets/img/", "top.txt", "--files-from", "list.txt", "-r", "assets/img/deep",
      "--allow-duplicates"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"top.txt", "assets/zeta.txt", "assets/img/b.png", "b.png",
                                               "deep/c.dat", "c.dat"}));

  // A folder given as a file says how to bind it.
  const TRun folder = Run({"bind", "program", "assets"});
  EXPECT_EQ(folder.Code, 2);
  EXPECT_EQ(folder.Err, "limpet: \"assets\" is a folder: give -r assets to bind the files in it\n");
  // A tree of empty folders binds them; a tree without anything binds
  // nothing, which bind refuses like no files.
  Ok({"bind", "program", "-r", "assets/nothing"});
  EXPECT_EQ(Names(), std::vector<std::string>{"here"});
  fs::create_directories(Path("bare"));
  const TRun empty = Run({"bind", "program", "-r", "bare"});
  EXPECT_EQ(empty.Code, 2);
  EXPECT_NE(empty.Err.find("give --empty"), std::string::npos) << empty.Err;
  // A folder in the tree that cannot be read fails the command rather than
  // leaving its files out (the superuser reads every folder).
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(Path("assets/img/deep").c_str(), 0), 0);
    const TRun unreadable = Run({"bind", "program", "-r", "assets"});
    chmod(Path("assets/img/deep").c_str(), 0755);
    EXPECT_EQ(unreadable.Code, 1);
    EXPECT_NE(unreadable.Err.find("limpet: cannot read the folder \"assets/img/deep\": Permission denied\n"),
              std::string::npos)
        << unreadable.Err;
  }
}
#endif

#ifndef _WIN32
TEST_F(CliSourcesTest, FilesFromStandardInputAndFromAFile) {
  Write("a.txt", "a");
  Write("sub/b.txt", "b");
  ASSERT_EQ(Shell("printf 'a.txt\\nsub/b.txt\\n' | " + tool + " bind program --files-from - --name-from basename"), 0)
      << Read("err.txt");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "b.txt"}));
  // xargs-style batches: add keeps what the earlier batches bound.
  Write("c.txt", "c");
  ASSERT_EQ(Shell("echo c.txt | " + tool + " add program --files-from -"), 0) << Read("err.txt");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  const TRun missing = Run({"bind", "program", "--files-from", "nothere.txt"});
  EXPECT_EQ(missing.Code, 1);
  EXPECT_EQ(missing.Err, "limpet: cannot read the list \"nothere.txt\": it does not exist\n");
}
#endif

// Whatever names the input, one that is not there fails (exit 1) and says
// why; one of the wrong kind is wrong usage (exit 2).
TEST_F(CliSourcesTest, InputThatCannotBeReadFailsWithItsReason) {
  Write("a.txt", "a");
  struct TCase {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const TCase cases[] = {
      {{"bind", "program", "nothere.txt"}, 1, "Cannot open file nothere.txt: it does not exist"},
      {{"bind", "program", "-r", "nothere"}, 1, "-r \"nothere\": it does not exist"},
      {{"bind", "program", "-r", "a.txt"}, 2, "-r \"a.txt\": it is not a folder"},
      {{"bind", "program", "--files-from", "nothere.lst"}, 1,
       "cannot read the list \"nothere.lst\": it does not exist"},
      {{"bind", "program", "--manifest", "nothere.json"}, 1,
       "cannot read the manifest \"nothere.json\": it does not exist"},
      {{"bind", "program", "a.txt", "--password-file", "nothere.pw"}, 1,
       "cannot read the password file \"nothere.pw\": it does not exist"},
      // Standard input is no terminal here.
      {{"bind", "program", "a.txt", "--password-prompt"}, 2,
       "--password-prompt: there is no terminal to ask on; give the password with --password-env VAR or "
       "--password-file FILE"},
  };
  const std::string before = Read("program");
  for (const TCase& c : cases) {
    const TRun run = Run(c.args);
    EXPECT_EQ(run.Code, c.code) << c.message << "\n" << Describe(run);
    EXPECT_EQ(run.Err, "limpet: " + c.message + "\n");
  }
  EXPECT_EQ(Read("program"), before);
}

TEST_F(CliSourcesTest, NamesAreNormalisedAndThoseExtractAllWouldRefuseAreRefused) {
  Write("dir/a.txt", "a");
  Write("b.txt", "b");
  Ok({"bind", "program", "./dir//a.txt", "././b.txt"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"dir/a.txt", "b.txt"}));
  EXPECT_EQ(Ok({"extract", "program", "--name", "dir/a.txt"}).Out, "a");
  const std::string bound = Read("program");

  Write("m-abs.json", json{{"entries", {{{"file", "b.txt"}, {"name", "/etc/b"}}}}}.dump());
  Write("m-up.json", json{{"entries", {{{"file", "b.txt"}, {"name", "x/../../b"}}}}}.dump());
  Write("m-slash.json", json{{"entries", {{{"file", "b.txt"}, {"name", "b/"}}}}}.dump());
  Write("m-dot.json", json{{"entries", {{{"file", "b.txt"}, {"name", "."}}}}}.dump());
  struct TCase {
    std::vector<std::string> args;
    std::string message;
  };
  const TCase cases[] = {
      {{"bind", "program", Path("b.txt")},
       "the stored name \"" + Path("b.txt") + "\" is refused (the name is an absolute path); store it under another "
                                              "name with --name-from basename, -r DIR or a manifest \"name\""},
      {{"bind", "program", "../" + fs::path(dir.Path()).filename().string() + "/b.txt"},
       "is refused (the name contains a \"..\" part)"},
      {{"bind", "program", "--manifest", "m-abs.json"}, "manifest m-abs.json entry 0: the stored name \"/etc/b\" is refused"},
      {{"bind", "program", "--manifest", "m-up.json"}, "(the name contains a \"..\" part)"},
      {{"bind", "program", "--manifest", "m-slash.json"}, "(the name ends in \"/\")"},
      {{"bind", "program", "--manifest", "m-dot.json"}, "(the name names no file)"},
      {{"bind", "program", "b.txt", "dir/../b.txt"}, "(the name contains a \"..\" part)"},
      {{"bind", "program", "b.txt", "./b.txt"},
       "\"./b.txt\": the stored name \"b.txt\" is taken by \"b.txt\"; give another name, or --allow-duplicates"},
      {{"bind", "program", "b.txt", "dir/a.txt", "--id-start", "1", "--name-from", "basename", "b.txt"},
       "is taken by \"b.txt\""},
  };
  for (const TCase& c : cases) {
    const TRun run = Run(c.args);
    EXPECT_EQ(run.Code, 2) << Describe(run);
    EXPECT_EQ(run.Err.rfind("limpet: ", 0), 0u) << run.Err;
    EXPECT_NE(run.Err.find(c.message), std::string::npos) << c.message << "\n" << run.Err;
    EXPECT_EQ(Read("program"), bound);
  }
  // The ways out the messages name.
  Ok({"bind", "program", Path("b.txt"), "--name-from", "basename"});
  EXPECT_EQ(Names(), std::vector<std::string>{"b.txt"});
  Ok({"bind", "program", "b.txt", "./b.txt", "--allow-duplicates"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"b.txt", "b.txt"}));
}

#ifdef _WIN32
// The paths a Windows user types: "\" separates folders, names use "/".
TEST_F(CliSourcesTest, WindowsPathsAsPeopleTypeThem) {
  Write("assets/logo.png", "logo");
  Write("assets/sub/deep.txt", "deep");
  std::string absolute = Path("assets/logo.png");  // a drive path
  std::replace(absolute.begin(), absolute.end(), '/', '\\');
  ASSERT_TRUE(absolute.size() > 2 && absolute[1] == ':') << absolute;
  struct TCase {
    std::vector<std::string> args;
    std::vector<std::string> names;  // empty: refused
    std::string refusal;
  };
  const TCase cases[] = {
      {{"assets\\logo.png"}, {"assets/logo.png"}, ""},
      {{".\\assets\\logo.png"}, {"assets/logo.png"}, ""},
      {{"assets/sub\\deep.txt"}, {"assets/sub/deep.txt"}, ""},
      {{"assets\\\\sub\\.\\deep.txt"}, {"assets/sub/deep.txt"}, ""},
      {{absolute, "--name-from", "basename"}, {"logo.png"}, ""},
      {{"assets\\sub\\deep.txt", "--name-from", "basename"}, {"deep.txt"}, ""},
      {{"-r", "assets\\"}, {"logo.png", "sub/deep.txt"}, ""},
      {{"-r", ".\\assets", "--exclude", "sub\\*"}, {"logo.png"}, ""},
      {{absolute}, {}, "(the name is an absolute path)"},
      {{"\\\\server\\share\\logo.png"}, {}, "(the name is an absolute path)"},
      {{"\\assets\\logo.png"}, {}, "(the name is an absolute path)"},
      {{"assets\\..\\assets\\logo.png"}, {}, "(the name contains a \"..\" part)"},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args = {"bind", "program"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TRun run = Run(args);
    if (c.names.empty()) {
      EXPECT_EQ(run.Code, 2) << c.args[0] << "\n" << Describe(run);
      EXPECT_NE(run.Err.find(c.refusal + "; store it under another name with --name-from basename"),
                std::string::npos)
          << c.args[0] << "\n" << run.Err;
      continue;
    }
    EXPECT_EQ(run.Code, 0) << c.args[0] << "\n" << Describe(run);
    EXPECT_EQ(Names(), c.names) << c.args[0];
  }
  // Lists and manifests take such paths too, and patterns such names.
  Write("list.txt", "assets\\logo.png\r\n.\\assets\\sub\\deep.txt\r\n");
  Ok({"bind", "program", "--files-from", "list.txt"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"assets/logo.png", "assets/sub/deep.txt"}));
  Write("m.json", R"({"entries": [{"file": "assets\\sub\\deep.txt"}]})");
  Ok({"bind", "program", "--manifest", "m.json"});
  EXPECT_EQ(Names(), std::vector<std::string>{"assets/sub/deep.txt"});
  Ok({"extract-all", "program", "-C", "out", "assets\\sub"});
  EXPECT_EQ(Read("out/assets/sub/deep.txt"), "deep");
  // An argument that starts with "/" is a path, not an option.
  const TRun slash = Run({"info", "/nothere/app"});
  EXPECT_EQ(slash.Code, 1) << Describe(slash);
  EXPECT_EQ(slash.Err, "limpet: Cannot open file /nothere/app: it does not exist\n");
}
#endif

}  // namespace
}  // namespace limpet::test
