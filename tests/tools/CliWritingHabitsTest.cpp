// End-to-end tests of the writing side's habits from tar and zip: -C DIR
// for the files bound, add --name, the refusal of a name that only a folder
// keeps from a bound entry, remove PATTERN (as zip -d), --files-from with
// --null (find -print0), --dry-run, and add -u (as zip -u) with and without
// --checksum. Where a peer tool is on the machine, its answer is the one
// expected.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "CliFixture.h"

namespace limpet::test {
namespace {

namespace fs = std::filesystem;

class CliWritingHabitsTest : public CliTest {
 protected:
  std::vector<std::string> Names(const std::string& file = "program") {
    std::vector<std::string> names;
    const json entries = ListJson(file)["entries"];
    for (const json& e : entries) names.push_back(e["name"]);
    return names;
  }
  static std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  }
  // Sets a file's modification time, in seconds since 1970.
  void SetTime(const std::string& name, int64_t seconds) {
    fs::last_write_time(Path(name), fs::file_time_type::clock::from_sys(
                                        std::chrono::sys_seconds(std::chrono::seconds(seconds))));
  }
  // Every path below the test's folder with its bytes (files) or "/" (folders).
  std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(dir.Path())) {
      const std::string name = fs::relative(e.path(), dir.Path()).generic_string();
      all[name] = e.is_regular_file() ? ReadFileBytes(e.path().string()) : "/";
    }
    return all;
  }
#ifndef _WIN32
  // Runs a shell command in the test's folder; its standard output.
  std::string Shell(const std::string& command, int* code = nullptr) {
    const std::string line = "cd '" + dir.Path() + "' && { " + command + " ; } > shell.out 2> shell.err";
    const int status = std::system(line.c_str());
    if (code != nullptr) *code = status;
    std::string out = Read("shell.out");
    fs::remove(Path("shell.out"));
    fs::remove(Path("shell.err"));
    return out;
  }
  static bool Have(const std::string& tool) {
    return std::system(("command -v " + tool + " > /dev/null 2>&1").c_str()) == 0;
  }
  ino_t Inode(const std::string& name) {
    struct stat st;
    EXPECT_EQ(stat(Path(name).c_str(), &st), 0);
    return st.st_ino;
  }
#endif
  const std::string tool = "'" + std::string(LIMPET_CLI_PATH) + "'";
};

// ------------------------------------------------------------------ -C DIR

#ifndef _WIN32
TEST_F(CliWritingHabitsTest, DirectoryOptionStoresNamesRelativeToItAsTarDoes) {
  Write("d/a.txt", "alpha");
  Write("d/sub/b.txt", "bravo");
  Write("d/sub/c.txt", "charlie");
  Write("list.txt", "sub/c.txt\n");
  // Only the list is in the current folder: its names count from d.
  const std::vector<std::string> ours = [&] {
    Ok({"bind", "program", "a.txt", "sub/b.txt", "--files-from", "list.txt", "-C", "d"});
    return Names();
  }();
  EXPECT_EQ(ours, (std::vector<std::string>{"a.txt", "sub/b.txt", "sub/c.txt"}));
  EXPECT_EQ(Ok({"extract", "program", "--name", "sub/b.txt"}).Out, "bravo");
  if (Have("tar")) {
    const std::string tar = Shell("tar -cf t.tar -C d a.txt sub/b.txt -T list.txt && tar -tf t.tar");
    fs::remove(Path("t.tar"));
    EXPECT_EQ(Lines(tar), ours);
  }

  // -r below the folder; --exclude matches paths relative to it, so "d"
  // leaves nothing out.
  Ok({"bind", "program", "-C", "d", "-r", "sub", "a.txt", "--exclude", "d"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  Ok({"bind", "program", "-C", "d", "-r", "sub", "a.txt", "--exclude", "sub/c.txt"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "b.txt"}));

  // A link in a tree below the folder is bound as a link, as without -C:
  // nothing outside is read through it.
  Write("outside.txt", "secret");
  fs::create_symlink("../../outside.txt", Path("d/sub/out.txt"));
  Ok({"bind", "program", "-C", "d", "-r", "sub"});
  const json entries = ListJson()["entries"];
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2]["name"], "out.txt");
  EXPECT_EQ(entries[2]["kind"], "symlink");
  EXPECT_EQ(entries[2]["plain_size"], std::string("../../outside.txt").size());
}
#endif

