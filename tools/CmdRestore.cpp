// limpet extract, extract-all and verify: restoring bound entries.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "Console.h"
#include "Entries.h"
#include "Interrupt.h"
#include "LQBoundInfo.h"
#include "LQExcept.h"
#include "LQSafeFolder.h"
#include "LQStreams.h"
#include "Limpet.h"
#include "Passwords.h"
#include "Patterns.h"
#include "Progress.h"
#include "System.h"
#include "Text.h"
#include "Tool.h"

namespace limpet::cli {

namespace {

struct TRestoreOptions {
  std::string Exe;
  std::string Name;
  int32_t ID = -1;
  int32_t Index = -1;
  std::string Out;
  std::string Folder = ".";            // extract-all -C: the current folder unless given
  std::vector<std::string> Patterns;  // extract-all: the entries to restore, all without patterns
  bool Force = false;
  bool SkipExisting = false;
  bool SamePermissions = false;
  bool Json = false;
  bool Quiet = false;
  bool Verbose = false;  // extract-all -v: sizes beside each path
  bool ToOutput = false;  // extract-all -O: the files' bytes on standard output, nothing on disk
  bool DryRun = false;    // extract-all -n: what would be done, nothing written
  int32_t Strip = 0;      // extract-all --strip-components: leading parts of each name left out
  int32_t Jobs = 0;  // threads for extract-all and verify; 0 for one per processor
  TPasswordOptions Password;
  const CLI::Option* NameOption = nullptr;
  const CLI::Option* IDOption = nullptr;
  const CLI::Option* IndexOption = nullptr;
  const CLI::Option* OutOption = nullptr;
  const CLI::Option* FolderOption = nullptr;
};

int64_t StoredTotal(const TBoundInfo& info) {
  int64_t total = 0;
  for (const TBoundEntryInfo& e : info.Entries) total += std::max<int64_t>(e.StoredSize, 0);
  return total;
}

// The password for the encrypted entries of a file, asked again while the
// one typed at the prompt does not open `probe` (the first encrypted entry
// that can be restored). A password given otherwise is taken as it is: a
// wrong one fails each entry with the library's message.
std::string UnlockPassword(TPassword& password, TBoundReader& reader, const std::string& why) {
  const TBoundEntryInfo* probe = nullptr;
  for (const TBoundEntryInfo& e : reader.Info().Entries) {
    if (e.Encrypted && e.HeaderError.empty() && e.Overlap.empty() && e.DigestError.empty()) {
      probe = &e;
      break;
    }
  }
  if (probe == nullptr) return "";
  return password.RequireOpening(why, [&](const std::string& value) { return reader.CheckPassword(probe->Index, value); });
}

// Says so when the file's extension area cannot be used: its entries are
// then restored without their digests. True when it is damaged.
bool WarnOfExtension(const std::string& exe, const TBoundInfo& info) {
  const TExtensionInfo& x = info.Extension;
  if (x.State == esDamaged) {
    PrintWarning("the extension area of " + Quoted(exe) + " is damaged (" + x.Problem +
                 "): its entries are checked without their digests, and their modes, times and kinds are not known");
  } else if (x.State == esNewer) {
    PrintWarning("the extension area of " + Quoted(exe) + " is of a later version (" + x.Problem +
                 "): its entries are checked without their digests");
  }
  return x.State == esDamaged;
}

// Whether a password must be asked for: some encrypted entry has no digest
// to be checked against without it, or a password was given anyway.
bool PasswordWanted(const TBoundInfo& info, const TPasswordOptions& options) {
  const bool given = !options.EnvVar.empty() || !options.File.empty() || options.Prompt ||
                     (options.ValueOption != nullptr && options.ValueOption->count() > 0);
  if (given) return true;
  return std::any_of(info.Entries.begin(), info.Entries.end(),
                     [](const TBoundEntryInfo& e) { return e.Encrypted && !e.Digest; });
}

// Standard output as a stream the reader can restore into: bytes go out as
// they come; it cannot be emptied or rewound, and need not be.
class TStandardOutput : public TStream {
  LIMPET_CLASS(TStandardOutput)
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* buffer, int32_t count) override {
    switch (WriteStandard(ssOutput, static_cast<const char*>(buffer), static_cast<size_t>(count))) {
      case wrDone: break;
      case wrClosed: throw EOutputClosed();
      case wrFailed: throw EToolError("cannot write to standard output: " + LastWriteError());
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

// Entries restored through a reader (TBoundReader::RunEntries), one after
// another or side by side, with a bar over their stored bytes that moves
// within each entry. The bar is drawn on the command's own thread, where
// every step is also one at which a signal may end the command.
class TEntryProgress {
 public:
  TEntryProgress(const char* label, int64_t total) : FBar(label, total) {}
  // While the command waits for entries, with the bytes of those under way.
  void Wait(int64_t underWay) {
    CheckInterrupted();
    FBar.Show(FDone + underWay);
  }
  TBoundReader::TEntryWait Waiting() {
    return [this](int64_t underWay) { Wait(underWay); };
  }
  // Counts an entry as done, whether it was restored, skipped or failed.
  void Done(const TBoundEntryInfo& e) {
    FDone += std::max<int64_t>(e.StoredSize, 0);
    FBar.Show(FDone);
  }

 private:
  TProgressBar FBar;
  int64_t FDone = 0;  // stored bytes of the entries finished
};

bool Exists(const TFileError reason) { return reason == feExists; }

// Why an entry failed, naming it once: a digest mismatch names it already.
// A write error names `written`, the file being written.
std::string EntryFailure(const TBoundEntryInfo& entry, const Exception& error, const std::string& written = "") {
  if (dynamic_cast<const ELQDigestMismatch*>(&error) != nullptr) return error.Message();
  return Describe(entry) + ": " + Explain(error, written);
}

void AddSamePermissionsOption(CLI::App& command, bool& samePermissions) {
  command.add_flag("-p,--same-permissions", samePermissions,
                   "Give restored files the permission bits their entries record as they are, without the "
                   "file-creation mask (umask)");
}

// ------------------------------------------------------------------ extract

const TBoundEntryInfo& ChooseEntry(const TRestoreOptions& options, const TBoundInfo& info) {
  const TBoundEntryInfo* found = nullptr;
  if (options.NameOption->count() > 0) {
    found = FindByName(info, options.Name);
    if (found == nullptr) throw EToolError(NoEntryNamed(options.Exe, info, options.Name));
  } else if (options.IDOption->count() > 0) {
    found = FindById(info, options.ID);
    if (found == nullptr) throw EToolError(NoEntryWithId(options.Exe, options.ID));
  } else {
    if (options.Index < 0 || static_cast<size_t>(options.Index) >= info.Entries.size()) {
      throw EToolError(NoEntryAt(options.Exe, info, options.Index));
    }
    found = &info.Entries[static_cast<size_t>(options.Index)];
  }
  return *found;
}

int RunExtract(const TRestoreOptions& options) {
  SetQuiet(options.Quiet);
  const int chosen = static_cast<int>(options.NameOption->count() + options.IDOption->count() +
                                      options.IndexOption->count());
  if (chosen != 1) throw EUsageError("extract: give exactly one of --name NAME, --id N and --index K");
  const bool toFile = options.OutOption->count() > 0 && options.Out != "-";
  // Entry bytes garble a terminal: only an explicit -o - sends them there.
  if (options.OutOption->count() == 0 && IsTerminal(ssOutput)) {
    throw EUsageError(
        "extract: refusing to write the entry to the terminal; give -o FILE to write it to a file, or -o - to "
        "write it to the terminal all the same");
  }
  // Standard output that is not a file (a terminal, or a pipe whose reader
  // may show the bytes there, as `| head` does) gets no bar beside it.
  if (!toFile && !IsRegularFile(ssOutput)) SetQuiet(true);
  if (toFile) RequireFolderOf(options.Out);
  std::error_code sameError;
  if (toFile && std::filesystem::equivalent(options.Out, options.Exe, sameError)) {
    throw EUsageError("extract: -o names the bound file itself, which would be overwritten");
  }

  // One open file for deciding and restoring: a binding that replaces the
  // file meanwhile cannot change what was decided on.
  TBoundReader reader(options.Exe);
  WarnOfExtension(options.Exe, reader.Info());
  const TBoundEntryInfo& entry = ChooseEntry(options, reader.Info());
  if (toFile && entry.Kind == ekSymbolicLink) {
    throw EToolError(Describe(entry) + " is a symbolic link: extract-all restores it as a link, and -o - gives its "
                                       "target");
  }
  if (toFile && entry.Kind == ekFolder) {
    throw EToolError(Describe(entry) + " is a folder, which holds no data: extract-all restores it");
  }
  reader.SetSamePermissions(options.SamePermissions);
  std::string password;
  if (entry.Encrypted) {
    TPassword source(options.Password, false);
    password = source.RequireOpening(Describe(entry),
                                     [&](const std::string& value) { return reader.CheckPassword(entry.Index, value); });
  }

  SetTask("restoring " + Describe(entry));
  TEntryProgress progress("restoring", std::max<int64_t>(entry.StoredSize, 0));
  const auto restore = [&](int32_t) {
    if (toFile) {
      reader.SetReplaceExisting(options.Force);
      reader.ExtractToFile(entry.Index, options.Out, password);
    } else {
      FlushStandardOutput();
      TStandardOutput out;
      reader.ExtractToStream(entry.Index, out, password);
    }
  };
  const auto rethrow = [](int32_t, std::exception_ptr error) {
    // An entry that failed because the program is to end is not reported.
    CheckInterrupted();
    if (error) std::rethrow_exception(error);
  };
  try {
    reader.RunEntries({entry.Index}, restore, rethrow, progress.Waiting());
  } catch (const EFileStreamError& error) {
    if (Exists(error.Reason())) {
      std::error_code kindError;
      if (std::filesystem::is_fifo(std::filesystem::symlink_status(options.Out, kindError))) {
        throw EToolError(Quoted(options.Out) + " is a FIFO; give --force to write into it (it waits for a reader)");
      }
      throw EToolError(Quoted(options.Out) + " exists already; give --force to replace it");
    }
    throw EToolError(Describe(entry) + ": " + Explain(error));
  } catch (const Exception& error) {
    throw EToolError(EntryFailure(entry, error, toFile ? options.Out : ""));
  }
  progress.Done(entry);
  return kExitOk;
}

// ------------------------------------------------------------------ extract-all

// What became of an entry: nothing yet, or one of the three that the
// command reports (StatusName).
enum TOutcomeStatus { osPending, osRestored, osSkipped, osFailed };
constexpr TOutcomeStatus kReportedStatuses[] = {osRestored, osSkipped, osFailed};

const char* StatusName(TOutcomeStatus status) {
  switch (status) {
    case osRestored: return "restored";
    case osSkipped: return "skipped";
    case osFailed: return "failed";
    case osPending: break;
  }
  return "";
}

// What became of one entry.
struct TOutcome {
  const TBoundEntryInfo* Entry = nullptr;
  std::string Path;                     // where it was (or would have been) written
  TOutcomeStatus Status = osPending;
  std::string Reason;  // why it was skipped or failed
  // Set while restoring: the file existed and --skip-existing kept it.
  bool KeptExisting = false;
  // Set while restoring: a link restored as a file holding its target,
  // where the system makes no links.
  bool LinkAsFile = false;
};

// Why the entry `name` cannot be written beside the entries planned before
// it, `files` (all but folders) by their paths and the `folders` they need:
// one of them is a file where it needs a folder, or it needs its path as a
// folder. Empty when nothing stands in its way.
std::string FolderConflict(const TSafeName& name, const TBoundEntryInfo& e, const std::map<std::string, int32_t>& files,
                           const std::map<std::string, int32_t>& folders) {
  if (auto at = folders.find(name.Key()); at != folders.end() && e.Kind != ekFolder) {
    return "entry " + std::to_string(at->second) + " needs " + Quoted(name.Path()) + " as a folder";
  }
  TSafeName folder;
  for (size_t i = 0; i + 1 < name.Parts.size(); ++i) {
    folder.Parts.push_back(name.Parts[i]);
    if (auto at = files.find(folder.Key()); at != files.end()) {
      return "entry " + std::to_string(at->second) + " is restored to " + Quoted(folder.Path()) +
             ", a file, where this name needs a folder";
    }
  }
  return "";
}

// Why an entry cannot be restored beside the symbolic links of the entries
// before it: nothing is written through a link the restore makes, so an
// entry below one is refused, and so is a link whose path an earlier entry
// needs as a folder. Empty when there is no conflict.
std::string LinkConflict(const TSafeName& name, const TBoundEntryInfo& e, const std::map<std::string, int32_t>& links,
                         const std::map<std::string, int32_t>& paths) {
  std::string prefix;
  for (size_t i = 0; i + 1 < name.Parts.size(); ++i) {
    prefix += (i > 0 ? "/" : "") + name.Parts[i];
    if (auto at = links.find(prefix); at != links.end()) {
      return "it lies below entry " + std::to_string(at->second) + ", a symbolic link, which is not written through";
    }
  }
  if (e.Kind == ekSymbolicLink) {
    const std::string below = name.Path() + "/";
    if (auto at = paths.lower_bound(below); at != paths.end() && at->first.compare(0, below.size(), below) == 0) {
      return "entry " + std::to_string(at->second) + " lies below its path, which a link would take";
    }
  }
  return std::string();
}


// The entries to write, each under its path, and what becomes of the
// others: of entries with the same name or path the first is written, and
// a name that would leave the folder is refused; so is a name whose folder
// an earlier entry's file would be, or that would be an earlier entry's
// folder. Entry order decides, never the order in which threads come.
// `strip` leading parts of each name are left out (RestoredName); the
// entries of which nothing is left are not in `info`.
std::vector<TOutcome> PlanExtraction(const TBoundInfo& info, int32_t strip, std::vector<TSafeName>& names) {
  std::vector<TOutcome> plan;
  std::map<std::string, int32_t> seenNames;  // stored name -> first entry
  std::map<std::string, int32_t> seenPaths;  // path written (as the system compares them) -> first entry
  std::map<std::string, int32_t> files;      // of them, those that are not folders
  std::map<std::string, int32_t> folders;    // folder a planned entry needs -> the first that does
  std::map<std::string, int32_t> links;      // path of a link to be made -> its entry
  for (const TBoundEntryInfo& e : info.Entries) {
    TOutcome outcome;
    outcome.Entry = &e;
    TSafeName name = RestoredName(e.Name, strip).value_or(TSafeName{});
    outcome.Path = name.Path();
    std::string conflict;
    if (auto [it, fresh] = seenNames.emplace(e.Name, e.Index); !fresh) {
      outcome.Status = osSkipped;
      outcome.Reason = "entry " + std::to_string(it->second) + " has the same name, and the first one wins";
    } else if (!name.Refusal.empty()) {
      outcome.Status = osFailed;
      outcome.Reason = name.Refusal;
    } else if (auto at = seenPaths.find(name.Key()); at != seenPaths.end()) {
      outcome.Status = osSkipped;
      outcome.Reason = "entry " + std::to_string(at->second) + " is written to the same path " + Quoted(name.Path());
    } else if (conflict = LinkConflict(name, e, links, seenPaths); !conflict.empty()) {
      outcome.Status = osFailed;
      outcome.Reason = conflict;
    } else if (conflict = FolderConflict(name, e, files, folders); !conflict.empty()) {
      outcome.Status = osFailed;
      outcome.Reason = conflict;
    } else {
      seenPaths.emplace(name.Key(), e.Index);
      if (e.Kind != ekFolder) files.emplace(name.Key(), e.Index);
      TSafeName folder;
      for (size_t i = 0; i + 1 < name.Parts.size(); ++i) {
        folder.Parts.push_back(name.Parts[i]);
        folders.emplace(folder.Key(), e.Index);
      }
      if (e.Kind == ekSymbolicLink) links.emplace(name.Path(), e.Index);
    }
    plan.push_back(std::move(outcome));
    names.push_back(std::move(name));
  }
  return plan;
}

// A folder whose mode and time restoring sets once everything is written:
// a folder entry, or a folder that the binding records the attributes of
// on the path of entries (Outcomes: the outcomes of those entries).
struct TFolderPlan {
  TSafeName Name;
  TRestoredAttributes Attributes;
  std::optional<size_t> Entry;   // the outcome of the folder entry, for one
  std::vector<size_t> Outcomes;  // of the entries below it, for a recorded folder
  bool Existed = false;          // it was there before restoring: it is left as it is
};

// The folders whose modes and times restoring may set: the folder entries
// planned and the recorded folders on the path of an entry planned, by
// path (as the system compares them), each with whether it is there
// already. A folder that is there before restoring keeps its mode and time
// (as with tar's --no-overwrite-dir): restoring never opens up a folder of
// the user's.
// Recorded folders are mapped to paths as entries are (RestoredName, with
// `strip`).
std::map<std::string, TFolderPlan> PlanFolders(const TBoundInfo& info, const std::vector<TOutcome>& outcomes,
                                               const std::vector<TSafeName>& names, bool samePermissions,
                                               int32_t strip, TSafeFolder& root) {
  std::map<std::string, const TFolderAttributes*> recorded;
  for (const TFolderAttributes& folder : info.Folders) {
    const std::optional<TSafeName> name = RestoredName(folder.Name, strip);
    if (name && name->Refusal.empty()) recorded.emplace(name->Key(), &folder);
  }
  std::map<std::string, TFolderPlan> plans;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i].Status != osPending) continue;
    const TBoundEntryInfo& e = *outcomes[i].Entry;
    if (e.Kind == ekFolder) {
      TFolderPlan& plan = plans[names[i].Key()];
      plan.Name = names[i];
      plan.Attributes = RestoredAttributes(e, samePermissions);
      plan.Entry = i;
    }
    if (recorded.empty()) continue;
    TSafeName folder;
    for (size_t k = 0; k + 1 < names[i].Parts.size(); ++k) {
      folder.Parts.push_back(names[i].Parts[k]);
      const auto at = recorded.find(folder.Key());
      if (at == recorded.end()) continue;
      TFolderPlan& plan = plans[at->first];
      if (plan.Name.Parts.empty()) {
        plan.Name = folder;
        plan.Attributes = RestoredAttributes(*at->second, samePermissions);
      }
      plan.Outcomes.push_back(i);
    }
  }
  for (auto& [key, plan] : plans) plan.Existed = root.Exists(plan.Name);
  return plans;
}

// Gives the planned folders that restoring made, and that now hold a
// restored entry (or are a restored folder entry), their modes and times,
// the deepest first: each after everything below it is written, so that
// neither a folder's time is changed by writing into it nor a folder
// without write permission keeps its own entries out. A folder entry that
// fails counts as failed; true when any other folder failed.
bool SetFolderModesAndTimes(std::map<std::string, TFolderPlan>& plans, std::vector<TOutcome>& outcomes,
                            TSafeFolder& root) {
  std::vector<const TFolderPlan*> order;
  for (const auto& [key, plan] : plans) {
    if (plan.Existed) continue;
    const auto restored = [&](size_t i) { return outcomes[i].Status == osRestored && !outcomes[i].KeptExisting; };
    if ((plan.Entry && restored(*plan.Entry)) || std::any_of(plan.Outcomes.begin(), plan.Outcomes.end(), restored)) {
      order.push_back(&plan);
    }
  }
  std::stable_sort(order.begin(), order.end(), [](const TFolderPlan* a, const TFolderPlan* b) {
    return a->Name.Parts.size() > b->Name.Parts.size();
  });
  bool failed = false;
  for (const TFolderPlan* plan : order) {
    try {
      root.SetFolderAttributes(plan->Name, plan->Attributes);
    } catch (const Exception& failure) {
      if (plan->Entry) {
        TOutcome& o = outcomes[*plan->Entry];
        o.Status = osFailed;
        o.Reason = Explain(failure);
        PrintError(Describe(*o.Entry) + ": " + o.Reason);
      } else {
        failed = true;
        PrintError("the folder " + Quoted(plan->Name.Path()) + " keeps the mode and time it was made with: " +
                   Explain(failure));
      }
    }
  }
  return failed;
}

nlohmann::ordered_json OutcomesJson(const std::vector<TOutcome>& outcomes) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  std::map<TOutcomeStatus, int> counts;
  for (const TOutcome& o : outcomes) {
    nlohmann::ordered_json item;
    item["index"] = o.Entry->Index;
    PutName(item, o.Entry->Name);
    item["kind"] = KindName(o.Entry->Kind);
    if (IsValidUtf8(o.Path)) item["path"] = o.Path;
    item["status"] = StatusName(o.Status);
    if (!o.Reason.empty()) item["reason"] = o.Reason;
    ++counts[o.Status];
    entries.push_back(std::move(item));
  }
  nlohmann::ordered_json document;
  document["entries"] = std::move(entries);
  for (const TOutcomeStatus status : kReportedStatuses) document[StatusName(status)] = counts[status];
  return document;
}

