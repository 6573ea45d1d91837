/*
 * Extracts from a bound file, which is the running executable when no file name was set. It can
 * copy the whole block to a stream, list the directory into the file list, or restore one entry,
 * chosen by name or ID, to a stream or a file. Each call opens the file anew and locates the
 * block. Single-entry restores also read the directory with its facts, so the entry's recorded
 * error, digest and header reach the restore step. The name and ID overloads share templates, and
 * the key type picks the not-found message.
 */
#include "BoundFile.h"
#include "BoundLayout.h"
#include "EntryRestore.h"
#include "ExtensionArea.h"
#include "LQExcept.h"
#include "LQOS.h"
#include "LQBoundInfo.h"
#include "Limpet.h"

namespace limpet {

LIMPET_DEFINE_CLASS(TExtractFromEXE, TObject)

namespace {

// Overloads chosen by the key type in RestoreEntry.
const char* NotFoundMessage(const std::string&) { return layout::SEntryNameNotFound; }
const char* NotFoundMessage(int32_t) { return layout::SEntryIDNotFound; }

}  // namespace

TExtractFromEXE::TExtractFromEXE() : FFileList(new TFileList()) {}

TExtractFromEXE::~TExtractFromEXE() { delete FFileList; }

// Clearing FRunningImage means a name set by the caller is opened with plain read access, even if
// it names the executable.
void TExtractFromEXE::SetFileName(const std::string& value) {
  FFileName = value;
  FRunningImage = false;
}

// An empty name resolves to the executable's path once. Later calls keep that path and the
// running-image access, since the name is no longer empty.
const std::string& TExtractFromEXE::ResolvedFileName() {
  if (FFileName.empty()) {
    FFileName = os::ExecutablePath();
    FRunningImage = true;
  }
  return FFileName;
}

namespace {

// Every reading operation opens the file afresh: the running program's own
// file while the extractor's FileName is the path it filled in itself, the
// named file otherwise.
detail::TBoundFile::TAccess AccessFor(bool runningImage) {
  return runningImage ? detail::TBoundFile::baRunningImage : detail::TBoundFile::baRead;
}

}  // namespace

void TExtractFromEXE::ExtractStreamFromEXE(TStream& stream) {
  const std::string& fileName = ResolvedFileName();
  detail::TBoundFile file(fileName, AccessFor(FRunningImage));
  const TBoundBlock block = layout::LocateBlock(file);
  // The stream is emptied first so no earlier content remains after the copy.
  stream.SetSize(0);
  file.SetPosition(block.Start);
  stream.CopyFrom(file, block.Size);
}

void TExtractFromEXE::ExtractToFileList() {
  // Listing needs only the central header and the directory.
  const std::string& fileName = ResolvedFileName();
  detail::TBoundFile file(fileName, AccessFor(FRunningImage));
  const TBoundBlock block = layout::LocateBlock(file);
  // With the facts, the entries carry the kinds, modes and times that the
  // extension area records.
  layout::TDirectoryFacts facts;
  // Fills FFileList; the facts are needed only so the entries get their kinds, modes and times.
  layout::ReadDirectory(file, block, *FFileList, &facts);
}

template <class TKey, class TRestore>
void TExtractFromEXE::RestoreEntry(const TKey& key, const TRestore& restore) {
  // Restoring one entry reads the directory and that entry's record only,
  // through the one open file on which the entry was found.
  const std::string& fileName = ResolvedFileName();
  detail::TBoundFile file(fileName, AccessFor(FRunningImage));
  const TBoundBlock block = layout::LocateBlock(file);
  TFileList entries;
  layout::TDirectoryFacts facts;
  layout::ReadDirectory(file, block, entries, &facts);
  int32_t index = 0;
  // Takes the first entry matching the key, as TFileList::Find does.
  if (!entries.Find(key, index)) throw ELQFileEntryNotFound(NotFoundMessage(key));
  const TFileEntry& entry = *entries.GetItems(index);
  const std::string& recordError = facts.RecordErrors[static_cast<size_t>(index)];
  // A per-entry error found while reading the directory stops the restore before any payload is
  // read.
  if (!recordError.empty()) throw ELQDigestMismatch(recordError);
  detail::TEntryRef ref;
  ref.Flags = entry.Flags();
  ref.Offset = static_cast<uint32_t>(entry.Offset());
  ref.Index = index;
  ref.Name = &entry.Name();
  // The recorded digest and header are passed on only from a sound area; otherwise ref keeps its
  // defaults.
  if (facts.Extension.Info.State == esSound) {
    const layout::TEntryFacts& known = facts.Extension.Entries[static_cast<size_t>(index)];
    if (known.HasDigest) {
      ref.Digest = &known.PayloadDigest;
      ref.RecordedHeader = known.Header;
    }
  }
  // What a restored file is given of the entry's recorded facts.
  TBoundEntryInfo recorded;
  recorded.Encrypted = entry.Encrypted();
  recorded.Mode = entry.Mode();
  recorded.ModifiedTime = entry.ModifiedTime();
  const TRestoredAttributes attributes = RestoredAttributes(recorded);
  const detail::TRestoreProgress progress = [this](int64_t done, int64_t total) {
    FOnProgress.FireIfAlive(this, done, total);
  };
  // The progress callback is passed only when a handler is set, and as null otherwise.
  restore(file, block, ref, attributes, FOnProgress ? &progress : nullptr);
}

void TExtractFromEXE::ExtractToStream(const std::string& name, TStream& stream, const std::string& password) {
  RestoreToStream(name, stream, password);
}

void TExtractFromEXE::ExtractToStream(int32_t id, TStream& stream, const std::string& password) {
  RestoreToStream(id, stream, password);
}

void TExtractFromEXE::ExtractToFile(const std::string& name, const std::string& fileName,
                                    const std::string& password) {
  RestoreToFile(name, fileName, password);
}

void TExtractFromEXE::ExtractToFile(int32_t id, const std::string& fileName, const std::string& password) {
  RestoreToFile(id, fileName, password);
}

template <class TKey>
void TExtractFromEXE::RestoreToStream(const TKey& key, TStream& stream, const std::string& password) {
  RestoreEntry(key, [&](const detail::TBoundFile& file, const TBoundBlock& block, const detail::TEntryRef& ref,
                        const TRestoredAttributes&, const detail::TRestoreProgress* progress) {
    detail::RestoreEntryToStream(file, block, ref, password, stream, progress);
  });
}

template <class TKey>
void TExtractFromEXE::RestoreToFile(const TKey& key, const std::string& fileName, const std::string& password) {
  RestoreEntry(key, [&](const detail::TBoundFile& file, const TBoundBlock& block, const detail::TEntryRef& ref,
                        const TRestoredAttributes& attributes, const detail::TRestoreProgress* progress) {
    // An existing target file is replaced, and the recorded mode and time are applied.
    detail::RestoreEntryToFile(file, block, ref, password, fileName, progress, /*replace=*/true, &attributes);
  });
}

}  // namespace limpet