TEST_F(CliWritingHabitsTest, DirectoryOptionRefusesWhatItCannotUse) {
  Write("d/a.txt", "alpha");
  Write("d/sub/b.txt", "bravo");
  Write("plain.txt", "not a folder");
  Write("m.json", R"({"entries":[{"file":"d/a.txt"}]})");
  const std::string bound = Read("program");
  struct TCase {
    std::vector<std::string> args;
    std::string message;  // the start of the error
    int code = 2;
  };
  const TCase cases[] = {
      // A folder that is not there fails as any input that is not there.
      {{"bind", "program", "-C", "missing", "a.txt"}, "limpet: -C \"missing\": it does not exist", 1},
      {{"bind", "program", "-C", "plain.txt", "a.txt"}, "limpet: -C \"plain.txt\": it is not a folder"},
      {{"add", "program", "-C", "d", "sub"}, "limpet: \"sub\" is a folder: give -r sub"},
      // A path out of the folder makes a name that extract-all would refuse.
      {{"bind", "program", "-C", "d/sub", "../a.txt"}, "limpet: \"d/sub/../a.txt\": the stored name \"../a.txt\" is refused"},
      {{"bind", "program", "-C", "d", "--manifest", "m.json"}, "limpet: bind: --directory excludes --manifest"},
  };
  for (const TCase& c : cases) {
    const TRun run = Run(c.args);
    EXPECT_EQ(run.Code, c.code) << c.message << "\n" << Describe(run);
    EXPECT_EQ(run.Err.rfind(c.message, 0), 0u) << c.message << "\n" << run.Err;
  }
  EXPECT_EQ(Read("program"), bound);
}

// ------------------------------------------------------------------ add --name

TEST_F(CliWritingHabitsTest, AddNameStoresOneFileUnderTheNameGiven) {
  Write("build/out/app.cfg", "v1");
  Write("other.txt", "other");
  Ok({"bind", "program", "other.txt"});
  Ok({"add", "program", "--name", "app.cfg", "build/out/app.cfg"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"other.txt", "app.cfg"}));
  Write("build/out/app.cfg", "v2");
  Ok({"add", "program", "--name", "app.cfg", "build/out/app.cfg", "--replace"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"other.txt", "app.cfg"}));
  EXPECT_EQ(Ok({"extract", "program", "--name", "app.cfg"}).Out, "v2");
  // With -C the file is read from the folder.
  Ok({"add", "program", "-C", "build", "--name", "deep.cfg", "out/app.cfg"});
  EXPECT_EQ(Ok({"extract", "program", "--name", "deep.cfg"}).Out, "v2");

  const std::string bound = Read("program");
  Write("m.json", R"({"entries":[{"file":"other.txt"}]})");
  const std::vector<std::string> refused[] = {
      {"add", "program", "--name", "x", "other.txt", "build/out/app.cfg"},
      {"add", "program", "--name", "x"},
      {"add", "program", "--name", "x", "other.txt", "-r", "build"},
      {"add", "program", "--name", "x", "--files-from", "m.json"},
      {"add", "program", "--name", "x", "--manifest", "m.json"},
      {"add", "program", "--name", "x", "other.txt", "--name-from", "basename"},
  };
  for (const auto& args : refused) {
    const TRun run = Run(args);
    EXPECT_EQ(run.Code, 2) << Describe(run);
    EXPECT_NE(run.Err.find("--name"), std::string::npos) << run.Err;
  }
  // The name is checked as every stored name is.
  const TRun absolute = Run({"add", "program", "--name", "/etc/x", "other.txt"});
  EXPECT_EQ(absolute.Code, 2);
  EXPECT_NE(absolute.Err.find("the stored name \"/etc/x\" is refused"), std::string::npos) << absolute.Err;
  EXPECT_EQ(Read("program"), bound);
}

