/*
 * Parses the reproducibility options of a bind and applies them to its items.
 * AddReproducibleOptions registers --mtime, --clamp-mtime and --mode, with checks that run the
 * same parsers (ParseTime, TModeChange::Parse) while options are parsed. ApplyReproducibleOptions
 * parses the values again and combines SOURCE_DATE_EPOCH and --mtime into either a fixed time or
 * an upper limit. For each item it then reads the source's bits and time with PathFacts to set the
 * recorded Mode and Modified. Permission changes take chmod's symbolic and octal forms and are
 * applied clause by clause.
 */
#include "Reproducible.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <limits>

#include "Manifest.h"
#include "System.h"
#include "Text.h"
#include "Tool.h"

namespace limpet::cli {

namespace {

// Each class mask holds its rwx bits plus the special bit chmod ties to it: setuid 04000 to u,
// setgid 02000 to g and sticky 01000 to o. So "u+s" keeps only 04000 of kSetId, and "o+s" keeps
// none.
constexpr uint32_t kUser = 04700, kGroup = 02070, kOther = 01007;
// These permission masks cover all three classes; a clause narrows them with its class mask.
constexpr uint32_t kRead = 0444, kWrite = 0222, kExecute = 0111, kSetId = 06000, kSticky = 01000;
constexpr uint32_t kAll = 07777;

bool Digits(const std::string& text, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  }
  return true;
}

// Nanoseconds from up to 9 decimals (text without the dot); nothing for
// other text.
std::optional<uint32_t> Fraction(const std::string& digits) {
  // The digits are padded to nine, so "5" gives "500000000", that is 500,000,000 ns. Ten or more
  // digits, or none, are refused.
  if (digits.empty() || digits.size() > 9 || !Digits(digits, 0, digits.size())) return std::nullopt;
  std::string padded = digits + std::string(9 - digits.size(), '0');
  return static_cast<uint32_t>(std::stoul(padded));
}

int Number(const std::string& text, size_t at, size_t length) { return std::stoi(text.substr(at, length)); }

// "@SECONDS[.FRACTION]".
std::optional<TFileTime> EpochTime(const std::string& text) {
  size_t at = 1;
  const bool negative = text.size() > at && text[at] == '-';
  if (negative) ++at;
  const size_t dot = text.find('.', at);
  const size_t end = dot == std::string::npos ? text.size() : dot;
  // At most 15 digits keeps stoll within int64. "@", "@-" and "@1x" all fail the digit test.
  if (!Digits(text, at, end) || end - at > 15) return std::nullopt;
  TFileTime time;
  time.Seconds = std::stoll(text.substr(at, end - at));
  if (dot != std::string::npos) {
    const std::optional<uint32_t> nanoseconds = Fraction(text.substr(dot + 1));
    if (!nanoseconds) return std::nullopt;
    time.Nanoseconds = *nanoseconds;
  }
  if (negative) {
    // -1.25 is 1.25 seconds before 1970: -2 seconds and 0.75.
    time.Seconds = -time.Seconds;
    // Borrowing one second keeps Nanoseconds within 0 to 999,999,999.
    if (time.Nanoseconds != 0) {
      --time.Seconds;
      time.Nanoseconds = 1'000'000'000u - time.Nanoseconds;
    }
  }
  return time;
}

// "YYYY-MM-DD[(T| )HH:MM[:SS[.FRACTION]]][Z|(+|-)HH[:]MM]", in UTC unless
// an offset says otherwise.
std::optional<TFileTime> IsoTime(const std::string& text) {
  if (text.size() < 10 || !Digits(text, 0, 4) || text[4] != '-' || !Digits(text, 5, 7) || text[7] != '-' ||
      !Digits(text, 8, 10)) {
    return std::nullopt;
  }
  namespace ch = std::chrono;
  const ch::year_month_day date{ch::year(Number(text, 0, 4)), ch::month(static_cast<unsigned>(Number(text, 5, 2))),
                                ch::day(static_cast<unsigned>(Number(text, 8, 2)))};
  // Refuses dates that do not exist, such as 2023-02-30 or month 13.
  if (!date.ok()) return std::nullopt;
  TFileTime time;
  // sys_days counts days since 1970-01-01, so 1970-01-02 gives 86400 seconds.
  time.Seconds = static_cast<int64_t>(ch::sys_days(date).time_since_epoch().count()) * 86400;
  size_t at = 10;
  if (at == text.size()) return time;
  if (text[at] != 'T' && text[at] != 't' && text[at] != ' ') return std::nullopt;
  ++at;
  if (text.size() < at + 5 || !Digits(text, at, at + 2) || text[at + 2] != ':' || !Digits(text, at + 3, at + 5)) {
    return std::nullopt;
  }
  const int hours = Number(text, at, 2), minutes = Number(text, at + 3, 2);
  int seconds = 0;
  at += 5;
  if (at < text.size() && text[at] == ':') {
    if (!Digits(text, at + 1, at + 3) || text.size() < at + 3) return std::nullopt;
    seconds = Number(text, at + 1, 2);
    at += 3;
    // Both "." and "," start a fraction, which runs to the first non-digit. An empty fraction, as
    // in "12:00:00.Z", is refused by Fraction.
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
      size_t end = at + 1;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
      const std::optional<uint32_t> nanoseconds = Fraction(text.substr(at + 1, end - at - 1));
      if (!nanoseconds) return std::nullopt;
      time.Nanoseconds = *nanoseconds;
      at = end;
    }
  }
  // 24:00 is not taken; a leap second 60 is not either.
  if (hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
  // For example, "2024-01-02T03:04:05" adds 3*3600 + 4*60 + 5 = 11045 seconds to the start of the
  // day.
  time.Seconds += hours * 3600 + minutes * 60 + seconds;
  if (at == text.size()) return time;
  if ((text[at] == 'Z' || text[at] == 'z') && at + 1 == text.size()) return time;
  if (text[at] != '+' && text[at] != '-') return std::nullopt;
  const std::string offset = text.substr(at + 1);
  std::string hhmm = offset;
  // Offsets "+01:00" and "+0100" both become "0100"; "+01" and "+1:00" are refused.
  if (offset.size() == 5 && offset[2] == ':') hhmm = offset.substr(0, 2) + offset.substr(3);
  if (hhmm.size() != 4 || !Digits(hhmm, 0, 4) || Number(hhmm, 0, 2) > 23 || Number(hhmm, 2, 2) > 59) {
    return std::nullopt;
  }
  const int64_t shift = Number(hhmm, 0, 2) * 3600 + Number(hhmm, 2, 2) * 60;
  // 03:04+01:00 is 02:04 UTC.
  time.Seconds += text[at] == '+' ? -shift : shift;
  return time;
}

// The bits that a who-letter names, a permission letter adds.
uint32_t WhoBits(char c) {
  switch (c) {
    case 'u': return kUser;
    case 'g': return kGroup;
    case 'o': return kOther;
    // Only 'a' reaches this branch, as callers pass just 'u', 'g', 'o' or 'a'.
    default: return kAll;
  }
}

}  // namespace

