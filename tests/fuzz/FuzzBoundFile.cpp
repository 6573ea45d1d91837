// The input is a whole bound file. Everything that reads one runs on it: the
// extractor (listing, the bound block, restoring by name and by identifier
// with and without the password), the bound-file reader (its directory,
// its lookups and folders, restoring, verifying and reading in place every
// entry, reading by path with links followed) and, last, stripping. Inputs that
// are Windows programs with a certificate table reach the reading of bound
// data behind a signature. The library's
// errors are expected outcomes; crashes, leaks, undefined behaviour, hangs
// and huge allocations are findings, and so are the two readers disagreeing
// about one file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "FuzzSupport.h"
#include "LQBoundInfo.h"
#include "LQStreams.h"
#include "Limpet.h"

namespace limpet::fuzz {
namespace {

// The password of the encrypted entries in the seed corpus.
const std::string kPassword = "fuzz-pw";
// Entries looked at per input: enough to reach every kind of record, few
// enough that a directory of thousands of records does not slow the run.
constexpr int32_t kEntriesTried = 8;

// What one operation came to: the restored bytes, or the class of the error.
struct TOutcome {
  bool Ok = false;
  std::string Data;
  std::string Error;

  bool operator==(const TOutcome&) const = default;
};

template <class Op>
TOutcome Run(Op op) {
  TOutcome outcome;
  try {
    op(outcome.Data);
    outcome.Ok = true;
  } catch (const Exception& e) {
    outcome.Data.clear();
    outcome.Error = typeid(e).name();
  }
  return outcome;
}

// Restores into a stream that holds other bytes first: afterwards it must
// hold the restored file alone, at position 0.
template <class Restore>
TOutcome Restored(Restore restore) {
  return Run([&](std::string& out) {
    TMemoryStream stream;
    stream.WriteBuffer("stale", 5);
    restore(stream);
    LIMPET_FUZZ_CHECK(stream.Position() == 0, "a restored stream is not at position 0");
    out = stream.DataString();
  });
}

// The first index whose entry satisfies `match`, or -1.
template <class Match>
int32_t FirstIndex(const TBoundInfo& info, Match match) {
  for (const TBoundEntryInfo& e : info.Entries) {
    if (match(e)) return e.Index;
  }
  return -1;
}

// Reads the entry in place: through to its end in pieces, then again from
// its middle after a seek back, which must give the same bytes.
TOutcome ReadInPlace(TBoundReader& reader, int32_t index, const std::string& password) {
  return Run([&](std::string& out) {
    std::unique_ptr<TStream> stream = reader.Open(index, password);
    const auto readToEnd = [&](std::string& into) {
      char buffer[4099];
      for (int32_t got; (got = stream->Read(buffer, sizeof buffer)) > 0;) into.append(buffer, static_cast<size_t>(got));
    };
    readToEnd(out);
    LIMPET_FUZZ_CHECK(static_cast<int64_t>(out.size()) == stream->Size(), "an entry read in place misses its size");
    const int64_t middle = stream->Size() / 2;
    stream->SetPosition(middle);
    std::string again;
    readToEnd(again);
    LIMPET_FUZZ_CHECK(again == out.substr(static_cast<size_t>(middle)), "an entry read again after a seek differs");
  });
}

void CheckEntry(TExtractFromEXE& extractor, TBoundReader& reader, int32_t index) {
  const TBoundInfo& info = reader.Info();
  const TBoundEntryInfo& entry = info.Entries[static_cast<size_t>(index)];
  const int32_t byName = FirstIndex(info, [&](const TBoundEntryInfo& e) { return e.Name == entry.Name; });
  const int32_t byID = FirstIndex(info, [&](const TBoundEntryInfo& e) { return e.ID == entry.ID; });

  for (const std::string& password : {std::string(), kPassword}) {
    const TOutcome direct = Restored([&](TStream& s) { reader.ExtractToStream(index, s, password); });
    const TOutcome viaName = Restored([&](TStream& s) { extractor.ExtractToStream(entry.Name, s, password); });
    const TOutcome viaID = Restored([&](TStream& s) { extractor.ExtractToStream(entry.ID, s, password); });
    const TOutcome verified = Run([&](std::string&) { reader.Verify(index, password); });
    const TOutcome inPlace = ReadInPlace(reader, index, password);
    // Reading in place gives what restoring gives, or fails as it fails
    // (links are followed and folders refused by reading, which restoring
    // hands on as they are stored).
    if (entry.Kind == ekFile) LIMPET_FUZZ_CHECK(inPlace == direct, "reading in place and restoring differ");
    // Reading by path: the first entry of the name, with its links
    // followed; for a file that no name lies below, what reading it in place
    // gives, or a failure where that fails.
    const TOutcome byPath = Run([&](std::string& out) {
      const std::vector<uint8_t> bytes = reader.ReadFile(entry.Name, password);
      out.assign(bytes.begin(), bytes.end());
    });
    Run([&](std::string&) { reader.Stat(entry.Name); });
    if (byName == index && entry.Kind == ekFile && reader.KindOf(entry.Name) == ekFile) {
      LIMPET_FUZZ_CHECK(byPath.Ok == inPlace.Ok && byPath.Data == inPlace.Data, "reading by path and in place differ");
    }
    // An encrypted entry without a password is refused by every reading
    // call of the reader, never handed on as its stored bytes.
    if (entry.Encrypted && password.empty()) {
      LIMPET_FUZZ_CHECK(!direct.Ok && !inPlace.Ok, "an encrypted entry was read without a password");
      // (By path only where the path leads to this entry.)
      if (byName == index && entry.Kind == ekFile && reader.KindOf(entry.Name) == ekFile) {
        LIMPET_FUZZ_CHECK(!byPath.Ok, "an encrypted entry was read by path without a password");
      }
    }

    // A record that overlaps another is refused by the reader, for
    // restoring and verifying alike; the extractor restores one entry per
    // call and is not held to that.
    if (!entry.Overlap.empty()) {
      LIMPET_FUZZ_CHECK(!direct.Ok && !verified.Ok, "an overlapping record was restored by the reader");
      continue;
    }
    // Restoring and verifying agree on every entry (an encrypted entry
    // without a password is not restored but handed on as stored).
    if (!(entry.Encrypted && password.empty())) {
      LIMPET_FUZZ_CHECK(direct.Ok == verified.Ok, "restoring and verifying disagree");
      LIMPET_FUZZ_CHECK(direct.Ok || direct.Error == verified.Error, "restoring and verifying fail differently");
    }
    // Looking an entry up by name or identifier restores the first entry
    // with that key, exactly as the reader restores it by its index.
    // (The extractor hands an encrypted entry without a password on as
    // stored; the reader refuses it.)
    // (Nor does it know kinds: a folder entry with a payload or a link
    // without a target, which the reader refuses, it restores as bytes.)
    const bool storedByExtractor = entry.Encrypted && password.empty();
    const bool kindRefused = (entry.Kind == ekFolder && (entry.StoredSize != 0 || entry.PlainSize != 0)) ||
                             (entry.Kind == ekSymbolicLink && entry.PlainSize == 0);
    if (kindRefused) LIMPET_FUZZ_CHECK(!direct.Ok && !verified.Ok, "an entry its header contradicts was restored");
    if (byName == index && !storedByExtractor && !kindRefused) {
      LIMPET_FUZZ_CHECK(viaName == direct, "restoring by name and by index differ");
    }
    if (byID == index && !storedByExtractor && !kindRefused) {
      LIMPET_FUZZ_CHECK(viaID == direct, "restoring by identifier and by index differ");
    }
    // An entry restores to exactly its plain size (an encrypted one without
    // a password to its stored bytes).
    if (direct.Ok && !(entry.Encrypted && password.empty())) {
      LIMPET_FUZZ_CHECK(static_cast<int64_t>(direct.Data.size()) == entry.PlainSize,
                        "a restored entry does not have its plain size");
    }
    // An entry that verifies restores, to exactly its plain size.
    if (verified.Ok && !(entry.Encrypted && password.empty())) {
      LIMPET_FUZZ_CHECK(direct.Ok && static_cast<int64_t>(direct.Data.size()) == entry.PlainSize,
                        "an entry that verifies does not restore to its plain size");
    }
    // An encrypted entry verifies without its password only as far as the
    // file records its digest: its stored bytes, which a stored one hands on
    // as they are.
    if (verified.Ok && entry.Encrypted && password.empty()) {
      LIMPET_FUZZ_CHECK(entry.Digest.has_value(), "an encrypted entry verifies without a password or a digest");
      const TOutcome stored = Run([&](std::string& out) {
        std::unique_ptr<TStream> raw = reader.OpenStored(index);
        out.resize(static_cast<size_t>(raw->Size()));
        raw->ReadBuffer(out.data(), raw->Size());
      });
      LIMPET_FUZZ_CHECK(stored.Ok && static_cast<int64_t>(stored.Data.size()) == entry.StoredSize,
                        "the stored bytes of an encrypted entry that verifies cannot be read");
      if (entry.CompressionLevel == 0 && byName == index) {
        LIMPET_FUZZ_CHECK(viaName.Ok && static_cast<int64_t>(viaName.Data.size()) == entry.StoredSize,
                          "the extractor does not hand on an encrypted entry that verifies as stored");
      }
    }
  }
}

void RunInput(const std::string& path) {
  TExtractFromEXE extractor;
  extractor.SetFileName(path);
  Run([&](std::string& out) {
    TMemoryStream block;
    extractor.ExtractStreamFromEXE(block);
    out = block.DataString();
  });
  const TOutcome listed = Run([&](std::string&) { extractor.ExtractToFileList(); });

  std::unique_ptr<TBoundReader> reader;
  const TOutcome opened = Run([&](std::string&) { reader = std::make_unique<TBoundReader>(path); });
  LIMPET_FUZZ_CHECK(listed.Error == opened.Error, "the extractor and the reader disagree on the directory");
  if (!opened.Ok) return;

  const TBoundInfo& info = reader->Info();
  const TFileList& list = extractor.FileList();
  LIMPET_FUZZ_CHECK(static_cast<size_t>(list.Count()) == info.Entries.size(),
                    "the extractor and the reader list different entry counts");
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TFileEntry& a = *list.GetItems(i);
    const TBoundEntryInfo& b = info.Entries[static_cast<size_t>(i)];
    LIMPET_FUZZ_CHECK(a.Name() == b.Name && a.ID() == b.ID && a.Flags() == b.Flags &&
                          a.Encrypted() == b.Encrypted,
                      "the extractor and the reader list different entries");
  }

