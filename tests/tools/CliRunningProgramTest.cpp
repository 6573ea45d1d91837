// A running program goes on reading the files bound to it after its file
// has been replaced: by a new build renamed over it (a package upgrade) and
// by the tool binding it anew while it runs. It reads the file it was
// started from, whatever now has its name.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CliFixture.h"

namespace limpet::test {
namespace {

#ifdef LIMPET_SELFEXTRACT_PATH

#ifdef _WIN32
const char* const kProgram = "prog.exe";
#else
const char* const kProgram = "prog";
#endif

class CliRunningProgramTest : public CliTest {
 protected:
  // A copy of the program that reads itself, at `name`, with the files of
  // the folder `files` bound to it by the tool.
  void MakeBound(const std::string& name, const std::string& files) {
    std::filesystem::copy_file(LIMPET_SELFEXTRACT_PATH, Path(name), std::filesystem::copy_options::overwrite_existing);
    Ok({"bind", name, "-r", files, "--id-start", "1", "--password-env", "PW", "-q"}, Secret());
  }
  static TRunOptions Secret() {
    TRunOptions options;
    options.Env["PW"] = "KelpForest";
    return options;
  }
  // Stored names and contents of two bindings: the same names, other bytes.
  void WriteVersion(const std::string& folder, uint32_t seed) {
    Write(folder + "/pictures/big.txt", TextBytes(300000, seed));  // compressed
    Write(folder + "/noise.bin", RandomBytes(70000, seed));        // stored as it is
    Write(folder + "/small", "version " + std::to_string(seed));
  }
};

TEST_F(CliRunningProgramTest, ARunningProgramReadsTheFilesItWasStartedWith) {
  struct TCase {
    const char* how;
    // Replaces the running program "prog" with one bound to the files of
    // "v2".
    std::function<void()> replace;
  };
  const TCase cases[] = {
      {"a new build renamed over it",
       [this] {
         MakeBound("prog.new", "v2");
#ifdef _WIN32
         // Windows renames a running program, but puts nothing in its place
         // while it is there: installers move it aside first.
         std::filesystem::rename(Path(kProgram), Path("prog.old"));
#endif
         std::filesystem::rename(Path("prog.new"), Path(kProgram));
       }},
      {"the tool binding it anew",
       [this] {
         Ok({"bind", kProgram, "-r", "v2", "--id-start", "1", "--password-env", "PW", "-q"}, Secret());
       }},
  };
  WriteVersion("v1", 1);
  WriteVersion("v2", 2);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.how);
    std::filesystem::remove_all(Path("out"));
    std::filesystem::remove(Path("go"));
    std::filesystem::create_directories(Path("out"));
    MakeBound(kProgram, "v1");
    const std::vector<std::string> names = {"noise.bin", "pictures/big.txt", "small"};  // in the order -r binds
    TRun run;
    TRunOptions options;
    options.Program = Path(kProgram);
    std::thread program([&] { run = RunLimpet({"--wait-for", Path("go"), Path("out"), "KelpForest"}, dir.Path(), options); });
    bool ready = false;
    for (int i = 0; i < 6000 && !ready; ++i) {
      ready = FileExists(Path("out/ready"));
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ready);
    c.replace();
    // Its name has the new binding now.
    EXPECT_EQ(RunLimpet({"extract", kProgram, "--name", "small", "--password-env", "PW"}, dir.Path(), Secret()).Out,
              "version 2");
    Write("go", "");
    program.join();
    ASSERT_EQ(run.Code, 0) << Describe(run);
    for (size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      const std::string expected = Read("v1/" + names[i]);
      for (const char* way : {".byname", ".byid", ".inplace", ".readfile"}) {
        EXPECT_TRUE(Read("out/" + std::to_string(i) + way) == expected) << way;
      }
    }
    // It names itself by the name it was started under.
    EXPECT_NE(run.Out.find("reader from "), std::string::npos) << run.Out;
    EXPECT_EQ(run.Out.find("(deleted)"), std::string::npos) << run.Out;
  }
}

#endif

}  // namespace
}  // namespace limpet::test