std::optional<TModeChange> TModeChange::Parse(const std::string& text) {
  TModeChange change;
  // Text made only of digits is octal. '8' and '9' are refused, and the value is checked after
  // each digit so that it stays within 07777.
  if (!text.empty() && Digits(text, 0, text.size())) {
    uint32_t value = 0;
    for (char c : text) {
      if (c > '7') return std::nullopt;
      value = value * 8 + static_cast<uint32_t>(c - '0');
      if (value > kAll) return std::nullopt;
    }
    TClause clause;
    // An octal mode becomes a single '=' clause over every class. It replaces the bits outright,
    // apart from the folder set-ID bits that Apply keeps.
    clause.Affected = kAll;
    clause.Op = '=';
    clause.Value = value;
    // As chmod: a folder keeps its set-ID bits unless the number sets them
    // or has five digits.
    clause.Mentioned = text.size() >= 5 ? kSetId : value & kSetId;
    // For example, "755" leaves a folder's set-ID bits alone, "2755" decides only setgid, and
    // "00755" clears both.
    change.FClauses.push_back(clause);
    return change;
  }
  size_t at = 0;
  for (;;) {
    // One clause: who, then one or more operations.
    uint32_t affected = 0;
    // Who letters accumulate. With none, affected stays 0, which Apply treats as every class.
    while (at < text.size() && std::string_view("ugoa").find(text[at]) != std::string_view::npos) {
      affected |= WhoBits(text[at++]);
    }
    // An operator must follow the who part, so "", "u" and "rw" are refused.
    if (at == text.size() || std::string_view("+-=").find(text[at]) == std::string_view::npos) return std::nullopt;
    // Several operators can share one who part: "u+r-w" gives two clauses for u.
    while (at < text.size() && std::string_view("+-=").find(text[at]) != std::string_view::npos) {
      TClause clause;
      clause.Affected = affected;
      clause.Op = text[at++];
      if (at < text.size() && std::string_view("ugo").find(text[at]) != std::string_view::npos) {
        // A copy source such as "g=u" takes that class's rwx bits (0700) with its special bit
        // stripped. Apply reads them from the mode as it stands at that clause.
        clause.CopyFrom = WhoBits(text[at++]) & 0777;
      } else {
        // An operator with no letters after it is allowed: "u=" clears the user bits.
        while (at < text.size() && std::string_view("rwxXst").find(text[at]) != std::string_view::npos) {
          switch (text[at++]) {
            case 'r': clause.Value |= kRead; break;
            case 'w': clause.Value |= kWrite; break;
            case 'x': clause.Value |= kExecute; break;
            case 'X': clause.ExecuteIfAny = true; break;
            case 's': clause.Value |= kSetId; break;
            default: clause.Value |= kSticky; break;
          }
        }
      }
      // Holds the set-ID bits the clause names for its classes: "g+s" gives 02000 and "+s" gives
      // 06000. On a folder, Apply lets only these set-ID bits change.
      clause.Mentioned = (affected != 0 ? affected : kAll) & clause.Value & kSetId;
      change.FClauses.push_back(clause);
    }
    if (at == text.size()) return change;
    // Clauses are separated by ","; a trailing comma starts an empty clause, which fails the
    // operator test.
    if (text[at] != ',') return std::nullopt;
    ++at;
  }
}

