// End-to-end tests of restoring: extract, extract-all with hostile names,
// verify with damaged files, password sources, progress, and files that
// must not bring the tool down.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>

#include "CliFixture.h"

namespace limpet::test {
namespace {

namespace fs = std::filesystem;

class CliRestoreTest : public CliTest {
 protected:
  // Everything below `folder`, as sorted relative paths.
  std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(Path(folder))) {
      paths.push_back(fs::relative(e.path(), Path(folder)).string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }
};

// ------------------------------------------------------------------ extract

TEST_F(CliRestoreTest, ExtractToStandardOutputAndToAFile) {
  const std::string binary = RandomBytes(200000, 9) + std::string("\0\r\n\0", 4);
  Write("bin", binary);
  Write("pw", "secret\n");
  Ok({"bind", "program", "bin", "--level", "1", "--id-start", "1", "--password-file", "pw"});

  const TRun out = Ok({"extract", "program", "--id", "1", "--password-file", "pw"});
  EXPECT_EQ(out.Out, binary);
  EXPECT_EQ(out.Err, "");

  Ok({"extract", "program", "--name", "bin", "-o", "copy", "--password-env", "PW"}, {{{"PW", "secret"}}});
  EXPECT_EQ(Read("copy"), binary);

  // A wrong password creates no output file.
  const TRun wrong = Run({"extract", "program", "--name", "bin", "-o", "other", "--password", "Secret"});
  EXPECT_EQ(wrong.Code, 1);
  EXPECT_NE(wrong.Err.find(SWrongPassword), std::string::npos);
  EXPECT_FALSE(FileExists(Path("other")));
}

TEST_F(CliRestoreTest, DuplicatesRestoreTheFirst) {
  Write("one", "first");
  Write("two", "second");
  WriteManifest("m.json", json::array({{{"file", "one"}, {"name", "same"}, {"id", 4}},
                                       {{"file", "two"}, {"name", "same"}, {"id", 4}}}));
  const TRun refused = Run({"bind", "program", "--manifest", "m.json"});
  EXPECT_EQ(refused.Code, 2);
  EXPECT_NE(refused.Err.find("manifest m.json entry 1: the stored name \"same\" is taken by manifest m.json entry 0; "
                             "give another name, or --allow-duplicates"),
            std::string::npos)
      << refused.Err;
  Ok({"bind", "program", "--manifest", "m.json", "--allow-duplicates"});
  EXPECT_EQ(Ok({"extract", "program", "--name", "same"}).Out, "first");
  EXPECT_EQ(Ok({"extract", "program", "--id", "4"}).Out, "first");
  const TRun all = Ok({"extract-all", "program", "-C", "out"});
  EXPECT_EQ(Read("out/same"), "first");
  EXPECT_NE(all.Err.find("entry 1 \"same\" skipped: entry 0 has the same name"), std::string::npos) << all.Err;
  // Every entry is reached by its position.
  EXPECT_EQ(Ok({"extract", "program", "--index", "1"}).Out, "second");
}

// A reader that goes away (`| head`) ends the command as it ends other
// tools: quietly, by SIGPIPE, once the command has cleaned up.
TEST_F(CliRestoreTest, AClosedStandardOutputEndsTheCommandQuietly) {
  Write("big", RandomBytes(1 << 20, 4));
  Ok({"bind", "program", "big"});
  TRunOptions options;
  options.StdoutClosedPipe = true;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"extract", "program", "--name", "big"}, {"extract", "program", "--index", "0", "-o", "-"},
        {"extract-all", "program", "-O"}, {"list", "program", "--json"}, {"verify", "program"}}) {
    const TRun run = RunLimpet(args, dir.Path(), options);
#ifdef _WIN32
    // Windows has no such signal: the status a shell would show for it.
    EXPECT_EQ(run.Code, 141) << args[0] << "\n" << Describe(run);
#else
    EXPECT_EQ(run.Signal, SIGPIPE) << args[0] << "\n" << Describe(run);
#endif
    EXPECT_EQ(run.Err, "") << args[0];
  }
