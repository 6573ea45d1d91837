// limpet bind, add and remove: writing a binding, whole or by changes.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "Console.h"
#include "Entries.h"
#include "Interrupt.h"
#include "LQBoundInfo.h"
#include "LQExcept.h"
#include "Limpet.h"
#include "Names.h"
#include "Patterns.h"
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
  entry->SetMode(item.Mode);
  entry->SetModifiedTime(item.Modified);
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
    MarkResultInPlace();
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

// Makes sure, for a dry run, that the files the real run would read can be
// opened, raising what the real run would raise (exit status 1).
void CheckReadable(const std::vector<TBindItem>& items) {
  for (const TBindItem& item : items) {
    if (item.Kind != ekFile) continue;
    try {
      TFileStream stream(item.Source, fmOpenRead | fmShareDenyNone);
    } catch (const Exception& error) {
      throw EToolError(Explain(error));
    }
  }
}

// "; nothing was written", the end of a dry run's report.
const char* const kNothingWritten = "; nothing was written.";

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
  if (options.DryRun) {
    CheckReadable(items);
    for (const TBindItem& item : items) PrintLine("adding: " + Printable(item.Name));
    PrintReport("Would bind " + Count(items.size(), "file", "files") + " to " + Result(options.Exe, options.Output) +
                kNothingWritten);
    return kExitOk;
  }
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
  bool Update = false;    // -u: replace the entries whose file changed, keep the others
  bool Checksum = false;  // with -u: compare content instead of times and sizes
  std::string StoredName;  // --name: the stored name of the one FILE
  const CLI::Option* NameOption = nullptr;
};

// Refuses a new stored name that is a bound entry's name behind leading
// folders ("assets/readme.txt" where "readme.txt" was bound from -r assets):
// the file most likely is that entry's, and binding it would leave the old
// one in place beside a second entry. `folder` is -C's.
void RefuseNameBesideEntry(const std::vector<TBindItem>& items, const TFileList& list, const std::string& folder) {
  std::set<std::string> bound;
  for (const TFileEntry* entry : list) bound.insert(entry->Name());
  std::string message;
  size_t more = 0;
  for (const TBindItem& item : items) {
    if (bound.count(item.Name) > 0 || !NameRefusal(item.Name).empty()) continue;
    for (size_t slash = item.Name.find('/'); slash != std::string::npos; slash = item.Name.find('/', slash + 1)) {
      const std::string entry = item.Name.substr(slash + 1);
      if (slash == 0 || bound.count(entry) == 0) continue;
      const std::string lead = item.Name.substr(0, slash);
      if (!message.empty()) {
        ++more;
        break;
      }
      const std::string within = folder.empty() ? lead : NameFromPath(folder + "/" + lead);
      message = "add: " + Quoted(item.Name) + " would be bound beside the entry " + Quoted(entry) +
                ", the same name without \"" + Printable(lead) + "/\"; to update that entry give -C " +
                Printable(within) + " with --replace or -u (or --name " + Printable(entry) +
                " --replace), to bind a second entry --allow-duplicates";
      break;
    }
  }
  if (message.empty()) return;
  if (more > 0) message += " (" + Count(more, "other file is", "other files are") + " like it)";
  throw EUsageError(message);
}

// The time a file was last changed, as the binder records it.
std::optional<TFileTime> FileModifiedTime(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_time_type time = fs::last_write_time(path, error);
  if (error) return std::nullopt;
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::file_clock::to_sys(time).time_since_epoch());
  int64_t seconds = since.count() / 1000000000;
  int64_t nanoseconds = since.count() % 1000000000;
  if (nanoseconds < 0) {
    nanoseconds += 1000000000;
    --seconds;
  }
  return TFileTime{seconds, static_cast<uint32_t>(nanoseconds)};
}

// Whether the stream and the file hold the same bytes.
bool SameBytes(TStream& stream, const std::string& path) {
  TFileStream file(path, fmOpenRead | fmShareDenyNone);
  std::vector<char> a(65536);
  std::vector<char> b(65536);
  for (;;) {
    const int32_t n = stream.Read(a.data(), static_cast<int32_t>(a.size()));
    if (n < 0) return false;
    int32_t m = 0;
    while (m < n) {
      const int32_t got = file.Read(b.data() + m, n - m);
      if (got <= 0) return false;
      m += got;
    }
    if (n == 0) return file.Read(b.data(), 1) == 0;
    if (std::memcmp(a.data(), b.data(), static_cast<size_t>(n)) != 0) return false;
  }
}

