#include "LQBoundInfo.h"

#include "BoundFile.h"
#include "BoundLayout.h"
#include "EntryRestore.h"
#include "ExtensionArea.h"
#include "FileReplacement.h"
#include "LQExcept.h"
#include "LQOS.h"
#include "PeImage.h"
#include "Sha256.h"

namespace limpet {

LIMPET_DEFINE_CLASS(TBoundReader, TObject)

TBoundReader::TBoundReader(const std::string& fileName)
    : FFile(std::make_unique<detail::TBoundFile>(fileName, detail::TBoundFile::baShareReaders)) {
  TStream& file = *FFile;
  FInfo.FileSize = file.Size();
  FInfo.Block = layout::LocateBlock(file);
  if (const std::optional<pe::TCertificateTable> table = pe::FindCertificateTable(file)) {
    FInfo.Certificate = TCertificateTable{table->Start, table->Size};
  }
  TFileList directory;
  layout::TDirectoryFacts facts;
  layout::ReadDirectory(file, FInfo.Block, directory, &facts);
  FInfo.Extension = facts.Extension.Info;
  const bool recorded = facts.Extension.Info.State == esSound;
  FInfo.Entries.reserve(static_cast<size_t>(directory.Count()));
  std::vector<layout::TRecordSpan> spans;
  for (int32_t i = 0; i < directory.Count(); ++i) {
    const TFileEntry& entry = *directory.GetItems(i);
    TBoundEntryInfo e;
    e.Index = i;
    e.Name = entry.Name();
    e.ID = entry.ID();
    e.Flags = entry.Flags();
    e.CompressionLevel = entry.CompressionLevel();
    e.Encrypted = entry.Encrypted();
    // The record holds the offset as an unsigned 32-bit number.
    e.Offset = static_cast<uint32_t>(entry.Offset());
    e.Kind = entry.Kind();
    e.Mode = entry.Mode();
    e.ModifiedTime = entry.ModifiedTime();
    e.DigestError = facts.RecordErrors[static_cast<size_t>(i)];
    const layout::TEntryFacts* known = recorded ? &facts.Extension.Entries[static_cast<size_t>(i)] : nullptr;
    if (known != nullptr && known->HasDigest) e.Digest = known->PayloadDigest;
    layout::TRecordSpan span;
    try {
      uint8_t raw[layout::kEntryHeaderSize];
      layout::CheckEntryOffset(FInfo.Block, e.Offset);
      FFile->ReadAt(FInfo.Block.Start + e.Offset, raw, layout::kEntryHeaderSize);
      const layout::TEntryHeader header = layout::ParseEntryHeader(raw, FInfo.Block, e.Offset);
      e.StoredSize = header.StoredSize;
      e.PlainSize = header.PlainSize;
      if (known != nullptr && e.DigestError.empty()) e.DigestError = layout::CheckRecordFacts(*known, i, e.Name, nullptr, raw);
      // A record that fails its digests is refused for that; it takes no
      // part in the overlaps of the others.
      if (e.DigestError.empty()) span = {e.Offset, e.Offset + layout::kEntryHeaderSize + e.StoredSize};
    } catch (const ELQInvalidCentralInfo& error) {
      e.HeaderError = error.Message();
    }
    spans.push_back(span);
    FInfo.Entries.push_back(std::move(e));
  }
  FViewChecked = std::make_unique<std::atomic<bool>[]>(FInfo.Entries.size());
  const std::vector<std::string> overlaps = layout::FindOverlaps(spans, facts.Central);
  for (size_t i = 0; i < overlaps.size(); ++i) FInfo.Entries[i].Overlap = overlaps[i];
}

TBoundReader::~TBoundReader() = default;

detail::TEntryRef TBoundReader::Ref(const TBoundEntryInfo& entry) const {
  detail::TEntryRef ref;
  ref.Flags = entry.Flags;
  ref.Offset = entry.Offset;
  ref.Index = entry.Index;
  ref.Name = &entry.Name;
  // The entry header was checked against its recorded copy when the
  // directory was read; the file cannot change while it is open.
  ref.Digest = entry.Digest ? &*entry.Digest : nullptr;
  return ref;
}

const TBoundEntryInfo& TBoundReader::Entry(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= FInfo.Entries.size()) {
    throw ELQFileEntryNotFound(layout::SEntryIndexNotFound);
  }
  const TBoundEntryInfo& entry = FInfo.Entries[static_cast<size_t>(index)];
  if (!entry.DigestError.empty()) throw ELQDigestMismatch(entry.DigestError);
  if (!entry.Overlap.empty()) throw ELQInvalidCentralInfo(entry.Overlap);
  return entry;
}

template <class TRestore>
void TBoundReader::Restore(int32_t index, const TRestore& restore) {
  const TBoundEntryInfo& entry = Entry(index);
  const detail::TRestoreProgress progress = [this](int64_t done, int64_t total) {
    FOnProgress.FireIfAlive(this, done, total);
  };
  restore(Ref(entry), FOnProgress ? &progress : nullptr);
}

void TBoundReader::ExtractToStream(int32_t index, TStream& stream, const std::string& password) {
  Restore(index, [&](const detail::TEntryRef& ref, const detail::TRestoreProgress* progress) {
    detail::RestoreEntryToStream(*FFile, FInfo.Block, ref, password, stream, progress);
  });
}