// ------------------------------------------------------------------ a name beside a bound entry

TEST_F(CliWritingHabitsTest, AddRefusesANameThatOnlyAFolderKeepsFromABoundEntry) {
  Write("assets/readme.txt", "old");
  Write("assets/img/a.png", "png");
  Write("readme2.txt", "another");
  Ok({"bind", "program", "-r", "assets"});
  Write("top/assets/readme.txt", "a copy");
  Write("top/assets/img/a.png", "a copy");
  Write("assets/readme.txt", "new");
  const std::string bound = Read("program");

  struct TCase {
    std::vector<std::string> args;
    std::string message;
  };
  const TCase cases[] = {
      {{"add", "program", "assets/readme.txt"},
       "limpet: add: \"assets/readme.txt\" would be bound beside the entry \"readme.txt\", the same name without "
       "\"assets/\"; to update that entry give -C assets with --replace or -u (or --name readme.txt --replace), to "
       "bind a second entry --allow-duplicates\n"},
      // The same with --replace or -u: neither would replace anything.
      {{"add", "program", "assets/readme.txt", "--replace"}, ""},
      {{"add", "program", "-u", "-r", "."}, ""},
      // Deeper: the shortest folder that makes a bound name is named, and
      // -C's folder is part of the way out.
      {{"add", "program", "-C", "top", "assets/img/a.png", "assets/readme.txt"},
       "limpet: add: \"assets/img/a.png\" would be bound beside the entry \"img/a.png\", the same name without "
       "\"assets/\"; to update that entry give -C top/assets with --replace or -u (or --name img/a.png --replace), "
       "to bind a second entry --allow-duplicates (1 other file is like it)\n"},
      {{"add", "program", "-n", "assets/readme.txt"}, ""},
  };
  for (const TCase& c : cases) {
    const TRun run = Run(c.args);
    EXPECT_EQ(run.Code, 2) << Describe(run);
    if (!c.message.empty()) {
      EXPECT_EQ(run.Err, c.message);
    }
    EXPECT_NE(run.Err.find("would be bound beside the entry"), std::string::npos) << run.Err;
  }
  EXPECT_EQ(Read("program"), bound);

  // A name that no bound entry ends in is added as always.
  Ok({"add", "program", "readme2.txt"});
  // The ways out.
  Ok({"add", "program", "-C", "assets", "readme.txt", "--replace"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"img/a.png", "readme.txt", "readme2.txt"}));
  EXPECT_EQ(Ok({"extract", "program", "--name", "readme.txt"}).Out, "new");
  Write("assets/readme.txt", "newer");
  Ok({"add", "program", "--name", "readme.txt", "assets/readme.txt", "--replace"});
  EXPECT_EQ(Ok({"extract", "program", "--name", "readme.txt"}).Out, "newer");
  Ok({"add", "program", "assets/readme.txt", "--allow-duplicates"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"img/a.png", "readme.txt", "readme2.txt", "assets/readme.txt"}));
}

// ------------------------------------------------------------------ remove PATTERN

class CliRemovePatternTest : public CliWritingHabitsTest {
 protected:
  const std::vector<std::string> names = {"cache/a.bin", "cache/sub/b.bin", "cached.bin", "src/cache/c.bin",
                                          "notes.txt",   "a.tmp",           "sub/b.tmp"};
  void BindNames() {
    for (const std::string& name : names) Write("tree/" + name, name);
    std::vector<std::string> args = {"bind", "program", "-C", "tree"};
    args.insert(args.end(), names.begin(), names.end());
    Ok(args);
  }
  // The names left after removing what the patterns select.
  std::vector<std::string> AfterRemoving(const std::vector<std::string>& patterns) {
    BindNames();
    std::vector<std::string> args = {"remove", "program"};
    args.insert(args.end(), patterns.begin(), patterns.end());
    Ok(args);
    return Names();
  }
};