// What -u compares an item against: the bound entry that the item would
// replace, read from the program when content is compared.
class TUpdateCheck {
 public:
  TUpdateCheck(const std::string& exe, bool checksum, const std::optional<std::string>& password)
      : FExe(exe), FChecksum(checksum), FPassword(password) {}

  // Whether the entry at `index` holds what the item would bind: a file
  // whose size the entry records and whose time is not later than the one
  // it records (no recorded time: it counts as changed), or with
  // `checksum` whose bytes equal the entry's, which restoring proves
  // against the entry's recorded digest (no digest, or an encrypted entry
  // without the password: it counts as changed); a symbolic link that
  // leads where the bound one does; a folder bound as a folder.
  bool UpToDate(const TBindItem& item, const TFileEntry& bound, int32_t index) {
    const auto* kept = dynamic_cast<const TKeptEntry*>(&bound);
    if (kept == nullptr || kept->Kind() != item.Kind) return false;
    if (item.Kind == ekFolder) return true;
    try {
      if (item.Kind == ekSymbolicLink) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(item.Source, error).string();
        if (error) return false;
        TBoundReader* reader = Reader(*kept, index);
        if (reader == nullptr) return false;
        TMemoryStream stream;
        reader->ExtractToStream(index, stream, "");
        return stream.DataString() == target;
      }
      std::error_code error;
      const uintmax_t size = std::filesystem::file_size(item.Source, error);
      if (error || static_cast<int64_t>(size) != kept->PlainSize()) return false;
      if (!FChecksum) {
        const std::optional<TFileTime> time = FileModifiedTime(item.Source);
        const std::optional<TFileTime>& recorded = kept->ModifiedTime();
        if (!time || !recorded) return false;
        return std::pair(time->Seconds, time->Nanoseconds) <= std::pair(recorded->Seconds, recorded->Nanoseconds);
      }
      if (!kept->Digest() || (kept->Encrypted() && !FPassword)) return false;
      TBoundReader* reader = Reader(*kept, index);
      if (reader == nullptr) return false;
      const std::unique_ptr<TStream> stream = reader->Open(index, kept->Encrypted() ? *FPassword : std::string());
      return SameBytes(*stream, item.Source);
    } catch (const Exception&) {
      // A file that cannot be read, or a bound entry that cannot (a wrong
      // password, damage): binding the file again tells, or mends.
      return false;
    }
  }

 private:
  // The program read anew, holding the entry at `index` as it was loaded
  // (the same place and digest); null when it does not.
  TBoundReader* Reader(const TKeptEntry& kept, int32_t index) {
    if (!FReader) FReader = std::make_unique<TBoundReader>(FExe);
    const std::vector<TBoundEntryInfo>& entries = FReader->Info().Entries;
    if (static_cast<size_t>(index) >= entries.size()) return nullptr;
    const TBoundEntryInfo& e = entries[static_cast<size_t>(index)];
    if (e.Name != kept.Name() || e.Digest != kept.Digest() || e.PlainSize != kept.PlainSize()) return nullptr;
    return FReader.get();
  }

  std::string FExe;
  bool FChecksum;
  std::optional<std::string> FPassword;
  std::unique_ptr<TBoundReader> FReader;
};

// What became of each file given to add.
enum TAddOutcome { aoAdded, aoReplaced, aoUpToDate };

