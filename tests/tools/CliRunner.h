// Running the `limpet` executable from the tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace limpet::test {

struct TRun {
  int Code = -1;       // exit status, -1 when it did not exit normally
  int Signal = 0;      // the signal that ended it, 0 when none did
  std::string Out;
  std::string Err;     // standard error (the terminal's output when on a pty)
};

struct TRunOptions {
  // Added to (or, with nullopt, removed from) the environment.
  std::map<std::string, std::optional<std::string>> Env;
  // Standard error goes to a pseudo-terminal whose output lands in Err.
  bool StderrOnTerminal = false;
  // Standard input is a pseudo-terminal that receives these bytes once a
  // password prompt shows.
  std::optional<std::string> TypedInput;
  // The same, one answer for each prompt, each typed once its prompt shows.
  std::vector<std::string> TypedAnswers;
  // Standard output goes to the same pseudo-terminal as standard error (Err
  // then holds both, Out nothing).
  bool StdoutOnTerminal = false;
  // The terminal's width; 0 leaves it unset.
  int TerminalColumns = 0;
  // Standard output is a pipe that nobody reads.
  bool StdoutClosedPipe = false;
  // Another executable to run instead of the built tool (a copy of it).
  std::string Program;
  // When not 0, the tool runs with its address space limited to this many
  // KiB (ulimit -v) and a stack size of 8 MiB (the size of each thread's
  // stack). POSIX systems only.
  uint64_t AddressSpaceKiB = 0;
  // The tool runs as the user nobody (65534) when the tests run as the
  // superuser, who may write anywhere. POSIX systems only.
  bool AsUnprivileged = false;
  // The file-creation mask the tool runs with; unset, the test's own.
  // POSIX systems only.
  std::optional<unsigned> Umask;
};

// Runs limpet with these arguments in `cwd`, standard input from /dev/null
// unless typed input is asked for.
TRun RunLimpet(const std::vector<std::string>& args, const std::string& cwd, const TRunOptions& options = {});

// Readable summary of a run for failure messages.
std::string Describe(const TRun& run);

}  // namespace limpet::test
