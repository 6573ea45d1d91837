// What the tool needs from the operating system beyond the library: the
// standard streams and the terminal, signals, hidden input. SystemPosix.cpp
// and SystemWindows.cpp implement it, one for each kind of system.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "LQSysUtils.h"

namespace limpet::cli {

enum TStandardStream { ssInput, ssOutput, ssError };

// True when the stream is a terminal.
bool IsTerminal(TStandardStream stream);
// True when the stream is a regular file (`> file`), not a terminal, pipe
// or device.
bool IsRegularFile(TStandardStream stream);

// The width of the terminal that standard error shows on, in columns; 0
// when it is not a terminal or does not say.
int TerminalColumns();

// The result of writing to standard output or standard error.
enum TWriteResult {
  wrDone,
  wrClosed,  // the reader has gone away (a closed pipe)
  wrFailed,  // another error; LastWriteError says which
};
// Writes all the bytes, retrying short writes.
TWriteResult WriteStandard(TStandardStream stream, const char* data, size_t size);
// The system's description of the last failed write.
std::string LastWriteError();

// Reads one line typed on the terminal without echo, after showing the
// prompt on standard error; nothing when input ends first. Echo is turned
// back on also when a signal ends the program meanwhile.
std::optional<std::string> ReadHiddenLine(const std::string& prompt);

// The permission bits (07777) and modification time of `path`, of what a
// symbolic link at its end leads to when `follow`, of the link itself
// otherwise; false when they cannot be had. On Windows, the bits the
// library records there: 0444 for a read-only file, 0666 for others, and
// execute for folders.
bool PathFacts(const std::string& path, bool follow, uint32_t& mode, TFileTime& modified);

// Readies the process: a reader that goes away becomes a write error
// (wrClosed) instead of a signal, so that the command can clean up first.
void PrepareProcess();

// Ends the program as a closed pipe would have ended it had the command not
// needed to clean up first: quietly, the parent sees the usual cause.
[[noreturn]] void EndForClosedOutput();

#ifdef _WIN32
// The program's arguments (as wmain receives them) in UTF-8.
std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv);
#endif

}  // namespace limpet::cli
