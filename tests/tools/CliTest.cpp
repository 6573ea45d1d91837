// End-to-end tests of the `limpet` command-line tool: each runs the built
// executable and checks its exit status, output and the files it leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <memory>
#include <tuple>
#include <nlohmann/json.hpp>

#include "CliFixture.h"
#include "LQStreams.h"
#include "LQVersion.h"

namespace limpet::test {
namespace {

using nlohmann::json;

// ------------------------------------------------------------------ bind, list

TEST_F(CliTest, BindFilesAndListThemAsJson) {
  Write("photos/a.jpg", "alpha bytes");
  Write("photos/b.jpg", std::string("b\0inary", 7));
  Write("c.txt", "");
  for (const char* name : {"photos/a.jpg", "photos/b.jpg", "c.txt"}) {
    std::filesystem::permissions(Path(name), std::filesystem::perms(0644));
    std::filesystem::last_write_time(Path(name), std::filesystem::file_time_type::clock::from_sys(
                                                      std::chrono::sys_seconds(std::chrono::seconds(1234567890))));
  }
  TRun bind = Ok({"bind", "program", "photos/a.jpg", "photos/b.jpg", "c.txt", "--id-start", "10", "--name-from",
                  "basename", "--level", "0"});
  EXPECT_EQ(bind.Err, "");

  // The digests are those of the stored bytes (here the files' own: sha256sum
  // gives the same). Windows keeps one permission bit, read-only.
  json expected = json::parse(R"({"entries":[
    {"index":0,"name":"a.jpg","id":10,"level":0,"encrypted":false,"offset":0,"stored_size":11,"plain_size":11,
     "kind":"file","mode":"0644","modified":"2009-02-13T23:31:30.000000000Z",
     "sha256":"561910d04683886f53ccd37a58e2b928094308822c0029470fe8bcc76cfa98c0"},
    {"index":1,"name":"b.jpg","id":11,"level":0,"encrypted":false,"offset":20,"stored_size":7,"plain_size":7,
     "kind":"file","mode":"0644","modified":"2009-02-13T23:31:30.000000000Z",
     "sha256":"af06319d3fd8fae0abcac0350334576b6898b263c30565e431f83af0d6427c10"},
    {"index":2,"name":"c.txt","id":12,"level":0,"encrypted":false,"offset":36,"stored_size":0,"plain_size":0,
     "kind":"file","mode":"0644","modified":"2009-02-13T23:31:30.000000000Z",
     "sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}]})");
#ifdef _WIN32
  for (json& e : expected["entries"]) e["mode"] = "0666";
#endif
  const TRun list = Ok({"list", "program", "--json"});
  EXPECT_EQ(json::parse(list.Out), expected);
  // The keys come in the documented order.
  EXPECT_LT(list.Out.find("\"index\""), list.Out.find("\"name\""));
  EXPECT_LT(list.Out.find("\"offset\""), list.Out.find("\"stored_size\""));
  // The executable's own bytes are untouched.
  EXPECT_EQ(Read("program").substr(0, original.size()), original);
}

TEST_F(CliTest, QuickBindDefaultsAndLevels) {
  const std::string text = TextBytes(50000, 1);
  Write("dir/t.txt", text);
  Ok({"bind", "program", "dir/t.txt", "--level", "9"});
  const json entry = ListJson()["entries"][0];
  EXPECT_EQ(entry["name"], "dir/t.txt");  // the path as given
  EXPECT_EQ(entry["id"], -1);
  EXPECT_EQ(entry["level"], 9);
  EXPECT_EQ(entry["plain_size"], 50000);
  EXPECT_LT(entry["stored_size"].get<int64_t>(), 25000);
  EXPECT_EQ(Ok({"extract", "program", "--name", "dir/t.txt"}).Out, text);

  // Without --level the tool compresses at 6 (the library's entries store).
  Ok({"bind", "program", "dir/t.txt"});
  EXPECT_EQ(ListJson()["entries"][0]["level"], 6);
  EXPECT_NE(Ok({"bind", "--help"}).Out.find("(default: 6)"), std::string::npos);
}

TEST_F(CliTest, ListingsAndMessagesEscapeWhatATerminalWouldObeyOrHide) {
  Write("a", "x");
  // Terminal controls, and a right-to-left override that would show
  // "txt.exe" as "exe.txt".
  const std::string rtl = "report\xE2\x80\xAEtxt.exe";
#ifdef _WIN32
  // Windows allows no control character in a file name: the tool refuses
  // to bind such a name there, but lists what other systems bound.
  {
    TLimpet binder;
    binder.SetFileName(exe);
    for (const auto& [name, id, level, password] :
         {std::tuple<std::string, int, int, std::string>{"evil\x1b[2Jname\x07", 3, 4, ""}, {rtl, -1, 6, "pw"},
          {"zero\xE2\x80\x8Bwidth", -1, 6, ""}}) {
      auto* entry = new TFileEntry();
      entry->SetFileName(Path("a"));
      entry->SetName(name);
      entry->SetID(id);
      entry->SetCompressionLevel(static_cast<uint8_t>(level));
      entry->SetPassword(password);
      binder.FileList().Add(entry);
    }
    binder.Update();
  }
#else
  WriteManifest("m.json", json::array({{{"file", "a"}, {"name", "evil\x1b[2Jname\x07"}, {"id", 3}, {"level", 4}},
                                       {{"file", "a"}, {"name", rtl}, {"password", "pw"}},
                                       {{"file", "a"}, {"name", "zero\xE2\x80\x8Bwidth"}}}));
  Ok({"bind", "program", "--manifest", "m.json"});
#endif
  const TRun list = Ok({"list", "program"});
  for (const char* raw : {"\x1b", "\x07", "\xE2\x80\xAE", "\xE2\x80\x8B"}) {
    EXPECT_EQ(list.Out.find(raw), std::string::npos) << list.Out;
  }
  EXPECT_NE(list.Out.find("evil\\x1b[2Jname\\x07"), std::string::npos) << list.Out;
  EXPECT_NE(list.Out.find("report\\xe2\\x80\\xaetxt.exe"), std::string::npos) << list.Out;
  EXPECT_NE(list.Out.find("zero\\xe2\\x80\\x8bwidth"), std::string::npos) << list.Out;
  EXPECT_NE(list.Out.find("3 entries"), std::string::npos);
  // Messages too, and JSON spells every character that is not ASCII as an
  // escape (the name itself is unchanged).
  const TRun wrong = Run({"extract", "program", "--name", rtl, "--password", "nope"});
  EXPECT_EQ(wrong.Err.find("\xE2\x80\xAE"), std::string::npos) << wrong.Err;
  EXPECT_NE(wrong.Err.find("report\\xe2\\x80\\xaetxt.exe"), std::string::npos) << wrong.Err;
  const TRun listJson = Ok({"list", "program", "--json"});
  EXPECT_EQ(listJson.Out.find("\xE2\x80\xAE"), std::string::npos);
  EXPECT_NE(listJson.Out.find("report\\u202etxt.exe"), std::string::npos) << listJson.Out;
  EXPECT_EQ(json::parse(listJson.Out)["entries"][1]["name"], rtl);
}

TEST_F(CliTest, ManifestSetsEveryFieldAndDefaults) {
  Write("in/a.bin", TextBytes(3000, 2));
  Write("in/b.txt", TextBytes(4000, 3));
  Write("in/c.txt", "plain");
  Write("in/d.txt", "own password");
  WriteManifest("in/m.json", json::array({
                                 {{"file", "a.bin"}},
                                 {{"file", "b.txt"}, {"name", "docs/b"}, {"id", 7}, {"level", 6}},
                                 {{"file", "c.txt"}, {"name", "c"}, {"password", ""}},
                                 {{"file", "d.txt"}, {"name", "d"}, {"password", "Own"}},
                             }));
  // Relative paths are read from the manifest's folder; the command-line
  // password goes to the entries without one in the manifest.
  Ok({"bind", "program", "--manifest", "in/m.json", "--password-env", "PW"}, {{{"PW", "Shared"}}});
  const json entries = ListJson()["entries"];
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0]["name"], "a.bin");
  EXPECT_EQ(entries[0]["id"], -1);
  EXPECT_EQ(entries[0]["level"], 6);  // the tool's default level
  EXPECT_EQ(entries[0]["encrypted"], true);
  EXPECT_EQ(entries[1]["name"], "docs/b");
  EXPECT_EQ(entries[1]["id"], 7);
  EXPECT_EQ(entries[1]["level"], 6);
  EXPECT_EQ(entries[1]["encrypted"], true);
  EXPECT_EQ(entries[2]["encrypted"], false);
  EXPECT_EQ(entries[3]["encrypted"], true);

