// End-to-end tests of the habits the tool shares with the tools people
// know: keeping existing files, progress on a terminal, summaries as JSON,
// prompts that ask again, messages that name what went wrong, and help and
// manual page that agree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "CliFixture.h"

namespace limpet::test {
namespace {

namespace fs = std::filesystem;

// ------------------------------------------------------------------ overwriting

TEST_F(CliTest, ExistingFilesAreKeptUnlessForced) {
  Write("a.txt", "new a");
  Write("b.txt", "new b");
  Write("c.txt", "new c");
  Ok({"bind", "program", "a.txt", "b.txt", "c.txt"});

  // extract -o: refused, naming the file and the flag.
  Write("mine.txt", "the user's");
  const TRun refused = Run({"extract", "program", "--name", "a.txt", "-o", "mine.txt"});
  EXPECT_EQ(refused.Code, 1);
  EXPECT_EQ(refused.Err, "limpet: \"mine.txt\" exists already; give --force to replace it\n");
  EXPECT_EQ(Read("mine.txt"), "the user's");
  Ok({"extract", "program", "--name", "a.txt", "-o", "mine.txt", "--force"});
  EXPECT_EQ(Read("mine.txt"), "new a");
  // -o - is standard output, not a file named "-".
  EXPECT_EQ(Ok({"extract", "program", "--name", "b.txt", "-o", "-"}).Out, "new b");
  EXPECT_FALSE(FileExists(Path("-")));

  // extract-all: nothing is written while files would be replaced.
  Write("out/a.txt", "old a");
  Write("out/c.txt", "old c");
  const TRun all = Run({"extract-all", "program", "-C", "out"});
  EXPECT_EQ(all.Code, 1);
  EXPECT_EQ(all.Err,
            "limpet: 2 files exist in \"out\" already (\"a.txt\", \"c.txt\"); give --force to replace them or "
            "--skip-existing to keep them\n");
  EXPECT_FALSE(FileExists(Path("out/b.txt")));

  const TRun skip = Ok({"extract-all", "program", "-C", "out", "--skip-existing", "--json"});
  EXPECT_EQ(json::parse(skip.Out), json::parse(R"({"entries":[
    {"index":0,"name":"a.txt","kind":"file","path":"a.txt","status":"skipped","reason":"it exists already"},
    {"index":1,"name":"b.txt","kind":"file","path":"b.txt","status":"restored"},
    {"index":2,"name":"c.txt","kind":"file","path":"c.txt","status":"skipped","reason":"it exists already"}],
    "restored":1,"skipped":2,"failed":0})"));
  EXPECT_EQ(Read("out/a.txt"), "old a");
  EXPECT_EQ(Read("out/b.txt"), "new b");

