// What every command of the tool shares (Tool.h).
#include "Tool.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "LQStreams.h"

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

namespace {

uint32_t Le32(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

// Whether the bytes of a file's end hold what a binding leaves there: a
// central header whose directory ends right at it, or the start of an
// extension area (magic, version 1, header size 16) whose size reaches to
// where its central header would begin or past the end. Each is taken only
// with fields that agree, so that the magic numbers in a program's own code
// are not taken for bound data.
bool HoldsBoundData(const std::string& end) {
  static const std::string kCentral("LQ\x05\x06", 4);
  static const std::string kArea("LQEX\x01\x00\x10\x00", 8);
  for (size_t at = end.find(kCentral); at != std::string::npos; at = end.find(kCentral, at + 1)) {
    if (at + 14 > end.size()) break;
    const uint64_t directorySize = Le32(end, at + 6);
    const uint64_t directoryOffset = Le32(end, at + 10);
    const bool fits = directoryOffset + directorySize <= at;
    const bool tailFollows = at + 14 + 8 > end.size() || end.compare(at + 18, 4, "LQ\x08\x07") == 0;
    if (fits && tailFollows && (directorySize > 0 || Le32(end, at + 4) == 0)) return true;
  }
  for (size_t at = end.find(kArea); at != std::string::npos; at = end.find(kArea, at + 1)) {
    if (at + 16 > end.size()) break;
    const uint64_t size = Le32(end, at + 8);
    if (size >= 16 + 32 && at + size >= end.size() - std::min<size_t>(end.size(), 14 + 8)) return true;
  }
  return false;
}

}  // namespace

std::string NoBindingMessage(const std::string& exe) {
  constexpr int64_t kLooked = 4 << 20;  // the end of the file that is looked at
  std::string end;
  try {
    TFileStream file(exe, fmOpenRead | fmShareDenyNone);
    const int64_t size = file.Size();
    const int64_t from = std::max<int64_t>(0, size - kLooked);
    file.SetPosition(from);
    end.resize(static_cast<size_t>(size - from));
    file.ReadBuffer(end.data(), static_cast<int64_t>(end.size()));
  } catch (const Exception&) {
    end.clear();
  }
  if (HoldsBoundData(end)) {
    return Quoted(exe) + " holds bound data, but the end of the file that leads to them is damaged or missing (a "
                         "file cut short, bytes added after binding, or strip(1), which removes bound files)";
  }
  return Quoted(exe) + " has no bound files (strip(1) removes them: strip a program before binding files to it)";
}

std::string ReasonOf(const Exception& error) {
  const auto* file = dynamic_cast<const EFileStreamError*>(&error);
  if (file != nullptr && file->Reason() != feNone) return FileErrorText(file->Reason());
  return error.Message();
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