// The refusal of a restore that would replace the files `existing` (quoted
// paths) without --force or --skip-existing.
EToolError ExistingFilesRefusal(const std::vector<std::string>& existing, const std::string& folder) {
  std::string list;
  for (size_t i = 0; i < existing.size() && i < 3; ++i) list += (i > 0 ? ", " : "") + existing[i];
  if (existing.size() > 3) list += " and " + std::to_string(existing.size() - 3) + " more";
  return EToolError(std::to_string(existing.size()) + (existing.size() == 1 ? " file exists" : " files exist") + " in " +
                    (folder == "." ? "the current folder" : Quoted(folder)) + " already (" + list +
                    "); give --force to replace them or --skip-existing to keep them");
}

// Whether the entry planned as `o`, to be written at `name`, would replace
// (or, with --skip-existing, keep) something that stands there; a folder
// that is there already is taken as it is.
bool StandsInTheWay(TSafeFolder& root, const TOutcome& o, const TSafeName& name) {
  return o.Status == osPending && o.Entry->Kind != ekFolder && root.Exists(name);
}

// extract-all -n: what restoring would do with each entry, from the plan
// and the files in the folder; nothing is read of the entries, nothing is
// written and no folder is made.
int DryRunExtractAll(const TRestoreOptions& options, std::vector<TOutcome>& outcomes, const std::vector<TSafeName>& names) {
  std::error_code kindError;
  std::unique_ptr<TSafeFolder> root;  // none while the folder does not exist: nothing stands in the way then
  if (std::filesystem::is_directory(options.Folder, kindError)) root = std::make_unique<TSafeFolder>(options.Folder);
  std::vector<std::string> existing;
  std::vector<std::string> lines;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    TOutcome& o = outcomes[i];
    const std::string path = Printable(o.Path.empty() ? o.Entry->Name : o.Path);
    if (o.Status == osSkipped) {
      lines.push_back("skip     " + path + "  (" + o.Reason + ")");
      continue;
    }
    if (o.Status == osFailed) {
      lines.push_back("refuse   " + path + "  (" + o.Reason + ")");
      continue;
    }
    const bool there = root && StandsInTheWay(*root, o, names[i]);
    if (there && options.SkipExisting) {
      o.Status = osSkipped;
      o.Reason = FileErrorText(feExists);
      lines.push_back("keep     " + path + "  (" + o.Reason + ")");
    } else if (there && !options.Force) {
      existing.push_back(Quoted(o.Path));
      lines.push_back("exists   " + path);
    } else {
      o.Status = osRestored;
      lines.push_back((there ? "replace  " : "restore  ") + path);
    }
  }
  if (options.Json) {
    if (!existing.empty()) throw ExistingFilesRefusal(existing, options.Folder);
    nlohmann::ordered_json document = OutcomesJson(outcomes);
    document["dry_run"] = true;
    PrintLine(document.dump(2, ' ', true));
  } else {
    for (const std::string& line : lines) PrintReport(line);
    if (!existing.empty()) throw ExistingFilesRefusal(existing, options.Folder);
  }
  const auto count = [&](TOutcomeStatus status) {
    return std::count_if(outcomes.begin(), outcomes.end(), [&](const TOutcome& o) { return o.Status == status; });
  };
  const auto failed = count(osFailed);
  if (!options.Json) {
    PrintReport("Dry run: " + std::to_string(count(osRestored)) + " of " + std::to_string(outcomes.size()) +
                (outcomes.size() == 1 ? " entry" : " entries") + " would be restored into " +
                (options.Folder == "." ? "the current folder" : Quoted(options.Folder)) + "; nothing was written.");
  }
  if (failed > 0) {
    PrintError(std::to_string(failed) + " of " + std::to_string(outcomes.size()) + " entries would not be restored");
    return kExitFailure;
  }
  return kExitOk;
}

