#include "LQBoundInfo.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "BoundFile.h"
#include "BoundLayout.h"
#include "EntryRestore.h"
#include "EntryRunner.h"
#include "EntryStream.h"
#include "ExtensionArea.h"
#include "FileReplacement.h"
#include "LQExcept.h"
#include "LQOS.h"
#include "PeImage.h"
#include "Sha256.h"
#include "SourcePaths.h"

namespace limpet {

LIMPET_DEFINE_CLASS(TBoundReader, TObject)

namespace {

std::shared_ptr<detail::TBoundFile> OpenForReading(const std::string& fileName) {
  if (fileName.empty()) {
    return std::make_shared<detail::TBoundFile>(os::ExecutablePath(), detail::TBoundFile::baRunningImage);
  }
  return std::make_shared<detail::TBoundFile>(fileName, detail::TBoundFile::baRead);
}

}  // namespace

TBoundReader::TBoundReader(const std::string& fileName) : TBoundReader(fileName, OpenForReading(fileName)) {}

TBoundReader::TBoundReader(const std::string& fileName, std::shared_ptr<detail::TBoundFile> opened)
    : FFileName(fileName.empty() ? opened->FileName() : fileName), FFile(std::move(opened)) {
  TStream& file = *FFile;
  FInfo.FileSize = file.Size();
  FInfo.Block = layout::LocateBlock(file);
  if (const std::optional<pe::TCertificateTable> table = pe::FindCertificateTable(file)) {
    FInfo.Certificate = TCertificateTable{table->Start, table->Size};
    const int64_t boundEnd = FInfo.Block.Start + FInfo.Block.Size + layout::kTailSize;
    if (table->Start >= boundEnd) {
      FInfo.SignaturePlace = spAfterBinding;
    } else if (table->Start + table->Size <= FInfo.Block.Start) {
      FInfo.SignaturePlace = spBeforeBinding;
    } else {
      FInfo.SignaturePlace = spOverlapping;
    }
  }
  std::vector<layout::TDirectoryRecord> records;
  layout::TDirectoryFacts facts;
  layout::ReadDirectoryRecords(file, FInfo.Block, records, &facts);
  FInfo.Extension = facts.Extension.Info;
  const bool recorded = facts.Extension.Info.State == esSound;
  if (recorded) FInfo.Folders = std::move(facts.Extension.Folders);
  // The entry headers are read where the file is mapped into memory, when
  // the system can map it: touching the pages that hold them costs less
  // than a read for each.
  const uint8_t* mapping = FFile->Mapping();
  if (mapping != nullptr && FInfo.Block.Start + FInfo.Block.Size > FFile->MappedSize()) mapping = nullptr;
  FInfo.Entries.reserve(records.size());
  std::vector<layout::TRecordSpan> spans;
  spans.reserve(records.size());
  for (int32_t i = 0; i < static_cast<int32_t>(records.size()); ++i) {
    layout::TDirectoryRecord& record = records[static_cast<size_t>(i)];
    TBoundEntryInfo e;
    e.Index = i;
    e.Name = std::move(record.Name);
    e.ID = record.ID;
    e.Flags = record.Flags;
    e.CompressionLevel = record.Flags & layout::kLevelMask;
    e.Encrypted = (record.Flags & layout::kEncryptedFlag) != 0;
    e.Offset = record.Offset;
    e.Kind = record.Kind;
    e.Mode = record.Mode;
    e.ModifiedTime = record.ModifiedTime;
    e.DigestError = std::move(facts.RecordErrors[static_cast<size_t>(i)]);
    const layout::TEntryFacts* known = recorded ? &facts.Extension.Entries[static_cast<size_t>(i)] : nullptr;
    if (known != nullptr && known->HasDigest) e.Digest = known->PayloadDigest;
    layout::TRecordSpan span;
    try {
      uint8_t raw[layout::kEntryHeaderSize];
      layout::CheckEntryOffset(FInfo.Block, e.Offset);
      if (mapping != nullptr) {
        std::memcpy(raw, mapping + FInfo.Block.Start + e.Offset, layout::kEntryHeaderSize);
      } else {
        FFile->ReadAt(FInfo.Block.Start + e.Offset, raw, layout::kEntryHeaderSize);
      }
      const layout::TEntryHeader header = layout::ParseEntryHeader(raw, FInfo.Block, e.Offset);
      e.StoredSize = header.StoredSize;
      e.PlainSize = header.PlainSize;
      // A folder has no content, and a link leads somewhere.
      if (e.Kind == ekFolder && (header.StoredSize != 0 || header.PlainSize != 0)) {
        throw ELQInvalidCentralInfo(FormatMessage(layout::SFolderWithPayload, {header.PlainSize}));
      }
      if (e.Kind == ekSymbolicLink && header.PlainSize == 0) throw ELQInvalidCentralInfo(layout::SLinkWithoutTarget);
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
  // Among them the entries whose kind their header contradicts.
  if (!entry.HeaderError.empty()) throw ELQInvalidCentralInfo(entry.HeaderError);
  // Within RunEntries the progress also goes to the run.
  detail::TEntryRunner* runner = detail::TEntryRunner::Current();
  const detail::TRestoreProgress progress = [this, runner](int64_t done, int64_t total) {
    FOnProgress.FireIfAlive(this, done, total);
    if (runner != nullptr) runner->Report(done);
  };
  restore(Ref(entry), FOnProgress || runner != nullptr ? &progress : nullptr);
}

void TBoundReader::RunEntries(const std::vector<int32_t>& indices, const TEntryWork& work, const TEntryDone& done,
                              const TEntryWait& wait) {
  detail::TEntryRunner runner(FJobs);
  runner.Run(
      indices.size(), [&](size_t i) { work(indices[i]); },
      [&](size_t i, std::exception_ptr error) { done(indices[i], std::move(error)); }, wait);
}

void TBoundReader::VerifyEntries(const std::vector<int32_t>& indices, const std::string& password,
                                 const TEntryDone& done, const TEntryWait& wait) {
  RunEntries(indices, [&](int32_t index) { Verify(index, password); }, done, wait);
}

void TBoundReader::ExtractToStream(int32_t index, TStream& stream, const std::string& password) {
  if (const TBoundEntryInfo& entry = Entry(index); entry.Encrypted && password.empty()) {
    detail::RaiseNeedsPassword(entry.Name);
  }
  Restore(index, [&](const detail::TEntryRef& ref, const detail::TRestoreProgress* progress) {
    detail::RestoreEntryToStream(*FFile, FInfo.Block, ref, password, stream, progress);
  });
}

void TBoundReader::ExtractToFile(int32_t index, const std::string& fileName, const std::string& password) {
  if (const TBoundEntryInfo& entry = Entry(index); entry.Encrypted && password.empty()) {
    detail::RaiseNeedsPassword(entry.Name);
  }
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

std::unique_ptr<TStream> TBoundReader::Open(int32_t index, const std::string& password) {
  return detail::OpenEntryStream(FFile, FInfo.Block, Ref(Readable(index, password)), password);
}

std::unique_ptr<TStream> TBoundReader::Open(const std::string& path, const std::string& password) {
  return detail::OpenEntryStream(FFile, FInfo.Block, Ref(Readable(Resolve(path, password), password)), password);
}

std::unique_ptr<TStream> TBoundReader::OpenStored(int32_t index) {
  return detail::OpenEntryStream(FFile, FInfo.Block, Ref(Entry(index)), std::string(), /*asStored=*/true);
}

std::vector<uint8_t> TBoundReader::ReadFile(const std::string& path, const std::string& password) {
  const TBoundEntryInfo& entry = Readable(Resolve(path, password), password);
  // A stored entry is copied from where the file is mapped: no call of the
  // system, and its digest checked once, as View checks it.
  if (entry.CompressionLevel == 0 && !entry.Encrypted && entry.HeaderError.empty() && FFile->Mapping() != nullptr &&
      FInfo.Block.Start + FInfo.Block.Size <= FFile->MappedSize()) {
    const std::span<const uint8_t> view = View(entry.Index);
    if (FOnProgress) FOnProgress.FireIfAlive(this, 0, entry.StoredSize);
    std::vector<uint8_t> bytes(view.begin(), view.end());
    if (FOnProgress) FOnProgress.FireIfAlive(this, entry.StoredSize, entry.StoredSize);
    return bytes;
  }
  std::vector<uint8_t> bytes;
  // Room for what the stored bytes (which lie in the file) can be expected
  // to give; beyond that the vector grows as the bytes come, never by what
  // the header alone claims.
  if (entry.PlainSize > 0) {
    bytes.reserve(static_cast<size_t>(std::min(entry.PlainSize, entry.StoredSize * 4 + (int64_t{1} << 16))));
  }
  const detail::TByteSink sink = [&bytes](const uint8_t* data, size_t size) {
    bytes.insert(bytes.end(), data, data + size);
  };
  Restore(entry.Index, [&](const detail::TEntryRef& ref, const detail::TRestoreProgress* progress) {
    detail::RestoreEntry(*FFile, FInfo.Block, ref, password, &sink, progress);
  });
  return bytes;
}

TEntryStat TBoundReader::Stat(const std::string& path) const {
  const TResolved found = Resolve(path, std::string());
  TEntryStat stat;
  stat.Path = found.Path;
  stat.Kind = found.Kind;
  stat.Index = found.Index;
  if (found.Index < 0) return stat;
  const TBoundEntryInfo& entry = Entry(found.Index);
  if (!entry.HeaderError.empty()) throw ELQInvalidCentralInfo(entry.HeaderError);
  if (found.Kind != ekFolder) stat.Size = entry.PlainSize;
  stat.Mode = entry.Mode;
  stat.ModifiedTime = entry.ModifiedTime;
  stat.Encrypted = entry.Encrypted;
  stat.Level = entry.CompressionLevel;
  stat.Digest = entry.Digest;
  return stat;
}

std::string TBoundReader::LinkTarget(int32_t index, const std::string& password) const {
  const TBoundEntryInfo& entry = Entry(index);
  if (!entry.HeaderError.empty()) throw ELQInvalidCentralInfo(entry.HeaderError);
  if (entry.Encrypted && password.empty()) detail::RaiseNeedsPassword(entry.Name);
  if (entry.PlainSize > detail::kMaxLinkTarget) detail::RaiseLinkTooLong(entry.Name);
  std::string target;
  const detail::TByteSink sink = [&target](const uint8_t* data, size_t size) {
    target.append(reinterpret_cast<const char*>(data), size);
  };
  detail::RestoreEntry(*FFile, FInfo.Block, Ref(entry), password, &sink);
  return target;
}

TBoundReader::TResolved TBoundReader::Resolve(const std::string& path, const std::string& password) const {
  std::string current = path;
  int hops = 0;
  std::string lastLink;  // the last link followed
  // Follows the link at `link` (a path of the binding), with `rest` the
  // part of the path behind it ("" or "/...").
  const auto follow = [&](const std::string& link, const std::string& rest) {
    const std::string target = LinkTarget(Find(link), password);
    const std::optional<std::string> linked = detail::LinkedPath(link, target);
    if (!linked) detail::RaiseLinkOutside(link, target, "the bound files");
    if (++hops > detail::kMaxLinkHops) detail::RaiseLinkLoop(path);
    lastLink = link;
    current = linked->empty() && !rest.empty() ? rest.substr(1) : *linked + rest;
  };
  for (;;) {
    if (current.empty()) return TResolved{-1, current, ekFolder};
    if (const std::optional<TEntryKind> kind = KindOf(current)) {
      if (*kind != ekSymbolicLink) return TResolved{Find(current), current, *kind};
      follow(current, std::string());
      continue;
    }
    // Not there as it is: a link may stand for a folder on the way.
    bool followed = false;
    for (size_t slash = current.find('/'); slash != std::string::npos && !followed;
         slash = current.find('/', slash + 1)) {
      const std::string head = current.substr(0, slash);
      const std::optional<TEntryKind> kind = KindOf(head);
      if (!kind || *kind == ekFile) break;
      if (*kind == ekSymbolicLink) {
        follow(head, current.substr(slash));
        followed = true;
      }
    }
    if (!followed) detail::RaisePathNotFound(hops == 0 ? path : current, hops == 0 ? nullptr : &lastLink);
  }
}

const TBoundEntryInfo& TBoundReader::Readable(int32_t index, const std::string& password) const {
  const TBoundEntryInfo& entry = Entry(index);
  switch (entry.Kind) {
    case ekSymbolicLink: {
      const std::string target = LinkTarget(index, password);
      const std::optional<std::string> linked = detail::LinkedPath(entry.Name, target);
      if (!linked) detail::RaiseLinkOutside(entry.Name, target, "the bound files");
      return Readable(Resolve(*linked, password), password);
    }
    case ekFolder:
      detail::RaiseIsFolder(entry.Name);
    case ekFile:
      break;
  }
  if (entry.Encrypted && password.empty()) detail::RaiseNeedsPassword(entry.Name);
  return entry;
}

const TBoundEntryInfo& TBoundReader::Readable(const TResolved& found, const std::string& password) const {
  if (found.Kind == ekFolder) detail::RaiseIsFolder(found.Path);
  return Readable(found.Index, password);
}

namespace {

// The order of names in folder listings: byte by byte, with `/` before
// every other byte, so that the names below a folder follow right after
// it and every folder's content is one range.
bool TreeLess(std::string_view a, std::string_view b) noexcept {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

// The prefix of every name below the folder `folder`.
std::string FolderPrefix(const std::string& folder) {
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + "/";
}

bool StartsWith(std::string_view name, std::string_view prefix) noexcept {
  return name.size() >= prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}

// Where the names that start with `prefix` begin in `tree` (indexes of
// `entries` in the order of TreeLess).
std::vector<int32_t>::const_iterator FirstFrom(const std::vector<int32_t>& tree,
                                                     const std::vector<TBoundEntryInfo>& entries,
                                                     const std::string& prefix) {
  return std::lower_bound(tree.begin(), tree.end(), prefix, [&](int32_t index, const std::string& p) {
    return TreeLess(entries[static_cast<size_t>(index)].Name, p);
  });
}

}  // namespace

struct TBoundReader::TLookup {
  // The first entry of each name and of each identifier.
  std::unordered_map<std::string_view, int32_t> Names;
  std::unordered_map<int32_t, int32_t> IDs;
  // Every folder that names imply: each part of a name up to a `/`
  // ("img" and "img/icons" for "img/icons/left.png"; "empty" for "empty/").
  std::unordered_set<std::string_view> Folders;
  // The first entry of each name, in the order of TreeLess; made by the
  // first folder query.
  std::once_flag TreeOnce;
  std::vector<int32_t> Tree;
};

TBoundReader::TLookup& TBoundReader::Lookup() const {
  std::call_once(FLookupOnce, [this] {
    auto lookup = std::make_unique<TLookup>();
    const size_t count = FInfo.Entries.size();
    lookup->Names.reserve(count);
    lookup->IDs.reserve(count);
    for (const TBoundEntryInfo& e : FInfo.Entries) {
      lookup->Names.try_emplace(e.Name, e.Index);
      lookup->IDs.try_emplace(e.ID, e.Index);
      const std::string_view name(e.Name);
      for (size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
        lookup->Folders.insert(name.substr(0, slash));
      }
    }
    FLookup = std::move(lookup);
  });
  return *FLookup;
}

const std::vector<int32_t>& TBoundReader::Tree() const {
  TLookup& lookup = Lookup();
  std::call_once(lookup.TreeOnce, [&] {
    lookup.Tree.reserve(lookup.Names.size());
    for (const auto& [name, index] : lookup.Names) lookup.Tree.push_back(index);
    std::sort(lookup.Tree.begin(), lookup.Tree.end(), [this](int32_t a, int32_t b) {
      return TreeLess(FInfo.Entries[static_cast<size_t>(a)].Name, FInfo.Entries[static_cast<size_t>(b)].Name);
    });
  });
  return lookup.Tree;
}

int32_t TBoundReader::Find(const std::string& name) const {
  const TLookup& lookup = Lookup();
  if (const auto it = lookup.Names.find(name); it != lookup.Names.end()) return it->second;
  if (name.empty()) return -1;
  // A folder is found with or without the trailing `/` that names one.
  if (name.back() != '/') {
    const auto it = lookup.Names.find(name + "/");
    return it == lookup.Names.end() ? -1 : it->second;
  }
  const auto it = lookup.Names.find(std::string_view(name).substr(0, name.size() - 1));
  if (it == lookup.Names.end() || FInfo.Entries[static_cast<size_t>(it->second)].Kind != ekFolder) return -1;
  return it->second;
}

int32_t TBoundReader::FindID(int32_t id) const {
  const TLookup& lookup = Lookup();
  const auto it = lookup.IDs.find(id);
  return it == lookup.IDs.end() ? -1 : it->second;
}

std::optional<TEntryKind> TBoundReader::KindOf(const std::string& path) const {
  if (path.empty()) return ekFolder;
  // A name below it, or the folder's own name with a trailing `/`.
  std::string_view folder(path);
  if (folder.back() == '/') folder.remove_suffix(1);
  if (Lookup().Folders.count(folder) > 0) return ekFolder;
  // With a trailing `/`, Find finds folder entries only.
  const int32_t index = Find(path);
  if (index < 0) return std::nullopt;
  return FInfo.Entries[static_cast<size_t>(index)].Kind;
}

std::vector<TFolderItem> TBoundReader::ListFolder(const std::string& folder, TListDepth depth) const {
  if (!IsFolder(folder)) detail::RaiseFolderNotFound(folder);
  const std::vector<int32_t>& tree = Tree();
  const std::string prefix = FolderPrefix(folder);
  std::vector<TFolderItem> items;
  // Where each item stands in `items`, by its name below `folder`.
  std::unordered_map<std::string, size_t> placed;
  const auto place = [&](const std::string& name, TEntryKind kind, int32_t index) {
    const auto [at, added] = placed.try_emplace(name, items.size());
    if (added) {
      items.push_back(TFolderItem{name, prefix + name, kind, index});
      return;
    }
    // A name met again: a folder that an entry names, or an entry that
    // names lie below (which makes it a folder).
    TFolderItem& item = items[at->second];
    if (item.Index < 0) item.Index = index;
    if (kind == ekFolder) item.Kind = ekFolder;
  };
  for (auto it = FirstFrom(tree, FInfo.Entries, prefix); it != tree.end(); ++it) {
    const TBoundEntryInfo& entry = FInfo.Entries[static_cast<size_t>(*it)];
    if (!StartsWith(entry.Name, prefix)) break;
    std::string name = entry.Name.substr(prefix.size());
    if (name.empty()) continue;  // the folder itself, named with a trailing `/`
    // A name with a trailing `/` names a folder.
    const bool namesFolder = name.back() == '/';
    if (namesFolder) name.pop_back();
    // The folders on the way to it; with one level only the first, instead
    // of the entry.
    bool deeper = false;
    for (size_t slash = name.find('/'); slash != std::string::npos && !deeper; slash = name.find('/', slash + 1)) {
      place(name.substr(0, slash), ekFolder, -1);
      deeper = depth == ldOneLevel;
    }
    if (!deeper) place(name, namesFolder ? ekFolder : entry.Kind, entry.Index);
  }
  return items;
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

namespace {

// The permission bits restoring gives from the recorded `mode` of an entry
// of `kind`: never set-user-ID or set-group-ID; the sticky bit of a folder
// only with `samePermissions` (tar keeps it for a user who is not root only
// with -p); less the file-creation mask unless `samePermissions`.
uint32_t RestoredMode(uint32_t mode, TEntryKind kind, bool samePermissions) {
  mode &= kind == ekFolder && !samePermissions ? 0777u : 01777u;
  if (!samePermissions) mode &= ~os::FileCreationMask();
  return mode;
}

}  // namespace

TRestoredAttributes RestoredAttributes(const TBoundEntryInfo& entry, bool samePermissions) {
  TRestoredAttributes attributes;
  if (entry.Mode) {
    uint32_t mode = RestoredMode(*entry.Mode, entry.Kind, samePermissions);
    if (entry.Encrypted) mode &= 0600;
    attributes.Mode = mode;
  }
  attributes.ModifiedTime = entry.ModifiedTime;
  return attributes;
}

TRestoredAttributes RestoredAttributes(const TFolderAttributes& folder, bool samePermissions) {
  TRestoredAttributes attributes;
  if (folder.Mode) attributes.Mode = RestoredMode(*folder.Mode, ekFolder, samePermissions);
  attributes.ModifiedTime = folder.ModifiedTime;
  return attributes;
}

TBoundInfo ReadBoundInfo(const std::string& fileName) { return TBoundReader(fileName).Info(); }

TBoundBlock StripBoundData(const std::string& fileName, bool stripSignature, int32_t lockWait) {
  detail::TBoundFile file(fileName, detail::TBoundFile::baWrite, lockWait);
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
