// limpet extract, extract-all and verify: restoring bound entries.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include "LQBoundInfo.h"
#include "LQExcept.h"
#include "LQSafeFolder.h"
#include "LQStreams.h"
#include "Interrupt.h"
#include "Limpet.h"
#include "Passwords.h"
#include "Progress.h"
#include "Text.h"
#include "Tool.h"

namespace limpet::cli {

namespace {

struct TRestoreOptions {
  std::string Exe;
  std::string Name;
  int32_t ID = -1;
  std::string Out;
  std::string Folder;
  TPasswordOptions Password;
  const CLI::Option* NameOption = nullptr;
  const CLI::Option* IDOption = nullptr;
  const CLI::Option* OutOption = nullptr;
};

std::string Describe(const TBoundEntryInfo& e) { return "entry " + std::to_string(e.Index) + " " + Quoted(e.Name); }

bool AnyEncrypted(const TBoundInfo& info) {
  return std::any_of(info.Entries.begin(), info.Entries.end(), [](const TBoundEntryInfo& e) { return e.Encrypted; });
}

int64_t StoredTotal(const TBoundInfo& info) {
  int64_t total = 0;
  for (const TBoundEntryInfo& e : info.Entries) total += std::max<int64_t>(e.StoredSize, 0);
  return total;
}

// Standard output as a stream the reader can restore into: bytes go out as
// they come; it cannot be emptied or rewound, and need not be.
class TStandardOutput : public TStream {
  LIMPET_CLASS(TStandardOutput)
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* buffer, int32_t count) override {
    const auto* data = static_cast<const char*>(buffer);
    int32_t done = 0;
    while (done < count) {
      ssize_t n = ::write(STDOUT_FILENO, data + done, static_cast<size_t>(count - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        throw EToolError(std::string("cannot write to standard output: ") + std::strerror(n < 0 ? errno : EIO));
      }
      done += static_cast<int32_t>(n);
    }
    FWritten += count;
    return count;
  }
  int64_t Seek(int64_t offset, int32_t origin) override {
    if (offset != 0 || origin == soFromEnd) return -1;
    return origin == soFromBeginning ? 0 : FWritten;
  }

 private:
  int64_t FWritten = 0;  // bytes written so far
};

LIMPET_DEFINE_CLASS(TStandardOutput, TStream)

// Entries restored one after another through a reader, with a bar over
// their stored bytes that moves within each entry. Every report is also a
// step at which a signal may end the command.
class TEntryProgress {
 public:
  TEntryProgress(const char* label, TBoundReader& reader) : FBar(label, StoredTotal(reader.Info())) {
    reader.SetOnProgress(TByteProgressEvent([this](TObject*, int64_t done, int64_t) {
      CheckInterrupted();
      FBar.Show(FDone + done);
    }));
  }
  void Begin(const TBoundEntryInfo& e) { FCurrentSize = std::max<int64_t>(e.StoredSize, 0); }
  void End() {
    FDone += FCurrentSize;
    FCurrentSize = 0;
    FBar.Show(FDone);
  }
  // Before a line of output: the bar is drawn again by the next step.
  void Clear() { FBar.Clear(); }

