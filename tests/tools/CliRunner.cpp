#include "CliRunner.h"

#ifndef _WIN32

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace limpet::test {

namespace {

std::vector<std::string> Environment(const TRunOptions& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.Env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : env) result.push_back(name + "=" + value);
  return result;
}

// No run may take longer than this; a hung child is killed.
constexpr int kTimeoutMs = 120000;

// Everything readable from fd until the other side is closed, or until the
// time is up.
std::string Drain(int fd, pid_t child) {
  std::string data;
  char buffer[65536];
  for (int waited = 0;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, 100);
    if (ready == 0) {
      waited += 100;
      if (waited >= kTimeoutMs) {
        ADD_FAILURE() << "the tool did not finish in time";
        ::kill(child, SIGKILL);
        break;
      }
      continue;
    }
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO on a pty once the child is gone
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

}  // namespace

TRun RunLimpet(const std::vector<std::string>& args, const std::string& cwd, const TRunOptions& options) {
  TRun run;
  const std::string program = options.Program.empty() ? std::string(LIMPET_CLI_PATH) : options.Program;
  TTempDir capture;
  const std::string outPath = capture.File("out");
  const std::string errPath = capture.File("err");

  std::vector<std::string> answers = options.TypedAnswers;
  if (options.TypedInput) answers.insert(answers.begin(), *options.TypedInput);
  const bool typed = !answers.empty();
  const bool terminal = options.StderrOnTerminal || options.StdoutOnTerminal || typed;
  int ptyMaster = -1;
  int ptySlave = -1;
  if (terminal) {
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(options.TerminalColumns);
    if (openpty(&ptyMaster, &ptySlave, nullptr, nullptr, options.TerminalColumns > 0 ? &size : nullptr) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return run;
    }
  }
  int deadPipe[2] = {-1, -1};
  if (options.StdoutClosedPipe) {
    if (::pipe(deadPipe) != 0) return run;
    ::close(deadPipe[0]);
  }

  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  for (std::string& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  std::vector<std::string> env = Environment(options);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    if (ptySlave >= 0) {
      ::setsid();
      ::ioctl(ptySlave, TIOCSCTTY, 0);
    }
    int in = typed ? ptySlave : ::open("/dev/null", O_RDONLY);
    int out = options.StdoutClosedPipe   ? deadPipe[1]
              : options.StdoutOnTerminal ? ptySlave
                                         : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = options.StderrOnTerminal || options.StdoutOnTerminal
                  ? ptySlave
                  : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    // The test program may ignore SIGPIPE; the tool must cope with the default.
    ::signal(SIGPIPE, SIG_DFL);
    if (options.AddressSpaceKiB != 0) {
      const struct rlimit stack {8 << 20, 8 << 20};
      const struct rlimit space {options.AddressSpaceKiB * 1024, options.AddressSpaceKiB * 1024};
      if (::setrlimit(RLIMIT_STACK, &stack) != 0 || ::setrlimit(RLIMIT_AS, &space) != 0) ::_exit(126);
    }
    if (options.AsUnprivileged && ::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
    }
    if (options.Umask) ::umask(static_cast<mode_t>(*options.Umask));
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  if (ptySlave >= 0) ::close(ptySlave);
  if (deadPipe[1] >= 0) ::close(deadPipe[1]);
  std::string screen;
  if (ptyMaster >= 0) {
    // Wait for each prompt, then type its answer.
    size_t prompts = 0;
    for (const std::string& answer : answers) {
      for (int i = 0; i < 100; ++i) {
        size_t count = 0;
        for (size_t at = screen.find("Password"); at != std::string::npos; at = screen.find("Password", at + 1)) ++count;
        if (count > prompts) break;
        pollfd p{ptyMaster, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
          char buffer[256];
          ssize_t n = ::read(ptyMaster, buffer, sizeof buffer);
          if (n <= 0) break;
          screen.append(buffer, static_cast<size_t>(n));
        }
      }
      ++prompts;
      if (::write(ptyMaster, answer.data(), answer.size()) < 0) ADD_FAILURE() << "cannot type into the terminal";
    }
    screen += Drain(ptyMaster, pid);
    ::close(ptyMaster);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.Code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.Signal = WTERMSIG(status);
  run.Out = FileExists(outPath) ? ReadFileBytes(outPath) : "";
  run.Err = FileExists(errPath) ? ReadFileBytes(errPath) : "";
  if (terminal) run.Err = screen + run.Err;
  return run;
}

#else

#include "WindowsSystem.h"

namespace limpet::test {

namespace {

// The library's own conversion of UTF-8 to UTF-16.
using os::win::Wide;

// One argument quoted the way the C runtime takes the command line apart.
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < argument.size() && argument[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == argument.size()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (argument[i] == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted += argument[i];
  }
  return quoted + L"\"";
}

// The environment block of this process with the run's changes.
std::wstring Environment(const TRunOptions& options) {
  std::map<std::wstring, std::wstring> env;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
    std::wstring entry(e);
    const size_t eq = entry.find(L'=', 1);
    if (eq != std::wstring::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  ::FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : options.Env) {
    if (value) {
      env[Wide(name)] = Wide(*value);
    } else {
      env.erase(Wide(name));
    }
  }
  std::wstring result;
  for (const auto& [name, value] : env) result += name + L"=" + value + L'\0';
  return result + L'\0';
}

HANDLE Inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// No run may take longer than this; a hung child is killed.
constexpr DWORD kTimeoutMs = 120000;

}  // namespace

TRun RunLimpet(const std::vector<std::string>& args, const std::string& cwd, const TRunOptions& options) {
  TRun run;
  if (options.StderrOnTerminal || options.StdoutOnTerminal || options.TypedInput || !options.TypedAnswers.empty()) {
    ADD_FAILURE() << "Windows has no pseudo-terminal for the tool's tests";
    return run;
  }
  TTempDir capture;
  const std::string outPath = capture.File("out");
  const std::string errPath = capture.File("err");
  HANDLE in = Inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = INVALID_HANDLE_VALUE;
  if (options.StdoutClosedPipe) {
    SECURITY_ATTRIBUTES inherit {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE reader = nullptr;
    if (!::CreatePipe(&reader, &out, &inherit, 0)) return run;
    ::CloseHandle(reader);
  } else {
    out = Inheritable(Wide(outPath), GENERIC_WRITE, CREATE_ALWAYS);
  }
  HANDLE err = Inheritable(Wide(errPath), GENERIC_WRITE, CREATE_ALWAYS);

  const std::string path = options.Program.empty() ? std::string(LIMPET_CLI_PATH) : options.Program;
  std::wstring command = Quoted(Wide(path));
  for (const std::string& a : args) command += L" " + Quoted(Wide(a));
  std::wstring environment = Environment(options);
  STARTUPINFOW startup {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process {};
  const std::wstring program = Wide(path);
  const std::wstring folder = Wide(cwd);
  // wine now and then refuses to start a process with ERROR_INTERNAL_ERROR
  // while other programs start beside it; a later try starts it.
  bool started = false;
  DWORD error = 0;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    started = ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                               environment.data(), folder.c_str(), &startup, &process) != 0;
    if (started) break;
    error = ::GetLastError();
    if (error != ERROR_INTERNAL_ERROR) break;
    ::Sleep(200);
  }
  ::CloseHandle(in);
  ::CloseHandle(out);
  ::CloseHandle(err);
  if (!started) {
    ADD_FAILURE() << "cannot start the tool: error " << error;
    return run;
  }
  if (::WaitForSingleObject(process.hProcess, kTimeoutMs) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the tool did not finish in time";
    ::TerminateProcess(process.hProcess, 255);
    ::WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  run.Code = static_cast<int>(code);
  run.Out = FileExists(outPath) ? ReadFileBytes(outPath) : "";
  run.Err = FileExists(errPath) ? ReadFileBytes(errPath) : "";
  return run;
}

#endif

std::string Describe(const TRun& run) {
  return "exit " + std::to_string(run.Code) + (run.Signal != 0 ? " signal " + std::to_string(run.Signal) : "") +
         "\n--- stdout:\n" + run.Out.substr(0, 2000) + "\n--- stderr:\n" + run.Err.substr(0, 2000);
}

}  // namespace limpet::test