#ifndef _WIN32
  // Other write errors are reported.
  const std::string command = "cd '" + dir.Path() + "' && '" + std::string(LIMPET_CLI_PATH) +
                              "' extract program --name big > /dev/full 2> err.txt";
  EXPECT_NE(std::system(command.c_str()), 0);
  EXPECT_EQ(Read("err.txt"), "limpet: cannot write to standard output: No space left on device\n");
#endif
}

// ------------------------------------------------------------------ extract-all

TEST_F(CliRestoreTest, ExtractAllRestoresNestedNames) {
  Write("a", "alpha");
  Write("b", TextBytes(30000, 2));
  Write("c", "");
  WriteManifest("m.json", json::array({{{"file", "a"}, {"name", "top.txt"}},
                                       {{"file", "b"}, {"name", "docs/./deep//b.txt"}, {"level", 9}},
                                       {{"file", "c"}, {"name", "docs/empty"}, {"password", "pw"}}}));
  Ok({"bind", "program", "--manifest", "m.json", "--password", "pw"});
  // The folder is created, with the folders the names need.
  const TRun run = Ok({"extract-all", "program", "-C", "out/here", "--password", "pw"});
  EXPECT_EQ(run.Out, "top.txt\ndocs/deep/b.txt\ndocs/empty\n");
  EXPECT_EQ(Read("out/here/top.txt"), "alpha");
  EXPECT_EQ(Read("out/here/docs/deep/b.txt"), TextBytes(30000, 2));
  EXPECT_EQ(Read("out/here/docs/empty"), "");
}

#ifndef _WIN32
TEST_F(CliRestoreTest, ExtractAllRefusesHostileNamesAndWritesNothingOutside) {
  Write("payload", "hostile");
  Write("good", "good");
  fs::create_directories(Path("outside"));
  Write("outside/victim", "untouched");
  fs::create_directories(Path("out/inner"));
  // Links planted in the target folder: out of it, and within it.
  fs::create_directory_symlink(Path("outside"), Path("out/escape"));
  fs::create_directory_symlink("../outside", Path("out/relative-escape"));
  fs::create_symlink(Path("outside/victim"), Path("out/victim-link"));
  fs::create_symlink("../outside/new-file", Path("out/dangling-link"));
  fs::create_directory_symlink("inner", Path("out/inner-link"));

  struct TCase {
    const char* name;
    const char* message;  // empty: restored
  };
  const TCase cases[] = {
      {"/abs/evil", "the name is an absolute path"},
      {"../evil", "the name contains a \"..\" part"},
      {"a/../../evil", "the name contains a \"..\" part"},
      {"inner/..", "the name contains a \"..\" part"},
      {".", "the name names no file"},
      {"escape/evil", "through a symbolic link"},
      {"relative-escape/evil", "through a symbolic link"},
      {"victim-link", "through a symbolic link"},
      {"dangling-link", "through a symbolic link"},
      {"inner-link/kept", ""},
      {"fine/good", ""},
  };
  // The tool refuses such names at binding time; other binders need not.
  std::vector<std::pair<std::string, std::string>> entries;
  for (const TCase& c : cases) entries.push_back({Path("payload"), c.name});
  BindWithLibrary(entries);

  // Links stand at two of the names: without --force nothing is written.
  const TRun careful = Run({"extract-all", "program", "-C", "out"});
  EXPECT_EQ(careful.Code, 1);
  EXPECT_NE(careful.Err.find("2 files exist in \"out\" already (\"victim-link\", \"dangling-link\")"), std::string::npos)
      << careful.Err;
  EXPECT_EQ(careful.Out, "");
  // With it, links are neither followed nor replaced.
  const TRun run = Run({"extract-all", "program", "-C", "out", "--force"});
  EXPECT_EQ(run.Code, 1) << Describe(run);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string prefix = "entry " + std::to_string(i) + " \"" + cases[i].name + "\"";
    if (*cases[i].message == '\0') {
      EXPECT_EQ(run.Err.find(prefix), std::string::npos) << run.Err;
    } else {
      const size_t at = run.Err.find("limpet: " + prefix);
      ASSERT_NE(at, std::string::npos) << prefix << "\n" << run.Err;
      const std::string line = run.Err.substr(at, run.Err.find('\n', at) - at);
      EXPECT_NE(line.find(cases[i].message), std::string::npos) << line;
    }
  }
  EXPECT_NE(run.Err.find("limpet: 9 of 11 entries were not restored"), std::string::npos) << run.Err;
  EXPECT_EQ(run.Out, "inner-link/kept\nfine/good\n");

  // Nothing outside the folder changed; the link within it was followed.
  EXPECT_EQ(Tree("outside"), std::vector<std::string>{"victim"});
  EXPECT_EQ(Read("outside/victim"), "untouched");
  EXPECT_FALSE(FileExists("/abs/evil"));
  EXPECT_FALSE(FileExists(Path("evil")));
  EXPECT_EQ(Read("out/inner/kept"), "hostile");
  EXPECT_EQ(Read("out/fine/good"), "hostile");
}
#endif

