// limpet list, info and strip: what a bound file holds, and taking it off.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <map>
#include <memory>

#include "Console.h"
#include "Entries.h"
#include "Interrupt.h"
#include "LQExcept.h"
#include "LQStreams.h"
#include "Json.h"
#include "LQBoundInfo.h"
#include "Manifest.h"
#include "Sources.h"
#include "Text.h"
#include "Tool.h"

namespace limpet::cli {

namespace {

// One option set serves all three commands; each Add*Command allocates its own copy, CLI11 writes
// the parsed values into its fields, and the Run* function reads them afterwards.
struct TInspectOptions {
  std::string Exe;
  std::vector<std::string> Patterns;  // list: the entries to show, all without patterns
  bool Long = false;
  bool Json = false;
  bool Manifest = false;
  bool Quiet = false;
  bool StripSignature = false;
  // Given in seconds; RunStrip multiplies by 1000, so a wait of 30 reaches StripBoundData as
  // 30000.
  int32_t Wait = kDefaultWaitSeconds;  // strip: for another process that changes EXE
};

// Whether the file is signed and where its certificate table lies against
// the block.
std::string SignatureText(const TBoundInfo& info) {
  // An unsigned file returns at once, without reading the certificate fields.
  if (!info.Signed()) return "no";
  const std::string table = "yes, a certificate table of " + std::to_string(info.Certificate.Size) + " bytes at " +
                            std::to_string(info.Certificate.Start);
  // Any place other than the two named ones is reported as overlapping the bound data.
  switch (info.SignaturePlace) {
    case spAfterBinding:
      return table + ", behind the block (signed after binding: the signature covers the bound files)";
    case spBeforeBinding:
      return table + ", before the block (bound after signing: the signature does not cover the bound files)";
    default:
      return table + ", overlapping the bound data (damaged)";
  }
}

// Whether the block has the extension area, and what it vouches for.
std::string ExtensionText(const TBoundInfo& info) {
  const TExtensionInfo& x = info.Extension;
  const std::string where = " bytes at " + std::to_string(x.Offset);
  // The three states that return here give no details; only esSound breaks out to build the
  // version, size and coverage text below.
  switch (x.State) {
    case esNone:
      return "none: the entries are not covered by digests (a change to stored bytes goes unnoticed unless they are "
             "compressed), and no modes, times or links are recorded";
    case esDamaged:
      return "DAMAGED (" + x.Problem + "); the entries are read as if it were not there";
    case esNewer:
      return "of a later version (" + x.Problem + "); the entries are read as if it were not there";
    case esSound:
      break;
  }
  // With version 1, size 96 and offset 5000, the text so far reads "version 1, 96 bytes at 5000:
  // ".
  std::string text = "version " + std::to_string(x.Version) + ", " + std::to_string(x.Size) + where + ": ";
  const size_t n = info.Entries.size();
  if (x.Digests) {
    // The noun follows the count: 1 gives "1 entry", while 0 or 3 give "entries".
    text += "every entry covered (SHA-256 of the stored bytes of " + std::to_string(n) +
            (n == 1 ? " entry" : " entries") + " and of their directory records)";
  } else {
    text += "no digests";
  }
  if (x.Attributes) text += "; kinds, modes and times recorded";
  const size_t folders = info.Folders.size();
  // The folder clause appears only when folder records were read.
  if (folders > 0) {
    text += "; modes and times of " + std::to_string(folders) + (folders == 1 ? " folder" : " folders") +
            " that hold entries";
  }
  return text;
}

// Opens the file for reading without denying sharing; RunStrip calls it after the strip to report
// what is left.
int64_t FileSize(const std::string& path) {
  TFileStream file(path, fmOpenRead | fmShareDenyNone);
  return file.Size();
}

// The target of each symbolic link that can be read without a password,
// by entry index.
std::map<int32_t, std::string> LinkTargets(const std::string& exe, const TBoundInfo& info) {
  // The reader is created on the first link that qualifies, so a file with no readable links never
  // opens one.
  std::map<int32_t, std::string> targets;
  std::unique_ptr<TBoundReader> reader;
  for (const TBoundEntryInfo& e : info.Entries) {
    // Skips anything that is not a link, encrypted links (no password is available here), and
    // sizes below 0 or above 65536 bytes, so a damaged size cannot force a large read.
    if (e.Kind != ekSymbolicLink || e.Encrypted || e.PlainSize < 0 || e.PlainSize > 65536) continue;
    try {
      if (!reader) reader = std::make_unique<TBoundReader>(exe);
      TMemoryStream target;
      // An empty password is enough because encrypted entries were skipped above.
      reader->ExtractToStream(e.Index, target, "");
      // If extraction throws, this assignment never runs, so the entry is missing from the map and
      // its name is shown without an arrow.
      targets[e.Index] = target.DataString();
    } catch (const Exception&) {
      // A damaged link shows without its target; verify says why.
    }
  }
  return targets;
}

// Builds every row as strings, with the header first, then measures the columns and prints them. A
// null targets gives the short table; non-null adds MODE and MODIFIED and shows link arrows.
void PrintTable(const TBoundInfo& info, const std::map<int32_t, std::string>* targets) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> head = {"INDEX", "ID", "LEVEL", "ENCRYPTED", "OFFSET", "STORED", "PLAIN"};
  // The extra columns go before NAME so that NAME stays last, which the width and alignment code
  // below relies on.
  if (targets != nullptr) head.insert(head.end(), {"MODE", "MODIFIED (UTC)"});
  head.push_back("NAME");
  rows.push_back(head);
  for (const TBoundEntryInfo& e : info.Entries) {
    // A damaged header makes its sizes print as "?" and appends its error to the name.
    const bool sound = e.HeaderError.empty();
    std::string name = Printable(e.Name);
    if (targets != nullptr) {
      if (auto at = targets->find(e.Index); at != targets->end()) name += " -> " + Printable(at->second);
    }
    if (!sound) name += "  (damaged: " + e.HeaderError + ")";
    std::vector<std::string> row = {std::to_string(e.Index), std::to_string(e.ID), std::to_string(e.CompressionLevel),
                                    e.Encrypted ? "yes" : "no", std::to_string(e.Offset),
                                    sound ? std::to_string(e.StoredSize) : "?", sound ? std::to_string(e.PlainSize) : "?"};
    if (targets != nullptr) {
      row.push_back(ModeText(e.Kind, e.Mode));
      // An entry with no recorded time shows "?".
      row.push_back(e.ModifiedTime ? TimeText(*e.ModifiedTime, /*iso=*/false) : "?");
    }
    row.push_back(name);
    rows.push_back(row);
  }
  // One width fewer than columns: the last column, NAME, is appended without padding, so a long
  // name does not widen the other columns.
  std::vector<size_t> widths(rows.front().size() - 1, 0);
  for (const auto& row : rows) {
    for (size_t c = 0; c < widths.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < widths.size(); ++c) {
      // Numbers right-aligned, words left-aligned.
      const bool left = c == 3 || c >= 7;
      // Each width is the maximum size over all rows, so this subtraction cannot go below zero.
      const std::string pad(widths[c] - row[c].size(), ' ');
      line += left ? row[c] + pad : pad + row[c];
      line += "  ";
    }
    line += row.back();
    PrintLine(line);
  }
  // The totals, as unzip -l ends its listing: the plain bytes the entries
  // restore to, and what they take up in the file.
  int64_t plain = 0;
  int64_t stored = 0;
  // Damaged entries are left out and negative sizes count as 0, but the count printed below
  // includes every entry. For example, entries of 10 and 20 plain bytes plus one damaged entry
  // print "3 entries, 30 bytes".
  for (const TBoundEntryInfo& e : info.Entries) {
    if (!e.HeaderError.empty()) continue;
    plain += std::max<int64_t>(e.PlainSize, 0);
    stored += std::max<int64_t>(e.StoredSize, 0);
  }
  PrintLine(std::to_string(info.Entries.size()) + (info.Entries.size() == 1 ? " entry, " : " entries, ") +
            std::to_string(plain) + (plain == 1 ? " byte" : " bytes") + " (" + std::to_string(stored) + " stored)");
}

int RunList(const TInspectOptions& options) {
  // Patterns narrow the entries before any output mode sees them, so JSON, manifest and table all
  // show the same selection.
  const TBoundInfo info = SelectEntries(ReadBoundInfo(options.Exe), options.Exe, options.Patterns);
  // Json is checked first, then Manifest, then Long; the flag exclusions in AddListCommand keep
  // more than one from being set.
  if (options.Json) {
    std::cout << EntriesJson(info).dump(2, ' ', true) << '\n';
  } else if (options.Manifest) {
    std::cout << ManifestOf(info).dump(2, ' ', true) << '\n';
  } else if (options.Long) {
    // Link targets are read only for -l, since only the long table shows them.
    const std::map<int32_t, std::string> targets = LinkTargets(options.Exe, info);
    PrintTable(info, &targets);
  } else {
    PrintTable(info, nullptr);
  }
  return kExitOk;
}

int RunInfo(const TInspectOptions& options) {
  // Info ignores Patterns and always describes the whole block.
  const TBoundInfo info = ReadBoundInfo(options.Exe);
  if (options.Json) {
    std::cout << BlockJson(info).dump(2, ' ', true) << '\n';
    return kExitOk;
  }
  std::cout << "file:        " << Printable(options.Exe) << '\n'
            << "file size:   " << info.FileSize << " bytes\n"
            << "block start: " << info.Block.Start << " (the executable's own bytes end there)\n"
            << "block size:  " << info.Block.Size << " bytes, then the 8-byte tail\n"
            << "entries:     " << info.Entries.size() << '\n'
            << "signed:      " << SignatureText(info) << '\n'
            << "extension:   " << ExtensionText(info) << '\n';
  return kExitOk;
}

int RunStrip(const TInspectOptions& options) {
  // Set before any work, so that PrintReport output is suppressed when --quiet is given.
  SetQuiet(options.Quiet);
  bool wasSigned = false;
  TBoundBlock removed;
  try {
    // Read before stripping, because the report needs to know whether the file was signed before
    // the strip changed it.
    wasSigned = ReadBoundInfo(options.Exe).Signed();
    // The wait is passed in milliseconds, as the multiplication by 1000 converts it from seconds.
    removed = StripBoundData(options.Exe, options.StripSignature, options.Wait * 1000);
    // Reached only after the strip succeeds; every exception path below skips it.
    MarkResultInPlace();
  } catch (const ELQInvalidEXESignature&) {
    // As binutils' strip on a stripped file: nothing to do is no failure.
    PrintReport(Quoted(options.Exe) + " has no bound files; there was nothing to strip.");
    // A file with no bound block exits with success, after a report.
    return kExitOk;
  } catch (const ELQSignedProgram& error) {
    // With --strip-signature the error passes through unchanged; without it, the error is rethrown
    // as an EToolError carrying a hint.
    if (options.StripSignature) throw;
    throw EToolError(SignedHint(error));
  } catch (const EWriteError& error) {
    // Write failures are reported in terms of the target path.
    throw EToolError(Explain(error, options.Exe));
  }
  // Measured after the strip, so it is the size of the file that remains.
  const int64_t remain = FileSize(options.Exe);
  // removed.Size does not include the tail, so the 8 tail bytes are named separately.
  std::string what = "the bound block of " + std::to_string(removed.Size) + " bytes and its 8-byte tail";
  // The signature is mentioned only if the file was signed and signature stripping was asked for.
  if (wasSigned && options.StripSignature) what += " and the signature";
  PrintReport("Removed " + what + " from " + Printable(options.Exe) + "; " + std::to_string(remain) +
              " bytes remain.");
  return kExitOk;
}

// Adds the required positional EXE that all three commands share; each caller then adds its own
// options.
CLI::App* AddInspect(CLI::App& app, const char* name, const char* description, TInspectOptions& options) {
  CLI::App* cmd = app.add_subcommand(name, description);
  cmd->add_option("EXE", options.Exe, "The bound file")->required();
  return cmd;
}

}  // namespace