  const TRun forced = Ok({"extract-all", "program", "-C", "out", "-f"});
  EXPECT_EQ(forced.Out, "a.txt\nb.txt\nc.txt\n");
  EXPECT_EQ(Read("out/c.txt"), "new c");
  EXPECT_EQ(Run({"extract-all", "program", "-C", "out", "-f", "-k"}).Code, 2);
}

// ------------------------------------------------------------------ progress

#ifndef _WIN32
TEST_F(CliTest, ABarMovesWithinOneLargeFileAndFitsTheTerminal) {
  // Text, which reading waits to compress: the bar moves segment by
  // segment (8 MiB), however fast the machine is.
  const std::string big = TextBytes(96 << 20, 31);
  Write("big.bin", big);
  TRunOptions terminal;
  terminal.StderrOnTerminal = true;
  terminal.TerminalColumns = 60;
  const TRun bind = Ok({"bind", "program", "big.bin", "--level", "6"}, terminal);
  const std::vector<std::string> frames = BarFrames(bind.Err);
  std::set<int> percents;
  for (const std::string& frame : frames) {
    EXPECT_LT(frame.size(), 60u) << frame;
    percents.insert(Percent(frame));
  }
  // One file, and the bar stood at places between its ends (it is drawn at
  // most ten times a second).
  EXPECT_GE(percents.size(), 3u) << bind.Err;
  EXPECT_TRUE(percents.count(0) && percents.count(100)) << bind.Err;
  EXPECT_NE(frames.front().find("binding ["), std::string::npos) << frames.front();
  // The bar is wiped: only the report is left on the screen.
  EXPECT_EQ(Screen(bind.Err).size(), 0u) << bind.Err;

  // Restoring one file shows one too, also narrow, and -q shows none.
  terminal.TerminalColumns = 24;
  const TRun extract = Ok({"extract", "program", "--name", "big.bin", "-o", "copy"}, terminal);
  std::set<int> restored;
  for (const std::string& frame : BarFrames(extract.Err)) {
    EXPECT_LT(frame.size(), 24u) << frame;
    restored.insert(Percent(frame));
  }
  EXPECT_GE(restored.size(), 2u) << extract.Err;
  EXPECT_TRUE(Read("copy") == big);
  const TRun quiet = Ok({"extract", "program", "--name", "big.bin", "-o", "copy", "--force", "-q"}, terminal);
  EXPECT_EQ(quiet.Err, "");

  // One large entry verified or restored by several jobs is worked on by
  // one of them: the bar moves within it all the same (and with it every
  // step at which Ctrl-C is heard).
  terminal.TerminalColumns = 60;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"verify", "program", "-j", "2"},
                                               std::vector<std::string>{"extract-all", "program", "-C", "all", "-j", "2"}}) {
    const auto start = std::chrono::steady_clock::now();
    const TRun run = Ok(args, terminal);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::set<int> steps;
    for (const std::string& frame : BarFrames(run.Err)) steps.insert(Percent(frame));
    // The bar is drawn at most ten times a second: work of a third of a
    // second shows it between its ends.
    EXPECT_GE(steps.size(), seconds >= 0.35 ? 3u : 2u) << args[0] << "\n" << run.Err;
  }
}
#endif

#ifndef _WIN32
TEST_F(CliTest, ExtractWritesToATerminalOnlyWhenToldTo) {
  // Bytes that a terminal would obey: clear the screen, ring the bell.
  const std::string logo = std::string("PNG\x01\x02\x1b[2J\x07 image bytes");
  Write("logo.png", logo);
  Ok({"bind", "program", "logo.png"});
  TRunOptions terminal;
  terminal.StdoutOnTerminal = true;
  const TRun refused = Run({"extract", "program", "--name", "logo.png"}, terminal);
  EXPECT_EQ(refused.Code, 2) << Describe(refused);
  EXPECT_EQ(Screen(refused.Err),
            (std::vector<std::string>{"limpet: extract: refusing to write the entry to the terminal; give -o FILE to "
                                      "write it to a file, or -o - to write it to the terminal all the same"}));
  // -o - says so; elsewhere standard output is the default.
  EXPECT_EQ(Ok({"extract", "program", "--name", "logo.png", "-o", "-"}, terminal).Err, logo);
  EXPECT_EQ(Ok({"extract", "program", "--name", "logo.png"}).Out, logo);
}

TEST_F(CliTest, BytesForAReaderOfStandardOutputGetNoBarBesideThem) {
  Write("big.bin", RandomBytes(24 << 20, 33));
  Ok({"bind", "program", "big.bin", "--level", "0"});
  // `limpet extract ... | head` on a terminal: head shows the bytes where
  // the bar would be. The reader here has gone at once.
  TRunOptions piped;
  piped.StderrOnTerminal = true;
  piped.StdoutClosedPipe = true;
  const TRun head = RunLimpet({"extract", "program", "--name", "big.bin"}, dir.Path(), piped);
  EXPECT_EQ(head.Err, "") << Describe(head);
  // Written to a file, the bytes leave the terminal to the bar.
  TRunOptions terminal;
  terminal.StderrOnTerminal = true;
  const TRun file = Ok({"extract", "program", "--name", "big.bin"}, terminal);
  EXPECT_NE(file.Err.find("restoring ["), std::string::npos) << file.Err.substr(0, 200);
  EXPECT_EQ(file.Out.size(), size_t{24} << 20);
}

