// End-to-end tests of what people expect from the tool when they come from
// zip, unzip and tar: restoring the entries a pattern selects, leaving
// files out with --exclude, restoring into the current folder, a first
// `add` that creates the binding, programs that were never bound, and
// messages that name what was not understood.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "CliFixture.h"

namespace limpet::test {
namespace {

namespace fs = std::filesystem;

class CliSelectionTest : public CliTest {
 protected:
  // A binding whose names have folders, dots and look-alikes.
  void BindTree() {
    Write("tree/readme.txt", "read me");
    Write("tree/notes.txt", "notes");
    Write("tree/img/a.png", "png a");
    Write("tree/img/deep/b.png", "png b");
    Write("tree/imgs.txt", "not a folder");
    Write("tree/src/main.c", "int main;");
    Ok({"bind", "program", "-r", "tree"});
  }
  std::vector<std::string> Names(const std::string& file = "program") {
    std::vector<std::string> names;
    const json entries = ListJson(file)["entries"];
    for (const json& e : entries) names.push_back(e["name"]);
    return names;
  }
  // The files below a folder, relative to it, sorted.
  std::vector<std::string> FilesBelow(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(Path(folder))) {
      if (e.is_regular_file()) files.push_back(fs::relative(e.path(), Path(folder)).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }
};

// ------------------------------------------------------------------ patterns

TEST_F(CliSelectionTest, ExtractAllRestoresTheEntriesThePatternsSelect) {
  BindTree();
  struct TCase {
    std::vector<std::string> patterns;
    std::vector<std::string> restored;  // in entry order
  };
  const TCase cases[] = {
      {{"*.txt"}, {"imgs.txt", "notes.txt", "readme.txt"}},
      {{"*.png"}, {"img/a.png", "img/deep/b.png"}},  // "*" crosses "/"
      {{"img"}, {"img/a.png", "img/deep/b.png"}},    // a folder selects what is below it
      {{"img/*"}, {"img/a.png", "img/deep/b.png"}},
      {{"?????.txt"}, {"notes.txt"}},
      {{"[nr]*"}, {"notes.txt", "readme.txt"}},
      {{"[!a-m]*.txt"}, {"notes.txt", "readme.txt"}},
      // A pattern in brackets from end to end is a pattern, not a list.
      {{"[!a-m]*.tx[t]"}, {"notes.txt", "readme.txt"}},
      {{"[nr]eadme.tx[t]"}, {"readme.txt"}},
      {{"src/main.c", "readme.txt"}, {"readme.txt", "src/main.c"}},
      {{"*.txt", "readme.txt"}, {"imgs.txt", "notes.txt", "readme.txt"}},
      {{}, {"img/a.png", "img/deep/b.png", "imgs.txt", "notes.txt", "readme.txt", "src/main.c"}},
  };
  int n = 0;
  for (const TCase& c : cases) {
    const std::string folder = "out" + std::to_string(n++);
    std::vector<std::string> args = {"extract-all", "program", "-C", folder};
    args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    const TRun run = Ok(args);
    EXPECT_EQ(Lines(run.Out), c.restored) << folder;
    EXPECT_EQ(FilesBelow(folder), c.restored) << folder;
  }
  EXPECT_EQ(Read("out1/img/deep/b.png"), "png b");
  // --json reports the selected entries only.
  const json summary = json::parse(Ok({"extract-all", "program", "-C", "json", "--json", "src"}).Out);
  EXPECT_EQ(summary["restored"], 1);
  EXPECT_EQ(summary["entries"].size(), 1u);
  EXPECT_EQ(summary["entries"][0]["name"], "src/main.c");
}

TEST_F(CliSelectionTest, EveryArgumentReachesTheToolAsTyped) {
  // Names the command-line parser has a syntax of its own for: brackets
  // around a list, and words after "--" that look like options.
  const std::vector<std::string> files = {"[ab]", "[x,y]", "[]", "--help", "-n"};
  for (const std::string& name : files) Write(name, "bytes of " + name);
  Write("ab", "not this one");
  Ok({"bind", "program", "[ab]", "[x,y]", "[]", "--", "--help", "-n"});
  EXPECT_EQ(Names(), files);
  // Each restores by its name as typed.
  for (const std::string& name : files) {
    const TRun run = Ok({"extract", "program", "--name", name, "-o", "one"});
    EXPECT_EQ(Read("one"), "bytes of " + name) << name;
    fs::remove(Path("one"));
  }
  // A pattern after "--" is one, even where it looks like an option.
  EXPECT_EQ(Lines(Ok({"extract-all", "program", "-C", "dashed", "--", "-?"}).Out), std::vector<std::string>{"-n"});
  // --exclude takes one value a time, brackets and all.
  Ok({"bind", "program", "--exclude", "[x,y]", "--exclude", "[[]*", "--", "[ab]", "[x,y]", "-n"});
  EXPECT_EQ(Names(), std::vector<std::string>{"-n"});
  // "--" ends the options there, and an unknown option before it is named.
  const TRun unknown = Run({"bind", "program", "-Z", "x", "--", "--help"});
  EXPECT_EQ(unknown.Code, 2) << Describe(unknown);
  EXPECT_EQ(unknown.Err, "limpet: bind: unknown option \"-Z\" (`limpet bind --help` tells more)\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"-n"});
}

TEST_F(CliSelectionTest, AVeryLongNameOrPatternIsAnsweredWithoutASuggestion) {
  // A suggestion is looked for among short words only: the work grew with
  // the word's length times each bound name's, and a word of 100,000
  // characters among long names took minutes.
  const std::string folder(150, 'f');
  const std::string file(150, 'g');
  for (int i = 0; i < 20; ++i) Write("tree/" + folder + "/" + std::to_string(i) + file, "long");
  Ok({"bind", "program", "-r", "tree"});
  const std::string near = folder + "/1" + file + "x";  // one letter more than a bound name
  for (const std::string& word : {near, std::string(100000, 'f') + ".txt"}) {
    const TRun pattern = Run({"extract-all", "program", "-C", "out", word});
    EXPECT_EQ(pattern.Code, 1) << Describe(pattern);
    EXPECT_NE(pattern.Err.find("has no entry matching"), std::string::npos) << pattern.Err.substr(0, 300);
    EXPECT_EQ(pattern.Err.find("did you mean"), std::string::npos) << pattern.Err.substr(0, 300);
    const TRun name = Run({"extract", "program", "--name", word, "-o", "one"});
    EXPECT_EQ(name.Code, 1) << Describe(name);
    EXPECT_NE(name.Err.find("has no entry named"), std::string::npos) << name.Err.substr(0, 300);
    EXPECT_EQ(name.Err.find("did you mean"), std::string::npos) << name.Err.substr(0, 300);
  }
  // A short word still gets one.
  EXPECT_NE(Run({"extract", "program", "--name", folder + "/1" + file.substr(0, 90)}).Err.find("did you mean"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(Path("out")));
}

TEST_F(CliSelectionTest, APatternThatSelectsNothingIsRefusedBeforeAnythingIsWritten) {
  BindTree();
  struct TCase {
    std::vector<std::string> patterns;
    std::string message;
  };
  const TCase cases[] = {
      {{"*.jpg"}, "limpet: \"program\" has no entry matching \"*.jpg\" (`limpet list` shows its entries)\n"},
      {{"readme.txt", "notes.tx"}, "limpet: \"program\" has no entry matching \"notes.tx\"; did you mean \"notes.txt\"?\n"},
      // Letter case matters, and a pattern matches whole names.
      {{"README.TXT"}, "limpet: \"program\" has no entry matching \"README.TXT\" (`limpet list` shows its entries)\n"},
      {{"read"}, "limpet: \"program\" has no entry matching \"read\"; did you mean \"readme.txt\"?\n"},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args = {"extract-all", "program", "-C", "out"};
    args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    const TRun run = Run(args);
    EXPECT_EQ(run.Code, 1) << Describe(run);
    EXPECT_EQ(run.Err, c.message);
    EXPECT_FALSE(fs::exists(Path("out")));
  }
}

TEST_F(CliSelectionTest, ExcludedFilesAreLeftOutOfBindAndAdd) {
  Write("tree/a.txt", "a");
  Write("tree/b.tmp", "b");
  Write("tree/sub/c.tmp", "c");
  Write("tree/cache/d.bin", "d");
  Write("tree/sub/cache/e.bin", "e");
  Write("tree/cached.bin", "f");
  Write("tree/keep.bin", "g");
  // By stored name, from any folder on, and numbered without gaps.
  Ok({"bind", "program", "-r", "tree", "--exclude", "*.tmp", "--exclude", "cache", "--id-start", "1"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "cached.bin", "keep.bin"}));
  EXPECT_EQ(ListJson()["entries"][2]["id"], 3);
  // By the path the file was found at: a folder of the tree, FILE
  // arguments and the lines of --files-from.
  Write("list.txt", "tree/a.txt\ntree/sub/c.tmp\ntree/keep.bin\n");
  Ok({"bind", "program", "tree/b.tmp", "--files-from", "list.txt", "-r", "tree", "--exclude", "tree/sub",
      "--exclude", "a.txt", "--name-from", "basename", "--allow-duplicates"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"b.tmp", "keep.bin", "b.tmp", "d.bin", "cached.bin", "keep.bin"}));
  // add takes it too.
  Ok({"bind", "program", "tree/a.txt"});
  Ok({"add", "program", "-r", "tree/sub", "--exclude", "*.bin"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"tree/a.txt", "c.tmp"}));
  // Everything left out is as no files given; with a manifest it is refused.
  const TRun none = Run({"add", "program", "-r", "tree", "--exclude", "*"});
  EXPECT_EQ(none.Code, 2);
  EXPECT_EQ(none.Err, "limpet: add: the files given hold no file to add\n");
  Write("m.json", R"({"entries": [{"file": "tree/a.txt"}]})");
  EXPECT_EQ(Run({"bind", "program", "--manifest", "m.json", "--exclude", "a"}).Code, 2);
}

TEST_F(CliSelectionTest, ATreeThatHoldsTheProgramLeavesTheProgramOut) {
  Write("a.txt", "a");
  Write("b.txt", "b");
  // zip leaves its archive out of `zip -r archive.zip .`; the binder, which
  // holds the program while it writes, leaves the program out.
  const TRun run = Ok({"bind", "program", "-r", "."});
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(run.Err, "limpet: warning: \"./program\" left out: it is the program the files are bound to\n");
  // So is the file written with -o, and the program named as a file.
  Write("copy", "an earlier copy");
  Write("c.txt", "c");
  const TRun out = Ok({"add", "program", "program", "copy", "c.txt", "-o", "copy"});
  EXPECT_EQ(Names("copy"), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  EXPECT_NE(out.Err.find("limpet: warning: \"program\" left out: it is the program the files are bound to\n"),
            std::string::npos)
      << out.Err;
  EXPECT_NE(out.Err.find("limpet: warning: \"copy\" left out: it is the program being written\n"),
            std::string::npos)
      << out.Err;
}

// ------------------------------------------------------------------ folders and first bindings

TEST_F(CliSelectionTest, ExtractAllRestoresIntoTheCurrentFolderByDefault) {
  Write("tree/a.txt", "a");
  Write("tree/img/b.png", "b");
  Ok({"bind", "program", "-r", "tree"});
  fs::remove_all(Path("tree"));
  const TRun run = Ok({"extract-all", "program"});
  EXPECT_EQ(run.Out, "a.txt\nimg/b.png\n");
  EXPECT_EQ(Read("a.txt"), "a");
  EXPECT_EQ(Read("img/b.png"), "b");
  // The files are there now: the guard keeps them, as with -C.
  const TRun again = Run({"extract-all", "program"});
  EXPECT_EQ(again.Code, 1);
  EXPECT_EQ(again.Err,
            "limpet: 2 files exist in the current folder already (\"a.txt\", \"img/b.png\"); give --force to replace "
            "them or --skip-existing to keep them\n");
  // A file where the folder should be is named as such.
  const TRun file = Run({"extract-all", "program", "-C", "a.txt"});
  EXPECT_EQ(file.Code, 1);
  EXPECT_EQ(file.Err, "limpet: -C \"a.txt\": it is not a folder\n");
}

TEST_F(CliSelectionTest, AProgramThatWasNeverBoundIsNamedAsSuch) {
  Write("a.txt", "alpha");
  struct TCase {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  };
  const std::string none =
      "limpet: \"program\" has no bound files (strip(1) removes them: strip a program before binding files to it)\n";
  const TCase cases[] = {
      {{"list", "program"}, 1, "", none},
      {{"list", "program", "--json"}, 1, "", none},
      {{"info", "program"}, 1, "", none},
      {{"verify", "program"}, 1, "", none},
      {{"extract", "program", "--name", "a.txt"}, 1, "", none},
      {{"extract-all", "program", "-C", "out"}, 1, "", none},
      {{"remove", "program", "--name", "a.txt"}, 1, "", none},
      {{"remove", "program", "--name", "a.txt", "-o", "out.exe"}, 1, "", none},
      // As binutils' strip on a stripped file.
      {{"strip", "program"}, 0, "\"program\" has no bound files; there was nothing to strip.\n", ""},
      {{"strip", "program", "-q"}, 0, "", ""},
  };
  for (const TCase& c : cases) {
    const TRun run = Run(c.args);
    EXPECT_EQ(run.Code, c.code) << c.args[0] << "\n" << Describe(run);
    EXPECT_EQ(run.Out, c.out) << c.args[0];
    EXPECT_EQ(run.Err, c.err) << c.args[0];
    EXPECT_EQ(Read("program"), original);
    EXPECT_FALSE(FileExists(Path("out.exe")));
  }
  // The first add binds, as zip creates the archive on the first add.
  const TRun add = Ok({"add", "program", "a.txt"});
  EXPECT_EQ(add.Out, "Added 1 file to program, which had no bound files (0 encrypted, 1 stored as it is); it holds 1 entry.\n");
  EXPECT_EQ(Read("program").substr(0, original.size()), original);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(Ok({"extract", "program", "--name", "a.txt"}).Out, "alpha");
  Ok({"strip", "program"});
  EXPECT_EQ(Read("program"), original);
}

TEST_F(CliSelectionTest, AddSaysHowManyItAddedAndHowManyItReplaced) {
  Write("tree/a", "a");
  Write("tree/b", "b");
  Ok({"bind", "program", "-r", "tree"});
  Write("tree/a", "new a");
  Write("tree/c", "c");
  EXPECT_EQ(Ok({"add", "program", "-r", "tree", "--replace"}).Out,
            "Added 1 file to program and replaced 2 (0 encrypted, 3 stored as they are); it holds 3 entries.\n");
  EXPECT_EQ(Ok({"add", "program", "-r", "tree", "--replace", "--password", "pw"}).Out,
            "Replaced 3 files in program (3 encrypted, 3 stored as they are); it holds 3 entries.\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "c"}));
}

// ------------------------------------------------------------------ messages

TEST_F(CliSelectionTest, WhatIsNotUnderstoodIsNamed) {
  Write("a.txt", "alpha");
  Write("notes.txt", "notes");
  Ok({"bind", "program", "a.txt"});
  struct TCase {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const TCase cases[] = {
      {{"foo", "list", "program"}, 2,
       "unexpected argument \"foo\" before the command list (`limpet --help` lists the commands)"},
      {{"lst", "list", "program"}, 2, "unknown command \"lst\"; did you mean list?"},
      {{"help", "list", "program"}, 2,
       "help: unexpected argument \"program\" (`limpet help list` shows the help of a command)"},
      {{"hlep"}, 2, "unknown command \"hlep\"; did you mean help?"},
      {{"versoin"}, 2, "unknown command \"versoin\"; did you mean version?"},
      {{"version", "list"}, 2, "version: unexpected argument \"list\""},
      {{"-v"}, 2, "unknown option \"-v\"; did you mean --version?"},
      {{"-V"}, 2, "unknown option \"-V\"; did you mean --version?"},
      // One letter is one edit from every other: only the other case is suggested.
      {{"extract-all", "program", "-Q"}, 2, "extract-all: unknown option \"-Q\"; did you mean -q?"},
      {{"extract-all", "program", "-Y"}, 2,
       "extract-all: unknown option \"-Y\" (`limpet extract-all --help` tells more)"},
      {{"extract", "program", "--name", "a.txt", "--name", "b"}, 2,
       "extract: --name is given 2 times; give it once (`limpet extract --help` tells more)"},
      {{"extract", "program", "a.txt"}, 2,
       "extract: unexpected argument \"a.txt\"; give an entry's name with --name a.txt, or restore the entries a "
       "pattern selects with `limpet extract-all program a.txt`"},
      {{"extract", "program", "--name", "a.txt", "-o", "nodir/r.txt"}, 1,
       "cannot create \"nodir/r.txt\": the folder \"nodir\" does not exist"},
      {{"extract", "program", "--name", "a.txt", "-o", "notes.txt/r.txt"}, 1,
       "cannot create \"notes.txt/r.txt\": \"notes.txt\" is not a folder"},
      {{"bind", "program", "a.txt", "-o", "nodir/prog"}, 1,
       "cannot create \"nodir/prog\": the folder \"nodir\" does not exist"},
      {{"extract-all", "program", "-C", "notes.txt"}, 1, "-C \"notes.txt\": it is not a folder"},
  };
  const std::string before = Read("program");
  for (const TCase& c : cases) {
    const TRun run = Run(c.args);
    EXPECT_EQ(run.Code, c.code) << c.message << "\n" << Describe(run);
    EXPECT_EQ(run.Err.rfind("limpet: " + c.message, 0), 0u) << c.message << "\n" << run.Err;
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
  }
  EXPECT_EQ(Read("program"), before);
  EXPECT_FALSE(fs::exists(Path("nodir")));
}

TEST_F(CliSelectionTest, HelpAndVersionAlsoAsCommands) {
  EXPECT_EQ(Ok({"help"}).Out, Ok({"--help"}).Out);
  EXPECT_EQ(Ok({"help", "extract-all"}).Out, Ok({"extract-all", "--help"}).Out);
  EXPECT_EQ(Ok({"version"}).Out, Ok({"--version"}).Out);
  const TRun unknown = Run({"help", "lst"});
  EXPECT_EQ(unknown.Code, 2);
  EXPECT_EQ(unknown.Err.rfind("limpet: unknown command \"lst\"; did you mean list?", 0), 0u) << unknown.Err;
}

}  // namespace
}  // namespace limpet::test