// What extract-all reports is what it did: -k reports nothing it kept as
// restored, a wrong password leaves no folder made for the entries it could
// not open, and a folder it cannot make is named as a folder, with why.
TEST_F(CliRestoreTest, ExtractAllReportsWhatItDid) {
  Write("tree/a.txt", "alpha");
  Write("tree/deep/er/b.txt", "bravo");
  fs::create_directories(Path("tree/empty"));
  Ok({"bind", "program", "-r", "tree"});
  Ok({"extract-all", "program", "-C", "out"});
  const TRun kept = Ok({"extract-all", "program", "-C", "out", "-k"});
  EXPECT_EQ(kept.Out, "");
  const json summary = json::parse(Ok({"extract-all", "program", "-C", "out", "-k", "--json"}).Out);
  EXPECT_EQ(summary["restored"], 0) << summary.dump();
  EXPECT_EQ(summary["skipped"], 3) << summary.dump();

  // Encrypted entries in folders of their own, under a password that is not
  // the one given.
  Ok({"bind", "program", "-r", "tree", "--password-env", "PW"}, {{{"PW", "right"}}});
  const TRun wrong = Run({"extract-all", "program", "-C", "wrong", "--password-env", "PW"}, {{{"PW", "wrong"}}});
  EXPECT_EQ(wrong.Code, 1) << Describe(wrong);
  EXPECT_NE(wrong.Err.find("entry 1 \"deep/er/b.txt\": Incorrect password"), std::string::npos) << wrong.Err;
  // The folder entry needs no password; nothing else was made.
  EXPECT_EQ(Tree("wrong"), std::vector<std::string>{"empty"});

#ifndef _WIN32
  // A folder the user may not write in (the tool runs as nobody when the
  // tests run as the superuser).
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(Path("program").c_str(), 0644), 0);
  fs::create_directories(Path("ro"));
  ASSERT_EQ(chmod(Path("ro").c_str(), 0555), 0);
  TRunOptions unprivileged;
  unprivileged.AsUnprivileged = true;
  unprivileged.Env = {{"PW", "right"}};
  const TRun denied = Run({"extract-all", "program", "-C", "ro/new", "--password-env", "PW"}, unprivileged);
  EXPECT_EQ(denied.Code, 1) << Describe(denied);
  EXPECT_EQ(denied.Err, "limpet: Cannot create folder ro/new: permission denied\n");
  EXPECT_FALSE(fs::exists(Path("ro/new")));
#endif
}

TEST_F(CliRestoreTest, ExtractAllGoesOnAfterADamagedEntry) {
  Write("a", TextBytes(20000, 1));
  Write("b", "second");
  Ok({"bind", "program", "a", "b", "--level", "6"});
  Patch("program", PayloadPosition("program", 0) + 40, "\x55\x55\x55\x55");
  const TRun run = Run({"extract-all", "program", "-C", "out"});
  EXPECT_EQ(run.Code, 1) << Describe(run);
  EXPECT_NE(run.Err.find("limpet: Invalid file entry 0 \"a\": its stored bytes do not match the digest the file "
                         "records for them.\n"),
            std::string::npos)
      << run.Err;
  EXPECT_FALSE(FileExists(Path("out/a")));
  EXPECT_EQ(Read("out/b"), "second");
}