TEST_F(CliTest, InputEndedAtAPromptLeavesThePromptItsLine) {
  Write("a", "alpha");
  Ok({"bind", "program", "a", "--password", "pw"});
  TRunOptions options;
  options.StderrOnTerminal = true;
  options.TypedAnswers = {"\x04"};  // Ctrl-D
  const TRun run = Run({"extract", "program", "--name", "a", "-o", "a.out"}, options);
  EXPECT_EQ(run.Code, 2) << Describe(run);
  EXPECT_EQ(Screen(run.Err), (std::vector<std::string>{"Password: ", "limpet: no password was typed"})) << run.Err;
}
#endif

#ifndef _WIN32
TEST_F(CliTest, BarsNeverShareALineWithOutput) {
  Write("big.bin", RandomBytes(24 << 20, 32));
  Write("small.txt", "small");
  Ok({"bind", "program", "big.bin", "small.txt", "--level", "1"});
  TRunOptions terminal;
  terminal.StdoutOnTerminal = true;
  terminal.TerminalColumns = 80;
  // Standard output and standard error on one terminal: what stays on the
  // screen is the output, each line whole.
  const TRun verify = Ok({"verify", "program"}, terminal);
  EXPECT_NE(verify.Err.find("verifying ["), std::string::npos) << verify.Err;
  EXPECT_EQ(Screen(verify.Err),
            (std::vector<std::string>{"ok      0  big.bin", "ok      1  small.txt",
                                      "2 entries: 2 ok, 0 failed (each checked against its SHA-256 digest)"}));
  const TRun all = Ok({"extract-all", "program", "-C", "out"}, terminal);
  EXPECT_NE(all.Err.find("restoring ["), std::string::npos) << all.Err;
  EXPECT_EQ(Screen(all.Err), (std::vector<std::string>{"big.bin", "small.txt"}));
  const TRun quiet = Ok({"verify", "program", "-q"}, terminal);
  EXPECT_EQ(quiet.Err, "");
}
#endif

// ------------------------------------------------------------------ verbose

TEST_F(CliTest, VerbosePrintsALineForEachEntryAsZipDoes) {
  Write("text.txt", TextBytes(20000, 3));
  Write("raw.bin", RandomBytes(1000, 4));
  Write("secret.txt", TextBytes(3000, 5));
  const TRun bind = Ok({"bind", "program", "text.txt", "raw.bin", "--level", "0", "-v"});
  EXPECT_EQ(bind.Out.rfind("adding: text.txt (20000 bytes, stored)\nadding: raw.bin (1000 bytes, stored)\n"
                           "Bound 2 files to program (0 encrypted): a block of ",
                           0),
            0u)
      << bind.Out;
  // Deflated: the sizes and the share saved, as `list` has them.
  const TRun add = Ok({"add", "program", "text.txt", "secret.txt", "--replace", "--level", "9", "-v",
                       "--password", "pw"});
  const json entries = ListJson()["entries"];
  const auto deflated = [](const json& e, int64_t packed) {
    const int64_t plain = e["plain_size"];
    return std::to_string(plain) + " -> " + std::to_string(packed) + " bytes, level 9, deflated " +
           std::to_string(std::lround(100.0 * static_cast<double>(plain - packed) / static_cast<double>(plain))) +
           "%, encrypted";
  };
  // (The stored bytes of an encrypted entry end in its 4-byte check value.)
  EXPECT_EQ(add.Out, "replacing: text.txt (" + deflated(entries[0], entries[0]["stored_size"].get<int64_t>() - 4) +
                         ")\nadding: secret.txt (" +
                         deflated(entries[2], entries[2]["stored_size"].get<int64_t>() - 4) +
                         ")\nAdded 1 file to program and replaced 1 (2 encrypted); it holds 3 entries.\n");
  // extract-all: each path with its entry's facts.
  const TRun all = Ok({"extract-all", "program", "-C", "out", "-v", "raw.bin", "--password", "pw"});
  EXPECT_EQ(all.Out, "raw.bin (1000 bytes, stored)\n");
  EXPECT_EQ(Run({"bind", "program", "raw.bin", "-v", "-q"}).Code, 2);
#ifndef _WIN32
  // Links and folders are named by their kind.
  Write("tree/a.txt", "a");
  std::filesystem::create_directories(Path("tree/empty"));
  std::filesystem::create_symlink("a.txt", Path("tree/link"));
  EXPECT_EQ(Ok({"bind", "program", "-r", "tree", "-v", "--level", "0"}).Out.rfind(
                "adding: a.txt (1 bytes, stored)\nadding: empty (folder)\nadding: link (symlink)\n", 0),
            0u);
#endif
}