  const int32_t tried = list.Count() < kEntriesTried ? list.Count() : kEntriesTried;
  for (int32_t i = 0; i < tried; ++i) {
    CheckEntry(extractor, *reader, i);
    // The lookups find the first entry of a name and identifier, as the
    // extractor does, and every name is there to the folder queries.
    const TBoundEntryInfo& entry = info.Entries[static_cast<size_t>(i)];
    int32_t first = -1;
    LIMPET_FUZZ_CHECK(list.Find(entry.Name, first) && reader->Find(entry.Name) == first,
                      "Find and the extractor's lookup differ");
    LIMPET_FUZZ_CHECK(list.Find(entry.ID, first) && reader->FindID(entry.ID) == first,
                      "FindID and the extractor's lookup differ");
    LIMPET_FUZZ_CHECK(reader->Exists(entry.Name), "a bound name does not exist to the reader");
  }
  Run([&](std::string&) { reader->ListFolder(std::string(), ldAllLevels); });

  // An index outside the directory is an error, not a read.
  for (int32_t index : {-1, list.Count()}) {
    const TOutcome outside = Restored([&](TStream& s) { reader->ExtractToStream(index, s, kPassword); });
    LIMPET_FUZZ_CHECK(!outside.Ok, "an index outside the directory restores");
  }

  // Last, on the same scratch copy: stripping leaves the bytes before the
  // block the reader found. A program signed after binding is refused, its
  // signature covering the block, unless the signature may go with it.
  const int64_t start = info.Block.Start;
  const bool covered = info.Signed() && info.Certificate.Start >= start + info.Block.Size + 8;
  reader.reset();
  if (covered) {
    const TOutcome refused = Run([&](std::string&) { StripBoundData(path); });
    LIMPET_FUZZ_CHECK(!refused.Ok, "a block that a signature covers is stripped without the signature");
  }
  TBoundBlock stripped;
  const TOutcome strip = Run([&](std::string&) { stripped = StripBoundData(path, covered); });
  LIMPET_FUZZ_CHECK(strip.Ok && stripped.Start == start, "a file the reader opens is not stripped at its block");
  TFileStream file(path, fmOpenRead);
  LIMPET_FUZZ_CHECK(file.Size() == start, "stripping does not cut the file at its block");
}

}  // namespace
}  // namespace limpet::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static limpet::fuzz::TScratchFile file;
  file.Write(data, size);
  limpet::fuzz::RunInput(file.Path());
  return 0;
}
