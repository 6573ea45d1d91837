// The tool interrupted for real: `limpet bind` killed or signalled at many
// moments while another process lists the file in a loop, and limits that
// end it part way.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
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

// While it lives, a writer to a FIFO whose reader went away sees an error,
// not a signal.
struct TIgnorePipe {
  void (*saved)(int) = ::signal(SIGPIPE, SIG_IGN);
  ~TIgnorePipe() { ::signal(SIGPIPE, saved); }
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
  TIgnorePipe ignorePipe;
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

TEST_F(CliInterruptTest, CtrlCTwiceEndsAtOnceWithoutLeavingTheBar) {
  Write("big.bin", RandomBytes(16 << 20, 24));
  // A FIFO that gives a little and then nothing: the binder waits in a
  // read with its bar on the terminal, where the first Ctrl-C does not end
  // it.
  ASSERT_EQ(mkfifo(Path("stalled").c_str(), 0600), 0);
  TIgnorePipe ignorePipe;
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    // Opened once the binder reads it (without waiting for ever if it
    // never does).
    int fd = -1;
    while (!stop && (fd = ::open(Path("stalled").c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string chunk(4096, 'e');
    for (int i = 0; i < 8 && fd >= 0 && ::write(fd, chunk.data(), chunk.size()) > 0; ++i) {
    }
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fd >= 0) ::close(fd);
  });
  int terminal = -1, side = -1;
  ASSERT_EQ(openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // The terminal is the tool's own, and Ctrl-C typed there reaches it.
    ::setsid();
    ::ioctl(side, TIOCSCTTY, 0);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(side, 2);
    if (::chdir(dir.Path().c_str()) != 0) ::_exit(127);
    ::signal(SIGINT, SIG_DFL);
    ::execl(LIMPET_CLI_PATH, LIMPET_CLI_PATH, "bind", "program", "stalled", "big.bin", "--level", "1", "-j", "1",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(side);
  std::string screen;
  const auto readSome = [&] {
    pollfd p{terminal, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n <= 0) return false;
    screen.append(buffer, static_cast<size_t>(n));
    return true;
  };
  for (int i = 0; i < 600 && screen.find("binding [") == std::string::npos; ++i) readSome();
  ASSERT_NE(screen.find("binding ["), std::string::npos) << screen;
  // Typed twice: the second one does not wait for the command to clean up.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(::write(terminal, "\x03", 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(::write(terminal, "\x03", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  while (readSome()) {
  }
  ::close(terminal);
  stop = true;
  feeder.join();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status << "\n" << screen;
  for (const std::string& line : Screen(screen)) {
    EXPECT_EQ(line.find("binding ["), std::string::npos) << line << "\n" << screen;
  }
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

}  // namespace
}  // namespace limpet::test