uint32_t TModeChange::Apply(uint32_t mode, bool folder) const {
  // Clauses apply in order, each to the mode left by the one before.
  mode &= kAll;
  for (const TClause& clause : FClauses) {
    uint32_t value = clause.Value;
    if (clause.CopyFrom != 0) {
      // The class's bits now, as r, w and x of every class.
      const uint32_t bits = mode & clause.CopyFrom;
      // For mode 0750 and "o=g", the group's 050 becomes 0555. The class mask cuts that to 005,
      // and the result is 0755.
      value = ((bits & kRead) != 0 ? kRead : 0) | ((bits & kWrite) != 0 ? kWrite : 0) |
              ((bits & kExecute) != 0 ? kExecute : 0);
    }
    // X adds execute on folders, or on files that already have some execute bit set: "a+rX" leaves
    // 0644 as 0644 but turns 0744 into 0755.
    if (clause.ExecuteIfAny && (folder || (mode & kExecute) != 0)) value |= kExecute;
    // On folders, set-ID bits the clause did not mention are shielded from every operator. Files
    // have no such shield, so "=644" clears a file's setuid bit.
    const uint32_t keep = folder ? kSetId & ~clause.Mentioned : 0;
    const uint32_t affected = clause.Affected != 0 ? clause.Affected : kAll;
    value &= affected & ~keep;
    switch (clause.Op) {
      case '+': mode |= value; break;
      case '-': mode &= ~value; break;
      default: {
        // '=' keeps the bits of the classes the clause does not name, plus the shielded bits. With
        // no who part, only the shielded bits are kept.
        const uint32_t preserved = (clause.Affected != 0 ? ~clause.Affected : 0) | keep;
        mode = (mode & preserved) | value;
        break;
      }
    }
    mode &= kAll;
  }
  return mode;
}

std::optional<TFileTime> ParseTime(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // Only a leading '/' or '.' marks a path, so "file.txt" is parsed as a date and refused, while
  // "./file.txt" is read as a file.
  if (text[0] == '@') return EpochTime(text);
  if (text[0] == '/' || text[0] == '.') {
    uint32_t mode = 0;
    TFileTime time;
    // The path is followed through links, and the time PathFacts gives for it is used.
    if (!PathFacts(text, /*follow=*/true, mode, time)) throw EUsageError("the file " + Quoted(text) + " cannot be read for its time");
    return time;
  }
  return IsoTime(text);
}