// extract-all -O: the bytes of the selected files, one after another in
// entry order, on standard output, as tar -xO writes them; folders and
// links have none. Each entry is checked before any of its bytes go out,
// and the first that fails ends the command: nothing follows a damaged
// entry.
int ExtractAllToOutput(const TRestoreOptions& options, TBoundReader& reader, const TBoundInfo& info) {
  // Standard output that is not a file (a terminal, or a pipe whose reader
  // may show the bytes there) gets no bar beside it.
  if (!IsRegularFile(ssOutput)) SetQuiet(true);
  std::vector<int32_t> indices;
  bool encrypted = false;
  int64_t total = 0;
  for (const TBoundEntryInfo& e : info.Entries) {
    if (e.Kind != ekFile) continue;
    indices.push_back(e.Index);
    encrypted = encrypted || e.Encrypted;
    total += std::max<int64_t>(e.StoredSize, 0);
  }
  std::string password;
  if (encrypted) {
    TPassword source(options.Password, false);
    password = UnlockPassword(source, reader, "restoring the encrypted entries");
  }
  // One entry after another: the bytes go out in entry order.
  reader.SetJobs(1);
  TEntryProgress progress("restoring", total);
  SetTask("restoring the entries of " + Printable(options.Exe) + " to standard output");
  const auto work = [&](int32_t index) {
    const TBoundEntryInfo& e = reader.Info().Entries[static_cast<size_t>(index)];
    // Restoring checks an entry's digest before it hands on a byte, and
    // inflates all but large entries before; a large compressed entry
    // without a digest is inflated once in memory first, so that damage
    // found at its end does not follow bytes already written.
    if (!e.Digest && e.CompressionLevel != 0) reader.Verify(e.Index, password);
    FlushStandardOutput();
    TStandardOutput out;
    reader.ExtractToStream(e.Index, out, password);
  };
  const auto done = [&](int32_t index, std::exception_ptr error) {
    // An entry that failed because the program is to end is not reported.
    CheckInterrupted();
    const TBoundEntryInfo& e = reader.Info().Entries[static_cast<size_t>(index)];
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const Exception& failure) {
        throw EToolError(EntryFailure(e, failure) + "; nothing more was written");
      }
    }
    if (options.Verbose) PrintNote(Printable(e.Name));
    progress.Done(e);
  };
  reader.RunEntries(indices, work, done, progress.Waiting());
  return kExitOk;
}