// ------------------------------------------------------------------ verify

TEST_F(CliRestoreTest, VerifyReportsEachEntry) {
  Write("a", TextBytes(20000, 1));
  Write("b", RandomBytes(5000, 2));
  Write("c", "stored");
  WriteManifest("m.json", json::array({{{"file", "a"}, {"level", 6}},
                                       {{"file", "b"}, {"level", 1}, {"password", "pw"}},
                                       {{"file", "c"}}}));
  Ok({"bind", "program", "--manifest", "m.json"});
  const TRun ok = Ok({"verify", "program", "--password", "pw"});
  EXPECT_NE(ok.Out.find("ok      0  a\nok      1  b\nok      2  c\n3 entries: 3 ok, 0 failed (each checked against "
                        "its SHA-256 digest)\n"),
            std::string::npos)
      << ok.Out;

  const TRun wrong = Run({"verify", "program", "--password", "nope"});
  EXPECT_EQ(wrong.Code, 1);
  EXPECT_NE(wrong.Out.find(std::string("FAILED  1  b: ") + SWrongPassword), std::string::npos) << wrong.Out;
  EXPECT_NE(wrong.Out.find("ok      0  a"), std::string::npos);
  EXPECT_NE(wrong.Err.find("limpet: 1 of 3 entries failed"), std::string::npos) << wrong.Err;

  // No password: the encrypted entry's stored bytes are checked against
  // their digest.
  const TRun stored = Ok({"verify", "program"});
  EXPECT_NE(stored.Out.find("ok      1  b  (its stored bytes; give the password to check the plain bytes too)\n"),
            std::string::npos)
      << stored.Out;
  // Without digests, no password and no terminal to ask on.
  Ok({"bind", "program", "--manifest", "m.json", "--no-extension"});
  const TRun none = Run({"verify", "program"});
  EXPECT_EQ(none.Code, 2);
  EXPECT_NE(none.Err.find("needs a password"), std::string::npos) << none.Err;
}

TEST_F(CliRestoreTest, VerifyFindsDamagedData) {
  Write("a", TextBytes(20000, 1));
  Write("b", "stored bytes");
  // What is checked without the digests (those of the extension are
  // checked in CliIntegrityTest).
  Ok({"bind", "program", "a", "b", "--level", "6", "--no-extension"});
  const std::string sound = Read("program");
  struct TCase {
    const char* what;
    int64_t position;
    std::string bytes;
    const char* failure;
  };
  const int64_t a = PayloadPosition("program", 0);
  const TCase cases[] = {
      {"compressed bytes changed", a + 200, "\xAA\xBB\xCC\xDD", "FAILED  0  a: "},
      {"plain size in the header raised", a - 4, "\x21\x4E", "FAILED  0  a: Invalid file entry: its compressed data end before"},
      {"stored size in the header raised", a - 8, "\xFF\xFF\x0F", "FAILED  0  a: Invalid file entry: its stored data runs past"},
  };
  for (const TCase& c : cases) {
    Write("program", sound);
    Patch("program", c.position, c.bytes);
    const TRun run = Run({"verify", "program"});
    EXPECT_EQ(run.Code, 1) << c.what << "\n" << Describe(run);
    EXPECT_NE(run.Out.find(c.failure), std::string::npos) << c.what << "\n" << run.Out;
    EXPECT_NE(run.Out.find("ok      1  b"), std::string::npos) << c.what << "\n" << run.Out;
  }
  // A damaged directory spoils the whole file.
  Write("program", sound);
  Patch("program", static_cast<int64_t>(sound.size()) - 8 - 14, "XXXX");
  const TRun run = Run({"verify", "program"});
  EXPECT_EQ(run.Code, 1);
  EXPECT_EQ(run.Err, "limpet: Invalid signature in central header information.\n");
}

// ------------------------------------------------------------------ passwords