#ifndef _WIN32
TEST_F(CliRemovePatternTest, PatternsRemoveWhatZipDeleteRemoves) {
  if (!Have("zip") || !Have("python3")) GTEST_SKIP() << "zip or python3 is not installed";
  const std::vector<std::string> patterns[] = {{"cache/*"}, {"*.tmp"}, {"cache*"}, {"?otes.txt"}, {"[ab]*"},
                                               {"*/b.*", "notes.txt"}};
  for (const std::string& name : names) Write("tree/" + name, name);
  for (const auto& pattern : patterns) {
    SCOPED_TRACE(pattern.front());
    // zip -d with the same names and patterns, its members listed by Python.
    std::string command = "rm -f z.zip && cd tree && zip -q ../z.zip";
    for (const std::string& name : names) command += " '" + name + "'";
    command += " && cd .. && zip -q -d z.zip";
    for (const std::string& p : pattern) command += " '" + p + "'";
    command += " && python3 -c \"import zipfile; print('\\n'.join(zipfile.ZipFile('z.zip').namelist()))\"";
    int code = 0;
    const std::string zip = Shell(command, &code);
    ASSERT_EQ(code, 0) << command;
    EXPECT_EQ(AfterRemoving(pattern), Lines(zip));
  }
}
#endif

TEST_F(CliRemovePatternTest, APatternMatchesFoldersAndEveryOneMustMatch) {
  // A folder's name selects what lies below it, as for extract-all (zip -d
  // would match no member named "cache" and remove nothing).
  EXPECT_EQ(AfterRemoving({"cache"}), (std::vector<std::string>{"cached.bin", "src/cache/c.bin", "notes.txt",
                                                                  "a.tmp", "sub/b.tmp"}));
  // With the other selectors.
  EXPECT_EQ(AfterRemoving({"*.bin", "--name", "a.tmp", "--index", "4"}), (std::vector<std::string>{"sub/b.tmp"}));

  BindNames();
  const std::string bound = Read("program");
  struct TCase {
    std::vector<std::string> args;
    std::string message;
  };
  const TCase cases[] = {
      {{"*.jpg"}, "limpet: \"program\" has no entry matching \"*.jpg\" (`limpet list` shows its entries)\n"},
      {{"*.tmp", "note.txt"}, "limpet: \"program\" has no entry matching \"note.txt\"; did you mean \"notes.txt\"?\n"},
      {{"*.tmp", "-n", "Notes.txt"},
       "limpet: \"program\" has no entry matching \"Notes.txt\"; did you mean \"notes.txt\"?\n"},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args = {"remove", "program"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TRun run = Run(args);
    EXPECT_EQ(run.Code, 1) << Describe(run);
    EXPECT_EQ(run.Err, c.message);
  }
  EXPECT_EQ(Read("program"), bound);
  const TRun none = Run({"remove", "program"});
  EXPECT_EQ(none.Code, 2);
  EXPECT_EQ(none.Err.rfind("limpet: remove: say which entries: PATTERN, --name NAME", 0), 0u) << none.Err;
}

// ------------------------------------------------------------------ --files-from --null

#ifndef _WIN32
TEST_F(CliWritingHabitsTest, FilesFromWithNullTakesWhatFindPrint0Gives) {
  // Names that a line-by-line list cannot hold.
  Write("in/new\nline.txt", "1");
  Write("in/carriage\r", "2");
  Write("in/sp ace.txt", "3");
  Write("in/plain.txt", "4");
  int code = 0;
  Shell("find in -type f -print0 | sort -z | " + tool + " bind program --files-from - --null", &code);
  ASSERT_EQ(code, 0);
  const std::vector<std::string> ours = Names();
  EXPECT_EQ(ours.size(), 4u);
  if (Have("tar")) {
    const std::string tar = Shell("find in -type f -print0 | sort -z | tar --null -T - -cf t.tar && "
                                  "python3 -c \"import tarfile; print('\\0'.join(tarfile.open('t.tar').getnames()), end='')\"");
    std::vector<std::string> names;
    std::istringstream in(tar);
    for (std::string name; std::getline(in, name, '\0');) names.push_back(name);
    EXPECT_EQ(ours, names);
  }
  EXPECT_EQ(Ok({"extract", "program", "--name", "in/new\nline.txt"}).Out, "1");
  EXPECT_EQ(Ok({"extract", "program", "--name", "in/carriage\r"}).Out, "2");

  // From a file, below -C's folder; empty names are skipped.
  Write("list0", std::string("plain.txt\0\0sp ace.txt\0", 22));
  Ok({"bind", "program", "-C", "in", "--files-from", "list0", "--null"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"plain.txt", "sp ace.txt"}));

  // Without --null a zero byte is refused, naming its line.
  Write("mixed", std::string("plain.txt\nsp ace.txt\0x\n", 23));
  const TRun zero = Run({"bind", "program", "-C", "in", "--files-from", "mixed"});
  EXPECT_EQ(zero.Code, 2);
  EXPECT_EQ(zero.Err,
            "limpet: the list \"mixed\" holds a zero byte on line 2; give --null for names that end in zero bytes "
            "(find -print0)\n");
  const TRun alone = Run({"bind", "program", "in/plain.txt", "--null"});
  EXPECT_EQ(alone.Code, 2);
  EXPECT_EQ(alone.Err.rfind("limpet: bind: --null requires --files-from", 0), 0u) << alone.Err;
}
#endif

