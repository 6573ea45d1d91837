// Standard output and standard error as every command uses them: lines of
// output, messages, and a progress bar that never shares a line with them.
#pragma once

#include <exception>
#include <string>

namespace limpet::cli {

class TProgressBar;

// Standard output's reader has gone away (`limpet list prog | head`): the
// command ends at once, quietly, as a closed pipe ends other tools.
class EOutputClosed : public std::exception {
 public:
  const char* what() const noexcept override { return "standard output was closed"; }
};

// Puts std::cout onto a buffer that writes to standard output and notes a
// reader that went away or a failed write instead of raising a signal.
void InstallStandardOutput();
// Writes what std::cout holds. Raises EOutputClosed when the reader has gone,
// EToolError when a write failed otherwise.
void FlushStandardOutput();

// Quiet: no progress bars, no reports of what was done; errors and warnings
// still appear.
void SetQuiet(bool quiet);
bool Quiet();

// A line of output on standard output (a report, a path written), wiping a
// progress bar first when both show on the same terminal. Raises as
// FlushStandardOutput.
void PrintLine(const std::string& line);
// A report line: PrintLine unless quiet.
void PrintReport(const std::string& line);
// "limpet: <message>" and "limpet: warning: <message>" on standard error,
// after wiping a progress bar and writing what standard output holds.
void PrintError(const std::string& message);
void PrintWarning(const std::string& message);
// A line on standard error, as it is, for what would otherwise be output
// while standard output carries data (extract-all -O -v, as tar -xvO).
void PrintNote(const std::string& line);

// The bar shown now, so that output can wipe it first; set by the bar.
void SetActiveBar(TProgressBar* bar);

}  // namespace limpet::cli