TEST_F(CliRestoreTest, PasswordSources) {
  Write("a", "alpha");
  Write("pw-crlf", "Kelp\r\n");
  Write("pw-plain", "Kelp");
  Ok({"bind", "program", "a", "--password-env", "PW"}, {{{"PW", "Kelp"}}});

  EXPECT_EQ(Ok({"extract", "program", "--name", "a", "--password-file", "pw-crlf"}).Out, "alpha");
  EXPECT_EQ(Ok({"extract", "program", "--name", "a", "--password-file", "pw-plain"}).Out, "alpha");
  const TRun env = Ok({"extract", "program", "--name", "a", "--password-env", "PW"}, {{{"PW", "Kelp"}}});
  EXPECT_EQ(env.Err, "");
  const TRun flag = Ok({"extract", "program", "--name", "a", "--password", "Kelp"});
  EXPECT_EQ(flag.Out, "alpha");
  EXPECT_NE(flag.Err.find("limpet: warning: a password given with --password can be seen by other users"),
            std::string::npos)
      << flag.Err;

  // A password file is the password and one line end at its end: other
  // line ends belong to the password.
  const struct {
    std::string file;
    std::string password;
  } files[] = {
      {"two\nlines\n", "two\nlines"}, {"ends in two\n\n", "ends in two\n"}, {"cr\r", "cr"},
      {"crlf\r\n\r\n", "crlf\r\n"},   {"none", "none"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.password);
    Write("pw-case", f.file);
    Ok({"bind", "program", "a", "--password-env", "PW"}, {{{"PW", f.password}}});
    EXPECT_EQ(Ok({"extract", "program", "--name", "a", "--password-file", "pw-case"}).Out, "alpha");
  }

  // An entry that is not encrypted needs no password, and ignores one.
  Ok({"bind", "program", "a"});
  EXPECT_EQ(Ok({"extract", "program", "--name", "a"}).Out, "alpha");
  EXPECT_EQ(Ok({"extract", "program", "--name", "a", "--password-file", "pw-plain"}).Out, "alpha");
}

#ifndef _WIN32
TEST_F(CliRestoreTest, PromptOnATerminalWithoutEcho) {
  Write("a", "alpha");
  Ok({"bind", "program", "a", "--password", "KelpForest"});
  TRunOptions options;
  options.StderrOnTerminal = true;
  options.TypedInput = "KelpForest\n";
  const TRun run = Run({"extract", "program", "--name", "a"}, options);
  EXPECT_EQ(run.Code, 0) << Describe(run);
  EXPECT_EQ(run.Out, "alpha");
  EXPECT_NE(run.Err.find("Password: "), std::string::npos) << run.Err;
  EXPECT_EQ(run.Err.find("KelpForest"), std::string::npos) << run.Err;
}
#endif

// ------------------------------------------------------------------ progress

