// The tool's operating-system services on POSIX systems (System.h and
// Interrupt.h).
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Interrupt.h"
#include "LQStreams.h"
#include "System.h"

namespace limpet::cli {

namespace {

int Descriptor(TStandardStream stream) {
  switch (stream) {
    case ssInput: return STDIN_FILENO;
    case ssOutput: return STDOUT_FILENO;
    case ssError: break;
  }
  return STDERR_FILENO;
}

int GLastWriteError = 0;  // errno of the last failed write
volatile sig_atomic_t GPending = 0;  // the signal that asked the program to end, or 0
volatile sig_atomic_t GResultInPlace = 0;  // the command's result has its name

}  // namespace

bool PathFacts(const std::string& path, bool follow, uint32_t& mode, TFileTime& modified) {
  struct stat status {};
  if ((follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0) return false;
  mode = static_cast<uint32_t>(status.st_mode) & 07777u;
#ifdef __APPLE__
  modified = TFileTime{static_cast<int64_t>(status.st_mtimespec.tv_sec), static_cast<uint32_t>(status.st_mtimespec.tv_nsec)};
#else
  modified = TFileTime{static_cast<int64_t>(status.st_mtim.tv_sec), static_cast<uint32_t>(status.st_mtim.tv_nsec)};
#endif
  return true;
}

bool IsTerminal(TStandardStream stream) { return ::isatty(Descriptor(stream)) == 1; }

bool IsRegularFile(TStandardStream stream) {
  struct stat status {};
  return ::fstat(Descriptor(stream), &status) == 0 && S_ISREG(status.st_mode);
}

int TerminalColumns() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

TWriteResult WriteStandard(TStandardStream stream, const char* data, size_t size) {
  const int fd = Descriptor(stream);
  size_t done = 0;
  while (done < size) {
    // A reader that does not read makes the write wait: a signal that asks
    // the program to end ends the wait (standard error still takes the last
    // message).
    if (GPending != 0 && GResultInPlace == 0 && stream == ssOutput) {
      GLastWriteError = EINTR;
      return wrFailed;
    }
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      GLastWriteError = n < 0 ? errno : EIO;
      return GLastWriteError == EPIPE ? wrClosed : wrFailed;
    }
    done += static_cast<size_t>(n);
  }
  return wrDone;
}

std::string LastWriteError() { return std::strerror(GLastWriteError); }

void PrepareProcess() { ::signal(SIGPIPE, SIG_IGN); }

// ------------------------------------------------------------------ signals

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t GBarShown = 0;
struct sigaction GSaved[sizeof kSignals / sizeof kSignals[0]];

void Note(int signal) {
  if (GPending != 0) {
    // Asked twice: no more waiting for the next step, and no bar left on
    // the terminal.
    if (GBarShown != 0) {
      static const char kWipe[] = "\r\033[K";
      [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kWipe, sizeof kWipe - 1);
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  GPending = signal;
  // A wait for another process (a FIFO, a pipe) ends now, not at the next
  // step, which may never come; once the result is in place, the command
  // only reports what it did.
  if (GResultInPlace == 0) InterruptFileOperations();
}

}  // namespace

TInterruptHandling::TInterruptHandling() {
  struct sigaction action {};
  action.sa_handler = Note;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a call that waits returns, and the waiting ends.
  action.sa_flags = 0;
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) sigaction(kSignals[i], &action, &GSaved[i]);
}

TInterruptHandling::~TInterruptHandling() {
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) sigaction(kSignals[i], &GSaved[i], nullptr);
}

void MarkResultInPlace() {
  GResultInPlace = 1;
  ResumeFileOperations();
}

void CheckInterrupted() {
  if (GPending != 0 && GResultInPlace == 0) throw EInterrupted(GPending);
}

void SetBarShown(bool shown) { GBarShown = shown ? 1 : 0; }
int PendingInterrupt() { return GResultInPlace != 0 ? 0 : GPending; }

void DieBySignal(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);
}

void EndForClosedOutput() { DieBySignal(SIGPIPE); }

// ------------------------------------------------------------------ hidden input

namespace {

// The terminal settings to put back if a signal ends the program while a
// prompt has turned echo off.
struct termios GSavedTerminal;
volatile sig_atomic_t GEchoOff = 0;

void RestoreTerminalAndDie(int signal) {
  if (GEchoOff != 0) tcsetattr(STDIN_FILENO, TCSAFLUSH, &GSavedTerminal);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Turns echo off for its lifetime, and back on also when the user
// interrupts the prompt.
class TNoEcho {
 public:
  TNoEcho() {
    if (tcgetattr(STDIN_FILENO, &GSavedTerminal) != 0) return;
    struct sigaction action {};
    action.sa_handler = RestoreTerminalAndDie;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kCount; ++i) sigaction(kList[i], &action, &FOld[i]);
    struct termios quiet = GSavedTerminal;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0) GEchoOff = 1;
    FActive = true;
  }
  ~TNoEcho() {
    if (!FActive) return;
    if (GEchoOff != 0) tcsetattr(STDIN_FILENO, TCSAFLUSH, &GSavedTerminal);
    GEchoOff = 0;
    for (size_t i = 0; i < kCount; ++i) sigaction(kList[i], &FOld[i], nullptr);
  }
  TNoEcho(const TNoEcho&) = delete;
  TNoEcho& operator=(const TNoEcho&) = delete;

 private:
  static constexpr size_t kCount = 4;
  static constexpr int kList[kCount] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction FOld[kCount] {};  // the handlers to put back
  bool FActive = false;              // whether the settings were read and must be put back
};

}  // namespace

std::optional<std::string> ReadHiddenLine(const std::string& prompt) {
  // Echo goes off first: switching it discards input typed before.
  TNoEcho noEcho;
  WriteStandard(ssError, prompt.data(), prompt.size());
  std::string line;
  for (;;) {
    char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Input ended (Ctrl-D): what follows starts on a line of its own.
      WriteStandard(ssError, "\n", 1);
      return std::nullopt;
    }
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace limpet::cli
