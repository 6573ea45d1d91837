// End-to-end tests of the reading habits people bring from tar and unzip:
// `list PROG PATTERN...` with its totals line (unzip -l), and extract-all's
// --to-stdout (tar -xO), --strip-components (tar's) and --dry-run.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "CliFixture.h"

namespace limpet::test {
namespace {

namespace fs = std::filesystem;

class CliReadingHabitsTest : public CliTest {
 protected:
  // A tree of files, an empty file, an empty folder and a link, bound with
  // -r: names "docs/a.txt", "docs/deep/b.txt", "img/c.png", ...
  void BindTree() {
    Write("tree/docs/a.txt", "alpha\n");
    Write("tree/docs/deep/b.txt", "bravo bravo\n");
    Write("tree/docs/deep/er/c.txt", TextBytes(5000, 3));
    Write("tree/img/c.png", RandomBytes(3000, 7));
    Write("tree/img/empty.png", "");
    Write("tree/top.txt", "top\n");
    fs::create_directories(Path("tree/spare/none"));
#ifndef _WIN32
    fs::create_symlink("../top.txt", Path("tree/img/link"));
#endif
    Ok({"bind", "program", "-r", "tree"});
  }
  std::vector<std::string> Names(const std::string& file = "program") {
    std::vector<std::string> names;
    const json entries = ListJson(file)["entries"];
    for (const json& e : entries) names.push_back(e["name"]);
    return names;
  }
  // Everything below `folder`: its relative path, with "/" after a
  // folder, " -> target" after a link and ": content" after a file.
  std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> tree;
    if (!fs::exists(Path(folder))) return tree;
    for (const auto& e : fs::recursive_directory_iterator(Path(folder))) {
      std::string line = e.path().lexically_relative(Path(folder)).generic_string();
      if (e.is_symlink()) {
        line += " -> " + fs::read_symlink(e.path()).generic_string();
      } else if (e.is_directory()) {
        line += "/";
      } else {
        line += ": " + ReadFileBytes(e.path().string());
      }
      tree.push_back(line);
    }
    std::sort(tree.begin(), tree.end());
    return tree;
  }
  // Runs a shell command in the test's folder; its standard output.
  std::string Shell(const std::string& command) {
    const std::string line = "cd '" + dir.Path() + "' && " + command + " > shell.out 2> shell.err";
    EXPECT_EQ(std::system(line.c_str()), 0) << command << "\n" << Read("shell.err");
    return Read("shell.out");
  }
  static std::vector<std::string> Args(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  }
};

// ------------------------------------------------------------------ list

TEST_F(CliReadingHabitsTest, ListShowsTheEntriesThePatternsSelect) {
  BindTree();
  struct TCase {
    std::vector<std::string> patterns;
    std::vector<std::string> listed;  // in entry order
  };
  const TCase cases[] = {
      {{"*.txt"}, {"docs/a.txt", "docs/deep/b.txt", "docs/deep/er/c.txt", "top.txt"}},
      {{"docs/deep"}, {"docs/deep/b.txt", "docs/deep/er/c.txt"}},  // a folder selects what is below it
      {{"img/*.png", "top.txt"}, {"img/c.png", "img/empty.png", "top.txt"}},
      {{"spare"}, {"spare/none"}},
      {{"?op.txt", "t*"}, {"top.txt"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.patterns.front());
    std::vector<std::string> names;
    const json entries = json::parse(Ok(Args({"list", "program", "--json"}, c.patterns)).Out)["entries"];
    for (const json& e : entries) {
      names.push_back(e["name"]);
    }
    EXPECT_EQ(names, c.listed);
    // The table: a head line, a line per entry, the totals.
    for (const char* style : {"", "-l"}) {
      std::vector<std::string> args = {"list", "program"};
      if (*style != '\0') args.push_back(style);
      const std::vector<std::string> lines = Lines(Ok(Args(args, c.patterns)).Out);
      ASSERT_EQ(lines.size(), c.listed.size() + 2) << style;
      for (size_t i = 0; i < c.listed.size(); ++i) {
        EXPECT_EQ(lines[i + 1].substr(lines[i + 1].rfind("  ") + 2).substr(0, c.listed[i].size()), c.listed[i]);
      }
      EXPECT_EQ(lines.back().rfind(std::to_string(c.listed.size()) + (c.listed.size() == 1 ? " entry, " : " entries, "), 0),
                0u)
          << lines.back();
    }
  }
  // A pattern that selects nothing is refused, as extract-all refuses it,
  // whichever way the list is printed.
  for (const char* style : {"--json", "-l", "--manifest"}) {
    const TRun run = Run({"list", "program", style, "*.txt", "*.jpg"});
    EXPECT_EQ(run.Code, 1) << Describe(run);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "limpet: \"program\" has no entry matching \"*.jpg\" (`limpet list` shows its entries)\n");
  }
  // --manifest binds the selected entries only.
  const json manifest = json::parse(Ok({"list", "program", "--manifest", "img/*.png"}).Out);
  ASSERT_EQ(manifest["entries"].size(), 2u);
  EXPECT_EQ(manifest["entries"][1]["name"], "img/empty.png");
}

#ifndef _WIN32
// The totals line says what unzip -l says of the same files: how many, and
// how many bytes they hold.
TEST_F(CliReadingHabitsTest, ListEndsWithTheTotalsUnzipShows) {
  Write("tree/a.txt", TextBytes(12345, 1));
  Write("tree/b.bin", RandomBytes(4096, 2));
  Write("tree/sub/c.txt", "c");
  Write("tree/sub/empty", "");
  Ok({"bind", "program", "-r", "tree", "--level", "9"});
  const std::string unzip = Shell("cd tree && zip -qrD ../t.zip . && cd .. && unzip -l t.zip");
  std::smatch total;
  ASSERT_TRUE(std::regex_search(unzip, total, std::regex("-+\\s+-+\\n\\s*(\\d+)\\s+(\\d+) files"))) << unzip;
  const std::string line = Lines(Ok({"list", "program"}).Out).back();
  std::smatch ours;
  ASSERT_TRUE(std::regex_match(line, ours, std::regex("(\\d+) entries, (\\d+) bytes \\((\\d+) stored\\)"))) << line;
  EXPECT_EQ(ours[1], total[2]);
  EXPECT_EQ(ours[2], total[1]);
  // What they take up in the file: the stored sizes of the entries.
  int64_t stored = 0;
  const json entries = ListJson()["entries"];
  for (const json& e : entries) stored += e["stored_size"].get<int64_t>();
  EXPECT_EQ(ours[3], std::to_string(stored));
  EXPECT_LT(stored, 12345 + 4096 + 1);  // the text is compressed
  // The long listing ends the same way; one entry is one.
  EXPECT_EQ(Lines(Ok({"list", "program", "-l"}).Out).back(), line);
  EXPECT_EQ(Lines(Ok({"list", "program", "sub/c.txt"}).Out).back(), "1 entry, 1 byte (1 stored)");
}
#endif

// ------------------------------------------------------------------ --strip-components

#ifndef _WIN32
// The tree restored with --strip-components N is the one tar restores from
// an archive of the same files with the same N: stripped names, links whose
// targets stay as they are, entries of which nothing is left skipped.
TEST_F(CliReadingHabitsTest, StrippedNamesRestoreTheTreeTarRestores) {
  BindTree();
  // The archive holds the entries under the same names, in the same order.
  std::string members;
  for (const std::string& name : Names()) members += " '" + name + "'";
  Shell("tar -cf t.tar -C tree --no-recursion" + members);
  struct TCase {
    int strip;
    std::vector<std::string> patterns;
  };
  const TCase cases[] = {{0, {}}, {1, {}}, {2, {}}, {3, {}}, {9, {}}, {1, {"docs"}}, {2, {"docs/deep/*"}}};
  int n = 0;
  for (const TCase& c : cases) {
    const std::string ours = "ours" + std::to_string(n);
    const std::string tars = "tars" + std::to_string(n++);
    SCOPED_TRACE(ours);
    fs::create_directories(Path(tars));
    std::string patterns;
    for (const std::string& p : c.patterns) patterns += " '" + p + "'";
    Shell("tar -xf t.tar --wildcards -C " + tars + " --strip-components " + std::to_string(c.strip) + patterns);
    const TRun run = Ok(Args({"extract-all", "program", "-C", ours, "--strip-components", std::to_string(c.strip)},
                             c.patterns));
    EXPECT_EQ(Tree(ours), Tree(tars));
    EXPECT_EQ(run.Err, "");
  }
  EXPECT_EQ(Read("ours1/deep/b.txt"), "bravo bravo\n");
  EXPECT_EQ(fs::read_symlink(Path("ours1/link")), "../top.txt");
}
#endif

#ifndef _WIN32
// A shortened name keeps every guarantee of restoring: a name refused
// whole stays refused whatever is stripped, and what is left is checked.
TEST_F(CliReadingHabitsTest, StrippedNamesAreCheckedAsAnyName) {
  Write("payload", "hostile");
  struct TCase {
    std::string name;
    int strip;
    std::string written;  // below out/, or empty: refused
  };
  const TCase cases[] = {
      {"../escape/x", 1, ""},
      {"a/../../x", 1, ""},
      {"/abs/x", 1, ""},
      {"./dot/x", 1, "dot/x"},  // "." is a part, as tar counts it
      {"a//b/x", 1, "b/x"},     // so is a run of "/" one separator
      {"a/./x", 2, "x"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Path("out"));
    WriteFileBytes(exe, original);
    BindWithLibrary({{Path("payload"), c.name}});
    const TRun run = Run({"extract-all", "program", "-C", "out/in", "--strip-components", std::to_string(c.strip)});
    if (c.written.empty()) {
      EXPECT_EQ(run.Code, 1) << Describe(run);
      EXPECT_NE(run.Err.find("refused"), std::string::npos) << run.Err;
      EXPECT_EQ(Tree("out"), std::vector<std::string>{"in/"});
    } else {
      EXPECT_EQ(run.Code, 0) << Describe(run);
      EXPECT_EQ(Read("out/in/" + c.written), "hostile");
    }
    EXPECT_FALSE(fs::exists(Path("x")));
    EXPECT_FALSE(fs::exists(Path("escape")));
    EXPECT_FALSE(fs::exists(Path("out/x")));
  }
  // A negative count is wrong usage.
  const TRun negative = Run({"extract-all", "program", "-C", "neg", "--strip-components", "-1"});
  EXPECT_EQ(negative.Code, 2) << Describe(negative);
  EXPECT_FALSE(fs::exists(Path("neg")));
}
#endif

// ------------------------------------------------------------------ --to-stdout

#ifndef _WIN32
// The bytes are those tar -xO writes for the same members: the files'
// contents one after another in entry order, nothing for folders and links,
// and nothing on disk.
TEST_F(CliReadingHabitsTest, ToStandardOutputWritesWhatTarWrites) {
  BindTree();
  std::string members;
  for (const std::string& name : Names()) members += " '" + name + "'";
  Shell("tar -cf t.tar -C tree --no-recursion" + members);
  const std::vector<std::vector<std::string>> selections = {
      {}, {"docs"}, {"*.png", "top.txt"}, {"img"}, {"spare"}, {"docs/deep/b.txt", "docs/a.txt"}};
  for (const auto& patterns : selections) {
    SCOPED_TRACE(patterns.empty() ? "all" : patterns.front());
    std::string quoted;
    for (const std::string& p : patterns) quoted += " '" + p + "'";
    const std::string expected = Shell("tar -xOf t.tar --wildcards" + quoted);
    const auto before = Tree(".");
    for (const char* flag : {"-O", "--to-stdout"}) {
      const TRun run = Ok(Args({"extract-all", "program", flag}, patterns));
      EXPECT_TRUE(run.Out == expected) << run.Out.size() << " bytes, not " << expected.size();
      EXPECT_EQ(run.Err, "");
    }
    EXPECT_EQ(Tree("."), before);
  }
  // -v names each entry on standard error, as tar -xvO does; with
  // --strip-components what is stripped away is left out.
  const TRun verbose = Ok({"extract-all", "program", "-O", "-v", "docs/deep", "top.txt"});
  EXPECT_EQ(verbose.Out, "bravo bravo\n" + TextBytes(5000, 3) + "top\n");
  EXPECT_EQ(verbose.Err, "docs/deep/b.txt\ndocs/deep/er/c.txt\ntop.txt\n");
  EXPECT_EQ(Ok({"extract-all", "program", "-O", "--strip-components", "2", "docs", "top.txt"}).Out,
            "bravo bravo\n" + TextBytes(5000, 3));
}
#endif

TEST_F(CliReadingHabitsTest, ToStandardOutputAsksForThePasswordAndRefusesWhatActsOnFiles) {
  Write("a.txt", "plain a\n");
  Write("b.txt", "secret b\n");
  Ok({"bind", "program", "a.txt"});
  Ok({"add", "program", "b.txt", "--password", "pw"});
  EXPECT_EQ(Ok({"extract-all", "program", "-O", "--password", "pw"}).Out, "plain a\nsecret b\n");
  const TRun wrong = Run({"extract-all", "program", "-O", "--password", "nope"});
  EXPECT_EQ(wrong.Code, 1);
  EXPECT_EQ(wrong.Out, "plain a\n");
  EXPECT_NE(wrong.Err.find(SWrongPassword), std::string::npos) << wrong.Err;
  // Only the entries selected need it.
  EXPECT_EQ(Ok({"extract-all", "program", "-O", "a.txt"}).Out, "plain a\n");

  struct TCase {
    std::vector<std::string> extra;
    std::string named;
  };
  const TCase cases[] = {
      {{"-C", "out"}, "-C"},         {{"-f"}, "--force"},   {{"-k"}, "--skip-existing"},
      {{"-p"}, "--same-permissions"}, {{"-n"}, "--dry-run"}, {{"--json"}, "--json"},
  };
  for (const TCase& c : cases) {
    const TRun run = Run(Args({"extract-all", "program", "-O", "a.txt"}, c.extra));
    EXPECT_EQ(run.Code, 2) << Describe(run);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "limpet: extract-all: --to-stdout writes no files, and " + c.named +
                           " has nothing to act on; leave it out\n");
  }
  EXPECT_FALSE(fs::exists(Path("out")));
}