#ifndef _WIN32
TEST_F(CliRestoreTest, ProgressBarOnlyOnATerminalAndForLargeWork) {
  Write("big", RandomBytes(9 << 20, 7));
  Write("small", "small");
  const TRun quiet = Ok({"bind", "program", "big", "--password", "pw"});
  EXPECT_EQ(quiet.Err.find('['), std::string::npos) << quiet.Err;

  TRunOptions terminal;
  terminal.StderrOnTerminal = true;
  const TRun bind = Ok({"bind", "program", "big", "small", "--password-env", "PW"}, [&] {
    TRunOptions o = terminal;
    o.Env["PW"] = "pw";
    return o;
  }());
  EXPECT_NE(bind.Err.find("binding ["), std::string::npos) << bind.Err;
  EXPECT_NE(bind.Err.find("100%"), std::string::npos) << bind.Err;
  const TRun verify = Ok({"verify", "program", "--password-env", "PW"}, [&] {
    TRunOptions o = terminal;
    o.Env["PW"] = "pw";
    return o;
  }());
  EXPECT_NE(verify.Err.find("verifying ["), std::string::npos) << verify.Err;
  const TRun all = Ok({"extract-all", "program", "-C", "out", "--password-env", "PW"}, [&] {
    TRunOptions o = terminal;
    o.Env["PW"] = "pw";
    return o;
  }());
  EXPECT_NE(all.Err.find("restoring ["), std::string::npos) << all.Err;

  // At most ten drawings a second (and the first and the last), also where
  // each of thousands of small entries moves the bar on.
  for (int i = 0; i < 2500; ++i) Write("many/" + std::to_string(i), RandomBytes(4096, static_cast<uint32_t>(i)));
  const std::vector<std::vector<std::string>> commands = {
      {"bind", "program", "-r", "many", "--level", "0"},
      {"extract-all", "program", "-C", "many-out"},
      {"bind", "program", "big", "--level", "9", "--password-env", "PW"},
  };
  for (const std::vector<std::string>& args : commands) {
    TRunOptions o = terminal;
    o.Env["PW"] = "pw";
    const auto start = std::chrono::steady_clock::now();
    const TRun run = Ok(args, o);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t frames = BarFrames(run.Err).size();
    EXPECT_GE(frames, 1u);
    EXPECT_LE(static_cast<double>(frames), 2 + 10 * seconds) << frames << " drawings in " << seconds << " s";
  }

  // Small work draws nothing, even on a terminal.
  const TRun small = Ok({"bind", "program", "small"}, terminal);
  EXPECT_EQ(small.Err.find('['), std::string::npos) << small.Err;
}
#endif

// ------------------------------------------------------------------ robustness

TEST_F(CliRestoreTest, DamagedFilesNeverBringTheToolDown) {
  Write("a", TextBytes(3000, 1));
  Write("b", RandomBytes(500, 2));
  Ok({"bind", "program", "a", "b", "--level", "5", "--password", "pw"});
  const std::string sound = Read("program");
  const int64_t start = static_cast<int64_t>(original.size());
  std::vector<std::string> variants;
  // Cut short at many places, which also leaves tails that are not tails.
  for (int64_t cut = 1; cut < static_cast<int64_t>(sound.size()); cut += static_cast<int64_t>(sound.size()) / 12) {
    variants.push_back(sound.substr(0, static_cast<size_t>(cut)));
  }
  // Bytes of the block overwritten, the tail kept.
  const std::string fill[] = {std::string(4, '\xFF'), std::string(4, '\0'), "\x80\x80\x80\x80"};
  for (int64_t at = start; at + 4 < static_cast<int64_t>(sound.size()) - 8; at += 97) {
    std::string v = sound;
    v.replace(static_cast<size_t>(at), 4, fill[at % 3]);
    variants.push_back(v);
  }
  // Directory fields at their extremes, and a block size of every kind.
  const int64_t central = static_cast<int64_t>(sound.size()) - 8 - 14;
  for (const std::string& bytes : {std::string("\xFF\xFF"), std::string("\0\0\0\0", 4)}) {
    std::string v = sound;
    v.replace(static_cast<size_t>(central + 4), bytes.size(), bytes);
    variants.push_back(v);
  }
  for (const std::string& size : {std::string("\0\0\0\0", 4), std::string("\x0E\0\0\0", 4), std::string("\xFF\xFF\xFF\x7F")}) {
    std::string v = sound;
    v.replace(v.size() - 8, 4, size);
    variants.push_back(v);
  }
  for (size_t i = 0; i < variants.size(); ++i) {
    Write("damaged", variants[i]);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", "damaged", "--json"}, {"verify", "damaged", "--password", "pw"},
          {"extract-all", "damaged", "-C", "out", "--password", "pw"}, {"info", "damaged"}}) {
      const TRun run = RunLimpet(args, dir.Path());
      ASSERT_EQ(run.Signal, 0) << "variant " << i << " " << args[0] << "\n" << Describe(run);
      ASSERT_TRUE(run.Code == 0 || run.Code == 1) << "variant " << i << " " << args[0] << "\n" << Describe(run);
      if (args[0] == "list" && run.Code == 0) {
        EXPECT_NO_THROW(json::parse(run.Out));
      }
    }
  }
}