// ------------------------------------------------------------------ --dry-run

TEST_F(CliWritingHabitsTest, DryRunSaysWhatWouldChangeAndWritesNothing) {
  Write("a.txt", "alpha");
  Write("b.txt", "bravo");
  Write("dir/c.txt", "charlie");
  Ok({"bind", "program", "a.txt", "b.txt"});
  Write("b.txt", "bravo two");
  struct TCase {
    std::vector<std::string> args;
    std::string out;
  };
  const TCase cases[] = {
      {{"bind", "program", "-r", "dir", "a.txt"},
       "adding: a.txt\nadding: c.txt\nWould bind 2 files to program; nothing was written.\n"},
      {{"bind", "program", "a.txt", "-o", "new"},
       "adding: a.txt\nWould bind 1 file to new (from program); nothing was written.\n"},
      {{"add", "program", "b.txt", "dir/c.txt", "--replace"},
       "replacing: b.txt\nadding: dir/c.txt\nWould add 1 file to program and replace 1; nothing was written.\n"},
      {{"add", "program", "b.txt", "-q", "--replace"}, "replacing: b.txt\n"},
      {{"remove", "program", "*.txt"}, "removing: a.txt\nremoving: b.txt\n"
                                       "Would remove 2 entries from program, leaving 0; nothing was written.\n"},
  };
  const auto before = Snapshot();
  for (const TCase& c : cases) {
    for (const char* flag : {"-n", "--dry-run"}) {
      std::vector<std::string> args = c.args;
      args.push_back(flag);
      EXPECT_EQ(Ok(args).Out, c.out);
      EXPECT_EQ(Snapshot(), before) << args[0];
    }
  }

  // What the real run refuses, the dry run refuses with the same status.
  const std::vector<std::string> refused[] = {
      {"bind", "program", "dir"},                   // a folder without -r: 2
      {"bind", "program", "missing.txt"},           // cannot be opened: 1
      {"add", "program", "a.txt"},                  // a name taken: 2
      {"remove", "program", "--name", "c.txt"},     // no such entry: 1
      {"bind", "program", "a.txt", "-o", "-"},      // -o -: 2
      {"bind", "program", "a.txt", "-q", "-v"},     // -q with -v: 2
  };
  for (const auto& args : refused) {
    const TRun real = Run(args);
    std::vector<std::string> dry = args;
    dry.push_back("-n");
    const TRun trial = Run(dry);
    EXPECT_NE(real.Code, 0) << args[2];
    EXPECT_EQ(trial.Code, real.Code) << args[2] << "\n" << Describe(trial);
    EXPECT_EQ(trial.Err, real.Err);
  }
  EXPECT_EQ(Snapshot(), before);
}

