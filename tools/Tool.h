// What every command of the tool shares: exit codes, error kinds, messages.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace CLI {
class App;
}

namespace limpet {
class Exception;
}

namespace limpet::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// The tool was called wrongly: a missing or conflicting argument, a bad
// manifest, a refused name, a password that cannot be had. Exit code 2.
class EUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure the library does not report itself (a file that exists, an
// entry that is not there). Exit code 1.
class EToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command: its parser and what runs once it has been parsed.
struct TCommand {
  CLI::App* App = nullptr;
  std::function<int()> Run;
  // The file the command works on, for messages about it.
  const std::string* Exe = nullptr;
  // What to say about an argument the command does not take, beyond that
  // it is unexpected; empty for nothing.
  std::function<std::string(const std::string& extra)> ExtraHint;
};

TCommand AddBindCommand(CLI::App& app);
TCommand AddAddCommand(CLI::App& app);
TCommand AddRemoveCommand(CLI::App& app);
TCommand AddListCommand(CLI::App& app);
TCommand AddInfoCommand(CLI::App& app);
TCommand AddStripCommand(CLI::App& app);
TCommand AddExtractCommand(CLI::App& app);
TCommand AddExtractAllCommand(CLI::App& app);
TCommand AddVerifyCommand(CLI::App& app);

// Says what the command is doing ("binding 3 files to prog"), for messages
// that need it, such as running out of memory.
void SetTask(const std::string& what);
// What SetTask said last, empty before.
const std::string& Task();

// A library error's message, with the reason the system gave for a file it
// refused when the message does not say why already. A write error names
// `written`, the file being written, when it is given.
std::string Explain(const Exception& error, const std::string& written = "");
// Why a file could not be read, for "cannot read the list "x": ..." ("it
// does not exist"); the error's own message where it names no reason.
std::string ReasonOf(const Exception& error);

// What to say of a file in which no binding was found: that it has no
// bound files, or, where bound data lie near its end without the tail that
// leads to them (a file cut short, bytes added after binding), that the end
// of the file is damaged or missing; both say that strip(1) removes bound
// files.
std::string NoBindingMessage(const std::string& exe);
// The library's refusal to change a signed program, with the option that
// allows it.
std::string SignedHint(const Exception& error);

// Refuses (EToolError) a file to be created whose folder does not exist or
// is not a folder, naming the folder: the system's "does not exist" would
// seem to be about the file.
void RequireFolderOf(const std::string& path);

// Adds -q,--quiet.
void AddQuietOption(CLI::App& command, bool& quiet,
                    const char* description = "Print no progress bar and no report, only errors");

// Adds -v,--verbose, which excludes the command's -q: a line for each
// entry.
void AddVerboseOption(CLI::App& command, bool& verbose, const std::string& description);

// How long a command that changes a file waits for another process that is
// changing it, unless --wait says otherwise.
inline constexpr int32_t kDefaultWaitSeconds = 30;
// Adds --wait SECONDS.
void AddWaitOption(CLI::App& command, int32_t& seconds);

// Adds -j/--jobs N: how many threads work on entries side by side (0, the
// default, for one per processor). The output is the same for any number.
void AddJobsOption(CLI::App& command, int32_t& jobs);

// Adds -n/--dry-run: the command says what it would change and writes
// nothing, with the exit status the change would have for a wrong usage.
void AddDryRunOption(CLI::App& command, bool& dryRun);

// An example for the end of a command's help text.
std::string Example(const std::string& lines);

}  // namespace limpet::cli