int RunExtractAll(const TRestoreOptions& options) {
  SetQuiet(options.Quiet);
  if (options.Force && options.SkipExisting) throw EUsageError("extract-all: give at most one of --force and --skip-existing");
  if (options.ToOutput) {
    // Nothing is written to disk: what acts on files there has nothing to do.
    const std::pair<bool, const char*> unused[] = {
        {options.FolderOption->count() > 0, "-C"}, {options.Force, "--force"},
        {options.SkipExisting, "--skip-existing"}, {options.SamePermissions, "--same-permissions"},
        {options.DryRun, "--dry-run"},             {options.Json, "--json"}};
    for (const auto& [given, name] : unused) {
      if (given) {
        throw EUsageError(std::string("extract-all: --to-stdout writes no files, and ") + name +
                          " has nothing to act on; leave it out");
      }
    }
  }
  TBoundReader reader(options.Exe);
  WarnOfExtension(options.Exe, reader.Info());
  TBoundInfo info = SelectEntries(reader.Info(), options.Exe, options.Patterns);
  // Entries of which --strip-components leaves nothing are not restored,
  // as tar skips them.
  std::erase_if(info.Entries, [&](const TBoundEntryInfo& e) { return !RestoredName(e.Name, options.Strip); });
  if (options.ToOutput) return ExtractAllToOutput(options, reader, info);
  std::vector<TSafeName> names;
  std::vector<TOutcome> outcomes = PlanExtraction(info, options.Strip, names);

  std::error_code kindError;
  if (std::filesystem::exists(options.Folder, kindError) && !std::filesystem::is_directory(options.Folder, kindError)) {
    throw EToolError("-C " + Quoted(options.Folder) + ": it is not a folder");
  }
  if (options.DryRun) return DryRunExtractAll(options, outcomes, names);
  TSafeFolder root(options.Folder);
  root.SetReplaceExisting(options.Force);
  // Files that would be replaced are refused before anything is written.
  if (!options.Force && !options.SkipExisting) {
    std::vector<std::string> existing;
    for (size_t i = 0; i < outcomes.size(); ++i) {
      if (StandsInTheWay(root, outcomes[i], names[i])) existing.push_back(Quoted(outcomes[i].Path));
    }
    if (!existing.empty()) throw ExistingFilesRefusal(existing, options.Folder);
  }
  // Which folders are there before anything is written.
  std::map<std::string, TFolderPlan> folderPlans = PlanFolders(info, outcomes, names, options.SamePermissions, options.Strip, root);
  std::string password;
  if (std::any_of(info.Entries.begin(), info.Entries.end(), [](const TBoundEntryInfo& e) { return e.Encrypted; })) {
    TPassword source(options.Password, false);
    password = UnlockPassword(source, reader, "restoring the encrypted entries");
  }

  // Entries are written side by side; what became of each is reported in
  // entry order on this thread.
  reader.SetJobs(options.Jobs);
  TEntryProgress progress("restoring", StoredTotal(info));
  SetTask("restoring the entries of " + Printable(options.Exe));
  std::vector<int32_t> indices;
  std::vector<size_t> outcomeOf(reader.Info().Entries.size());  // entry index -> its outcome
  for (size_t i = 0; i < outcomes.size(); ++i) {
    indices.push_back(outcomes[i].Entry->Index);
    outcomeOf[static_cast<size_t>(outcomes[i].Entry->Index)] = i;
  }
  const auto work = [&](int32_t index) {
    const size_t i = outcomeOf[static_cast<size_t>(index)];
    TOutcome& o = outcomes[i];
    if (o.Status != osPending) return;
    const TBoundEntryInfo& e = *o.Entry;
    const bool exists = options.SkipExisting && root.Exists(names[i]);
    if (e.Kind == ekFolder) {
      // No content, but its record is checked as any other. With -k one
      // that is there is kept as it is, as the files are.
      reader.Verify(e.Index, password);
      if (exists) {
        o.KeptExisting = true;
        return;
      }
      root.MakeFolder(names[i]);
      return;
    }
    if (exists) {
      o.KeptExisting = true;
      return;
    }
    // A wrong password is found before a folder is made for the entry.
    if (e.Encrypted && !reader.CheckPassword(e.Index, password)) reader.Verify(e.Index, password);
    const TRestoredAttributes attributes = RestoredAttributes(e, options.SamePermissions);
    if (e.Kind == ekSymbolicLink && TSafeFolder::CanMakeLinks()) {
      TMemoryStream target;
      reader.ExtractToStream(e.Index, target, password);
      root.MakeLink(names[i], target.DataString(), &attributes);
      return;
    }
    o.LinkAsFile = e.Kind == ekSymbolicLink;
    root.WriteFile(
        names[i], e.Encrypted, [&](TStream& out) { reader.ExtractToStream(e.Index, out, password); }, &attributes);
  };
  const auto done = [&](int32_t index, std::exception_ptr error) {
    // An entry that failed because the program is to end is not reported.
    CheckInterrupted();
    TOutcome& o = outcomes[outcomeOf[static_cast<size_t>(index)]];
    const TBoundEntryInfo& e = *o.Entry;
    if (o.Status != osPending) {
      if (o.Status == osFailed) {
        PrintError(Describe(e) + " refused: " + o.Reason + "; nothing was written for it");
      } else {
        PrintWarning(Describe(e) + " skipped: " + o.Reason);
      }
    } else if (!error) {
      if (o.KeptExisting) {
        o.Status = osSkipped;
        o.Reason = FileErrorText(feExists);
      } else {
        o.Status = osRestored;
        if (o.LinkAsFile) {
          PrintWarning(Describe(e) + " is a symbolic link, restored as a file that holds its target: this system "
                                     "makes no links");
        }
        if (!options.Json) PrintReport(Printable(o.Path) + (options.Verbose ? " (" + EntryFacts(e) + ")" : ""));
      }
    } else {
      try {
        std::rethrow_exception(error);
      } catch (const Exception& failure) {
        const auto* file = dynamic_cast<const EFileStreamError*>(&failure);
        if (file != nullptr && Exists(file->Reason()) && options.SkipExisting) {
          o.Status = osSkipped;
          o.Reason = FileErrorText(feExists);
        } else {
          o.Status = osFailed;
          const bool slash = !options.Folder.empty() && options.Folder.back() == '/';
          const std::string written = options.Folder + (slash ? "" : "/") + o.Path;
          o.Reason = Explain(failure, written);
          PrintError(EntryFailure(e, failure, written));
        }
      }
    }
    progress.Done(e);
  };
  reader.RunEntries(indices, work, done, progress.Waiting());
  const bool folderFailed = SetFolderModesAndTimes(folderPlans, outcomes, root);
  const auto failed = std::count_if(outcomes.begin(), outcomes.end(), [](const TOutcome& o) { return o.Status == osFailed; });
  if (options.Json) PrintLine(OutcomesJson(outcomes).dump(2, ' ', true));
  if (failed > 0) {
    PrintError(std::to_string(failed) + " of " + std::to_string(info.Entries.size()) + " entries were not restored");
    return kExitFailure;
  }
  return folderFailed ? kExitFailure : kExitOk;
}

