// limpet bind, add and remove: writing a binding, whole or by changes.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "Console.h"
#include "Entries.h"
#include "Interrupt.h"
#include "LQBoundInfo.h"
#include "LQExcept.h"
#include "Limpet.h"
#include "Progress.h"
#include "Sources.h"
#include "Text.h"
#include "Tool.h"

namespace limpet::cli {

namespace {

std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A new entry for an item, with the level and password the command line
// gives where the item sets none.
std::unique_ptr<TFileEntry> EntryFor(const TBindItem& item, const TSourceOptions& options, TPassword& password) {
  auto entry = std::make_unique<TFileEntry>();
  entry->SetFileName(item.Source);
  entry->SetName(item.Name);
  entry->SetID(item.ID);
  entry->SetKind(item.Kind);
  // A link's target and a folder are stored as they are: like names, they
  // are neither compressed nor encrypted.
  if (item.Kind != ekFile) return entry;
  entry->SetCompressionLevel(item.Level.value_or(static_cast<uint8_t>(options.Level)));
  if (item.Password) {
    entry->SetPassword(*item.Password);
  } else if (password.Given()) {
    entry->SetPassword(*password.Given());
  } else if (item.MustEncrypt) {
    entry->SetPassword(password.Require(item.Origin + " is marked encrypted and"));
  }
  return entry;
}

// Where the result goes: the executable itself, or -o.
void SetOutput(TLimpet& binder, const std::string& command, const std::string& exe, const std::string& output,
               int32_t waitSeconds) {
  binder.SetFileName(exe);
  binder.SetLockWait(waitSeconds * 1000);
  if (output.empty()) return;
  if (output == "-") throw EUsageError(command + ": -o - is refused: the bound program must go to a file");
  RequireFolderOf(output);
  binder.SetOutputFileName(output);
}

// Says what becomes of an extension area that the kept entries' binding
// has but that cannot be carried on.
void WarnOfExtension(const std::string& exe, bool noExtension) {
  const TExtensionInfo extension = ReadBoundInfo(exe).Extension;
  if (extension.State == esDamaged) {
    PrintWarning("the extension area of " + Quoted(exe) + " is damaged (" + extension.Problem +
                 "): the kept entries lose their recorded digests, modes and times" +
                 (noExtension ? "" : ", and are digested as they are now"));
  } else if (extension.State == esNewer) {
    PrintWarning("the extension area of " + Quoted(exe) + " is of a later version (" + extension.Problem +
                 "): what it records is not carried on");
  } else if (noExtension && extension.State == esSound) {
    PrintWarning("--no-extension: the digests, modes, times and kinds that " + Quoted(exe) + " records are dropped");
  }
}

// Runs the binder with a bar over the bytes it reads and copies; each step
// is also one at which a signal may end the command.
void Write(TLimpet& binder, const char* label, const std::string& task, bool stripSignature, bool noExtension,
           int32_t jobs = 1) {
  binder.SetJobs(jobs);
  binder.SetStripSignature(stripSignature);
  binder.SetWriteExtension(!noExtension);
  // Entries that compressing would not make smaller are stored as they are,
  // and the others compressed by libdeflate, in segments.
  binder.SetNoGrowth(true);
  binder.SetFastCompression(true);
  std::unique_ptr<TProgressBar> bar;
  binder.SetOnProgress(TByteProgressEvent([&](TObject*, int64_t done, int64_t total) {
    CheckInterrupted();
    if (!bar) bar = std::make_unique<TProgressBar>(label, total);
    bar->Show(done);
  }));
  SetTask(task);
  try {
    binder.Update();
  } catch (const ELQSignedProgram& error) {
    if (stripSignature) throw;
    throw EToolError(SignedHint(error));
  } catch (const EWriteError& error) {
    throw EToolError(Explain(error, binder.OutputFileName().empty() ? binder.FileName() : binder.OutputFileName()));
  }
}

// "prog", or "out (prog with its binding changed)" for -o.
std::string Result(const std::string& exe, const std::string& output) {
  return output.empty() ? Printable(exe) : Printable(output) + " (from " + Printable(exe) + ")";
}

int CountEncrypted(TFileList& list) {
  int n = 0;
  for (int32_t i = 0; i < list.Count(); ++i) n += list.GetItems(i)->Encrypted() ? 1 : 0;
  return n;
}

// ", N stored as they are" (or "1 stored as it is") for the entries written now that were to be
// compressed but would not have become smaller; nothing when there are none.
std::string StoredAsTheyAre(TFileList& list) {
  size_t n = 0;
  for (TFileEntry* entry : list) {
    if (dynamic_cast<TKeptEntry*>(entry) == nullptr && entry->CompressionLevel() != 0 && (entry->Flags() & 0x7F) == 0) ++n;
  }
  if (n == 0) return "";
  return ", " + std::to_string(n) + (n == 1 ? " stored as it is" : " stored as they are");
}

// ------------------------------------------------------------------ bind

struct TBindOptions : TSourceOptions {
  std::string Exe;
  bool Empty = false;
};

int RunBind(const TBindOptions& options) {
  SetQuiet(options.Quiet);
  std::vector<TBindItem> items = GatherItems(options);
  LeaveOutProgram(items, options.Exe, options.Output);
  if (items.empty() && !options.Empty) {
    if (!options.Manifest.empty() || !options.Trees.empty() || !options.FilesFrom.empty()) {
      throw EUsageError("bind: the files given hold no file to bind; to remove every bound file, give --empty");
    }
    throw EUsageError("bind: no files given; to remove every bound file, give --empty (or use `limpet strip`)");
  }
  if (options.Empty && !items.empty()) throw EUsageError("bind: --empty binds no files; leave it out or give no files");
  CheckItems(items, {}, options.AllowDuplicates);
  TPassword password(options.Password, /*confirm=*/true);

  TLimpet binder;
  SetOutput(binder, "bind", options.Exe, options.Output, options.Wait);
  for (const TBindItem& item : items) binder.FileList().Add(EntryFor(item, options, password).release());
  binder.SetFolders(GatherFolders(options));
  Write(binder, "binding", "binding " + Count(items.size(), "file", "files") + " to " + Printable(options.Exe),
        options.StripSignature, options.NoExtension, options.Jobs);

  const std::string result = options.Output.empty() ? options.Exe : options.Output;
  const TBoundInfo info = ReadBoundInfo(result);
  if (options.Verbose) {
    for (const TBoundEntryInfo& e : info.Entries) PrintLine("adding: " + Printable(e.Name) + " (" + EntryFacts(e) + ")");
  }
  PrintReport("Bound " + Count(items.size(), "file", "files") + " to " + Result(options.Exe, options.Output) + " (" +
              std::to_string(CountEncrypted(binder.FileList())) + " encrypted" + StoredAsTheyAre(binder.FileList()) +
              "): a block of " +
              std::to_string(info.Block.Size) + " bytes at " + std::to_string(info.Block.Start) + ".");
  return kExitOk;
}

// ------------------------------------------------------------------ add

struct TAddOptions : TSourceOptions {
  std::string Exe;
  bool Replace = false;
};

int RunAdd(const TAddOptions& options) {
  SetQuiet(options.Quiet);
  std::vector<TBindItem> items = GatherItems(options);
  LeaveOutProgram(items, options.Exe, options.Output);
  if (items.empty()) {
    const bool given = !options.Files.empty() || !options.Trees.empty() || !options.FilesFrom.empty();
    throw EUsageError(given ? "add: the files given hold no file to add" : "add: no files given");
  }

  TLimpet binder;
  SetOutput(binder, "add", options.Exe, options.Output, options.Wait);
  // A program that was never bound gets its first binding, as zip creates
  // the archive on the first add.
  bool first = false;
  try {
    binder.LoadFileList();
  } catch (const ELQInvalidEXESignature&) {
    first = true;
  }
  if (!first) WarnOfExtension(options.Exe, options.NoExtension);
  TFileList& list = binder.FileList();
  const int32_t kept = list.Count();

  // With --replace, each new file takes the place of the first bound entry
  // of its name, and its identifier when it brings none.
  std::map<size_t, int32_t> replacing;  // item -> position of the entry it replaces
  std::set<int32_t> replaced;
  if (options.Replace) {
    for (size_t i = 0; i < items.size(); ++i) {
      for (int32_t k = 0; k < kept; ++k) {
        if (list.GetItems(k)->Name() != items[i].Name || replaced.count(k) > 0) continue;
        replacing[i] = k;
        replaced.insert(k);
        if (items[i].ID == -1) items[i].ID = list.GetItems(k)->ID();
        break;
      }
    }
  }
  std::vector<TBoundKey> staying;
  for (int32_t k = 0; k < kept; ++k) {
    if (replaced.count(k) == 0) staying.push_back({list.GetItems(k)->Name(), list.GetItems(k)->ID()});
  }
  try {
    CheckItems(items, staying, options.AllowDuplicates);
  } catch (const ETakenByBoundEntry& error) {
    if (options.Replace) throw;
    throw EUsageError(std::string(error.what()) + "; or --replace to replace it");
  }

  TPassword password(options.Password, /*confirm=*/true);
  int encrypted = 0;
  std::vector<std::pair<int32_t, bool>> written;  // position of each new entry, and whether it replaced one
  for (size_t i = 0; i < items.size(); ++i) {
    std::unique_ptr<TFileEntry> entry = EntryFor(items[i], options, password);
    encrypted += entry->Encrypted() ? 1 : 0;
    if (auto at = replacing.find(i); at != replacing.end()) {
      list.SetItems(at->second, entry.release());  // frees the kept entry
      written.emplace_back(at->second, true);
    } else {
      written.emplace_back(list.Add(entry.release()), false);
    }
  }
  // The folders of new trees join those bound already (a folder's new
  // attributes count), and the binder keeps those that hold entries.
  std::vector<TFolderAttributes> folders = binder.Folders();
  for (TFolderAttributes& folder : GatherFolders(options)) folders.push_back(std::move(folder));
  binder.SetFolders(std::move(folders));
  Write(binder, "binding", "adding " + Count(items.size(), "file", "files") + " to " + Printable(options.Exe),
        options.StripSignature, options.NoExtension, options.Jobs);
  if (options.Verbose) {
    const TBoundInfo info = ReadBoundInfo(options.Output.empty() ? options.Exe : options.Output);
    for (const auto& [at, replaced] : written) {
      const TBoundEntryInfo& e = info.Entries.at(static_cast<size_t>(at));
      PrintLine(std::string(replaced ? "replacing: " : "adding: ") + Printable(e.Name) + " (" + EntryFacts(e) + ")");
    }
  }
  const size_t added = items.size() - replacing.size();
  std::string what;
  if (added > 0) what = "Added " + Count(added, "file", "files") + " to " + Result(options.Exe, options.Output);
  if (added > 0 && !replacing.empty()) what += " and replaced " + std::to_string(replacing.size());
  if (added == 0) what = "Replaced " + Count(replacing.size(), "file", "files") + " in " + Result(options.Exe, options.Output);
  if (first) what += ", which had no bound files";
  PrintReport(what + " (" + std::to_string(encrypted) + " encrypted" + StoredAsTheyAre(list) + "); it holds " +
              Count(static_cast<size_t>(list.Count()), "entry", "entries") + ".");
  return kExitOk;
}

// ------------------------------------------------------------------ remove

struct TRemoveOptions {
  std::string Exe;
  std::vector<std::string> Names;
  std::vector<int32_t> IDs;
  std::vector<int32_t> Indexes;
  std::string Output;
  bool Quiet = false;
  bool StripSignature = false;
  bool NoExtension = false;
  int32_t Wait = kDefaultWaitSeconds;
};

int RunRemove(const TRemoveOptions& options) {
  SetQuiet(options.Quiet);
  if (options.Names.empty() && options.IDs.empty() && options.Indexes.empty()) {
    throw EUsageError("remove: say which entries: --name NAME, --id N or --index K (each may be repeated)");
  }
  TLimpet binder;
  SetOutput(binder, "remove", options.Exe, options.Output, options.Wait);
  binder.LoadFileList();
  WarnOfExtension(options.Exe, options.NoExtension);
  TFileList& list = binder.FileList();
  // The same entries as `limpet list` shows, for the messages.
  TBoundInfo info;
  for (int32_t i = 0; i < list.Count(); ++i) {
    TBoundEntryInfo e;
    e.Index = i;
    e.Name = list.GetItems(i)->Name();
    e.ID = list.GetItems(i)->ID();
    info.Entries.push_back(e);
  }
  // Every selector must match; nothing is removed otherwise.
  std::set<int32_t> doomed;
  for (const std::string& name : options.Names) {
    const size_t before = doomed.size();
    for (const TBoundEntryInfo& e : info.Entries) {
      if (e.Name == name) doomed.insert(e.Index);
    }
    if (doomed.size() == before && FindByName(info, name) == nullptr) {
      throw EToolError(NoEntryNamed(options.Exe, info, name));
    }
  }
  for (int32_t id : options.IDs) {
    if (FindById(info, id) == nullptr) throw EToolError(NoEntryWithId(options.Exe, id));
    for (const TBoundEntryInfo& e : info.Entries) {
      if (e.ID == id) doomed.insert(e.Index);
    }
  }
  for (int32_t index : options.Indexes) {
    if (index < 0 || index >= list.Count()) throw EToolError(NoEntryAt(options.Exe, info, index));
    doomed.insert(index);
  }
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) list.Delete(*it);
  Write(binder, "writing", "removing " + Count(doomed.size(), "entry", "entries") + " from " + Printable(options.Exe),
        options.StripSignature, options.NoExtension);
  PrintReport("Removed " + Count(doomed.size(), "entry", "entries") + " from " + Result(options.Exe, options.Output) +
              "; " + Count(static_cast<size_t>(list.Count()), "entry remains", "entries remain") + ".");
  return kExitOk;
}

const char* const kManifestHelp =
    "A manifest is {\"entries\": [{\"file\": PATH, \"name\": STR, \"id\": INT, \"level\": 0-9,\n"
    "\"password\": STR, \"password_env\": VAR, \"encrypted\": BOOL, \"kind\": \"file\"|\"symlink\"|\"folder\"}]},\n"
    "only \"file\" required; a relative \"file\" counts from the manifest's folder. The password\n"
    "options and --level set what an entry leaves out. \"password_env\" takes the entry's password\n"
    "from the environment variable VAR, which must be set and not empty; \"password\": \"\" or\n"
    "\"encrypted\": false keeps an entry unencrypted.\n";

const char* const kKeptHelp =
    "Each entry is bound with a SHA-256 digest of its stored bytes, which verify and every restore\n"
    "check, and its permission bits and modification time; -r keeps symbolic links as links,\n"
    "folders that hold nothing else as folders, and the modes and times of the folders that hold\n"
    "entries (--dereference binds what links lead to). Links\n"
    "and folders are neither compressed nor encrypted. --no-extension writes the classic block\n"
    "without any of this.\n";

const char* const kNamesHelp =
    "Names made from paths drop \"./\" and doubled \"/\"; names that extract-all would refuse\n"
    "(absolute, \"..\") are refused, and so is a second entry with a name or identifier taken.\n";

}  // namespace