int RunAdd(const TAddOptions& options) {
  SetQuiet(options.Quiet);
  const bool named = options.NameOption != nullptr && options.NameOption->count() > 0;
  if (named && (options.Files.size() != 1 || !options.Trees.empty() || !options.FilesFrom.empty() ||
                !options.Manifest.empty() || options.NameFrom != "path")) {
    throw EUsageError("add: --name stores one FILE under NAME: give one FILE, without -r, --files-from, --manifest "
                      "or --name-from");
  }
  std::vector<TBindItem> items = GatherItems(options);
  if (named && !items.empty()) items.front().Name = options.StoredName;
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
  if (!named && options.Manifest.empty() && !options.AllowDuplicates) RefuseNameBesideEntry(items, list, options.Folder);

  TPassword password(options.Password, /*confirm=*/true);
  // With --replace, each new file takes the place of the first bound entry
  // of its name, and its identifier when it brings none; with -u, only when
  // it has changed: an entry that holds it already stays as it is.
  std::vector<TAddOutcome> outcomes(items.size(), aoAdded);
  std::vector<int32_t> at(items.size(), -1);  // the entry each item replaces or leaves in place
  std::set<int32_t> matched;
  if (options.Replace || options.Update) {
    TUpdateCheck check(options.Exe, options.Checksum, password.Given());
    for (size_t i = 0; i < items.size(); ++i) {
      for (int32_t k = 0; k < kept; ++k) {
        if (list.GetItems(k)->Name() != items[i].Name || matched.count(k) > 0) continue;
        matched.insert(k);
        at[i] = k;
        outcomes[i] = options.Update && check.UpToDate(items[i], *list.GetItems(k), k) ? aoUpToDate : aoReplaced;
        if (outcomes[i] == aoReplaced && items[i].ID == -1) items[i].ID = list.GetItems(k)->ID();
        break;
      }
    }
  }
  std::vector<TBoundKey> staying;
  for (int32_t k = 0; k < kept; ++k) {
    const auto item = std::find(at.begin(), at.end(), k);
    if (item == at.end() || outcomes[static_cast<size_t>(item - at.begin())] == aoUpToDate) {
      staying.push_back({list.GetItems(k)->Name(), list.GetItems(k)->ID()});
    }
  }
  std::vector<TBindItem> changing;  // the items that are written
  for (size_t i = 0; i < items.size(); ++i) {
    if (outcomes[i] != aoUpToDate) changing.push_back(items[i]);
  }
  try {
    CheckItems(changing, staying, options.AllowDuplicates);
  } catch (const ETakenByBoundEntry& error) {
    if (options.Replace || options.Update) throw;
    throw EUsageError(std::string(error.what()) + "; or --replace to replace it");
  }
  const auto count = [&](TAddOutcome outcome) {
    return static_cast<size_t>(std::count(outcomes.begin(), outcomes.end(), outcome));
  };
  const size_t added = count(aoAdded);
  const size_t replacedCount = count(aoReplaced);
  const size_t upToDate = count(aoUpToDate);
  const std::string upToDateText = upToDate == 0 ? "" : ", " + std::to_string(upToDate) + " up to date";
  const std::string result = Result(options.Exe, options.Output);

  if (options.DryRun) {
    CheckReadable(changing);
    for (size_t i = 0; i < items.size(); ++i) {
      if (outcomes[i] == aoUpToDate) {
        if (options.Verbose) PrintLine("keeping: " + Printable(items[i].Name) + " (up to date)");
        continue;
      }
      PrintLine(std::string(outcomes[i] == aoReplaced ? "replacing: " : "adding: ") + Printable(items[i].Name));
    }
    std::string what;
    if (added > 0) what = "Would add " + Count(added, "file", "files") + " to " + result;
    if (added > 0 && replacedCount > 0) what += " and replace " + std::to_string(replacedCount);
    if (added == 0 && replacedCount > 0) what = "Would replace " + Count(replacedCount, "file", "files") + " in " + result;
    if (added == 0 && replacedCount == 0) what = "Nothing to update in " + result;
    PrintReport(what + upToDateText + kNothingWritten);
    return kExitOk;
  }
  // Every file up to date: the program stays as it is (a result elsewhere
  // is still written).
  if (changing.empty() && options.Output.empty()) {
    if (options.Verbose) {
      for (const TBindItem& item : items) PrintLine("keeping: " + Printable(item.Name) + " (up to date)");
    }
    PrintReport("Nothing to update in " + result + ": " + Count(upToDate, "file is", "files are") +
                " up to date; it holds " + Count(static_cast<size_t>(kept), "entry", "entries") + ".");
    return kExitOk;
  }

  int encrypted = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (outcomes[i] == aoUpToDate) continue;
    std::unique_ptr<TFileEntry> entry = EntryFor(items[i], options, password);
    encrypted += entry->Encrypted() ? 1 : 0;
    if (outcomes[i] == aoReplaced) {
      list.SetItems(at[i], entry.release());  // frees the kept entry
    } else {
      at[i] = list.Add(entry.release());
    }
  }
  // The folders of new trees join those bound already (a folder's new
  // attributes count), and the binder keeps those that hold entries.
  std::vector<TFolderAttributes> folders = binder.Folders();
  for (TFolderAttributes& folder : GatherFolders(options)) folders.push_back(std::move(folder));
  binder.SetFolders(std::move(folders));
  Write(binder, "binding", "adding " + Count(changing.size(), "file", "files") + " to " + Printable(options.Exe),
        options.StripSignature, options.NoExtension, options.Jobs);
  if (options.Verbose) {
    const TBoundInfo info = ReadBoundInfo(options.Output.empty() ? options.Exe : options.Output);
    for (size_t i = 0; i < items.size(); ++i) {
      const TBoundEntryInfo& e = info.Entries.at(static_cast<size_t>(at[i]));
      if (outcomes[i] == aoUpToDate) {
        PrintLine("keeping: " + Printable(e.Name) + " (up to date)");
        continue;
      }
      PrintLine(std::string(outcomes[i] == aoReplaced ? "replacing: " : "adding: ") + Printable(e.Name) + " (" +
                EntryFacts(e) + ")");
    }
  }
  std::string what;
  if (added > 0) what = "Added " + Count(added, "file", "files") + " to " + result;
  if (added > 0 && replacedCount > 0) what += " and replaced " + std::to_string(replacedCount);
  if (added == 0 && replacedCount > 0) what = "Replaced " + Count(replacedCount, "file", "files") + " in " + result;
  if (added == 0 && replacedCount == 0) what = "Nothing to update in " + result;
  if (first) what += ", which had no bound files";
  PrintReport(what + " (" + std::to_string(encrypted) + " encrypted" + StoredAsTheyAre(list) + ")" + upToDateText +
              "; it holds " + Count(static_cast<size_t>(list.Count()), "entry", "entries") + ".");
  return kExitOk;
}

