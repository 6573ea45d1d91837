// What each kind of file at an output name gets: `bind`, `add` and `remove`
// -o write a program to a regular file only; `extract -o` writes a restored
// file into a new or replaced regular file, into a character device, and
// into a FIFO only when told (--force); a symbolic link at the name is
// neither followed nor replaced by `extract` and `extract-all` alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "CliFixture.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace limpet::test {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
class CliOutputsTest : public CliTest {
 protected:
  // Makes a file of a kind at `out`; false when this system does not let
  // the test make it.
  bool Plant(const std::string& kind, const std::string& out) {
    const std::string path = Path(out);
    if (kind == "a regular file") Write(out, "the user's");
    if (kind == "a link to a regular file") {
      Write(out + ".real", "the user's");
      fs::create_symlink(path + ".real", path);
    }
    if (kind == "a link that leads to no file") fs::create_symlink(path + ".nowhere", path);
    if (kind == "a folder") fs::create_directories(path);
    if (kind == "a FIFO") return mkfifo(path.c_str(), 0600) == 0;
    if (kind == "a character device") return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    return true;
  }
  // The kind and identity of what stands at `out` now.
  std::string Stat(const std::string& out) {
    struct stat st {};
    if (lstat(Path(out).c_str(), &st) != 0) return "nothing";
    return std::to_string(st.st_mode) + "/" + std::to_string(st.st_ino);
  }
  // Reads a FIFO on another thread while `body` runs.
  std::string ReadFifoWhile(const std::string& fifo, const std::function<void()>& body) {
    std::string read;
    std::thread reader([&] { read = ReadFileBytes(Path(fifo)); });
    body();
    // A reader still waiting for a writer gets the end of the data.
    const int writer = ::open(Path(fifo).c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    reader.join();
    return read;
  }
};

const char* const kKinds[] = {"nothing",  "a regular file", "a link to a regular file", "a link that leads to no file",
                              "a folder", "a FIFO",         "a character device"};

TEST_F(CliOutputsTest, BindAddAndRemoveWriteTheProgramOnlyToARegularFile) {
  Write("a", "alpha");
  Write("b", "bravo");
  Ok({"bind", "program", "a"});
  const std::string bound = Read("program");
  const std::map<std::string, std::string> refusals = {
      {"a link that leads to no file", "it is a symbolic link that leads to no file"},
      {"a folder", "it is a folder"},
      {"a FIFO", "it is not a regular file"},
      {"a character device", "it is not a regular file"},
  };
  for (const std::vector<std::string>& command : {std::vector<std::string>{"bind", "program", "b"},
                                                  {"add", "program", "b"},
                                                  {"remove", "program", "--index", "0"}}) {
    for (size_t k = 0; k < std::size(kKinds); ++k) {
      const std::string kind = kKinds[k];
      SCOPED_TRACE(command[0] + " -o " + kind);
      const std::string out = command[0] + "-" + std::to_string(k);
      if (!Plant(kind, out)) {
        std::cout << "[ SKIPPED  ] " << kind << " cannot be made here\n";
        continue;
      }
      const std::string before = Stat(out);
      std::vector<std::string> args = command;
      args.insert(args.end(), {"-o", out});
      const TRun run = Run(args);
      if (refusals.count(kind) > 0) {
        EXPECT_EQ(run.Code, 1);
        EXPECT_EQ(run.Err, "limpet: Cannot create file " + out + ": " + refusals.at(kind) + "\n");
        EXPECT_EQ(Stat(out), before);
      } else {
        EXPECT_EQ(run.Code, 0) << Describe(run);
        // A link is followed: it stays, and its file is the new program.
        EXPECT_EQ(fs::is_symlink(Path(out)), kind == "a link to a regular file");
        EXPECT_EQ(ListJson(out)["entries"].size(), command[0] == "remove" ? 0u : command[0] == "add" ? 2u : 1u);
      }
    }
  }
  EXPECT_EQ(Read("program"), bound);
  EXPECT_FALSE(fs::exists(Path("bind-3.nowhere")));
}

TEST_F(CliOutputsTest, ExtractWritesANewOrReplacedFileADeviceAndAFifoOnlyWhenTold) {
  Write("a", "alpha");
  Ok({"bind", "program", "a"});
  for (const bool force : {false, true}) {
    for (size_t k = 0; k < std::size(kKinds); ++k) {
      const std::string kind = kKinds[k];
      SCOPED_TRACE(kind + (force ? " --force" : ""));
      const std::string out = std::string(force ? "forced-" : "kept-") + std::to_string(k);
      if (!Plant(kind, out)) {
        std::cout << "[ SKIPPED  ] " << kind << " cannot be made here\n";
        continue;
      }
      const std::string before = Stat(out);
      std::vector<std::string> args = {"extract", "program", "--name", "a", "-o", out};
      if (force) args.push_back("--force");
      TRun run;
      if (kind == "a FIFO" && force) {
        EXPECT_EQ(ReadFifoWhile(out, [&] { run = Run(args); }), "alpha");
      } else {
        run = Run(args);
      }
      const std::string link = "limpet: entry 0 \"a\": Cannot create file " + out +
                               ": it is a symbolic link, which is neither followed nor replaced\n";
      const std::map<std::string, std::string> refusals = {
          {"a regular file", force ? "" : "limpet: \"" + out + "\" exists already; give --force to replace it\n"},
          {"a link to a regular file", link},
          {"a link that leads to no file", link},
          {"a folder", "limpet: entry 0 \"a\": Cannot create file " + out + ": it is a folder\n"},
          {"a FIFO",
           force ? "" : "limpet: \"" + out + "\" is a FIFO; give --force to write into it (it waits for a reader)\n"},
      };
      const std::string refusal = refusals.count(kind) > 0 ? refusals.at(kind) : "";
      if (!refusal.empty()) {
        EXPECT_EQ(run.Code, 1);
        EXPECT_EQ(run.Err, refusal);
        EXPECT_EQ(Stat(out), before);
      } else {
        EXPECT_EQ(run.Code, 0) << Describe(run);
        if (kind == "nothing" || kind == "a regular file") { EXPECT_EQ(Read(out), "alpha"); }
        // A device or a FIFO is written into, never replaced.
        if (kind == "a FIFO" || kind == "a character device") { EXPECT_EQ(Stat(out), before); }
      }
      if (kind.rfind("a link", 0) == 0) { EXPECT_FALSE(fs::exists(Path(out + ".nowhere"))); }
      if (kind == "a link to a regular file") { EXPECT_EQ(Read(out + ".real"), "the user's"); }
    }
  }
}

// `extract -o` and `extract-all` treat a link planted at the name alike.
TEST_F(CliOutputsTest, ALinkAtTheNameIsNeitherFollowedNorReplacedByEitherCommand) {
  Write("a", "alpha");
  Ok({"bind", "program", "a"});
  Write("victim", "precious");
  fs::create_directories(Path("out"));
  fs::create_symlink(Path("victim"), Path("out/a"));
  const TRun one = Run({"extract", "program", "--name", "a", "-o", "out/a", "--force"});
  const TRun all = Run({"extract-all", "program", "-C", "out", "--force"});
  EXPECT_EQ(one.Code, 1);
  EXPECT_EQ(all.Code, 1);
  for (const TRun& run : {one, all}) {
    EXPECT_NE(run.Err.find("which is neither followed nor replaced"), std::string::npos) << run.Err;
  }
  EXPECT_TRUE(fs::is_symlink(Path("out/a")));
  EXPECT_EQ(Read("victim"), "precious");
}

// The plain bytes of an encrypted entry are for their owner alone, also
// in a file they replace, whether or not the binding records modes; other
// files keep their permission bits where the binding records none.
TEST_F(CliOutputsTest, ARestoredEncryptedEntryIsForItsOwnerOnly) {
  Write("plain", "plain");
  Write("secret", "secret");
  WriteManifest("m.json",
                json::array({{{"file", "plain"}, {"password", ""}}, {{"file", "secret"}, {"password", "pw"}}}));
  Ok({"bind", "program", "--manifest", "m.json", "--no-extension"});
  const auto modeOf = [&](const std::string& name) {
    struct stat st {};
    EXPECT_EQ(stat(Path(name).c_str(), &st), 0);
    return st.st_mode & 07777;
  };
  const struct {
    mode_t before;
    mode_t plain;      // after the plain entry replaced it
    mode_t encrypted;  // after the encrypted one did
  } cases[] = {
      {0644, 0644, 0600}, {06755, 06755, 0600}, {0600, 0600, 0600}, {0471, 0471, 0400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.before));
    for (const char* entry : {"plain", "secret"}) {
      Write("out", "the user's");
      ASSERT_EQ(chmod(Path("out").c_str(), c.before), 0);
      Ok({"extract", "program", "--name", entry, "-o", "out", "--force", "--password", "pw"});
      EXPECT_EQ(Read("out"), entry);
      EXPECT_EQ(modeOf("out"), std::string(entry) == "secret" ? c.encrypted : c.plain) << entry;
    }
    // extract-all gives a replaced file the mode of a new one.
    Write("all/secret", "the user's");
    ASSERT_EQ(chmod(Path("all/secret").c_str(), c.before), 0);
    Ok({"extract-all", "program", "-C", "all", "--force", "--password", "pw"});
    EXPECT_EQ(modeOf("all/secret"), 0600u);
  }
  // A binding that records the source's mode gives the same.
  ASSERT_EQ(chmod(Path("secret").c_str(), 06755), 0);
  Ok({"bind", "program", "secret", "--password", "pw"});
  Write("out", "the user's");
  ASSERT_EQ(chmod(Path("out").c_str(), 06755), 0);
  Ok({"extract", "program", "--name", "secret", "-o", "out", "--force", "--password", "pw"});
  EXPECT_EQ(modeOf("out"), 0600u);
}
#endif

}  // namespace
}  // namespace limpet::test