// Restored files are written beside their final name and renamed into
// place: a hard link planted in the folder is replaced, not written through,
// and the file outside keeps its bytes.
TEST_F(CliRestoreTest, ExtractReplacesFilesWholeAndNeverWritesThroughAHardLink) {
  Write("a.txt", "restored content");
  Write("secret.txt", "for the owner only");
  Ok({"bind", "program", "a.txt"});
  fs::create_directories(Path("outside"));
  Write("outside/victim", "precious");
  fs::create_directories(Path("out"));
  fs::create_hard_link(Path("outside/victim"), Path("out/a.txt"));
  Ok({"extract-all", "program", "-C", "out", "--force"});
  EXPECT_EQ(Read("out/a.txt"), "restored content");
  EXPECT_EQ(Read("outside/victim"), "precious");
  EXPECT_EQ(Tree("out"), std::vector<std::string>{"a.txt"});

  // The same for extract -o.
  fs::remove(Path("out/a.txt"));
  fs::create_hard_link(Path("outside/victim"), Path("out/a.txt"));
  Ok({"extract", "program", "--name", "a.txt", "-o", "out/a.txt", "--force"});
  EXPECT_EQ(Read("out/a.txt"), "restored content");
  EXPECT_EQ(Read("outside/victim"), "precious");

  // Files restored from encrypted entries are for their owner only.
  Ok({"bind", "program", "secret.txt", "--password", "pw"});
  Ok({"extract-all", "program", "-C", "enc", "--password", "pw"});
  Ok({"extract", "program", "--name", "secret.txt", "-o", "single", "--password", "pw"});
#ifndef _WIN32
  for (const char* path : {"enc/secret.txt", "single"}) {
    struct stat st;
    ASSERT_EQ(stat(Path(path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
#endif
}

#ifndef _WIN32
TEST_F(CliRestoreTest, WhatIsNotARegularFileIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  for (const char* command : {"list", "info", "verify", "extract-all", "strip"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, "fifo"};
    if (std::string(command) == "extract-all") args = {command, "fifo", "-C", "out"};
    const TRun run = Run(args);
    EXPECT_EQ(run.Code, 1) << Describe(run);
    EXPECT_NE(run.Err.find("Cannot open file fifo: it is not a regular file"), std::string::npos) << run.Err;
  }
  Write("a", "x");
  const TRun bind = Run({"bind", "fifo", "a"});
  EXPECT_NE(bind.Err.find("Cannot open file fifo: it is not a regular file"), std::string::npos) << bind.Err;
}
#endif

#ifndef _WIN32
TEST_F(CliRestoreTest, SourcesFromPipesAreBoundWhole) {
  const std::string text = TextBytes(300000, 12);
  Write("text", text);
  // Process substitution gives the tool a pipe with no size.
  const std::string command = "cd '" + dir.Path() + "' && bash -c \"'" + std::string(LIMPET_CLI_PATH) +
                              "' bind program <(cat text) --level 6 --name-from basename\" > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const json entry = ListJson()["entries"][0];
  EXPECT_EQ(entry["plain_size"], 300000);
  const TRun out = Ok({"extract", "program", "--name", entry["name"].get<std::string>()});
  EXPECT_TRUE(out.Out == text);
}
#endif

#ifdef LIMPET_FAIL_ALLOCATIONS
TEST_F(CliRestoreTest, RunningOutOfMemorySaysWhatWasBeingDone) {
  Write("big", RandomBytes(3 << 20, 13));
  Ok({"bind", "program", "big"});
  // Restoring reads the stored data in pieces of 1 MiB.
  const TRun run = Run({"extract", "program", "--name", "big", "-o", "copy"},
                       {{{"LD_PRELOAD", LIMPET_FAIL_ALLOCATIONS}, {"LIMPET_TEST_FAIL_ALLOCATIONS_FROM", "524288"}}});
  EXPECT_EQ(run.Code, 1) << Describe(run);
  EXPECT_EQ(run.Err, "limpet: out of memory while restoring entry 0 \"big\"\n");
  EXPECT_FALSE(FileExists(Path("copy")));
}
#endif

}  // namespace
}  // namespace limpet::test