// ------------------------------------------------------------------ JSON summaries

TEST_F(CliTest, VerifyAndExtractAllSummariesAsJson) {
  Write("a", TextBytes(20000, 1));
  Write("b", "stored");
  Ok({"bind", "program", "a", "b", "--password", "pw"});
  const TRun good = Ok({"verify", "program", "--password", "pw", "--json"});
  EXPECT_EQ(json::parse(good.Out), json::parse(R"({"entries":[
    {"index":0,"name":"a","ok":true,"checked":"plain","digest":true},
    {"index":1,"name":"b","ok":true,"checked":"plain","digest":true}],
    "ok":2,"failed":0,"covered":true,"extension_damaged":false})"));
  // Without the password, what the digests vouch for: the stored bytes.
  const TRun stored = Ok({"verify", "program", "--json"});
  EXPECT_EQ(json::parse(stored.Out)["entries"][1],
            json::parse(R"({"index":1,"name":"b","ok":true,"checked":"stored","digest":true})"));
  const TRun bad = Run({"verify", "program", "--password", "nope", "--json"});
  EXPECT_EQ(bad.Code, 1);
  const json summary = json::parse(bad.Out);
  EXPECT_EQ(summary["failed"], 2);
  EXPECT_EQ(summary["entries"][0]["error"], SWrongPassword);
  const TRun failed = Run({"extract-all", "program", "-C", "out", "--password", "nope", "--json"});
  EXPECT_EQ(failed.Code, 1);
  EXPECT_EQ(json::parse(failed.Out)["failed"], 2);
  EXPECT_EQ(json::parse(failed.Out)["entries"][1]["reason"], SWrongPassword);
  EXPECT_FALSE(FileExists(Path("out/a")));
}

// ------------------------------------------------------------------ prompts

#ifndef _WIN32
TEST_F(CliTest, AWrongPasswordAtThePromptIsAskedAgainUpToThreeTimes) {
  Write("a", "alpha");
  Ok({"bind", "program", "a", "--password", "KelpForest"});
  TRunOptions options;
  options.StderrOnTerminal = true;
  options.TypedAnswers = {"kelp\n", "Kelp\n", "KelpForest\n"};
  const TRun third = Run({"extract", "program", "--name", "a", "-o", "a.out"}, options);
  EXPECT_EQ(third.Code, 0) << Describe(third);
  EXPECT_EQ(Read("a.out"), "alpha");
  const std::vector<std::string> screen = Screen(third.Err);
  EXPECT_EQ(std::count(screen.begin(), screen.end(), "limpet: incorrect password; try again"), 2) << third.Err;

  options.TypedAnswers = {"one\n", "two\n", "three\n"};
  const TRun wrong = Run({"extract", "program", "--name", "a", "-o", "b.out"}, options);
  EXPECT_EQ(wrong.Code, 1);
  EXPECT_NE(wrong.Err.find(std::string("entry 0 \"a\": ") + SWrongPassword), std::string::npos) << wrong.Err;
  EXPECT_FALSE(FileExists(Path("b.out")));

  // verify asks once for all entries, and again when it is wrong.
  options.TypedAnswers = {"nope\n", "KelpForest\n"};
  const TRun verify = Run({"verify", "program"}, options);
  EXPECT_EQ(verify.Code, 0) << Describe(verify);
  EXPECT_NE(verify.Out.find("1 entry: 1 ok, 0 failed"), std::string::npos) << verify.Out;
}
#endif