std::optional<int64_t> SourceDateEpoch() {
  const char* value = std::getenv("SOURCE_DATE_EPOCH");
  // Unset or empty means no limit; a sign, a fraction or more than 15 digits is a usage error.
  if (value == nullptr || *value == '\0') return std::nullopt;
  const std::string text = value;
  if (!Digits(text, 0, text.size()) || text.size() > 15) {
    throw EUsageError("SOURCE_DATE_EPOCH must be a whole number of seconds since 1970-01-01 UTC, not " + Quoted(text));
  }
  return std::stoll(text);
}

void AddReproducibleOptions(CLI::App& command, TReproducibleOptions& options) {
  auto* mtime = command.add_option("--mtime", options.MTime,
                                   "Record TIME as every new entry's modification time: @SECONDS, a UTC date "
                                   "(2024-01-02, 2024-01-02T03:04:05Z) or a file's time (a path starting with / "
                                   "or .)");
  // The check runs ParseTime, so a path is read while options are parsed, and its usage error
  // becomes the check's message.
  mtime->type_name("TIME")->check([](const std::string& text) {
    try {
      return ParseTime(text) ? std::string() : "not a time: " + Quoted(text);
    } catch (const EUsageError& error) {
      return std::string(error.what());
    }
  });
  command.add_flag("--clamp-mtime", options.ClampMTime,
                   "With --mtime: record TIME only for entries whose own time is newer (as tar)")
      ->needs(mtime);
  command.add_option("--mode", options.Mode,
                     "Change the permission bits that new files and folders record, as chmod: a+rX,u+w, go-w, "
                     "0644 (links keep theirs)")
      ->type_name("MODE")
      ->check([](const std::string& text) {
        return TModeChange::Parse(text) ? std::string() : "not a mode: " + Quoted(text);
      });
}

void ApplyReproducibleOptions(std::vector<TBindItem>& items, const TReproducibleOptions& options) {
  const std::optional<int64_t> epoch = SourceDateEpoch();
  std::optional<TFileTime> mtime;
  if (!options.MTime.empty()) mtime = ParseTime(options.MTime);
  std::optional<TModeChange> mode;
  if (!options.Mode.empty()) mode = TModeChange::Parse(options.Mode);
  // The latest time recorded: SOURCE_DATE_EPOCH's, or --mtime's with
  // --clamp-mtime, whichever is earlier.
  std::optional<TFileTime> limit;
  if (epoch) limit = TFileTime{*epoch, 0};
  // For example, SOURCE_DATE_EPOCH 1000 with --mtime @500 --clamp-mtime gives a limit of 500
  // seconds.
  if (mtime && options.ClampMTime) {
    if (!limit || mtime->Seconds < limit->Seconds ||
        (mtime->Seconds == limit->Seconds && mtime->Nanoseconds < limit->Nanoseconds)) {
      limit = mtime;
    }
  }
  // Without --clamp-mtime, the --mtime value is set outright. SOURCE_DATE_EPOCH then clamps
  // nothing, because items with a time set skip the clamp.
  const bool setTime = mtime && !options.ClampMTime;
  for (TBindItem& item : items) {
    // An item's own mode change wins over --mode, and symbolic links never get a mode change.
    const TModeChange* change = item.ModeChange ? &*item.ModeChange : mode ? &*mode : nullptr;
    if (item.Kind == ekSymbolicLink) change = nullptr;
    // An item that already records a time keeps it and is never clamped.
    if (!item.Modified && setTime) item.Modified = mtime;
    const bool clamp = !item.Modified && limit;
    if (change == nullptr && !clamp) continue;
    // What the source has; a source that cannot be read is left to the
    // binder, which says why.
    uint32_t bits = 0;
    TFileTime time;
    // Links are examined themselves; other items are examined through links.
    if (!PathFacts(item.Source, item.Kind != ekSymbolicLink, bits, time)) continue;
    if (change != nullptr) item.Mode = change->Apply(bits, item.Kind == ekFolder);
    // Only a source time newer than the limit is lowered to it; items with older times keep
    // Modified empty.
    if (clamp && (time.Seconds > limit->Seconds ||
                  (time.Seconds == limit->Seconds && time.Nanoseconds > limit->Nanoseconds))) {
      item.Modified = limit;
    }
  }
}

}  // namespace limpet::cli