// A damaged entry never reaches standard output, and nothing follows it:
// what went out is the entries before it, whole.
TEST_F(CliReadingHabitsTest, ToStandardOutputStopsBeforeADamagedEntry) {
  const std::string large = TextBytes(40 << 20, 5);
  Write("a.txt", "first\n");
  Write("b.txt", TextBytes(20000, 6));
  Write("c.txt", "third\n");
  Write("large.txt", large);
  for (const bool digests : {true, false}) {
    SCOPED_TRACE(digests ? "with digests" : "without digests");
    WriteFileBytes(exe, original);
    std::vector<std::string> bind = {"bind", "program", "a.txt", "b.txt", "c.txt", "large.txt", "--level", "1"};
    if (!digests) bind.push_back("--no-extension");
    Ok(bind);
    const std::string sound = Read("program");
    struct TCase {
      int entry;    // whose stored bytes are changed
      double where;  // how far into them
      std::string out;
    };
    const TCase cases[] = {
        {1, 0.5, "first\n"},
        // A large compressed entry is not handed on while it is read:
        // damage near its end is found before its first byte goes out.
        {3, 0.9, "first\n" + TextBytes(20000, 6) + "third\n"},
    };
    for (const TCase& c : cases) {
      Write("program", sound);
      const json entry = ListJson()["entries"][c.entry];
      const int64_t at = PayloadPosition("program", c.entry) +
                         static_cast<int64_t>(c.where * entry["stored_size"].get<double>());
      Patch("program", at, std::string(1, static_cast<char>(Read("program")[static_cast<size_t>(at)] ^ 0x5A)));
      const TRun run = Run({"extract-all", "program", "-O"});
      EXPECT_EQ(run.Code, 1) << Describe(run);
      EXPECT_TRUE(run.Out == c.out) << c.entry << ": " << run.Out.size() << " bytes, not " << c.out.size();
      EXPECT_NE(run.Err.find("; nothing more was written"), std::string::npos) << run.Err;
      EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
    }
  }
}