// ------------------------------------------------------------------ remove

struct TRemoveOptions {
  std::string Exe;
  std::vector<std::string> Patterns;
  std::vector<std::string> Names;
  std::vector<int32_t> IDs;
  std::vector<int32_t> Indexes;
  std::string Output;
  bool Quiet = false;
  bool StripSignature = false;
  bool NoExtension = false;
  bool DryRun = false;
  int32_t Wait = kDefaultWaitSeconds;
};

int RunRemove(const TRemoveOptions& options) {
  SetQuiet(options.Quiet);
  if (options.Patterns.empty() && options.Names.empty() && options.IDs.empty() && options.Indexes.empty()) {
    throw EUsageError(
        "remove: say which entries: PATTERN, --name NAME, --id N or --index K (each may be repeated)");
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
  for (const std::string& pattern : options.Patterns) {
    bool used = false;
    for (const TBoundEntryInfo& e : info.Entries) {
      if (!PatternSelects(pattern, e.Name)) continue;
      doomed.insert(e.Index);
      used = true;
    }
    if (!used) throw EToolError(NoEntryMatching(options.Exe, info, pattern));
  }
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
  const size_t remaining = static_cast<size_t>(list.Count()) - doomed.size();
  if (options.DryRun) {
    for (int32_t index : doomed) PrintLine("removing: " + Printable(info.Entries[static_cast<size_t>(index)].Name));
    PrintReport("Would remove " + Count(doomed.size(), "entry", "entries") + " from " +
                Result(options.Exe, options.Output) + ", leaving " + std::to_string(remaining) + kNothingWritten);
    return kExitOk;
  }
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) list.Delete(*it);
  Write(binder, "writing", "removing " + Count(doomed.size(), "entry", "entries") + " from " + Printable(options.Exe),
        options.StripSignature, options.NoExtension);
  PrintReport("Removed " + Count(doomed.size(), "entry", "entries") + " from " + Result(options.Exe, options.Output) +
              "; " + Count(remaining, "entry remains", "entries remain") + ".");
  return kExitOk;
}

const char* const kManifestHelp =
    "A manifest is {\"entries\": [{\"file\": PATH, \"name\": STR, \"id\": INT, \"level\": 0-9,\n"
    "\"password\": STR, \"password_env\": VAR, \"encrypted\": BOOL, \"kind\": \"file\"|\"symlink\"|\"folder\",\n"
    "\"modified\": TIME or seconds, \"mode\": \"0644\" or \"a+rX\"}]}, only \"file\" required; a relative \"file\" counts from the manifest's folder. The password\n"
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