TCommand AddListCommand(CLI::App& app) {
  // The shared pointer is captured by the run lambda, which keeps the options, and the
  // &options->Exe pointer handed out below, valid after this function returns.
  auto options = std::make_shared<TInspectOptions>();
  CLI::App* cmd = AddInspect(app, "list", "List the bound entries, or those a pattern selects", *options);
  cmd->add_option("PATTERN", options->Patterns,
                  "List only the entries whose names match a PATTERN, as extract-all selects them");
  auto* wide = cmd->add_flag("-l,--long", options->Long,
                             "Show each entry's mode and modification time (UTC) too, and where links lead");
  auto* json = cmd->add_flag("--json", options->Json,
                             "Print {\"entries\":[{\"index\",\"name\" (or \"name_hex\"),\"id\",\"level\","
                             "\"encrypted\",\"offset\",\"stored_size\",\"plain_size\",\"kind\",\"mode\","
                             "\"modified\",\"sha256\"}],\"folders\":[{\"name\",\"mode\",\"modified\"}]} (\"folders\" "
                             "where modes and times of folders are recorded)");
  auto* manifest = cmd->add_flag("--manifest", options->Manifest,
                                 "Print a manifest that binds the same entries again from the files that "
                                 "extract-all writes (no passwords)");
  // These exclusions make --json, --manifest and -l mutually exclusive, so at most one output mode
  // reaches RunList.
  json->excludes(manifest);
  wide->excludes(json)->excludes(manifest);
  cmd->footer(Example(
      "  limpet list viewer\n"
      "  limpet list -l viewer\n"
      "  limpet list viewer '*.jpg' docs\n"
      "  limpet list viewer --json\n"
      "  limpet extract-all viewer -C photos && limpet list viewer --manifest > photos/m.json\n"
      "  limpet bind other --manifest photos/m.json --password-env PHOTOS_PASSWORD\n"
      "The manifest names each file by its stored name, relative to the manifest's folder, with\n"
      "its identifier and level, and \"encrypted\": true where a password must be given again.\n"
      "The table ends with the number of entries and their plain and stored bytes, as unzip -l\n"
      "ends; --json and --manifest have no such line. A PATTERN that matches no entry is refused."));
  // Pairs the subcommand with its runner and the address of its EXE field.
  return TCommand{cmd, [options] { return RunList(*options); }, &options->Exe};
}