// ------------------------------------------------------------------ messages and help

TEST_F(CliTest, UnknownCommandsAndOptionsAreNamedWithTheClosestMatch) {
  struct TCase {
    std::vector<std::string> args;
    std::string message;
  };
  const TCase cases[] = {
      {{"lst", "program"}, "limpet: unknown command \"lst\"; did you mean list?"},
      {{"extrct"}, "limpet: unknown command \"extrct\"; did you mean extract?"},
      {{"frobnicate"}, "limpet: unknown command \"frobnicate\" (`limpet --help` lists the commands)"},
      {{"--verison"}, "limpet: unknown option \"--verison\"; did you mean --version?"},
      {{}, "limpet: give a command: bind, add, remove, list, info, extract, extract-all, verify, strip"},
      {{"list", "program", "--jsn"}, "limpet: list: unknown option \"--jsn\"; did you mean --json?"},
      {{"bind", "program", "a", "--levle", "3"}, "limpet: bind: unknown option \"--levle\"; did you mean --level?"},
      {{"extract-all", "program", "--skip-exsting", "-C", "x"},
       "limpet: extract-all: unknown option \"--skip-exsting\"; did you mean --skip-existing?"},
      {{"extract-all", "program", "-C"}, "limpet: extract-all: --directory: 1 required DIR missing"},
      {{"bind", "program", "a", "--level", "10"}, "limpet: bind: --level: Value 10 not in range"},
  };
  for (const TCase& c : cases) {
    const TRun run = Run(c.args);
    EXPECT_EQ(run.Code, 2) << c.message << "\n" << Describe(run);
    EXPECT_EQ(run.Err.rfind(c.message, 0), 0u) << c.message << "\n" << run.Err;
    // One line, like every other message.
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
  }
  EXPECT_EQ(Ok({"--version"}).Out.rfind("limpet ", 0), 0u);
}

TEST_F(CliTest, HelpReadsNaturallyAndTheManualPageNamesEveryOption) {
  std::ifstream file(std::string(LIMPET_TEST_SOURCE_DIR) + "/../docs/limpet.1");
  ASSERT_TRUE(file) << "docs/limpet.1";
  std::stringstream manual;
  manual << file.rdbuf();
  // The page writes "-" as "\-".
  const std::string page = std::regex_replace(manual.str(), std::regex("\\\\-"), "-");

  const TRun top = Ok({"--help"});
  EXPECT_NE(top.Out.find("Exit status: 0 success; 1 failure"), std::string::npos) << top.Out;
  const std::vector<std::string> commands = {"bind", "add", "remove", "list", "info",
                                             "extract", "extract-all", "verify", "strip"};
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    EXPECT_NE(page.find(".B limpet " + command + "\n"), std::string::npos) << "no synopsis";
    const TRun help = Ok({command, "--help"});
    EXPECT_NE(help.Out.find("Example:\n  limpet " + command + " "), std::string::npos) << help.Out;
    // Value names only: no types, validators or exclusions.
    for (const char* noise : {"TEXT", ":FILE", ":INT", "Excludes", "REQUIRED", ":{"}) {
      EXPECT_EQ(help.Out.find(noise), std::string::npos) << noise << "\n" << help.Out;
    }
    // Every option of the command is on the manual page.
    const std::regex option("(^|[ ,])(--[a-z][a-z-]+)");
    for (std::sregex_iterator it(help.Out.begin(), help.Out.end(), option), end; it != end; ++it) {
      const std::string name = (*it)[2];
      if (name == "--help") continue;
      EXPECT_NE(page.find(name), std::string::npos) << name << " is not on the manual page";
    }
  }
  const TRun overview = Ok({"--help"});
  for (const std::string& command : commands) EXPECT_NE(overview.Out.find("  " + command + " "), std::string::npos);
}

}  // namespace
}  // namespace limpet::test
