// The tool interrupted for real: `limpet bind` killed or signalled at many
// moments while another process lists the file in a loop, and limits that
// end it part way.
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "CliFixture.h"

namespace limpet::test {
namespace {

namespace fs = std::filesystem;

// A run of the tool in the background.
class TBackgroundRun {
 public:
  TBackgroundRun(const std::vector<std::string>& args, const std::string& cwd, rlim_t fileSizeLimit = RLIM_INFINITY) {
    std::vector<std::string> argv = {LIMPET_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp;
    for (std::string& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    FPid = fork();
    if (FPid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      for (int sig : {SIGINT, SIGTERM, SIGXFSZ, SIGPIPE}) ::signal(sig, SIG_DFL);
      struct rlimit limit {fileSizeLimit, fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      ::execv(argp[0], argp.data());
      ::_exit(127);
    }
  }
  void Signal(int sig) { ::kill(FPid, sig); }
  // The exit status, or 100 + the signal that ended it.
  int Wait() {
    int status = 0;
    while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  }

 private:
  pid_t FPid;
};

class CliInterruptTest : public CliTest {
 protected:
  // Replaces the program in one step, so that the reader never sees it
  // being written.
  void PutProgram(const std::string& bytes) {
    Write("program.next", bytes);
    chmod(Path("program.next").c_str(), 0755);
    fs::rename(Path("program.next"), exe);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(CliInterruptTest, AnInterruptedBindLeavesTheOldOrTheNewBindingWhileAReaderLooks) {
  Write("old.txt", "the earlier binding");
  Write("big.bin", RandomBytes(6 << 20, 21));
  Write("small.txt", "and a small one");
  chmod(exe.c_str(), 0755);
  Ok({"bind", "program", "old.txt"});
  const std::string before = Read("program");
  const std::vector<std::string> bindArgs = {"bind", "program", "big.bin", "small.txt", "--level", "1"};

  // The completed binding, and how long one takes in this build.
  PutProgram(before);
  const auto start = std::chrono::steady_clock::now();
  Ok(bindArgs);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string after = Read("program");
  const json oldList = ListJson();  // of `after`
  PutProgram(before);
  const json newList = ListJson();
  ASSERT_NE(oldList, newList);

  // A reader lists the file over and over; every listing must be one of the
  // two bindings, or a refusal of the lock.
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::string> bad;
  int listings = 0, refusals = 0;
  std::thread reader([&] {
    while (!stop) {
      const TRun run = RunLimpet({"list", "program", "--json"}, dir.Path());
      std::lock_guard<std::mutex> lock(mutex);
      if (run.Code == 0) {
        const json listed = json::parse(run.Out, nullptr, false);
        if (listed != oldList && listed != newList) bad.push_back(run.Out);
        ++listings;
      } else if (run.Err.find("Cannot open file program") != std::string::npos) {
        ++refusals;
      } else {
        bad.push_back(Describe(run));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });

  int sawOld = 0, sawNew = 0;
  for (int sig : {SIGKILL, SIGINT, SIGTERM}) {
    // On a busy machine a binding may take longer than the one measured: the
    // moments go on growing until one binding has been seen to complete.
    for (int percent = 0; percent <= 140 || (sawNew == 0 && percent <= 2240);
         percent += percent < 140 ? 20 : percent) {
      SCOPED_TRACE(std::string(strsignal(sig)) + " at " + std::to_string(percent) + "% of a binding");
      PutProgram(before);
      int status = 1;
      // A binder that finds the reader holding the file is refused at once
      // (exit status 1); then it is tried again.
      for (int attempt = 0; attempt < 10 && status == 1; ++attempt) {
        TBackgroundRun bind(bindArgs, dir.Path());
        std::this_thread::sleep_for(took * percent / 100);
        bind.Signal(sig);
        status = bind.Wait();
      }
      // Ended by the signal, or done before it came.
      EXPECT_TRUE(status == 100 + sig || status == 0) << status;
      const std::string now = Read("program");
      EXPECT_TRUE(now == before || now == after) << "size " << now.size();
      sawOld += now == before;
      sawNew += now == after;
      EXPECT_EQ(now.substr(0, original.size()), original);
      struct stat st;
      ASSERT_EQ(stat(exe.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0755u);
      EXPECT_EQ(Names(), (std::vector<std::string>{"big.bin", "old.txt", "program", "small.txt"}));
    }
  }
  stop = true;
  reader.join();
  EXPECT_TRUE(bad.empty()) << bad.size() << " bad listings, the first:\n" << bad.front();
  EXPECT_GT(listings, 0);
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

TEST_F(CliInterruptTest, ASignalEndsTheCommandCleanlyAndSaysSo) {
  Write("big.bin", RandomBytes(32 << 20, 22));
  Write("old.txt", "earlier");
  Ok({"bind", "program", "old.txt"});
  const std::string before = Read("program");
  // A FIFO source that never ends keeps the binder reading until the
  // signal comes; the feeder sees the reader go away as an error, not as a
  // signal.
  ASSERT_EQ(mkfifo(Path("endless").c_str(), 0600), 0);
  struct TIgnorePipe {
    void (*saved)(int) = ::signal(SIGPIPE, SIG_IGN);
    ~TIgnorePipe() { ::signal(SIGPIPE, saved); }
  } ignorePipe;
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    const int fd = ::open(Path("endless").c_str(), O_WRONLY);
    const std::string chunk(65536, 'e');
    while (!stop && ::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::close(fd);
  });
  const std::string err = Path("err.txt");
  pid_t pid = fork();
  if (pid == 0) {
    const int out = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 2);
    if (::chdir(dir.Path().c_str()) != 0) ::_exit(127);
    ::signal(SIGINT, SIG_DFL);
    ::execl(LIMPET_CLI_PATH, LIMPET_CLI_PATH, "bind", "program", "old.txt", "endless", "--level", "1",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  stop = true;
  // Unblock a feeder still waiting for a reader.
  const int unblock = ::open(Path("endless").c_str(), O_RDONLY | O_NONBLOCK);
  feeder.join();
  ::close(unblock);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(ReadFileBytes(err), "limpet: interrupted\n");
  EXPECT_EQ(Read("program"), before);
  EXPECT_EQ(Names(), (std::vector<std::string>{"big.bin", "endless", "err.txt", "old.txt", "program"}));
}

TEST_F(CliInterruptTest, AFileSizeLimitEndsTheBindButNotTheBinding) {
  Write("old.txt", "earlier");
  Ok({"bind", "program", "old.txt"});
  const std::string before = Read("program");
  Write("big.bin", RandomBytes(1 << 20, 23));
  // SIGXFSZ with its default action kills the tool half way through the
  // write.
  TBackgroundRun bind({"bind", "program", "big.bin"}, dir.Path(), 256 * 1024);
  EXPECT_EQ(bind.Wait(), 100 + SIGXFSZ);
  EXPECT_EQ(Read("program"), before);
  EXPECT_EQ(Names(), (std::vector<std::string>{"big.bin", "old.txt", "program"}));
}

// A full disk is named: which file could not be written, and why.
TEST_F(CliInterruptTest, AFullDiskIsReportedWithTheFileAndTheReason) {
  const std::string small = Path("small");
  fs::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  }
  struct TUnmount {
    std::string path;
    ~TUnmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  Write("big.bin", RandomBytes(2 << 20, 24));
  Write("small/program", original);
  Ok({"bind", "program", "big.bin", "--level", "0"});
  const std::string noSpace = ": no space left on device\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"bind", "small/program", "big.bin", "--level", "0"}, "limpet: Cannot write file small/program" + noSpace},
      {{"add", "program", "big.bin", "--allow-duplicates", "-o", "small/out"},
       "limpet: Cannot write file small/out" + noSpace},
      {{"extract", "program", "--name", "big.bin", "-o", "small/big"},
       "limpet: entry 0 \"big.bin\": Cannot write file small/big" + noSpace},
      {{"extract-all", "program", "-C", "small/all"},
       "limpet: entry 0 \"big.bin\": Cannot write file small/all/big.bin" + noSpace +
           "limpet: 1 of 1 entries were not restored\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const TRun run = Run(c.args);
    EXPECT_EQ(run.Code, 1);
    EXPECT_EQ(run.Err, c.err);
  }
  // Stripping writes less than the program holds: the disk is filled first.
  Ok({"bind", "small/program", "--empty"});
  {
    std::ofstream fill(Path("small/filler"), std::ios::binary);
    const std::string page(4096, 'f');
    while (fill.write(page.data(), page.size())) {
    }
  }
  const TRun strip = Run({"strip", "small/program"});
  EXPECT_EQ(strip.Code, 1);
  EXPECT_EQ(strip.Err, "limpet: Cannot write file small/program" + noSpace);
  // Nothing of the attempts is left on the disk.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(small)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"all", "filler", "program"}));
}

}  // namespace
}  // namespace limpet::test
