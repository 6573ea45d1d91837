// The tool's operating-system services on Windows (System.h and
// Interrupt.h): the console, Ctrl-C and Ctrl-Break, hidden input, and the
// arguments in UTF-8.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#undef FormatMessage

#include <fcntl.h>
#include <io.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "Interrupt.h"
#include "LQStreams.h"
#include "System.h"

namespace limpet::cli {

namespace {

HANDLE StandardHandle(TStandardStream stream) {
  switch (stream) {
    case ssInput: return ::GetStdHandle(STD_INPUT_HANDLE);
    case ssOutput: return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case ssError: break;
  }
  return ::GetStdHandle(STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

std::string Narrow(const wchar_t* wide, size_t length) {
  if (length == 0) return std::string();
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text.data(), n, nullptr, nullptr);
  return text;
}

DWORD GLastWriteError = 0;  // GetLastError of the last failed write

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(Narrow(argv[i], std::wcslen(argv[i])));
  return arguments;
}

bool PathFacts(const std::string& path, bool /*follow*/, uint32_t& mode, TFileTime& modified) {
  // The library reads no links on Windows: a link is not bound as one.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (path.empty() || !::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return false;
  mode = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) mode |= 0111;
  // 100-nanosecond steps since 1601-01-01.
  const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                             data.ftLastWriteTime.dwLowDateTime) -
                        116444736000000000LL;
  int64_t seconds = ticks / 10000000, rest = ticks % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  modified = TFileTime{seconds, static_cast<uint32_t>(rest * 100)};
  return true;
}

bool IsTerminal(TStandardStream stream) { return IsConsole(StandardHandle(stream)); }

bool IsRegularFile(TStandardStream stream) { return ::GetFileType(StandardHandle(stream)) == FILE_TYPE_DISK; }

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(StandardHandle(ssError), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

TWriteResult WriteStandard(TStandardStream stream, const char* data, size_t size) {
  HANDLE h = StandardHandle(stream);
  if (IsConsole(h)) {
    // The console shows UTF-16; the tool's text is UTF-8.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, data, static_cast<int>(size), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, data, static_cast<int>(size), wide.data(), n);
    DWORD written = 0;
    if (::WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) return wrDone;
  }
  size_t done = 0;
  while (done < size) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    if (!::WriteFile(h, data + done, chunk, &n, nullptr) || n == 0) {
      GLastWriteError = ::GetLastError();
      return GLastWriteError == ERROR_BROKEN_PIPE || GLastWriteError == ERROR_NO_DATA ? wrClosed : wrFailed;
    }
    done += n;
  }
  return wrDone;
}

std::string LastWriteError() {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, GLastWriteError, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n > 0 ? Narrow(text, n) : "error " + std::to_string(GLastWriteError);
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                              message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

void PrepareProcess() {
  // What the tool writes reaches files and pipes byte for byte, as on other
  // systems (no "\r" added before "\n").
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  ::SetConsoleOutputCP(CP_UTF8);
}

// ------------------------------------------------------------------ Ctrl-C

namespace {

std::atomic<int> GPending{0};
std::atomic<bool> GResultInPlace{false};  // the command's result has its name
std::atomic<bool> GBarShown{false};

BOOL WINAPI Note(DWORD event) {
  int signal = 0;
  switch (event) {
    case CTRL_C_EVENT: signal = SIGINT; break;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: signal = SIGTERM; break;
    default: return FALSE;
  }
  int expected = 0;
  if (!GPending.compare_exchange_strong(expected, signal)) {
    // Asked twice: no more waiting for the next step, and no bar left on
    // the console.
    if (GBarShown.load()) WriteStandard(ssError, "\r\033[K", 4);
    DieBySignal(signal);
  }
  // The library's next file operation fails, so that the command ends;
  // once the result is in place, the command only reports what it did.
  if (!GResultInPlace.load()) InterruptFileOperations();
  return TRUE;
}

}  // namespace

TInterruptHandling::TInterruptHandling() { ::SetConsoleCtrlHandler(Note, TRUE); }

TInterruptHandling::~TInterruptHandling() { ::SetConsoleCtrlHandler(Note, FALSE); }

void MarkResultInPlace() {
  GResultInPlace.store(true);
  ResumeFileOperations();
}

void CheckInterrupted() {
  const int pending = GPending.load();
  if (pending != 0 && !GResultInPlace.load()) throw EInterrupted(pending);
}

void SetBarShown(bool shown) { GBarShown.store(shown); }
int PendingInterrupt() { return GResultInPlace.load() ? 0 : GPending.load(); }

void DieBySignal(int signal) {
  // What a console program ended by Ctrl-C reports; other requests end it
  // with 128 + the number of the POSIX signal, as shells show it.
  std::fflush(nullptr);
  ::ExitProcess(signal == SIGINT ? static_cast<UINT>(STATUS_CONTROL_C_EXIT) : 128u + static_cast<UINT>(signal));
}

// A closed pipe: status 141 (128 + 13), as a shell reports it elsewhere.
void EndForClosedOutput() {
  std::fflush(nullptr);
  ::ExitProcess(141);
}

// ------------------------------------------------------------------ hidden input

std::optional<std::string> ReadHiddenLine(const std::string& prompt) {
  HANDLE in = StandardHandle(ssInput);
  WriteStandard(ssError, prompt.data(), prompt.size());
  if (IsConsole(in)) {
    DWORD saved = 0;
    ::GetConsoleMode(in, &saved);
    ::SetConsoleMode(in, (saved | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::wstring line;
    bool ended = false;
    for (;;) {
      wchar_t c;
      DWORD n = 0;
      if (!::ReadConsoleW(in, &c, 1, &n, nullptr) || n == 0) {
        ended = true;
        break;
      }
      if (c == L'\n') break;
      if (c != L'\r') line += c;
    }
    ::SetConsoleMode(in, saved);
    WriteStandard(ssError, "\n", 1);
    if (ended) return std::nullopt;
    return Narrow(line.data(), line.size());
  }
  std::string line;
  for (;;) {
    char c;
    DWORD n = 0;
    if (!::ReadFile(in, &c, 1, &n, nullptr) || n == 0) return std::nullopt;
    if (c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace limpet::cli