// ------------------------------------------------------------------ verify

int RunVerify(const TRestoreOptions& options) {
  SetQuiet(options.Quiet);
  TBoundReader reader(options.Exe);
  const TBoundInfo& info = reader.Info();
  const bool damagedExtension = WarnOfExtension(options.Exe, info);
  // Encrypted entries with a digest are checked without their password as
  // far as it goes (their stored bytes), unless a password is given.
  std::string password;
  if (std::any_of(info.Entries.begin(), info.Entries.end(), [](const TBoundEntryInfo& e) { return e.Encrypted; }) &&
      PasswordWanted(info, options.Password)) {
    TPassword source(options.Password, false);
    password = UnlockPassword(source, reader, "verifying the encrypted entries");
  }

  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  size_t failed = 0;
  {
    reader.SetJobs(options.Jobs);
    TEntryProgress progress("verifying", StoredTotal(info));
    const auto done = [&](int32_t index, std::exception_ptr failure) {
      // An entry that failed because the program is to end is not reported.
      CheckInterrupted();
      const TBoundEntryInfo& e = info.Entries[static_cast<size_t>(index)];
      std::optional<std::string> error;
      if (failure) {
        try {
          std::rethrow_exception(failure);
        } catch (const Exception& problem) {
          error = Explain(problem);
          ++failed;
        }
      }
      progress.Done(e);
      // What was checked: the plain bytes (restored in memory), or for an
      // encrypted entry without its password its stored bytes.
      const bool storedOnly = e.Encrypted && password.empty();
      if (options.Json) {
        nlohmann::ordered_json item;
        item["index"] = e.Index;
        PutName(item, e.Name);
        item["ok"] = !error;
        item["checked"] = storedOnly ? "stored" : "plain";
        item["digest"] = e.Digest.has_value();
        if (error) item["error"] = *error;
        entries.push_back(std::move(item));
      } else if (error) {
        PrintLine("FAILED  " + std::to_string(e.Index) + "  " + Printable(e.Name) + ": " + *error);
      } else {
        PrintReport("ok      " + std::to_string(e.Index) + "  " + Printable(e.Name) +
                    (storedOnly ? "  (its stored bytes; give the password to check the plain bytes too)" : ""));
      }
    };
    SetTask("verifying the entries of " + Printable(options.Exe));
    std::vector<int32_t> indices(info.Entries.size());
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = info.Entries[i].Index;
    reader.VerifyEntries(indices, password, done, progress.Waiting());
  }
  const size_t count = info.Entries.size();
  if (options.Json) {
    nlohmann::ordered_json document;
    document["entries"] = std::move(entries);
    document["ok"] = count - failed;
    document["failed"] = failed;
    document["covered"] = info.Extension.Covered();
    document["extension_damaged"] = damagedExtension;
    PrintLine(document.dump(2, ' ', true));
  } else {
    PrintReport(std::to_string(count) + (count == 1 ? " entry: " : " entries: ") + std::to_string(count - failed) +
                " ok, " + std::to_string(failed) + " failed" +
                (info.Extension.Covered() ? " (each checked against its SHA-256 digest)"
                                          : " (no digests recorded: stored bytes are checked only for their size)"));
  }
  if (failed > 0) {
    PrintError(std::to_string(failed) + " of " + std::to_string(count) + " entries failed");
    return kExitFailure;
  }
  if (damagedExtension) {
    PrintError("the extension area of " + Quoted(options.Exe) + " is damaged");
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

TCommand AddExtractCommand(CLI::App& app) {
  auto options = std::make_shared<TRestoreOptions>();
  CLI::App* cmd = app.add_subcommand("extract", "Restore one entry, chosen by name, identifier or position");
  cmd->add_option("EXE", options->Exe, "The bound file")->required();
  options->NameOption =
      cmd->add_option("--name", options->Name, "The first entry with this stored name")->type_name("NAME");
  options->IDOption = cmd->add_option("--id", options->ID, "The first entry with this identifier")->type_name("N");
  options->IndexOption = cmd->add_option("--index", options->Index,
                                         "The entry at this position (from 0, as `limpet list` shows)")
                             ->type_name("K");
  options->OutOption = cmd->add_option("-o,--output", options->Out,
                                       "Write the file to FILE (created only once restored), or - for standard "
                                       "output (the default, except on a terminal)")
                           ->type_name("FILE");
  cmd->add_flag("-f,--force", options->Force, "Replace FILE when it exists");
  AddSamePermissionsOption(*cmd, options->SamePermissions);
  AddQuietOption(*cmd, options->Quiet);
  AddPasswordOptions(*cmd, options->Password);
  cmd->footer(Example(
      "  limpet extract viewer --name a.jpg -o a.jpg --password-env PHOTOS_PASSWORD\n"
      "  limpet extract viewer --id 2 > b.jpg\n"
      "  limpet extract viewer --index 3 -o - | less\n"
      "Without -o the entry goes to standard output, which must not be a terminal: there -o -\n"
      "must say so. An existing FILE is kept unless --force. FILE gets the permission bits (less\n"
      "the umask) and time its entry records; one restored from an encrypted entry is readable by\n"
      "its owner only. A changed entry (its digest does not match) fails, and nothing is written."));
  TCommand command{cmd, [options] { return RunExtract(*options); }, &options->Exe};
  // `limpet extract prog readme.txt`: names go with --name, patterns with
  // extract-all.
  command.ExtraHint = [options](const std::string& extra) {
    return "give an entry's name with --name " + Printable(extra) +
           ", or restore the entries a pattern selects with `limpet extract-all " + Printable(options->Exe) + " " +
           Printable(extra) + "`";
  };
  return command;
}

TCommand AddExtractAllCommand(CLI::App& app) {
  auto options = std::make_shared<TRestoreOptions>();
  CLI::App* cmd = app.add_subcommand("extract-all", "Restore every entry, or those a pattern selects, into a folder");
  cmd->add_option("EXE", options->Exe, "The bound file")->required();
  cmd->add_option("PATTERN", options->Patterns,
                  "Restore only the entries whose names match a PATTERN (*, ?, [...]; see below)");
  options->FolderOption =
      cmd->add_option("-C,--directory", options->Folder,
                      "The folder to restore into (default: the current folder; created when missing)")
          ->type_name("DIR");
  auto* force = cmd->add_flag("-f,--force", options->Force, "Replace files that exist in DIR");
  auto* skip = cmd->add_flag("-k,--skip-existing", options->SkipExisting, "Keep files that exist in DIR, and go on");
  force->excludes(skip);
  AddSamePermissionsOption(*cmd, options->SamePermissions);
  cmd->add_option("--strip-components", options->Strip,
                  "Leave out the first N parts of each stored name (as tar does); entries of which nothing is left "
                  "are not restored")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  cmd->add_flag("-O,--to-stdout", options->ToOutput,
                "Write the files' bytes one after another to standard output, as tar -xO does, instead of into a "
                "folder (folders and links have none)");
  cmd->add_flag("-n,--dry-run", options->DryRun,
                "Print what would be restored, replaced, kept or refused, and write nothing");
  cmd->add_flag("--json", options->Json,
                "Print {\"entries\":[{\"index\",\"name\",\"path\",\"status\" (restored, skipped or failed),"
                "\"reason\"}],\"restored\",\"skipped\",\"failed\"} instead of the paths (with --dry-run, what would "
                "become of them, and \"dry_run\": true)");
  AddQuietOption(*cmd, options->Quiet);
  AddVerboseOption(*cmd, options->Verbose,
                   "Print each path with its entry's sizes, level, and stored or deflated");
  AddJobsOption(*cmd, options->Jobs);
  AddPasswordOptions(*cmd, options->Password);
  cmd->footer(Example(
      "  limpet extract-all viewer -C photos --password-env PHOTOS_PASSWORD\n"
      "  limpet extract-all viewer '*.txt' img\n"
      "  limpet extract-all viewer -O 'notes/*.txt' | grep -i todo\n"
      "  limpet extract-all viewer --strip-components 1 -C photos\n"
      "  limpet extract-all viewer -n -C photos\n"
      "A PATTERN matches a whole stored name or one of its leading folders (\"img\" restores\n"
      "img/a.jpg); * matches any characters, \"/\" included, ? any one character, [a-z] one of a\n"
      "set, [!a-z] one not in it; quote patterns for the shell. A PATTERN that matches no entry\n"
      "is refused. DIR is the current folder unless -C names one. Stored names are paths\n"
      "beneath DIR. Absolute names, names with \"..\" and names that would leave DIR through a\n"
      "symbolic link are refused; of entries with the same name the first is restored. When\n"
      "files exist already, nothing is written unless --force or --skip-existing. Files get the\n"
      "permission bits (without set-user-ID and set-group-ID, less the umask) and times their\n"
      "entries record; links are restored as links (an entry below one is refused) and folders\n"
      "as folders. The folders it makes get their recorded modes (as files do; the sticky bit\n"
      "only with -p) and times last, the deepest first; folders that were there stay as they are.\n"
      "Every entry is checked against its digest first. Prints each path written;\n"
      "exit status 1 when any entry was not restored.\n"
      "-O writes the files' bytes in entry order to standard output and nothing to disk (not\n"
      "with -C, -f, -k, -p, -n or --json); -v then names each entry on standard error. It ends\n"
      "at the first entry that fails its check, before any of its bytes go out.\n"
      "--strip-components 1 restores \"photos/img/a.jpg\" as \"img/a.jpg\"; link targets stay as\n"
      "they are, and the shortened name is checked as any name. -n prints, for each entry,\n"
      "restore, replace (with -f), keep (with -k), exists (refused: neither -f nor -k), skip or\n"
      "refuse, with its path; it reads no entry, makes no folder and writes nothing, and its\n"
      "exit status is the one the restore would have."));
  return TCommand{cmd, [options] { return RunExtractAll(*options); }, &options->Exe};
}

TCommand AddVerifyCommand(CLI::App& app) {
  auto options = std::make_shared<TRestoreOptions>();
  CLI::App* cmd = app.add_subcommand("verify", "Restore every entry in memory and report each as ok or failed");
  cmd->add_option("EXE", options->Exe, "The bound file")->required();
  cmd->add_flag("--json", options->Json,
                "Print {\"entries\":[{\"index\",\"name\",\"ok\",\"checked\",\"digest\",\"error\"}],\"ok\","
                "\"failed\",\"covered\",\"extension_damaged\"} instead");
  AddQuietOption(*cmd, options->Quiet, "Print no progress bar and only the entries that failed");
  AddJobsOption(*cmd, options->Jobs);
  AddPasswordOptions(*cmd, options->Password);
  cmd->footer(Example(
      "  limpet verify viewer --password-env PHOTOS_PASSWORD\n"
      "Checks every entry against the SHA-256 digest its binding records (any changed byte of its\n"
      "stored data, entry header or directory record), also encrypted entries without their\n"
      "password; with the password it restores them in memory too. Also catches a wrong\n"
      "password, damaged compressed data and sizes that do not match. A binding without digests\n"
      "(--no-extension, or bound before they were recorded) cannot show changed stored (level 0)\n"
      "bytes. Exit status 1 when any entry failed or the extension area is damaged."));
  return TCommand{cmd, [options] { return RunVerify(*options); }, &options->Exe};
}

}  // namespace limpet::cli
