// The tool interrupted for real: `limpet bind` killed or signalled at many
// moments while another process lists the file in a loop, and limits that
// end it part way.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// Where a background run's standard streams go: a descriptor of the test's
// (-1: /dev/null), and for standard error a file (empty: /dev/null).
struct TStreams {
  int In = -1;
  int Out = -1;
  std::string ErrFile;
};

// A run of the tool in the background.
class TBackgroundRun {
 public:
  TBackgroundRun(const std::vector<std::string>& args, const std::string& cwd, rlim_t fileSizeLimit = RLIM_INFINITY,
                 const TStreams& streams = {}) {
    std::vector<std::string> argv = {LIMPET_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp;
    for (std::string& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    FPid = fork();
    if (FPid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      const int err =
          streams.ErrFile.empty() ? null : ::open(streams.ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(streams.In >= 0 ? streams.In : null, 0);
      ::dup2(streams.Out >= 0 ? streams.Out : null, 1);
      ::dup2(err, 2);
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      for (int sig : {SIGINT, SIGTERM, SIGXFSZ, SIGPIPE}) ::signal(sig, SIG_DFL);
      struct rlimit limit {fileSizeLimit, fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      ::execv(argp[0], argp.data());
      ::_exit(127);
    }
  }
  pid_t Pid() const { return FPid; }
  void Signal(int sig) { ::kill(FPid, sig); }
  // The exit status, or 100 + the signal that ended it.
  int Wait() {
    int status = 0;
    while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  }
  // The same when the run ends within `limit`; otherwise it is killed and
  // the result is -1.
  int WaitAtMost(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(FPid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(FPid, SIGKILL);
        Wait();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
// Whether the process sleeps in the system call `number`, as /proc tells
// of its main thread: the sign that it waits for something.
bool SleepsIn(pid_t pid, long number) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream stat(proc + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t name = line.rfind(')');
  if (name == std::string::npos || name + 2 >= line.size() || line[name + 2] != 'S') return false;
  std::ifstream call(proc + "/syscall");
  long current = -1;
  call >> current;
  return current == number;
}

// Waits until it does, for a minute at most.
bool WaitUntilSleepsIn(pid_t pid, long number) {
  for (int i = 0; i < 6000; ++i) {
    if (SleepsIn(pid, number)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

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
      // A kill between naming the new file and renaming it leaves it under
      // its temporary name, which the next binding removes.
      std::vector<std::string> names = Names();
      const auto stale = std::remove_if(names.begin(), names.end(), [](const std::string& name) {
        return name.rfind(".program.limpet-", 0) == 0;
      });
      EXPECT_LE(names.end() - stale, sig == SIGKILL ? 1 : 0);
      names.erase(stale, names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "old.txt", "program", "small.txt"}));
    }
  }
  stop = true;
  reader.join();
  // No copy outlives one more command.
  Ok({"bind", "program", "old.txt"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"big.bin", "old.txt", "program", "small.txt"}));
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
  std::atomic<bool> opened{false};
  std::thread feeder([&] {
    // Opening waits for the tool to open its end.
    const int fd = ::open(Path("endless").c_str(), O_WRONLY);
    opened = true;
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
  // Once the tool has opened its input it is running, its handlers in
  // place.
  for (int i = 0; i < 6000 && !opened; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(opened) << "the tool did not open its input";
  ::kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  stop = true;
  // A feeder still waiting for a reader, or writing into a full pipe, ends
  // once a reader came and went.
  ::close(::open(Path("endless").c_str(), O_RDONLY | O_NONBLOCK));
  feeder.join();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(ReadFileBytes(err), "limpet: interrupted\n");
  EXPECT_EQ(Read("program"), before);
  EXPECT_EQ(Names(), (std::vector<std::string>{"big.bin", "endless", "err.txt", "old.txt", "program"}));
}

#ifdef LIMPET_SIGNAL_AFTER_RENAME
// A signal that comes once the new file has its name comes too late to
// undo anything: the command reports what it did and succeeds.
TEST_F(CliInterruptTest, ASignalAfterTheNewFileTookItsNameEndsInSuccess) {
  Write("a.txt", "alpha");
  Write("b.txt", "bravo");
  Ok({"bind", "program", "a.txt"});
  struct TCase {
    std::vector<std::string> args;
    std::string report;  // the start of what it says
    std::vector<std::string> names;  // bound afterwards; none when stripped
  };
  const TCase cases[] = {
      {{"bind", "program", "a.txt", "b.txt"}, "Bound 2 files to program", {"a.txt", "b.txt"}},
      {{"add", "program", "b.txt", "--replace"}, "Replaced 1 file in program", {"a.txt", "b.txt"}},
      {{"remove", "program", "--name", "b.txt"}, "Removed 1", {"a.txt"}},
      {{"strip", "program"}, "Removed the bound block", {}},
  };
  TRunOptions signalled;
  signalled.Env = {{"LD_PRELOAD", LIMPET_SIGNAL_AFTER_RENAME}};
  for (const TCase& c : cases) {
    const TRun run = Run(c.args, signalled);
    EXPECT_EQ(run.Code, 0) << Describe(run);
    EXPECT_EQ(run.Out.rfind(c.report, 0), 0u) << run.Out;
    EXPECT_EQ(run.Err.find("interrupted"), std::string::npos) << run.Err;
    if (c.names.empty()) {
      EXPECT_EQ(Read("program"), original);
    } else {
      std::vector<std::string> names;
      const json listed = ListJson("program");
      for (const json& e : listed["entries"]) names.push_back(e["name"]);
      EXPECT_EQ(names, c.names);
    }
  }
}
#endif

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

// SIGINT and SIGTERM end a command that waits for another process at once,
// as they end any other: a FIFO that nobody opens or that sends nothing, a
// FIFO at the output, standard output that nobody reads, a list or a
// password from a FIFO or from standard input.
TEST_F(CliInterruptTest, ASignalEndsACommandThatWaitsForAnotherProcess) {
  Write("a.txt", "alpha");
  Write("big.bin", RandomBytes(1 << 20, 25));
  Write("secret.txt", "secret");
  Ok({"bind", "program", "a.txt", "big.bin"});
  Ok({"add", "program", "secret.txt", "--password", "pw"});
  const std::string before = Read("program");
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  const std::vector<std::string> names = Names();
  enum TFeed { fdNone, fdSilentWriter, fdSilentInput, fdUnreadOutput };
  const struct {
    const char* what;
    std::vector<std::string> args;
    TFeed feed;
    long call;  // the system call it waits in
  } cases[] = {
      {"a FIFO source that nobody opens", {"bind", "program", "a.txt", "fifo"}, fdNone, SYS_openat},
      {"a FIFO source that sends nothing", {"bind", "program", "fifo", "a.txt"}, fdSilentWriter, SYS_read},
      {"a FIFO source on several threads", {"bind", "program", "a.txt", "fifo", "big.bin", "-j", "4"}, fdNone,
       SYS_openat},
      {"a FIFO at the output", {"extract", "program", "--name", "a.txt", "-o", "fifo", "--force"}, fdNone,
       SYS_openat},
      {"standard output that nobody reads", {"extract", "program", "--name", "big.bin"}, fdUnreadOutput, SYS_write},
      {"a list from a FIFO", {"bind", "program", "--files-from", "fifo"}, fdNone, SYS_openat},
      {"a list on standard input", {"add", "program", "--files-from", "-"}, fdSilentInput, SYS_read},
      {"a password from a FIFO", {"extract", "program", "--name", "secret.txt", "--password-file", "fifo"}, fdNone,
       SYS_openat},
  };
  TTempDir capture;
  const std::string err = capture.File("err.txt");
  int round = 0;
  for (const auto& c : cases) {
    const int signal = ++round % 2 == 0 ? SIGTERM : SIGINT;
    SCOPED_TRACE(std::string(c.what) + ", " + strsignal(signal));
    int pipeEnds[2] = {-1, -1};
    TStreams streams;
    streams.ErrFile = err;
    if (c.feed == fdSilentInput || c.feed == fdUnreadOutput) {
      ASSERT_EQ(::pipe(pipeEnds), 0);
      (c.feed == fdSilentInput ? streams.In : streams.Out) = pipeEnds[c.feed == fdSilentInput ? 0 : 1];
    }
    TBackgroundRun run(c.args, dir.Path(), RLIM_INFINITY, streams);
    // The test keeps the other end of the pipe open, and never uses it.
    if (pipeEnds[0] >= 0) ::close(pipeEnds[c.feed == fdSilentInput ? 0 : 1]);
    int writer = -1;
    if (c.feed == fdSilentWriter) {
      ASSERT_TRUE(WaitUntilSleepsIn(run.Pid(), SYS_openat));
      writer = ::open(Path("fifo").c_str(), O_WRONLY);
    }
    const bool waits = WaitUntilSleepsIn(run.Pid(), c.call);
    EXPECT_TRUE(waits) << "it does not wait as expected";
    run.Signal(signal);
    EXPECT_EQ(run.WaitAtMost(std::chrono::seconds(30)), 100 + signal) << "still running 30 s after the signal";
    EXPECT_EQ(ReadFileBytes(err), "limpet: interrupted\n");
    if (writer >= 0) ::close(writer);
    if (pipeEnds[0] >= 0) ::close(pipeEnds[c.feed == fdSilentInput ? 1 : 0]);
    EXPECT_EQ(Read("program"), before);
    EXPECT_EQ(Names(), names);
  }
}

// A process killed while its new file had a temporary name leaves a copy;
// the next command that replaces the same file removes it, unless a process
// still holds it. Files of other names are left alone.
TEST_F(CliInterruptTest, StaleTemporariesGoWithTheNextCommandOnTheSameFile) {
  Write("a.txt", "alpha");
  Ok({"bind", "program", "a.txt"});
  const std::vector<std::string> kept = {".other.limpet-abcdefghij", ".program.limpet-ABCDEFGHIJ",
                                         ".program.limpet-short", "program.limpet-abcdefghij",
                                         ".program.limpet-abcdefghijk"};
  for (const std::vector<std::string>& command : {std::vector<std::string>{"bind", "program", "a.txt"},
                                                  {"add", "program", "a.txt", "--replace"},
                                                  {"remove", "program", "--index", "0"},
                                                  {"strip", "program"}}) {
    SCOPED_TRACE(command[0]);
    if (command[0] == "strip") Ok({"bind", "program", "a.txt"});
    const std::vector<std::string> before = Names();
    Write(".program.limpet-0stale0001", "a copy left by a killed process");
    Write(".program.limpet-1held00001", "a copy a process still holds");
    for (const std::string& name : kept) Write(name, "not ours");
    // Held as the process that made it holds it.
    const int held = ::open(Path(".program.limpet-1held00001").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    Ok(command);
    ::close(held);
    std::vector<std::string> expected = before;
    expected.push_back(".program.limpet-1held00001");
    expected.insert(expected.end(), kept.begin(), kept.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(), expected);
    // Once nobody holds it, it goes too.
    Ok({"bind", "program", "a.txt"});
    expected.erase(std::find(expected.begin(), expected.end(), ".program.limpet-1held00001"));
    EXPECT_EQ(Names(), expected);
    for (const std::string& name : kept) fs::remove(Path(name));
  }
}

// A new file takes its name in one step: no temporary name shows in the
// folder, not even for a moment.
TEST_F(CliInterruptTest, ANewFileNeverShowsUnderASecondName) {
  Write("a.txt", "alpha");
  Ok({"bind", "program", "a.txt"});
  fs::create_directory(Path("watched"));
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, Path("watched").c_str(), IN_CREATE | IN_MOVED_TO), 0);
  Ok({"bind", "program", "a.txt", "-o", "watched/bound"});
  Ok({"extract", "program", "--name", "a.txt", "-o", "watched/single"});
  Ok({"extract-all", "program", "-C", "watched"});
  std::vector<std::string> named;
  alignas(struct inotify_event) char buffer[65536];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(p);
      if (event->len > 0) named.push_back(event->name);
      p += sizeof(struct inotify_event) + event->len;
    }
  }
  ::close(watch);
  EXPECT_EQ(named, (std::vector<std::string>{"bound", "single", "a.txt"}));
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
  const TSmallFileSystem disk(small, "1m");
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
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
