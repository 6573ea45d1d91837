// End-to-end tests of the writing side's habits from tar and zip: -C DIR
// for the files bound and --files-from with --null (find -print0). Where a peer tool is on the machine, its answer is the one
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
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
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
  };
  const TCase cases[] = {
      {{"bind", "program", "-C", "missing", "a.txt"}, "limpet: -C \"missing\": it does not exist"},
      {{"bind", "program", "-C", "plain.txt", "a.txt"}, "limpet: -C \"plain.txt\": it is not a folder"},
      {{"add", "program", "-C", "d", "sub"}, "limpet: \"sub\" is a folder: give -r sub"},
      // A path out of the folder makes a name that extract-all would refuse.
      {{"bind", "program", "-C", "d/sub", "../a.txt"}, "limpet: \"d/sub/../a.txt\": the stored name \"../a.txt\" is refused"},
      {{"bind", "program", "-C", "d", "--manifest", "m.json"}, "limpet: bind: --directory excludes --manifest"},
  };
  for (const TCase& c : cases) {
    const TRun run = Run(c.args);
    EXPECT_EQ(run.Code, 2) << c.message << "\n" << Describe(run);
    EXPECT_EQ(run.Err.rfind(c.message, 0), 0u) << c.message << "\n" << run.Err;
  }
  EXPECT_EQ(Read("program"), bound);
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

}  // namespace
}  // namespace limpet::test