const char* const kReproducibleHelp =
    "The same files give the same bytes: with SOURCE_DATE_EPOCH (whole seconds) set, no time\n"
    "recorded is later than it (as tar's --clamp-mtime); --mtime sets every new entry's time\n"
    "instead. --mode changes the permission bits of files and folders as chmod does, without\n"
    "the umask; links keep theirs. Entries kept by add keep what they record.\n";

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
      "  find photos -name '*.jpg' -print0 | limpet bind viewer --files-from - --null\n"
      "  limpet bind viewer --manifest photos.json -o viewer-with-photos\n"
      "  limpet bind viewer -r photos --dry-run\n"
      "  SOURCE_DATE_EPOCH=1704164645 limpet bind viewer -r photos --mode a=rX,u+w\n" +
      std::string(kKeptHelp) + kReproducibleHelp + kNamesHelp + kManifestHelp +
      "Files come in this order: FILE arguments, --files-from, then each -r tree sorted by name.\n"
      "With -C DIR, every FILE, name in LIST and -r tree is read from DIR and stored under its\n"
      "path relative to DIR, wherever -C stands on the line; LIST itself is read from the\n"
      "current folder.\n"
      "--exclude takes tar's wildcards (*, ?, [...]) and matches a file's path or stored name,\n"
      "whole or from any folder on. EXE itself and OUT are left out of trees and lists."));
  return TCommand{cmd, [options] { return RunBind(*options); }, &options->Exe};
}

TCommand AddAddCommand(CLI::App& app) {
  auto options = std::make_shared<TAddOptions>();
  CLI::App* cmd = app.add_subcommand("add", "Add files to a binding, keeping the entries bound already");
  cmd->add_option("EXE", options->Exe, "The bound executable")->required();
  AddSourceOptions(*cmd, *options);
  auto* replace = cmd->add_flag("--replace", options->Replace,
                                "A file whose stored name is bound already replaces that entry (in its place, "
                                "keeping its identifier unless the file brings one)");
  auto* update = cmd->add_flag("-u,--update", options->Update,
                               "As --replace, but only for files newer than their entry or of another size (as "
                               "zip -u); the other entries stay as they are");
  update->excludes(replace);
  cmd->add_flag("--checksum", options->Checksum,
                "With -u, replace the entries whose content differs from their file, whatever the times")
      ->needs(update);
  options->NameOption = cmd->add_option("--name", options->StoredName, "Store the one FILE under NAME")
                            ->type_name("NAME")
                            ->allow_extra_args(false);
  cmd->footer(Example(
      "  limpet add viewer c.jpg --password-env PHOTOS_PASSWORD\n"
      "  limpet add viewer -r photos --replace\n"
      "  limpet add viewer -C photos readme.txt --replace\n"
      "  limpet add viewer --name readme.txt photos/readme.txt --replace\n"
      "  limpet add viewer -r photos -u\n"
      "  limpet add viewer -r photos -u --checksum --dry-run\n"
      "  limpet add viewer notes.txt --mtime 2024-01-02T03:04:05Z --mode 0644\n"
      "The entries bound already are kept byte for byte: their passwords are not needed. New files\n"
      "are added at the end, with the options of bind (--exclude among them). A program that\n"
      "was never bound gets its first binding.\n"
      "A new name that is a bound name behind a folder (\"photos/readme.txt\" where -r photos\n"
      "bound \"readme.txt\") is refused: give -C photos or --name to update the entry, or\n"
      "--allow-duplicates for a second one. -u replaces an entry when its file is newer than the\n"
      "time it records or has another size (an entry that records no time counts as changed), or\n"
      "with --checksum when the bytes differ (an entry that records no digest, or an encrypted one\n"
      "without the password, counts as changed); files not bound yet are added.\n" +
      std::string(kKeptHelp) + kReproducibleHelp + kNamesHelp + kManifestHelp));
  return TCommand{cmd, [options] { return RunAdd(*options); }, &options->Exe};
}

TCommand AddRemoveCommand(CLI::App& app) {
  auto options = std::make_shared<TRemoveOptions>();
  CLI::App* cmd = app.add_subcommand("remove", "Remove entries from a binding, keeping the others");
  cmd->add_option("EXE", options->Exe, "The bound executable")->required();
  cmd->add_option("PATTERN", options->Patterns,
                  "Remove the entries whose names match a PATTERN (*, ?, [...], as extract-all's)");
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
  AddDryRunOption(*cmd, options->DryRun);
  cmd->footer(Example(
      "  limpet remove viewer 'cache/*' '*.tmp'\n"
      "  limpet remove viewer --name old.jpg --name older.jpg\n"
      "  limpet remove viewer --index 0 --dry-run\n"
      "A PATTERN matches a whole stored name or one of its leading folders (\"cache\" removes\n"
      "\"cache/a.bin\"); * and ? match \"/\" too. Each PATTERN and option may be repeated; every\n"
      "one must match an entry, or nothing is removed. The other entries are kept byte for\n"
      "byte: their passwords are not needed."));
  return TCommand{cmd, [options] { return RunRemove(*options); }, &options->Exe};
}

}  // namespace limpet::cli