void TBoundReader::ExtractToFile(int32_t index, const std::string& fileName, const std::string& password) {
  Restore(index, [&](const detail::TEntryRef& ref, const detail::TRestoreProgress* progress) {
    const TRestoredAttributes attributes = RestoredAttributes(FInfo.Entries[static_cast<size_t>(index)], FSamePermissions);
    detail::RestoreEntryToFile(*FFile, FInfo.Block, ref, password, fileName, progress, FReplaceExisting, &attributes,
                               /*followLinks=*/false);
  });
}

std::span<const uint8_t> TBoundReader::BlockView() {
  const uint8_t* mapping = FFile->Mapping();
  if (mapping == nullptr || FInfo.Block.Start + FInfo.Block.Size > FFile->MappedSize()) throw EReadError(SReadError);
  return {mapping + FInfo.Block.Start, static_cast<size_t>(FInfo.Block.Size)};
}

std::span<const uint8_t> TBoundReader::View(int32_t index) {
  const TBoundEntryInfo& entry = Entry(index);
  if (!entry.HeaderError.empty()) throw ELQInvalidCentralInfo(entry.HeaderError);
  if (entry.CompressionLevel != 0 || entry.Encrypted) {
    throw ELQException(FormatMessage(layout::SNoView, {index}));
  }
  if (entry.StoredSize != entry.PlainSize) throw ELQInvalidCentralInfo(layout::SStoredSizeMismatch);
  const std::span<const uint8_t> view = BlockView().subspan(
      static_cast<size_t>(entry.Offset + layout::kEntryHeaderSize), static_cast<size_t>(entry.StoredSize));
  // A view is checked against the entry's recorded digest once, when it is
  // first made.
  if (entry.Digest && !FViewChecked[static_cast<size_t>(index)].load()) {
    if (os::TSha256::Of(view.data(), view.size()) != *entry.Digest) {
      throw ELQDigestMismatch(FormatMessage(layout::SPayloadMismatch, {index, EscapeText(entry.Name)}));
    }
    FViewChecked[static_cast<size_t>(index)] = true;
  }
  return view;
}

bool TBoundReader::CheckPassword(int32_t index, const std::string& password) {
  const TBoundEntryInfo& entry = Entry(index);
  if (!entry.Encrypted) return true;
  return detail::EntryPasswordMatches(*FFile, FInfo.Block, Ref(entry), password);
}

void TBoundReader::Verify(int32_t index, const std::string& password) {
  const TBoundEntryInfo& entry = Entry(index);
  // Without its password, an encrypted entry is checked as far as its
  // recorded digest allows: its stored bytes.
  const bool storedOnly = entry.Encrypted && password.empty();
  if (storedOnly && !entry.Digest) throw ELQIncorrectPassword(layout::SIncorrectPassword);
  Restore(index, [&](const detail::TEntryRef& ref, const detail::TRestoreProgress* progress) {
    if (storedOnly) {
      detail::CheckEntryDigest(*FFile, FInfo.Block, ref, progress);
    } else {
      detail::RestoreEntry(*FFile, FInfo.Block, ref, password, nullptr, progress);
    }
  });
}

TRestoredAttributes RestoredAttributes(const TBoundEntryInfo& entry, bool samePermissions) {
  TRestoredAttributes attributes;
  if (entry.Mode) {
    uint32_t mode = *entry.Mode & 01777;  // never set-user-ID or set-group-ID
    if (!samePermissions) mode &= ~os::FileCreationMask();
    if (entry.Encrypted) mode &= 0600;
    attributes.Mode = mode;
  }
  attributes.ModifiedTime = entry.ModifiedTime;
  return attributes;
}

TBoundInfo ReadBoundInfo(const std::string& fileName) { return TBoundReader(fileName).Info(); }

TBoundBlock StripBoundData(const std::string& fileName, bool stripSignature) {
  detail::TBoundFile file(fileName, detail::TBoundFile::baExclusive);
  const std::string target = detail::RealPathOf(file);
  const TBoundBlock block = layout::LocateBlock(file);
  layout::ReadCentralHeader(file, block);
  int64_t keep = block.Start;
  const std::optional<pe::TCertificateTable> certificate = pe::FindCertificateTable(file);
  if (certificate) {
    // A signature made after binding covers the block: taking the block
    // away invalidates it. A table before the block stays, and with it the
    // signature the program had before it was bound.
    const bool coversBlock = certificate->Start >= block.Start + block.Size + layout::kTailSize;
    if (coversBlock && !stripSignature) throw ELQSignedProgram(FormatMessage(layout::SSignedProgram, {fileName}));
    if (stripSignature) keep = layout::EndWithoutCertificate(block, file.Size(), *certificate, fileName);
  }
  detail::RequireReplaceable(target, fileName);
  TFileReplacement result(target, 0600);
  if (keep > 0) {
    file.SetPosition(0);
    result.Stream().CopyFrom(file, keep);
  }
  if (certificate && stripSignature) pe::ClearCertificateFields(result.Stream(), keep, *certificate);
  result.CopyAttributesFrom(file.Handle());
  result.Commit();
  return block;
}

}  // namespace limpet