// ------------------------------------------------------------------ --dry-run

TEST_F(CliReadingHabitsTest, DryRunSaysWhatWouldBeDoneAndWritesNothing) {
  Write("a.txt", "new a");
  Write("docs/b.txt", "new b");
  Write("docs/c.txt", "new c");
  Ok({"bind", "program", "a.txt", "docs/b.txt", "docs/c.txt"});
  Write("out/a.txt", "old a");
  struct TCase {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  };
  const std::string exists =
      "limpet: 1 file exists in \"out\" already (\"a.txt\"); give --force to replace them or --skip-existing to keep "
      "them\n";
  const TCase cases[] = {
      {{"-C", "new/deeper"}, 0,
       "restore  a.txt\nrestore  docs/b.txt\nrestore  docs/c.txt\n"
       "Dry run: 3 of 3 entries would be restored into \"new/deeper\"; nothing was written.\n",
       ""},
      {{"-C", "out"}, 1, "exists   a.txt\nrestore  docs/b.txt\nrestore  docs/c.txt\n", exists},
      {{"-C", "out", "--force"}, 0,
       "replace  a.txt\nrestore  docs/b.txt\nrestore  docs/c.txt\n"
       "Dry run: 3 of 3 entries would be restored into \"out\"; nothing was written.\n",
       ""},
      {{"-C", "out", "-k", "a.txt", "docs/c.txt"}, 0,
       "keep     a.txt  (it exists already)\nrestore  docs/c.txt\n"
       "Dry run: 1 of 2 entries would be restored into \"out\"; nothing was written.\n",
       ""},
      {{"-C", "out", "--strip-components", "1"}, 0,
       "restore  b.txt\nrestore  c.txt\nDry run: 2 of 2 entries would be restored into \"out\"; nothing was written.\n",
       ""},
      {{"-C", "out", "-q"}, 1, "", exists},
      {{"-C", "out", "--json"}, 1, "", exists},
      {{"-C", "out", "*.jpg"}, 1, "",
       "limpet: \"program\" has no entry matching \"*.jpg\" (`limpet list` shows its entries)\n"},
  };
  for (const TCase& c : cases) {
    for (const char* flag : {"-n", "--dry-run"}) {
      const TRun run = Run(Args({"extract-all", "program", flag}, c.args));
      EXPECT_EQ(run.Code, c.code) << c.args[1] << "\n" << Describe(run);
      EXPECT_EQ(run.Out, c.out) << c.args[1];
      EXPECT_EQ(run.Err, c.err) << c.args[1];
      EXPECT_EQ(Tree("out"), std::vector<std::string>{"a.txt: old a"});
      EXPECT_FALSE(fs::exists(Path("new")));
    }
  }
  // --json: what would become of each entry.
  const json summary = json::parse(Ok({"extract-all", "program", "-n", "-C", "out", "-k", "--json"}).Out);
  EXPECT_EQ(summary, json::parse(R"({"entries":[
    {"index":0,"name":"a.txt","kind":"file","path":"a.txt","status":"skipped","reason":"it exists already"},
    {"index":1,"name":"docs/b.txt","kind":"file","path":"docs/b.txt","status":"restored"},
    {"index":2,"name":"docs/c.txt","kind":"file","path":"docs/c.txt","status":"restored"}],
    "restored":2,"skipped":1,"failed":0,"dry_run":true})"));
  // It needs no password: nothing is read of the entries.
  Write("secret.txt", "s");
  Ok({"add", "program", "secret.txt", "--password", "pw"});
  EXPECT_EQ(Lines(Ok({"extract-all", "program", "-n", "-C", "new", "secret.txt"}).Out).front(), "restore  secret.txt");
  EXPECT_FALSE(fs::exists(Path("new")));
}

#ifndef _WIN32
// Entries the restore would refuse or skip are named with the reason, and
// the status is the one the restore would end with.
TEST_F(CliReadingHabitsTest, DryRunNamesWhatTheRestoreWouldRefuse) {
  Write("payload", "p");
  BindWithLibrary({{Path("payload"), "ok.txt"}, {Path("payload"), "../up.txt"}, {Path("payload"), "ok.txt"}});
  const TRun run = Run({"extract-all", "program", "--dry-run", "-C", "out"});
  EXPECT_EQ(run.Code, 1) << Describe(run);
  EXPECT_EQ(run.Out,
            "restore  ok.txt\n"
            "refuse   ../up.txt  (the name contains a \"..\" part)\n"
            "skip     ok.txt  (entry 0 has the same name, and the first one wins)\n"
            "Dry run: 1 of 3 entries would be restored into \"out\"; nothing was written.\n");
  EXPECT_EQ(run.Err, "limpet: 1 of 3 entries would not be restored\n");
  EXPECT_FALSE(fs::exists(Path("out")));
  // The restore itself ends so.
  EXPECT_EQ(Run({"extract-all", "program", "-C", "out"}).Code, 1);
}
#endif

}  // namespace
}  // namespace limpet::test
