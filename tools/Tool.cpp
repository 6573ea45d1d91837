// What every command of the tool shares (Tool.h).
#include "Tool.h"

#include <CLI/CLI.hpp>
#include <filesystem>

#include "LQSysUtils.h"
#include "Text.h"

namespace limpet::cli {

namespace {

// What the running command is doing, for messages that would otherwise say
// too little (running out of memory).
std::string GTask;

}  // namespace

void SetTask(const std::string& what) { GTask = what; }

const std::string& Task() { return GTask; }

std::string Example(const std::string& lines) { return "\nExample:\n" + lines + "\n"; }

void AddJobsOption(CLI::App& command, int32_t& jobs) {
  command.add_option("-j,--jobs", jobs, "Work on N entries side by side (default: one per processor)")
      ->check(CLI::Range(0, 256))
      ->type_name("N");
}

void AddDryRunOption(CLI::App& command, bool& dryRun) {
  command.add_flag("-n,--dry-run", dryRun, "Say what would be changed, and write nothing");
}

void AddWaitOption(CLI::App& command, int32_t& seconds) {
  command
      .add_option("--wait", seconds,
                  "Wait up to SECONDS for another process that is changing the file (default 30); then give up, "
                  "naming it")
      ->check(CLI::Range(0, 86400))
      ->type_name("SECONDS");
}

void AddQuietOption(CLI::App& command, bool& quiet, const char* description) {
  command.add_flag("-q,--quiet", quiet, description);
}

void AddVerboseOption(CLI::App& command, bool& verbose, const std::string& description) {
  CLI::Option* option = command.add_flag("-v,--verbose", verbose, description);
  if (CLI::Option* quiet = command.get_option_no_throw("--quiet")) option->excludes(quiet);
}

std::string Explain(const Exception& error, const std::string& written) {
  std::string message = error.Message();
  const auto* file = dynamic_cast<const EFileStreamError*>(&error);
  const auto* write = dynamic_cast<const EWriteError*>(&error);
  const TFileError reason = file != nullptr ? file->Reason() : write != nullptr ? write->Reason() : feNone;
  // Messages that say why already ("Cannot open file f: it is not a regular
  // file") stay as they are.
  if (reason == feNone || message.find(": ") != std::string::npos) return message;
  // "Stream write error" says neither which file nor why.
  if (write != nullptr && !written.empty()) message = "Cannot write file " + written;
  return message + ": " + FileErrorText(reason);
}

void RequireFolderOf(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code error;
  if (folder.empty() || std::filesystem::is_directory(folder, error)) return;
  const bool exists = std::filesystem::exists(folder, error);
  throw EToolError("cannot create " + Quoted(path) + ": " + (exists ? "" : "the folder ") + Quoted(folder.string()) +
                   (exists ? " is not a folder" : " does not exist"));
}

std::string SignedHint(const Exception& error) {
  return error.Message() + " Give --strip-signature to remove the signature, and sign the result again.";
}

}  // namespace limpet::cli