 private:
  TProgressBar FBar;
  int64_t FDone = 0;         // stored bytes of the entries finished
  int64_t FCurrentSize = 0;  // stored bytes of the entry being restored
};

int RunExtract(const TRestoreOptions& options) {
  const bool byName = options.NameOption->count() > 0;
  if (byName == (options.IDOption->count() > 0)) throw EUsageError("extract: give exactly one of --name NAME and --id N");
  const bool toFile = options.OutOption->count() > 0;
  if (toFile) {
    std::error_code error;
    if (std::filesystem::equivalent(options.Out, options.Exe, error)) {
      throw EUsageError("extract: -o names the bound file itself, which would be overwritten");
    }
  }

  // One open file for deciding and restoring: a binding that replaces the
  // file meanwhile cannot change what was decided on.
  TBoundReader reader(options.Exe);
  const TBoundEntryInfo* found = nullptr;
  for (const TBoundEntryInfo& e : reader.Info().Entries) {
    if (byName ? e.Name == options.Name : e.ID == options.ID) {
      found = &e;
      break;
    }
  }
  if (found == nullptr) {
    throw ELQFileEntryNotFound(byName ? "Cannot find the file entry with the specified name."
                                      : "Cannot find the file entry with the specified ID.");
  }
  std::string password;
  if (found->Encrypted) password = TPassword(options.Password, false).Require(Describe(*found));

  SetTask("restoring " + Describe(*found));
  TEntryProgress progress("restoring", reader);
  progress.Begin(*found);
  try {
    if (toFile) {
      reader.ExtractToFile(found->Index, options.Out, password);
    } else {
      TStandardOutput out;
      reader.ExtractToStream(found->Index, out, password);
    }
  } catch (const Exception& error) {
    progress.Clear();
    throw EToolError(Describe(*found) + ": " + error.Message());
  }
  progress.End();
  return kExitOk;
}

int RunExtractAll(const TRestoreOptions& options) {
  TBoundReader reader(options.Exe);
  const TBoundInfo& info = reader.Info();
  std::string password;
  if (AnyEncrypted(info)) password = TPassword(options.Password, false).Require("restoring the encrypted entries");

  TSafeFolder root(options.Folder);
  std::map<std::string, int32_t> names;  // stored name -> first entry
  std::map<std::string, int32_t> paths;  // path written -> first entry
  int failed = 0;
  TEntryProgress progress("restoring", reader);
  for (const TBoundEntryInfo& e : info.Entries) {
    progress.Clear();
    if (auto [it, fresh] = names.emplace(e.Name, e.Index); !fresh) {
      PrintWarning(Describe(e) + " skipped: entry " + std::to_string(it->second) +
                   " has the same name, and the first one wins");
      continue;
    }
    const TSafeName name = CheckSafeName(e.Name);
    if (!name.Refusal.empty()) {
      PrintError(Describe(e) + " refused: " + name.Refusal + "; nothing was written for it");
      ++failed;
      continue;
    }
    if (auto [it, fresh] = paths.emplace(name.Path(), e.Index); !fresh) {
      PrintWarning(Describe(e) + " skipped: entry " + std::to_string(it->second) + " is written to the same path " +
                   Quoted(name.Path()));
      continue;
    }
    SetTask("restoring " + Describe(e));
    progress.Begin(e);
    try {
      root.WriteFile(name, e.Encrypted, [&](TStream& out) { reader.ExtractToStream(e.Index, out, password); });
      progress.Clear();
      std::cout << Printable(name.Path()) << std::endl;
    } catch (const Exception& error) {
      progress.Clear();
      PrintError(Describe(e) + ": " + error.Message());
      ++failed;
    } catch (const EToolError& error) {
      progress.Clear();
      PrintError(Describe(e) + ": " + error.what());
      ++failed;
    }
    progress.End();
  }
  if (failed > 0) {
    PrintError(std::to_string(failed) + " of " + std::to_string(info.Entries.size()) +
               " entries were not restored");
    return kExitFailure;
  }
  return kExitOk;
}

int RunVerify(const TRestoreOptions& options) {
  TBoundReader reader(options.Exe);
  const TBoundInfo& info = reader.Info();
  std::string password;
  if (AnyEncrypted(info)) password = TPassword(options.Password, false).Require("verifying the encrypted entries");

  int failed = 0;
  TEntryProgress progress("verifying", reader);
  for (const TBoundEntryInfo& e : info.Entries) {
    SetTask("verifying " + Describe(e));
    progress.Begin(e);
    try {
      reader.Verify(e.Index, password);
      progress.Clear();
      std::cout << "ok      " << e.Index << "  " << Printable(e.Name) << '\n';
    } catch (const Exception& error) {
      progress.Clear();
      std::cout << "FAILED  " << e.Index << "  " << Printable(e.Name) << ": " << error.Message() << '\n';
      ++failed;
    }
    progress.End();
  }
  std::cout << info.Entries.size() << (info.Entries.size() == 1 ? " entry: " : " entries: ")
            << info.Entries.size() - static_cast<size_t>(failed) << " ok, " << failed << " failed\n";
  if (failed > 0) {
    std::cout.flush();
    PrintError(std::to_string(failed) + " of " + std::to_string(info.Entries.size()) + " entries failed");
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

TCommand AddExtractCommand(CLI::App& app) {
  auto options = std::make_shared<TRestoreOptions>();
  CLI::App* cmd = app.add_subcommand("extract", "Restore one entry, chosen by name or identifier");
  cmd->add_option("EXE", options->Exe, "The bound file")->required();
  auto* name = cmd->add_option("--name", options->Name, "The stored name (the first entry with it)");
  auto* id = cmd->add_option("--id", options->ID, "The identifier (the first entry with it)");
  name->excludes(id);
  options->NameOption = name;
  options->IDOption = id;
  options->OutOption =
      cmd->add_option("-o,--output", options->Out, "Write the file here (created only once restored); "
                                                   "standard output without it");
  AddPasswordOptions(*cmd, options->Password);
  cmd->footer(Example("  limpet extract viewer --name a.jpg -o a.jpg --password-env PHOTOS_PASSWORD\n"
                      "  limpet extract viewer --id 2 > b.jpg"));
  return TCommand{cmd, [options] { return RunExtract(*options); }};
}

TCommand AddExtractAllCommand(CLI::App& app) {
  auto options = std::make_shared<TRestoreOptions>();
  CLI::App* cmd = app.add_subcommand("extract-all", "Restore every entry into a folder");
  cmd->add_option("EXE", options->Exe, "The bound file")->required();
  cmd->add_option("-C,--directory", options->Folder, "The folder to restore into (created when missing)")
      ->required()
      ->type_name("DIR");
  AddPasswordOptions(*cmd, options->Password);
  cmd->footer(Example(
      "  limpet extract-all viewer -C photos --password-env PHOTOS_PASSWORD\n"
      "Stored names are paths beneath DIR. Absolute names, names with \"..\" and names that would\n"
      "leave DIR through a symbolic link are refused; of entries with the same name the first\n"
      "is restored. Prints each path written; exit status 1 when any entry was not restored."));
  return TCommand{cmd, [options] { return RunExtractAll(*options); }};
}

TCommand AddVerifyCommand(CLI::App& app) {
  auto options = std::make_shared<TRestoreOptions>();
  CLI::App* cmd = app.add_subcommand("verify", "Restore every entry in memory and report each as ok or failed");
  cmd->add_option("EXE", options->Exe, "The bound file")->required();
  AddPasswordOptions(*cmd, options->Password);
  cmd->footer(Example(
      "  limpet verify viewer --password-env PHOTOS_PASSWORD\n"
      "Catches a wrong password, damaged compressed data and sizes that do not match; stored\n"
      "(level 0) data carry no checksum, so changed bytes in them go unnoticed.\n"
      "Exit status 1 when any entry failed."));
  return TCommand{cmd, [options] { return RunVerify(*options); }};
}

}  // namespace limpet::cli