TCommand AddBindCommand(CLI::App& app) {
  auto options = std::make_shared<TBindOptions>();
  CLI::App* cmd = app.add_subcommand("bind", "Bind files to an executable, replacing an earlier binding");
  cmd->add_option("EXE", options->Exe, "The executable to bind the files to")->required();
  AddSourceOptions(*cmd, *options);
  cmd->add_flag("--empty", options->Empty, "Bind no files at all (an empty binding)");
  cmd->footer(Example(
      "  limpet bind viewer -r photos --password-env PHOTOS_PASSWORD\n"
      "  limpet bind viewer -r photos --exclude '*.raw' --exclude drafts\n"
      "  limpet bind viewer a.jpg b.jpg --level 9 --id-start 1 --name-from basename\n"
      "  find photos -name '*.jpg' | limpet bind viewer --files-from -\n"
      "  limpet bind viewer --manifest photos.json -o viewer-with-photos\n" +
      std::string(kKeptHelp) + kNamesHelp + kManifestHelp +
      "Files come in this order: FILE arguments, --files-from, then each -r tree sorted by name.\n"
      "--exclude takes tar's wildcards (*, ?, [...]) and matches a file's path or stored name,\n"
      "whole or from any folder on. EXE itself and OUT are left out of trees and lists."));
  return TCommand{cmd, [options] { return RunBind(*options); }, &options->Exe};
}

