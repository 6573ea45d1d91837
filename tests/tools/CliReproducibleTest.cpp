// Reproducible bindings: SOURCE_DATE_EPOCH, --mtime, --clamp-mtime, --mode
// and the manifest's "modified" and "mode", against what chmod and date
// give for the same words.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "CliFixture.h"

namespace limpet::test {
namespace {

namespace fs = std::filesystem;

// 2001-09-09T01:46:40Z: `date -u -d @1000000000`.
constexpr int64_t kEpoch = 1000000000;
// The recorded "modified" form of kEpoch: UTC, with nine fractional digits. This matches how the
// listing prints times and how `date +%Y-%m-%dT%H:%M:%S.%NZ` prints them in
// MtimeReadsTimesAsDateDoes.
const char* const kEpochText = "2001-09-09T01:46:40.000000000Z";

// The output of a shell command, without its last line end; the exit
// status in `status`.
std::string Shell(const std::string& command, int* status = nullptr) {
  // If popen fails, the empty string comes back and *status keeps whatever the caller set. That is
  // why callers preset it: -1 where success is expected, 0 where failure is.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  // Reads until fread returns 0, so the whole output up to end of file is kept, however many
  // 4096-byte chunks it takes.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int code = ::pclose(pipe);
  // pclose gives a wait status, not an exit code. WEXITSTATUS is only meaningful when the child
  // exited normally; a child killed by a signal reports -1.
  if (status != nullptr) *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
  // Only one trailing newline is dropped, so "x\n\n" comes back as "x\n".
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Wraps text in single quotes for sh. Each ' inside becomes '\'' (close, escaped quote, reopen),
// so it's turns into 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Sets the access time (times[0]) and the modification time (times[1]) to the same instant.
// AT_SYMLINK_NOFOLLOW changes a link's own time rather than its target's, which is how the tests
// give links their times.
void SetTime(const std::string& path, int64_t seconds, long nanoseconds = 0) {
  const struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds}, {static_cast<time_t>(seconds), nanoseconds}};
  // An ASSERT in a void helper ends only this helper on failure, not the calling test.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class CliReproducibleTest : public CliTest {
 protected:
  // Each entry's recorded mode and time, by stored name.
  std::map<std::string, std::pair<std::string, std::string>> Recorded(const std::string& file) {
    std::map<std::string, std::pair<std::string, std::string>> recorded;
    const json listed = ListJson(file);
    for (const json& e : listed["entries"]) {
      // value() with "none" makes an entry that records no mode or time compare as that word
      // instead of throwing.
      recorded[e["name"]] = {e.value("mode", "none"), e.value("modified", "none")};
    }
    return recorded;
  }
  // A tree of files, an executable, a folder with nothing in it and a link.
  void MakeTree(const std::string& root) {
    Write(root + "/readme.txt", "read me\n");
    std::string big;
    // Line numbers cycle through i*7 mod 1000, so the text repeats every 1000 lines and compresses
    // well over its 40000 lines.
    for (int i = 0; i < 40000; ++i) big += "line " + std::to_string(i * 7 % 1000) + " of the tide table\n";
    Write(root + "/data/tides.txt", big);
    Write(root + "/bin/run.sh", "#!/bin/sh\necho run\n");
    // The execute bits are set so that --mode's X keeps them; the test later expects "0755" for
    // bin/run.sh.
    ASSERT_EQ(::chmod(Path(root + "/bin/run.sh").c_str(), 0755), 0);
    fs::create_directories(Path(root + "/empty"));
    // The target is relative to data/, and it is recorded as written, not resolved.
    fs::create_symlink("../readme.txt", Path(root + "/data/link"));
  }
};

// The same tree, touched, re-permissioned, copied under another umask into
// another folder and bound there under that umask, gives the same bytes
// with SOURCE_DATE_EPOCH or --mtime, with --mode, with one job or two.
TEST_F(CliReproducibleTest, TheSameTreeGivesTheSameBytes) {
  MakeTree("one/assets");
  for (const char* name : {"one/assets/readme.txt", "one/assets/data/tides.txt", "one/assets/bin/run.sh",
                           "one/assets/data/link", "one/assets/empty", "one/assets/data", "one/assets"}) {
    // Every path, including the link itself, the folders and the root, gets a time 1000 s and 250
    // ns after kEpoch. SOURCE_DATE_EPOCH must lower each of them, and --mtime must replace each.
    SetTime(Path(name), kEpoch + 1000, 250);
  }
  // X grants execute only to folders and to files with some execute bit already set. So readme.txt
  // becomes 0644 and run.sh 0755, whether they start at 0644/0755 or at the copy's 0600/0700.
  const std::string mode = "--mode=u=rwX,go=rX";
  struct TCase {
    const char* What;
    std::vector<std::string> Options;
    TRunOptions Environment;
  };
  // All three cases expect kEpochText. In the third, --mtime wins over a SOURCE_DATE_EPOCH that is
  // 5000 s later.
  const std::vector<TCase> cases = {
      {"SOURCE_DATE_EPOCH", {mode}, {.Env = {{"SOURCE_DATE_EPOCH", std::to_string(kEpoch)}}}},
      {"--mtime", {mode, "--mtime", "2001-09-09T01:46:40Z"}, {}},
      {"--mtime over SOURCE_DATE_EPOCH", {mode, "--mtime=@" + std::to_string(kEpoch)},
       {.Env = {{"SOURCE_DATE_EPOCH", std::to_string(kEpoch + 5000)}}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove_all(Path("two"));
    // Both outputs start each case from the unbound executable, because bind writes into the file
    // it is given.
    fs::copy_file(exe, Path("first"), fs::copy_options::overwrite_existing);
    fs::copy_file(exe, Path("second"), fs::copy_options::overwrite_existing);
    std::vector<std::string> args = {"bind", "first", "-r", "one/assets", "--jobs", "1"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    Ok(args, c.Environment);
    // Touched and re-permissioned (the execute bits stay: they are content).
    SetTime(Path("one/assets/readme.txt"), kEpoch + 7777, 999);
    ASSERT_EQ(::chmod(Path("one/assets/readme.txt").c_str(), 0600), 0);
    ASSERT_EQ(::chmod(Path("one/assets/bin/run.sh").c_str(), 0700), 0);
    // Copied under another umask (new times, modes 0600 and 0700).
    ASSERT_EQ(std::system(("cd " + Quote(dir.Path()) + " && umask 077 && mkdir -p two/deeper && cp -R one/assets two/deeper/")
                              .c_str()),
              0);
    for (const char* jobs : {"1", "2"}) {
      SCOPED_TRACE(std::string("--jobs ") + jobs);
      TRunOptions other = c.Environment;
      other.Umask = 077;
      // An absolute root in another folder: recorded names are relative to the -r root, as
      // "readme.txt" below shows.
      std::vector<std::string> again = {"bind", "second", "-r", dir.Path() + "/two/deeper/assets", "--jobs", jobs};
      again.insert(again.end(), c.Options.begin(), c.Options.end());
      Ok(again, other);
      // Compared after each job count, so both one and two jobs must give exactly the first
      // binding's bytes.
      EXPECT_EQ(Read("second"), Read("first"));
    }
    EXPECT_EQ(Recorded("first")["readme.txt"], std::make_pair(std::string("0644"), std::string(kEpochText)));
    EXPECT_EQ(Recorded("first")["bin/run.sh"].first, "0755");
    // Puts the original modes back so the next case's first bind sees the tree as it was made.
    ASSERT_EQ(::chmod(Path("one/assets/readme.txt").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(Path("one/assets/bin/run.sh").c_str(), 0755), 0);
  }
  // Without them the copy differs: the test sees what it guards against.
  Ok({"bind", "first", "-r", "one/assets", "--jobs", "1"});
  Ok({"bind", "second", "-r", "two/deeper/assets", "--jobs", "2"});
  // Without the options, cp's new times and modes reach the bytes, so the two differ.
  EXPECT_NE(Read("second"), Read("first"));
}

// SOURCE_DATE_EPOCH lowers newer times to it (also of folders and links,
// and of the new entries of `add`) and leaves older ones alone; --mtime
// sets every time; --mtime with --clamp-mtime only lowers.
TEST_F(CliReproducibleTest, SourceDateEpochClampsNewerTimes) {
  Write("tree/old.txt", "old");
  Write("tree/new.txt", "new");
  Write("tree/edge.txt", "edge");
  Write("tree/within.txt", "within the second");
  fs::create_directories(Path("tree/empty"));
  fs::create_symlink("old.txt", Path("tree/link"));
  // One day older, with nanoseconds. It is older than the epoch, so it is kept exactly:
  // "2001-09-08T01:46:40.123456789Z".
  SetTime(Path("tree/old.txt"), kEpoch - 86400, 123456789);
  SetTime(Path("tree/new.txt"), kEpoch + 86400);
  // A time equal to the epoch is kept.
  SetTime(Path("tree/edge.txt"), kEpoch);
  // Same second as the epoch but 0.5 s later. It is lowered to kEpoch, so clamping compares
  // nanoseconds, not whole seconds.
  SetTime(Path("tree/within.txt"), kEpoch, 500000000);
  // Link and folder times are clamped as file times are.
  SetTime(Path("tree/link"), kEpoch + 1);
  SetTime(Path("tree/empty"), kEpoch + 1);
  const TRunOptions epoch{.Env = {{"SOURCE_DATE_EPOCH", std::to_string(kEpoch)}}};
  Ok({"bind", "program", "-r", "tree"}, epoch);
  std::map<std::string, std::string> times;
  for (const auto& [name, recorded] : Recorded("program")) times[name] = recorded.second;
  EXPECT_EQ(times, (std::map<std::string, std::string>{{"edge.txt", kEpochText},
                                                      {"empty", kEpochText},
                                                      {"link", kEpochText},
                                                      {"new.txt", kEpochText},
                                                      {"old.txt", "2001-09-08T01:46:40.123456789Z"},
                                                      {"within.txt", kEpochText}}));

  // add: the new entry is clamped, the kept one keeps what it recorded.
  Write("later.txt", "later");
  SetTime(Path("later.txt"), kEpoch + 50);
  // Bound without the variable, so new.txt records its own time, a day after kEpoch.
  Ok({"bind", "program", "tree/new.txt"});
  // Only the added entry is clamped. The kept entry's recorded time is not re-clamped, as the next
  // line checks.
  Ok({"add", "program", "later.txt"}, epoch);
  EXPECT_EQ(Recorded("program")["tree/new.txt"].second, "2001-09-10T01:46:40.000000000Z");
  EXPECT_EQ(Recorded("program")["later.txt"].second, kEpochText);

  // --mtime sets all, older or newer, over SOURCE_DATE_EPOCH; with
  // --clamp-mtime it lowers only.
  Ok({"bind", "program", "-r", "tree", "--mtime", "@1000000100"}, epoch);
  EXPECT_EQ(Recorded("program")["old.txt"].second, "2001-09-09T01:48:20.000000000Z");
  EXPECT_EQ(Recorded("program")["new.txt"].second, "2001-09-09T01:48:20.000000000Z");
  // With --clamp-mtime the bound only lowers. old.txt and edge.txt are already below 01:48:20, so
  // they keep their own times.
  Ok({"bind", "program", "-r", "tree", "--mtime", "@1000000100", "--clamp-mtime"});
  EXPECT_EQ(Recorded("program")["old.txt"].second, "2001-09-08T01:46:40.123456789Z");
  EXPECT_EQ(Recorded("program")["new.txt"].second, "2001-09-09T01:48:20.000000000Z");
  EXPECT_EQ(Recorded("program")["edge.txt"].second, kEpochText);

  // Not a whole number of seconds: refused, naming the variable.
  for (const char* bad : {"soon", "1.5", "-1", " 1000", "1e9", "99999999999999999999"}) {
    SCOPED_TRACE(bad);
    const TRun run = Run({"bind", "program", "-r", "tree"}, {.Env = {{"SOURCE_DATE_EPOCH", bad}}});
    EXPECT_EQ(run.Code, 2) << Describe(run);
    EXPECT_NE(run.Err.find("SOURCE_DATE_EPOCH"), std::string::npos) << run.Err;
  }
}

// --mode gives what chmod gives for the same words, run with no umask (the
// tool never applies one) on a real file or folder; chmod's refusals are
// refused too.
TEST_F(CliReproducibleTest, ModeChangesAsChmodDoes) {
  struct TCase {
    unsigned Start;
    bool Folder;
    const char* Mode;
  };
  // The expected mode comes from chmod itself, so every case covers setuid, setgid and sticky
  // bits, the "0755" versus "00755" pair on a setgid folder, copies such as g=u, and empty
  // permission lists. Whatever chmod does, the tool must match.
  const std::vector<TCase> cases = {
      {0640, false, "a+rX"},       {0750, false, "a+rX"},     {0640, true, "a+rX"},
      {0644, false, "go-w"},       {0666, false, "go-w"},     {0600, false, "a+rX,u+w"},
      {0700, false, "u=rwX,go=rX"}, {0600, false, "u=rwX,go=rX"}, {0700, true, "u=rwX,go=rX"},
      {0644, false, "0755"},       {0755, false, "644"},      {04755, false, "0755"},
      {02755, true, "0755"},       {02755, true, "00755"},    {02755, true, "u=rwx,go=rx"},
      {02755, true, "g-s"},        {04755, false, "u=rwx"},   {0644, false, "u+s,g+s"},
      {0644, false, "+t"},         {0644, false, "-w"},       {0600, false, "=rw"},
      {0640, false, "g=u"},        {0640, false, "o=g"},      {0604, false, "ug=o"},
      {0644, false, "u+X-w"},      {0744, false, "u+x,go+X"}, {0644, false, "a="},
      {0644, false, "u="},         {0644, false, "u+"},       {07777, false, "07777"},
      {0644, true, "go-rwx"},      {0755, false, "a-x+X"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Mode) + " on " + (c.Folder ? "a folder " : "a file ") + std::to_string(c.Start));
    fs::remove_all(Path("tree"));
    fs::create_directories(Path("tree"));
    const std::string path = Path(c.Folder ? "tree/it" : "tree/it.txt");
    if (c.Folder) {
      fs::create_directories(path);
    } else {
      Write("tree/it.txt", "it");
    }
    // The start mode is what bind reads. chmod then applies the same words to the same start.
    ASSERT_EQ(::chmod(path.c_str(), c.Start), 0);
    Ok({"bind", "program", "-r", "tree", std::string("--mode=") + c.Mode});
    int status = -1;
    // umask 0, because chmod with no who letters (such as "+t" or "-w") limits the change by the
    // umask, and the tool applies none.
    Shell("umask 0 && chmod -- " + Quote(c.Mode) + " " + Quote(path), &status);
    ASSERT_EQ(status, 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    char expected[8];
    // Only the low 12 bits are kept and printed as four octal digits, e.g. 02755 gives "2755",
    // 0644 gives "0644", matching the listing's form.
    std::snprintf(expected, sizeof expected, "%04o", static_cast<unsigned>(after.st_mode & 07777));
    EXPECT_EQ(ListJson()["entries"][0]["mode"], expected);
  }

  // Links keep their own bits.
  fs::remove_all(Path("tree"));
  fs::create_directories(Path("tree"));
  // A dangling link: its recorded mode stays 0777 despite --mode=0600.
  fs::create_symlink("nowhere", Path("tree/link"));
  Ok({"bind", "program", "-r", "tree", "--mode=0600"});
  EXPECT_EQ(ListJson()["entries"][0]["mode"], "0777");

  Write("f.txt", "f");
  for (const char* bad : {"", ",", "u", "ugo", "a+rw,", "u=rw,,g=r", "=,", "8", "0888", "77777", "+ r", "u+rg",
                          "u+q", "rw"}) {
    SCOPED_TRACE(std::string("\"") + bad + "\"");
    int status = 0;
    Shell("umask 0 && chmod -- " + Quote(bad) + " " + Quote(Path("f.txt")) + " 2>/dev/null", &status);
    EXPECT_NE(status, 0) << "chmod took it";
    const TRun run = Run({"bind", "program", "f.txt", std::string("--mode=") + bad});
    EXPECT_EQ(run.Code, 2) << Describe(run);
    EXPECT_NE(run.Err.find("--mode"), std::string::npos) << run.Err;
    // The quoted text is looked for only when it is not empty.
    if (*bad != '\0') EXPECT_NE(run.Err.find(std::string("\"") + bad + "\""), std::string::npos) << run.Err;
  }
}

// --mtime takes what GNU date reads the same way (in UTC), and a file's
// time for a path that starts with / or .
TEST_F(CliReproducibleTest, MtimeReadsTimesAsDateDoes) {
  Write("f.txt", "f");
  Write("ref/time.txt", "reference");
  SetTime(Path("ref/time.txt"), 1234567890, 5000);
  for (const char* text : {"@1704164645", "@1.5", "@-1", "@-1.25", "2024-01-02", "2024-01-02T03:04:05Z",
                           "2024-01-02 03:04:05", "2024-01-02T03:04", "2024-01-02T03:04:05.25Z",
                           "2024-01-02T04:04:05+01:00", "2024-01-02T01:04:05-0200", "2024-02-29T23:59:59Z",
                           "1969-07-20T20:17:40Z", "./ref/time.txt"}) {
    SCOPED_TRACE(text);
    // Texts starting with "." are paths, read with date -r for the file's time. The rest go to
    // date -d. TZ=UTC0 makes date print UTC, and %N prints nine digits.
    const std::string expected = text[0] == '.'
        ? Shell("cd " + Quote(dir.Path()) + " && TZ=UTC0 date -r " + Quote(text) + " +%Y-%m-%dT%H:%M:%S.%NZ")
        : Shell("TZ=UTC0 date -d " + Quote(text) + " +%Y-%m-%dT%H:%M:%S.%NZ");
    // Empty output means date refused the text, which would make the comparison meaningless.
    ASSERT_FALSE(expected.empty());
    Ok({"bind", "program", "f.txt", std::string("--mtime=") + text});
    EXPECT_EQ(ListJson()["entries"][0]["modified"], expected);
  }
  // Among these, a bare number without "@" is refused, and so are ten fractional digits, one finer
  // than nanoseconds.
  for (const char* bad : {"yesterday", "2024-13-01", "2023-02-29", "2024-01-02T24:00", "2024-01-02T03:60",
                          "2024-01-02X03:04", "2024-01-02T03:04:05+25:00", "@", "@x", "@1.", "@1.1234567891",
                          "./missing", "1704164645"}) {
    SCOPED_TRACE(bad);
    const TRun run = Run({"bind", "program", "f.txt", std::string("--mtime=") + bad});
    EXPECT_EQ(run.Code, 2) << Describe(run);
    EXPECT_NE(run.Err.find("--mtime"), std::string::npos) << run.Err;
  }
  // --clamp-mtime without --mtime is wrong usage.
  const TRun lone = Run({"bind", "program", "f.txt", "--clamp-mtime"});
  EXPECT_EQ(lone.Code, 2) << Describe(lone);
  const TRun classic = Run({"bind", "program", "f.txt", "--mode", "0644", "--no-extension"});
  EXPECT_EQ(classic.Code, 2) << Describe(classic);
}

// A manifest's "modified" and "mode" set an entry's own; --mtime and
// --mode apply to the entries that set none.
TEST_F(CliReproducibleTest, ManifestSetsTimeAndModeOfItsEntries) {
  Write("a.txt", "a");
  Write("b.txt", "b");
  Write("c.txt", "c");
  ASSERT_EQ(::chmod(Path("b.txt").c_str(), 0640), 0);
  // Three entries: a numeric time with an octal mode, a date with a symbolic mode, and one that
  // sets neither.
  WriteManifest("m.json", json::array({{{"file", "a.txt"}, {"modified", 1704164645}, {"mode", "0600"}},
                                        {{"file", "b.txt"}, {"modified", "2024-01-02"}, {"mode", "a+rX"}},
                                        {{"file", "c.txt"}}}));
  // --mtime and --mode reach c.txt only. SOURCE_DATE_EPOCH of 1 does not lower a.txt's or b.txt's
  // own manifest times.
  Ok({"bind", "program", "--manifest", "m.json", "--mtime", "@0", "--mode", "0444"},
     {.Env = {{"SOURCE_DATE_EPOCH", "1"}}});
  const auto recorded = Recorded("program");
  // The number 1704164645 is read as seconds: 2024-01-02T03:04:05.
  EXPECT_EQ(recorded.at("a.txt"), std::make_pair(std::string("0600"), std::string("2024-01-02T03:04:05.000000000Z")));
  // b.txt starts 0640. a+rX adds read for all and no execute, since it has none, giving 0644.
  EXPECT_EQ(recorded.at("b.txt"), std::make_pair(std::string("0644"), std::string("2024-01-02T00:00:00.000000000Z")));
  EXPECT_EQ(recorded.at("c.txt"), std::make_pair(std::string("0444"), std::string("1970-01-01T00:00:00.000000000Z")));

  // Each bad entry is paired with words its error must contain.
  const std::vector<std::pair<json, std::string>> refused = {
      {{{"file", "a.txt"}, {"modified", true}}, "\"modified\" must be"},
      {{{"file", "a.txt"}, {"modified", "soon"}}, "\"modified\" must be"},
      {{{"file", "a.txt"}, {"modified", 1.5}}, "\"modified\" must be"},
      {{{"file", "a.txt"}, {"modified", "./missing"}}, "\"modified\""},
      {{{"file", "a.txt"}, {"mode", 644}}, "\"mode\" must be"},
      {{{"file", "a.txt"}, {"mode", "u+q"}}, "\"mode\" must be"},
      {{{"file", "a.txt"}, {"kind", "symlink"}, {"mode", "0644"}}, "keeps its own \"mode\""},
  };
  for (const auto& [entry, words] : refused) {
    SCOPED_TRACE(entry.dump());
    WriteManifest("bad.json", json::array({entry}));
    const TRun run = Run({"bind", "program", "--manifest", "bad.json"});
    EXPECT_EQ(run.Code, 2) << Describe(run);
    // Errors name the manifest file and the entry's index.
    EXPECT_NE(run.Err.find("manifest bad.json: entry 0"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find(words), std::string::npos) << run.Err;
  }
}

}  // namespace
}  // namespace limpet::test

#endif  // _WIN32