// ------------------------------------------------------------------ add -u

#ifndef _WIN32
TEST_F(CliWritingHabitsTest, UpdateReplacesTheFilesThatChangedAsZipDoes) {
  constexpr int64_t kThen = 1600000000;
  Write("t/same.txt", "unchanged");
  Write("t/newer.txt", "old text");
  Write("t/big.txt", TextBytes(50000, 3));  // compressed
  for (const char* name : {"t/same.txt", "t/newer.txt", "t/big.txt"}) SetTime(name, kThen);
  Ok({"bind", "program", "-C", "t", "same.txt", "newer.txt", "big.txt", "--id-start", "1"});
  const bool zip = Have("zip");
  if (zip) Shell("cd t && zip -q ../u.zip same.txt newer.txt big.txt");
  const auto before = Records();
  Write("t/newer.txt", "new text");  // the same size, a later time
  SetTime("t/newer.txt", kThen + 3600);
  Write("t/fresh.txt", "not bound yet");
  const std::vector<std::string> files = {"same.txt", "newer.txt", "big.txt", "fresh.txt"};

  // What zip -u does with the same files and times.
  if (zip) {
    std::vector<std::string> said;
    for (const std::string& line : Lines(Shell("cd t && zip -u ../u.zip same.txt newer.txt big.txt fresh.txt"))) {
      said.push_back(line.substr(0, line.find(" (")));
    }
    EXPECT_EQ(said, (std::vector<std::string>{"updating: newer.txt", "  adding: fresh.txt"}));
    fs::remove(Path("u.zip"));
  }
  std::vector<std::string> args = {"add", "program", "-C", "t", "-u", "-v"};
  args.insert(args.end(), files.begin(), files.end());
  const TRun update = Ok(args);
  const std::vector<std::string> lines = Lines(update.Out);
  ASSERT_EQ(lines.size(), 5u) << update.Out;
  EXPECT_EQ(lines[0], "keeping: same.txt (up to date)");
  EXPECT_EQ(lines[1].rfind("replacing: newer.txt (", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "keeping: big.txt (up to date)");
  EXPECT_EQ(lines[3].rfind("adding: fresh.txt (", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4].rfind("Added 1 file to program and replaced 1 (0 encrypted", 0), 0u) << lines[4];
  EXPECT_NE(lines[4].find("), 2 up to date; it holds 4 entries."), std::string::npos) << lines[4];
  auto after = Records();
  EXPECT_EQ(after["same.txt"], before.at("same.txt"));
  EXPECT_EQ(after["big.txt"], before.at("big.txt"));
  EXPECT_EQ(Ok({"extract", "program", "--name", "newer.txt"}).Out, "new text");
  EXPECT_EQ(ListJson()["entries"][1]["id"], 2);

  // Nothing changed: the program is not written at all.
  const ino_t inode = Inode("program");
  const TRun nothing = Ok({"add", "program", "-C", "t", "-u", "same.txt", "big.txt"});
  EXPECT_EQ(nothing.Out, "Nothing to update in program: 2 files are up to date; it holds 4 entries.\n");
  EXPECT_EQ(Inode("program"), inode);

  // Another size counts as changed, however old the file (zip -u would
  // keep the entry).
  Write("t/same.txt", "changed, longer");
  SetTime("t/same.txt", kThen - 3600);
  EXPECT_EQ(Ok({"add", "program", "-C", "t", "-u", "same.txt", "big.txt", "-n"}).Out,
            "replacing: same.txt\nWould replace 1 file in program, 1 up to date; nothing was written.\n");
  EXPECT_EQ(Run({"add", "program", "-u", "--replace", "t/same.txt"}).Code, 2);
}

TEST_F(CliWritingHabitsTest, UpdateWithChecksumComparesContent) {
  constexpr int64_t kThen = 1600000000;
  Write("t/touched.txt", "same bytes");
  Write("t/edited.txt", "ABCD");
  Write("t/big.txt", TextBytes(50000, 3));
  Write("t/secret.txt", "hidden");
  for (const char* name : {"t/touched.txt", "t/edited.txt", "t/big.txt", "t/secret.txt"}) SetTime(name, kThen);
  Ok({"bind", "program", "-C", "t", "touched.txt", "edited.txt", "big.txt"});
  Ok({"add", "program", "-C", "t", "secret.txt", "--password", "Eel"});
  // Touched only: newer, the same bytes. Edited in place: the same size, an
  // older time.
  SetTime("t/touched.txt", kThen + 60);
  SetTime("t/big.txt", kThen + 60);
  Write("t/edited.txt", "ABCE");
  SetTime("t/edited.txt", kThen - 60);
  const std::vector<std::string> files = {"-C", "t", "touched.txt", "edited.txt", "big.txt", "secret.txt"};
  struct TCase {
    std::vector<std::string> options;
    std::string out;
  };
  const TCase cases[] = {
      {{"-u"}, "replacing: touched.txt\nreplacing: big.txt\n"},
      {{"-u", "--checksum"}, "replacing: edited.txt\nreplacing: secret.txt\n"},
      // With its password the encrypted entry is read and found the same.
      {{"-u", "--checksum", "--password", "Eel"}, "replacing: edited.txt\n"},
      {{"-u", "--checksum", "--password", "Wrong"}, "replacing: edited.txt\nreplacing: secret.txt\n"},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args = {"add", "program", "-n", "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), files.begin(), files.end());
    EXPECT_EQ(Ok(args).Out, c.out) << c.options.back();
  }
  EXPECT_EQ(Run({"add", "program", "--checksum", "t/big.txt"}).Code, 2);
  Ok({"add", "program", "-u", "--checksum", "-C", "t", "edited.txt"});
  EXPECT_EQ(Ok({"extract", "program", "--name", "edited.txt"}).Out, "ABCE");

  // A binding that records no times or digests: every file counts as changed.
  Ok({"bind", "program", "-C", "t", "touched.txt", "big.txt", "--no-extension"});
  EXPECT_EQ(Ok({"add", "program", "-n", "-q", "-u", "-C", "t", "touched.txt", "big.txt", "--no-extension"}).Out,
            "replacing: touched.txt\nreplacing: big.txt\n");
  EXPECT_EQ(
      Ok({"add", "program", "-n", "-q", "-u", "--checksum", "-C", "t", "touched.txt", "big.txt", "--no-extension"}).Out,
      "replacing: touched.txt\nreplacing: big.txt\n");
}

TEST_F(CliWritingHabitsTest, UpdateComparesLinksByTheirTargets) {
  Write("l/a.txt", "a");
  Write("l/b.txt", "b");
  fs::create_directories(Path("l/empty"));
  fs::create_symlink("a.txt", Path("l/to"));
  Ok({"bind", "program", "-r", "l"});
  const auto update = [&](bool checksum) {
    std::vector<std::string> args = {"add", "program", "-r", "l", "-u", "-n", "-q"};
    if (checksum) args.push_back("--checksum");
    return Ok(args).Out;
  };
  for (const bool checksum : {false, true}) EXPECT_EQ(update(checksum), "") << checksum;
  fs::remove(Path("l/to"));
  fs::create_symlink("b.txt", Path("l/to"));
  for (const bool checksum : {false, true}) EXPECT_EQ(update(checksum), "replacing: to\n") << checksum;
}
#endif

}  // namespace
}  // namespace limpet::test