TCommand AddInfoCommand(CLI::App& app) {
  // Info uses only EXE and --json from the shared option set.
  auto options = std::make_shared<TInspectOptions>();
  CLI::App* cmd = AddInspect(app, "info", "Show where the bound block lies, its size, its entry count and what its digests cover", *options);
  cmd->add_flag("--json", options->Json, "Print the facts as JSON");
  cmd->footer(Example("  limpet info viewer"));
  return TCommand{cmd, [options] { return RunInfo(*options); }, &options->Exe};
}

TCommand AddStripCommand(CLI::App& app) {
  // Strip adds the quiet, signature and wait options below on top of the shared EXE argument.
  auto options = std::make_shared<TInspectOptions>();
  CLI::App* cmd = AddInspect(app, "strip", "Remove the bound block and its tail, leaving the original bytes",
                             *options);
  AddQuietOption(*cmd, options->Quiet, "Print no report, only errors");
  AddStripSignatureOption(*cmd, options->StripSignature, "bound block");
  AddWaitOption(*cmd, options->Wait);
  cmd->footer(Example(
      "  limpet strip viewer\n"
      "  limpet strip setup.exe --strip-signature\n"
      "A program signed after binding is refused unless --strip-signature is given: its\n"
      "signature covers the bound block."));
  // Same pattern as list: the lambda owns the options for as long as the command exists.
  return TCommand{cmd, [options] { return RunStrip(*options); }, &options->Exe};
}

}  // namespace limpet::cli