  EXPECT_EQ(Ok({"extract", "program", "--name", "a.bin", "--password", "Shared"}).Out, TextBytes(3000, 2));
  EXPECT_EQ(Ok({"extract", "program", "--id", "7", "--password", "Shared"}).Out, TextBytes(4000, 3));
  EXPECT_EQ(Ok({"extract", "program", "--name", "c"}).Out, "plain");
  EXPECT_EQ(Ok({"extract", "program", "--name", "d", "--password", "Own"}).Out, "own password");
  const TRun wrong = Run({"extract", "program", "--name", "d", "--password", "Shared"});
  EXPECT_EQ(wrong.Code, 1);
  EXPECT_NE(wrong.Err.find(SWrongPassword), std::string::npos) << wrong.Err;
}

TEST_F(CliTest, ManifestTakesEachEntrysPasswordFromItsVariable) {
  Write("a.txt", "first secret");
  Write("b.txt", "second secret");
  Write("c.txt", "shared");
  Write("d.txt", "plain");
  WriteManifest("m.json", json::array({
                              {{"file", "a.txt"}, {"password_env", "PW_A"}},
                              {{"file", "b.txt"}, {"password_env", "PW_B"}, {"encrypted", true}},
                              {{"file", "c.txt"}},
                              {{"file", "d.txt"}, {"encrypted", false}},
                          }));
  // The manifest names variables, never passwords; the command line's
  // password goes to the entries that name none.
  Ok({"bind", "program", "--manifest", "m.json", "--password-env", "PW"},
     {{{"PW_A", "Alpha"}, {"PW_B", "Beta"}, {"PW", "Shared"}}});
  const json entries = ListJson()["entries"];
  ASSERT_EQ(entries.size(), 4u);
  const bool encrypted[] = {true, true, true, false};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(entries[i]["encrypted"], encrypted[i]) << entries[i];
  EXPECT_EQ(Read("m.json").find("Alpha"), std::string::npos);
  EXPECT_EQ(Ok({"extract", "program", "--name", "a.txt", "--password", "Alpha"}).Out, "first secret");
  EXPECT_EQ(Ok({"extract", "program", "--name", "b.txt", "--password", "Beta"}).Out, "second secret");
  EXPECT_EQ(Ok({"extract", "program", "--name", "c.txt", "--password", "Shared"}).Out, "shared");
  EXPECT_EQ(Ok({"extract", "program", "--name", "d.txt"}).Out, "plain");
  const TRun wrong = Run({"extract", "program", "--name", "a.txt", "--password", "Shared"});
  EXPECT_EQ(wrong.Code, 1);
  EXPECT_NE(wrong.Err.find(SWrongPassword), std::string::npos) << wrong.Err;
}

TEST_F(CliTest, EmptyBindingAndRebinding) {
  // No files is a mistake (a glob that matched nothing, an empty xargs
  // batch) unless asked for: it would remove every bound file.
  Write("a", "alpha");
  Ok({"bind", "program", "a"});
  const std::string bound = Read("program");
  const TRun refused = Run({"bind", "program"});
  EXPECT_EQ(refused.Code, 2) << Describe(refused);
  EXPECT_NE(refused.Err.find("limpet: bind: no files given; to remove every bound file, give --empty"),
            std::string::npos)
      << refused.Err;
  EXPECT_EQ(Read("program"), bound);
  EXPECT_EQ(Run({"bind", "program", "a", "--empty"}).Code, 2);

  Ok({"strip", "program"});
  Ok({"bind", "program", "--empty", "--no-extension"});
  const std::string empty = Read("program");
  ASSERT_EQ(empty.size(), original.size() + 22);
  EXPECT_EQ(ToHex(empty.substr(original.size())),
            "4C 51 05 06 00 00 00 00 00 00 00 00 00 00 0E 00 00 00 4C 51 08 07");
  EXPECT_EQ(ListJson(), json::parse(R"({"entries":[]})"));
  // With the extension: its header, three empty tables and its checksum
  // between the (empty) directory and the central header.
  Ok({"bind", "program", "--empty"});
  const std::string extended = Read("program");
  ASSERT_EQ(extended.size(), original.size() + 22 + 16 + 3 * 16 + 32);
  EXPECT_EQ(ToHex(extended.substr(original.size(), 4)), "4C 51 45 58");
  EXPECT_EQ(ToHex(extended.substr(extended.size() - 22)),
            "4C 51 05 06 00 00 60 00 00 00 00 00 00 00 6E 00 00 00 4C 51 08 07");
  EXPECT_EQ(ListJson(), json::parse(R"({"entries":[]})"));

  Ok({"bind", "program", "a", "--level", "3"});
  const std::string once = Read("program");
  Ok({"bind", "program", "a", "--level", "3"});
  EXPECT_EQ(Read("program"), once);  // the earlier block was replaced, not kept
}

// (Windows names files in UTF-16: a path that is not UTF-8 names no file
// there.)
#ifndef _WIN32
TEST_F(CliTest, NamesThatAreNotUtf8AreGivenInHex) {
  Write("a", "x");
  WriteManifest("m.json", json::array({{{"file", "a"}, {"name", "ok-\xC3\xA9"}}}));
  Ok({"bind", "program", "--manifest", "m.json"});
  EXPECT_EQ(ListJson()["entries"][0]["name"], "ok-\xC3\xA9");

  // JSON cannot carry such a name, so bind it through the command line.
  const std::string latin1 = "caf\xE9";
  Write(latin1, "x");
  Ok({"bind", "program", latin1});
  const json entry = ListJson()["entries"][0];
  EXPECT_FALSE(entry.contains("name"));
  EXPECT_EQ(entry["name_hex"], "636166e9");
  EXPECT_EQ(Ok({"extract", "program", "--name", latin1}).Out, "x");
}
#endif

// ------------------------------------------------------------------ info, strip

TEST_F(CliTest, InfoTellsWhereTheBlockLies) {
  Write("a", "alpha");
  Ok({"bind", "program", "a", "-l", "0", "--no-extension"});
  const json info = json::parse(Ok({"info", "program", "--json"}).Out);
  const int64_t blockSize = 9 + 5 + 11 + 1 + 14;
  EXPECT_EQ(info, json({{"file_size", original.size() + blockSize + 8},
                        {"block_start", original.size()},
                        {"block_size", blockSize},
                        {"tail_size", 8},
                        {"entries", 1},
                        {"signed", false},
                        {"extension", {{"state", "none"}, {"digests", false}, {"attributes", false}}},
                        {"covered", false}}));
  const TRun text = Ok({"info", "program"});
  EXPECT_NE(text.Out.find("block start: " + std::to_string(original.size())), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("entries:     1"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("signed:      no"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("extension:   none: the entries are not covered by digests"), std::string::npos) << text.Out;

  // With the extension (the default), behind the one directory record.
  Ok({"bind", "program", "a", "-l", "0"});
  const json extended = json::parse(Ok({"info", "program", "--json"}).Out);
  const int64_t area = 16 + 3 * 16 + 41 + 32 + 16 + 32;
  EXPECT_EQ(extended["block_size"], blockSize + area);
  EXPECT_EQ(extended["extension"], json({{"state", "sound"},
                                         {"offset", 9 + 5 + 11 + 1},
                                         {"size", area},
                                         {"version", 1},
                                         {"digests", true},
                                         {"attributes", true}}));
  EXPECT_EQ(extended["covered"], true);
  EXPECT_NE(Ok({"info", "program"}).Out.find("extension:   version 1, " + std::to_string(area) +
                                              " bytes at 26: every entry covered (SHA-256 of the stored bytes of 1 "
                                              "entry and of their directory records); kinds, modes and times "
                                              "recorded\n"),
            std::string::npos);
}

TEST_F(CliTest, StripLeavesTheOriginalBytes) {
  Write("a", TextBytes(10000, 5));
  Ok({"bind", "program", "a", "--level", "6", "--password", "pw"});
  ASSERT_NE(Read("program"), original);
  Ok({"strip", "program"});
  EXPECT_EQ(Read("program"), original);

  // A second strip finds nothing to remove, changes nothing and says so,
  // as binutils' strip does on a stripped file.
  const TRun again = Ok({"strip", "program"});
  EXPECT_EQ(again.Out, "\"program\" has no bound files; there was nothing to strip.\n");
  EXPECT_EQ(again.Err, "");
  EXPECT_EQ(Read("program"), original);
  EXPECT_EQ(Ok({"strip", "program", "-q"}).Out, "");
}

// ------------------------------------------------------------------ errors

TEST_F(CliTest, RuntimeErrorsSayWhatAndWhy) {
  Write("a", "alpha");
  Write("unbound", "never bound");
  Write("short", "1234");
  Write("bound", original);
  Write("locked", original);
  std::filesystem::create_directories(Path("folder"));
  Ok({"bind", "bound", "a", "--id-start", "5", "--password", "pw"});
  Ok({"bind", "locked", "a"});
#ifdef _WIN32
  // Another process holding the file: on Windows, a handle that shares
  // nothing keeps readers and writers out.
  auto held = std::make_unique<TFileStream>(Path("locked"), fmOpenRead | fmShareExclusive);
  const std::string inUse = "Cannot open file locked: it is in use by another process";
#else
  // Another process changing the file: writers take turns by whole-file
  // advisory locks, which keep no reader out; one that does not wait names
  // the process that holds the file.
  const int held = ::open(Path("locked").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::string self = ReadFileBytes("/proc/self/comm");
  if (!self.empty() && self.back() == '\n') self.pop_back();
  const std::string inUse = "Cannot open file locked: it is in use by another process (process " +
                            std::to_string(getpid()) + ", " + self + ")";
  Ok({"list", "locked"});
#endif
  struct TCase {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string strip = " (strip(1) removes them: strip a program before binding files to it)";
  const TCase cases[] = {
      {{"list", "unbound"}, "\"unbound\" has no bound files" + strip},
      {{"list", "short"}, "\"short\" has no bound files" + strip},
      {{"list", "missing"}, "Cannot open file missing: it does not exist"},
      {{"list", "folder"}, "Cannot open file folder: it is a folder"},
#ifdef _WIN32
      {{"list", "locked"}, inUse},
#endif
      {{"bind", "locked", "a", "--wait", "0"}, inUse},
      {{"add", "locked", "a", "--wait", "0"}, inUse},
      {{"strip", "locked", "--wait", "0"}, inUse},
      {{"extract", "bound", "--name", "nope"}, "\"bound\" has no entry named \"nope\" (`limpet list` shows its entries)"},
      {{"extract", "bound", "--name", "b"}, "\"bound\" has no entry named \"b\"; did you mean \"a\"?"},
      {{"extract", "bound", "--id", "4"}, "\"bound\" has no entry with the identifier 4 (`limpet list` shows its entries)"},
      {{"extract", "bound", "--index", "1"}, "\"bound\" has no entry 1: its entries are 0 to 0"},
      {{"extract", "bound", "--id", "5", "--password", "wrong"}, std::string("entry 0 \"a\": ") + SWrongPassword},
      {{"bind", "missing", "a"}, "Cannot open file missing: it does not exist"},
      {{"bind", "unbound", "a", "nothere"}, "Cannot open file nothere: it does not exist"},
      {{"remove", "bound", "--name", "a", "--name", "x"}, "\"bound\" has no entry named \"x\"; did you mean \"a\"?"},
      {{"remove", "bound", "--id", "6"}, "\"bound\" has no entry with the identifier 6 (`limpet list` shows its entries)"},
  };
  const std::string boundBefore = Read("bound");
  for (const TCase& c : cases) {
    const TRun run = Run(c.args);
    EXPECT_EQ(run.Code, 1) << c.args[0] << " " << c.args[1] << "\n" << Describe(run);
    EXPECT_NE(run.Err.find("limpet: " + c.message + "\n"), std::string::npos) << Describe(run);
    EXPECT_EQ(run.Out, "");
  }
#ifdef _WIN32
  held.reset();
#else
  ::close(held);
#endif
  // A failed bind or remove leaves the file as it was.
  EXPECT_EQ(Read("unbound"), "never bound");
  EXPECT_EQ(Read("bound"), boundBefore);
#ifndef _WIN32
  // A file the user may not read.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(Path("unbound").c_str(), 0), 0);
    const TRun denied = Run({"list", "unbound"});
    EXPECT_EQ(denied.Err, "limpet: Cannot open file unbound: permission denied\n");
  }
#endif
  EXPECT_FALSE(FileExists(Path("out")) && !std::filesystem::is_empty(Path("out")));
}

TEST_F(CliTest, UsageErrorsExitWithTwo) {
  Write("a", "alpha");
  Write("bound", original);
  Ok({"bind", "bound", "a"});
  Write("bad.json", "{\"entries\": [");
  Write("pwfile", "");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"list"},
      {"bind"},
      {"extract", "bound"},
      {"extract", "bound", "--name", "a", "--id", "1"},
      {"extract", "bound", "--name", "a", "-o", "bound"},
      {"extract-all", "bound", "-C"},
      {"bind", "bound", "a", "--level", "10"},
      {"bind", "bound", "a", "--level", "x"},
      {"bind", "bound", "a", "--name-from", "stem"},
      {"bind", "bound", "a", "--manifest", "bad.json"},
      {"bind", "bound", "a", "--id-start", "2147483647", "a"},
      {"bind", "bound", "a", "--password", "p", "--password-env", "PW"},
      {"bind", "bound", "a", "--password-env", "LIMPET_TEST_UNSET_VARIABLE"},
      {"bind", "bound", "a", "--password-file", "pwfile"},
      {"bind", "bound", "a", "--password", ""},
      {"list", "bound", "--frob"},
  };
  const std::string before = Read("bound");
  for (const auto& args : cases) {
    const TRun run = Run(args, {{{"LIMPET_TEST_UNSET_VARIABLE", std::nullopt}}});
    std::string line;
    for (const auto& a : args) line += a + " ";
    EXPECT_EQ(run.Code, 2) << line << "\n" << Describe(run);
    EXPECT_EQ(run.Err.rfind("limpet: ", 0), 0u) << line << "\n" << run.Err;
  }
  EXPECT_EQ(Read("bound"), before);
}

TEST_F(CliTest, ManifestProblemsAreRefusedBeforeBinding) {
  Write("a", "alpha");
  struct TCase {
    std::string manifest;
    std::string message;
  };
  const TCase cases[] = {
      {"[1, 2]", "the top level must be an object"},
      {R"({"entries": {}})", "\"entries\" must be an array"},
      {R"({"entries": [], "extra": 1})", "unknown key \"extra\""},
      {R"({"entries": [{"name": "x"}]})", "entry 0 needs \"file\""},
      {R"({"entries": [{"file": "a", "pasword": "x"}]})", "entry 0 has the unknown key \"pasword\""},
      {R"({"entries": [{"file": "a"}, {"file": "a", "level": 12}]})", "entry 1: \"level\" must be an integer from 0 to 9"},
      {R"({"entries": [{"file": "a", "level": 1.5}]})", "\"level\" must be an integer"},
      {R"({"entries": [{"file": "a", "id": 4294967296}]})", "\"id\" must fit in 32 bits"},
      {R"({"entries": [{"file": "a", "id": "7"}]})", "\"id\" must be an integer"},
      {R"({"entries": [{"file": "a", "password": 7}]})", "\"password\" must be a string"},
      // A password variable that is not set, or empty, never leaves the
      // entry unencrypted.
      {R"({"entries": [{"file": "a", "password_env": "LIMPET_TEST_UNSET_VARIABLE"}]})",
       "entry 0: the environment variable LIMPET_TEST_UNSET_VARIABLE is not set"},
      {R"({"entries": [{"file": "a", "password_env": "LIMPET_TEST_EMPTY_VARIABLE"}]})",
       "entry 0: the environment variable LIMPET_TEST_EMPTY_VARIABLE is empty"},
      {R"({"entries": [{"file": "a", "password_env": ""}]})", "\"password_env\" must name an environment variable"},
      {R"({"entries": [{"file": "a", "password_env": 7}]})", "\"password_env\" must name an environment variable"},
      {R"({"entries": [{"file": "a", "password": "x", "password_env": "PW"}]})",
       "\"password\" and \"password_env\" do not go together"},
      {R"({"entries": [{"file": "a", "password_env": "PW", "encrypted": false}]})",
       "\"encrypted\" is false but a password is given"},
      {R"({"entries": [{"file": "a", "password_env": "PW", "kind": "folder"}]})", "a folder holds no data to encrypt"},
      {"{\"entries\": [{\"file\": \"a\"}", "not valid JSON"},
  };
  for (const TCase& c : cases) {
    Write("m.json", c.manifest);
    const TRun run = Run({"bind", "program", "--manifest", "m.json"},
                         {{{"LIMPET_TEST_UNSET_VARIABLE", std::nullopt}, {"LIMPET_TEST_EMPTY_VARIABLE", ""}, {"PW", "pw"}}});
    EXPECT_EQ(run.Code, 2) << c.manifest << "\n" << Describe(run);
    EXPECT_NE(run.Err.find("manifest m.json: "), std::string::npos) << Describe(run);
    EXPECT_NE(run.Err.find(c.message), std::string::npos) << c.manifest << "\n" << Describe(run);
    EXPECT_EQ(Read("program"), original);
  }
}

TEST_F(CliTest, HelpForEveryCommandHasAnExample) {
  for (const char* command : {"bind", "list", "info", "extract", "extract-all", "verify", "strip"}) {
    const TRun run = Ok({command, "--help"});
    EXPECT_NE(run.Out.find("Example:\n  limpet " + std::string(command) + " "), std::string::npos)
        << command << "\n"
        << run.Out;
  }
  EXPECT_NE(Ok({"--help"}).Out.find("extract-all"), std::string::npos);
}

TEST_F(CliTest, VersionNamesTheToolAndTheLibrary) {
  const TRun run = Ok({"--version"});
  EXPECT_EQ(run.Out, "limpet " LIMPET_VERSION_STRING "\nlibrary " + LibraryVersion() + "\n");
  EXPECT_EQ(run.Err, "");
}

}  // namespace
}  // namespace limpet::test