TCommand AddAddCommand(CLI::App& app) {
  auto options = std::make_shared<TAddOptions>();
  CLI::App* cmd = app.add_subcommand("add", "Add files to a binding, keeping the entries bound already");
  cmd->add_option("EXE", options->Exe, "The bound executable")->required();
  AddSourceOptions(*cmd, *options);
  cmd->add_flag("--replace", options->Replace,
                "A file whose stored name is bound already replaces that entry (in its place, keeping its "
                "identifier unless the file brings one)");
  cmd->footer(Example(
      "  limpet add viewer c.jpg --password-env PHOTOS_PASSWORD\n"
      "  limpet add viewer -r photos --replace\n"
      "The entries bound already are kept byte for byte: their passwords are not needed. New files\n"
      "are added at the end, with the options of bind (--exclude among them). A program that\n"
      "was never bound gets its first binding.\n" +
      std::string(kKeptHelp) + kNamesHelp + kManifestHelp));
  return TCommand{cmd, [options] { return RunAdd(*options); }, &options->Exe};
}

TCommand AddRemoveCommand(CLI::App& app) {
  auto options = std::make_shared<TRemoveOptions>();
  CLI::App* cmd = app.add_subcommand("remove", "Remove entries from a binding, keeping the others");
  cmd->add_option("EXE", options->Exe, "The bound executable")->required();
  cmd->add_option("--name", options->Names, "Remove the entries with this stored name")
      ->type_name("NAME")
      ->allow_extra_args(false);
  cmd->add_option("--id", options->IDs, "Remove the entries with this identifier")
      ->type_name("N")
      ->allow_extra_args(false);
  cmd->add_option("--index", options->Indexes, "Remove the entry at this position (from 0, as `limpet list` shows)")
      ->type_name("K")
      ->allow_extra_args(false);
  AddResultOptions(*cmd, options->Output, options->Quiet, options->StripSignature, options->NoExtension,
                   options->Wait);
  cmd->footer(Example(
      "  limpet remove viewer --name old.jpg --name older.jpg\n"
      "  limpet remove viewer --index 0\n"
      "Each option may be repeated; every one must match an entry, or nothing is removed. The\n"
      "other entries are kept byte for byte: their passwords are not needed."));
  return TCommand{cmd, [options] { return RunRemove(*options); }, &options->Exe};
}

}  // namespace limpet::cli
