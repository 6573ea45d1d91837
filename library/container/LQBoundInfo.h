// What a bound file holds, for tools that show, check, restore or remove its
// bound data: where the block lies and, per entry, the facts of its
// directory record and entry header. Reading opens the file the way the
// extractor does (keeping no writer out: writers replace bound files whole)
// and reads only the tail, the central header, the directory and the
// 9-byte entry headers.
#pragma once

#include "LQExport.h"  // first: a compiler older than C++20 stops there, with one error
#ifdef LIMPET_CXX20

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "LQFileSource.h"
#include "LQSafeFolder.h"
#include "LQStreams.h"
#include "Limpet.h"

namespace limpet {

namespace detail {
class TBoundFile;
struct TEntryRef;
}

// Where a bound block lies in its file: Start is the position of its first
// byte, Size its length (central header included, the 8-byte tail not).
struct TBoundBlock {
  int64_t Start = 0;
  int64_t Size = 0;
};

// One entry of a bound block.
struct TBoundEntryInfo {
  int32_t Index = 0;  // position in directory order, from 0
  std::string Name;   // stored name, as recorded (any bytes)
  int32_t ID = -1;
  uint8_t Flags = 0;  // the directory record's flags byte
  TCompressLevel CompressionLevel = 0;
  bool Encrypted = false;
  int64_t Offset = 0;  // of the entry record, from the block's first byte
  // From the entry header: the bytes stored in the block (for an encrypted
  // entry the 4-byte password check value included) and the size of the
  // restored file. Both are -1 when the header cannot be used.
  int64_t StoredSize = -1;
  int64_t PlainSize = -1;
  // Why the entry header cannot be used (it lies outside the block, or its
  // sizes do); empty when it is sound.
  std::string HeaderError;
  // Why the entry's record cannot be restored as an entry of its own: it
  // shares stored bytes with another entry's record or reaches into the
  // directory (a hostile layout that would restore the same bytes many
  // times over). Empty when the record stands apart.
  std::string Overlap;

  // What the file's extension area records of the entry (all empty, and
  // Kind ekFile, when the file has no sound one): its kind, permission
  // bits and modification time, and the SHA-256 digest of its payload.
  TEntryKind Kind = ekFile;
  std::optional<uint32_t> Mode;
  std::optional<TFileTime> ModifiedTime;
  std::optional<TEntryDigest> Digest;
  // Why the entry fails the digests the extension records, as far as they
  // are checked without reading its payload: its directory record or its
  // entry header is not what was recorded. Empty when they match or nothing
  // is recorded. Such an entry is not restored.
  std::string DigestError;
};

// Whether a bound block carries the extension area (docs/FORMAT.md)
// between its directory and its central header.
enum TExtensionState {
  esNone,     // no area: the block ends its directory right at the central header
  esSound,    // an area whose checksum and structure hold
  esDamaged,  // bytes where the area would be that are not a sound area
  esNewer,    // an area of a later version, or with a record this version must understand and does not
};

struct LIMPET_API TExtensionInfo {
  TExtensionState State = esNone;
  // Why the area is damaged or cannot be used; empty otherwise.
  std::string Problem;
  uint16_t Version = 0;    // of a sound or newer area
  int64_t Offset = 0;      // of the area's first byte, from the block's first byte
  int64_t Size = 0;        // in bytes; 0 for none
  // What a sound area records for every entry.
  bool Digests = false;     // SHA-256 digests of the stored bytes and of the directory records
  bool Attributes = false;  // kinds, permission bits and modification times
  // True when restoring checks every entry against a digest.
  bool Covered() const noexcept { return State == esSound && Digests; }
};

// Where the certificate table (the signature) of a signed Windows program
// lies: its file offset and size, as the program's header names it. Size 0
// when the file carries none.
struct TCertificateTable {
  int64_t Start = 0;
  int64_t Size = 0;
};

// Where the certificate table of a signed program lies against its bound
// data.
enum TSignaturePlace {
  spUnsigned,       // the file carries no certificate table
  spAfterBinding,   // behind the block and its tail: signed after binding, the signature covers the bound files
  spBeforeBinding,  // before the block: bound after signing, the signature does not cover the bound files
  spOverlapping,    // across the bound data: the file is damaged
};

struct TBoundInfo {
  int64_t FileSize = 0;
  TBoundBlock Block;
  // The file's certificate table, when it is a signed PE image. The block
  // lies before it when the program was signed after binding; the tail is
  // then followed by up to 7 zero bytes that align the table.
  TCertificateTable Certificate;
  bool Signed() const noexcept { return Certificate.Size > 0; }
  TSignaturePlace SignaturePlace = spUnsigned;
  // The extension area, and what it records.
  TExtensionInfo Extension;
  std::vector<TBoundEntryInfo> Entries;
  // The permission bits and modification times that a sound extension
  // area records of folders that hold entries (a folder bound as an entry
  // has its own in its entry), sorted by name, each name once; empty
  // otherwise.
  std::vector<TFolderAttributes> Folders;
};

// The mode and time that restoring gives a file from what the bound file
// records of its entry, as tar gives them to a user who is not root: the
// recorded permission bits without set-user-ID and set-group-ID, less the
// process's file-creation mask unless `samePermissions`, and for an
// encrypted entry without any bit for group and others (its plain bytes are
// never readable by others); the recorded modification time. A folder
// keeps its sticky bit only with `samePermissions`, as tar keeps it. Empty
// where nothing is recorded.
LIMPET_API TRestoredAttributes RestoredAttributes(const TBoundEntryInfo& entry, bool samePermissions = false);
// The same for a folder that the bound file records the attributes of.
LIMPET_API TRestoredAttributes RestoredAttributes(const TFolderAttributes& folder, bool samePermissions = false);

// Reads the bound block's location, its directory and every entry header.
// A file without a valid tail raises ELQInvalidEXESignature, a damaged
// central header or directory ELQInvalidCentralInfo (the extractor's errors
// and messages); a damaged entry header is reported in that entry's
// HeaderError instead, so that the other entries can still be shown.
LIMPET_API TBoundInfo ReadBoundInfo(const std::string& fileName);

// Reads the entries of one bound file, by path as a TFileSource (the
// first entry of a stored name) and by their position in the directory,
// which also reaches entries hidden behind an earlier one with the same name
// and identifier. The file stays open from construction to destruction, and
// its directory is read once, so restoring every entry costs one pass over
// the block. Writers of bound files replace them whole (by rename), so a
// reader goes on reading the binding it opened, whole, while they work; it
// keeps none of them out (on Windows it keeps programs from writing into the
// file in place, and lets it be replaced). Once constructed, a reader may
// restore, verify and view entries from several threads at once
// (OnProgress then fires on each restoring thread; set it before).
class LIMPET_API TBoundReader : public TObject, public TFileSource {
  LIMPET_CLASS(TBoundReader)
 public:
  // Opens the file and reads what ReadBoundInfo reads, with its errors. An
  // empty name (the default) reads the running program's own executable:
  // the file the process was started from, also after another file has
  // been renamed over its name (a package upgrade, a new binding).
  explicit TBoundReader(const std::string& fileName = std::string());
  TBoundReader(const TBoundReader&) = delete;
  TBoundReader& operator=(const TBoundReader&) = delete;
  ~TBoundReader() override;

  // The file read: the name given, or the running program's path.
  const std::string& FileName() const noexcept { return FFileName; }
  const TBoundInfo& Info() const noexcept { return FInfo; }

  // Reading by path, in one call each (see TFileSource for the errors):
  //   std::vector<uint8_t> logo = reader.ReadFile("img/logo.png");
  // Open and ReadFile give what Open(index) gives for the first entry of
  // that stored name. ReadFile restores the entry whole, checked against its
  // digest before it returns. Stat tells an entry's facts without reading
  // its bytes (Index, Size the plain size, Kind, Mode, ModifiedTime,
  // Encrypted, Level, Digest); it raises for an entry whose record fails its
  // digests or overlaps another's, as restoring does. A symbolic link entry
  // is followed to the entry it leads to (a relative target counts from the
  // link's folder; one that leaves the bound files, or a loop, raises
  // ELQLinkError naming the link), also where it stands for a folder on the
  // path ("current/app.cfg" with "current" a link to "v2").
  std::unique_ptr<TStream> Open(const std::string& path, const std::string& password = std::string()) override;
  std::vector<uint8_t> ReadFile(const std::string& path, const std::string& password = std::string()) override;
  TEntryStat Stat(const std::string& path) const override;

  // Lookups by stored name (equal byte for byte: no case folding, no
  // normalisation) and by identifier: the index of the first entry in
  // directory order that has it, as the extractor picks it, or -1 when no
  // entry has it. A name with a trailing `/` finds the folder entry of that
  // name (and a folder's name without it one stored with it), as KindOf
  // sees folders. The first lookup of any kind builds an index of the
  // directory once; every lookup after it takes constant time (folder
  // queries logarithmic time).
  int32_t Find(const std::string& name) const;
  int32_t FindID(int32_t id) const;
  // What `path` names: ekFolder for a folder (the empty path, the top
  // folder; a name that names of entries lie below, with or without a
  // trailing `/`; an entry of kind ekFolder), otherwise the kind of the
  // first entry with that name; empty when it names nothing.
  std::optional<TEntryKind> KindOf(const std::string& path) const override;
  // The names in the folder `folder` (empty: the top folder; a trailing `/`
  // is allowed), each once (the first entry of a name stands for all with
  // it), in name order: byte by byte, part by part, so that a folder's
  // content follows right after it with all levels. Raises
  // ELQFileEntryNotFound when `folder` is not a folder (see KindOf).
  std::vector<TFolderItem> ListFolder(const std::string& folder = std::string(),
                                      TListDepth depth = ldOneLevel) const override;

  // The entry at `index` as a read-only stream of its plain bytes, read in
  // place from the file on demand: Size() is the plain size, and reads
  // give the bytes that restoring gives. A stored entry is read straight
  // from the file at any position; a compressed one is inflated as far as
  // it is read, in a few pages of memory whatever its size (and up to 2 MiB
  // for the access points it leaves: a seek backwards inflates again from
  // the last point before it, which lies at most 1/64 of the entry or 1 MiB
  // behind); an encrypted one is decrypted as it is read. Seeking costs
  // nothing until the next read; a seek to a place before the start raises
  // EStreamError. Writing and SetSize raise EWriteError.
  //
  // Checks: a bad index, a damaged or overlapping record, a record that
  // fails its digests and a wrong password raise at once, as restoring
  // does; so do an encrypted entry without a password (ELQIncorrectPassword
  // naming it: OpenStored gives its stored bytes) and a folder
  // (ELQEntryIsFolder). A symbolic link is followed as Open(path) follows
  // it. Damaged compressed data raise ELQDecompressError when a read
  // reaches them. A read that reaches the end of the entry (returning its
  // last bytes, or 0 at the end) also checks that the compressed data end
  // right there with a correct checksum, and, where the file records a
  // digest, that the stored bytes match it: every stored byte counts,
  // also those that seeks skipped (they are read then). Damage that the
  // digest shows is reported as ELQDigestMismatch, as restoring reports
  // it; a stream that found damage raises again at every later read.
  //
  // The stream keeps the file open while it lives, also after the reader
  // is gone. Each stream is used by one thread at a time; several streams,
  // of one entry or of several, may be read on several threads at once.
  std::unique_ptr<TStream> Open(int32_t index, const std::string& password = std::string());
  // The stored bytes of the entry at `index`, exactly as they were bound
  // (compressed, encrypted with their 4-byte password check value), as a
  // stream of its StoredSize bytes: for copying an entry without its
  // password. Checked against the entry's digest as Open checks.
  std::unique_ptr<TStream> OpenStored(int32_t index);
  // Fired, when set, while an entry is restored or verified: with the
  // reader, the entry's stored bytes read so far and all of them; (0, n)
  // first and (n, n) last.
  const TByteProgressEvent& OnProgress() const noexcept { return FOnProgress; }
  void SetOnProgress(TByteProgressEvent event) { FOnProgress = std::move(event); }

  // Restores the entry at `index` into the stream exactly as the
  // extractor restores it by name or identifier, with the same errors, but
  // for an encrypted entry without a password, which is refused
  // (ELQIncorrectPassword naming it) instead of handed on as stored; the
  // stream then holds only the restored file, at position 0. A symbolic
  // link restores to its target's path, a folder to nothing. An index
  // outside the directory raises ELQFileEntryNotFound; an entry whose record
  // overlaps another's (see TBoundEntryInfo::Overlap) ELQInvalidCentralInfo;
  // an entry that fails the digests the file records for it
  // ELQDigestMismatch, before any byte reaches the stream.
  void ExtractToStream(int32_t index, TStream& stream, const std::string& password);
  // The same into a file, replaced whole only once restored, as the
  // extractor's ExtractToFile does, except that a symbolic link at the name
  // is neither followed nor replaced (EFCreateError "Cannot create file %s:
  // it is a symbolic link, ...", feNotRegular). While ReplaceExisting is
  // false an existing regular file is not replaced: EFCreateError "Cannot
  // create file %s" with the reason feExists, decided in the step that names
  // the new file (and before restoring when the file is there from the
  // start); a FIFO is not written into then either (feExists). A
  // character device is written into. The plain bytes of an encrypted entry
  // are readable by the owner alone, also in a file they replace.
  void ExtractToFile(int32_t index, const std::string& fileName, const std::string& password);
  // Whether ExtractToFile replaces an existing file; true by default.
  bool ReplaceExisting() const noexcept { return FReplaceExisting; }
  void SetReplaceExisting(bool value) noexcept { FReplaceExisting = value; }
  // Whether ExtractToFile gives a file the permission bits its entry
  // records without the file-creation mask (see RestoredAttributes); false
  // by default.
  bool SamePermissions() const noexcept { return FSamePermissions; }
  void SetSamePermissions(bool value) noexcept { FSamePermissions = value; }

  // True when `password` is the one the entry at `index` was encrypted
  // with, or the entry is not encrypted; reads only its password check value
  // (which lets about one wrong password in 2^32 through, as restoring
  // does). False for an empty password and an encrypted entry. Raises as
  // ExtractToStream for a bad index or a damaged or overlapping record.
  bool CheckPassword(int32_t index, const std::string& password);

  // The plain bytes of a stored (level 0), unencrypted entry where they lie
  // in the file, mapped into memory: no copy is made, and the view is valid
  // while the reader lives. Raises ELQException for an entry that is
  // compressed or encrypted (restore it instead), the errors of restoring
  // for a damaged or overlapping record, and EReadError where the system
  // cannot map the file. Where the file records a digest of the entry, the
  // first view of it is checked against it (ELQDigestMismatch). (A mapping
  // shows the file as it is: every writer of
  // bound files replaces them whole, so it does not change while the reader
  // has it open; a program that cut the file in place meanwhile would make
  // reading the view fail.)
  std::span<const uint8_t> View(int32_t index);
  // The whole bound block, mapped likewise.
  std::span<const uint8_t> BlockView();

  // Checks that the entry at `index` restores to exactly the bytes its
  // header promises, through the same steps as restoring, without keeping
  // the restored bytes: its stored bytes, entry header and directory record
  // must match the digests the file records for it (ELQDigestMismatch), a
  // stored entry must hold its plain size, and a compressed entry's zlib
  // data must end, with a correct Adler-32 checksum, after exactly its plain
  // size. An encrypted entry with an empty password is checked as far as its
  // digests go (its stored bytes), and refused like a wrong password when
  // the file records none. Raises ELQIncorrectPassword,
  // ELQInvalidCentralInfo or ELQDecompressError, as restoring it would.
  void Verify(int32_t index, const std::string& password);

  // A set of entries worked on side by side (RunEntries): the work on the
  // entry at `index`, on a working thread; what became of it, on the calling
  // thread (`error` holds what the work raised, or is null); and what the
  // calling thread does now and then while it waits, with the stored bytes
  // read so far of the entries under way (those restored or verified
  // through this reader that are not yet passed to done).
  using TEntryWork = std::function<void(int32_t index)>;
  using TEntryDone = std::function<void(int32_t index, std::exception_ptr error)>;
  using TEntryWait = std::function<void(int64_t underWay)>;

  // The threads that RunEntries and VerifyEntries work with: 1 (the
  // default) works on the calling thread alone; 0 or less means one per
  // processor. The outcome is the same for any number.
  int32_t Jobs() const noexcept { return FJobs; }
  void SetJobs(int32_t value) noexcept { FJobs = value; }

  // Works on the entries `indices` side by side on Jobs() threads: work for
  // each of them, then done for each, in the order of `indices`, once its
  // work has ended; entries are worked on at most twice as many ahead of
  // done as there are threads. So what the entries decide among themselves
  // (which of two entries that write one file comes first) goes by their
  // order, never by the order in which threads come. While the calling
  // thread waits for an entry it calls `wait` (when set) now and then; when
  // it works on an entry itself (one job, one entry, or threads that could
  // not all start: it then works on every entry alone, with the same
  // outcome) it calls `wait` from the entry's progress. An exception from
  // done or wait stops the run: entries under way end at their next
  // progress, the others do not start, and it passes on. OnProgress fires
  // as for each entry on its own, on the thread that works on it.
  void RunEntries(const std::vector<int32_t>& indices, const TEntryWork& work, const TEntryDone& done,
                  const TEntryWait& wait = nullptr);
  // Verifies the entries `indices` with `password` (Verify) side by side as
  // RunEntries does: done gets what became of each, in their order.
  void VerifyEntries(const std::vector<int32_t>& indices, const std::string& password, const TEntryDone& done,
                     const TEntryWait& wait = nullptr);

 private:
  friend class TLimpet;  // keeps entries read through a reader
  // Reads the bound file `file`, opened under the name `fileName`.
  LIMPET_HIDDEN TBoundReader(const std::string& fileName, std::shared_ptr<detail::TBoundFile> file);
  struct TLookup;
  const TBoundEntryInfo& Entry(int32_t index) const;
  LIMPET_HIDDEN TLookup& Lookup() const;
  // The first entry of each name, in folder order.
  LIMPET_HIDDEN const std::vector<int32_t>& Tree() const;
  LIMPET_HIDDEN detail::TEntryRef Ref(const TBoundEntryInfo& entry) const;
  // What `path` leads to with its symbolic links followed: the first entry
  // of the path found (-1 for a folder that only names imply), that path,
  // and its kind. Raises ELQFileEntryNotFound naming `path`, ELQLinkError,
  // and ELQIncorrectPassword for an encrypted link without its password.
  struct TResolved {
    int32_t Index = -1;
    std::string Path;
    TEntryKind Kind = ekFile;
  };
  LIMPET_HIDDEN TResolved Resolve(const std::string& path, const std::string& password) const;
  // The target of the symbolic link entry at `index`.
  LIMPET_HIDDEN std::string LinkTarget(int32_t index, const std::string& password) const;
  // The entry whose bytes Open and ReadFile give for the entry at `index`:
  // a link followed; a folder, and an encrypted entry without a password,
  // refused.
  LIMPET_HIDDEN const TBoundEntryInfo& Readable(int32_t index, const std::string& password) const;
  LIMPET_HIDDEN const TBoundEntryInfo& Readable(const TResolved& found, const std::string& password) const;
  template <class TRestore>
  LIMPET_HIDDEN void Restore(int32_t index, const TRestore& restore);

  std::string FFileName;
  // The bound file, open from construction to destruction (and while a
  // stream made by Open lives).
  std::shared_ptr<detail::TBoundFile> FFile;
  TBoundInfo FInfo;
  TByteProgressEvent FOnProgress;  // empty by default
  bool FReplaceExisting = true;    // whether ExtractToFile may replace an existing file
  bool FSamePermissions = false;   // whether ExtractToFile leaves out the file-creation mask
  int32_t FJobs = 1;               // threads of RunEntries; 0 or less: one per processor
  // Per entry: its view was checked against its recorded digest.
  std::unique_ptr<std::atomic<bool>[]> FViewChecked;
  // The index of names and identifiers, built by the first lookup.
  mutable std::once_flag FLookupOnce;
  mutable std::unique_ptr<TLookup> FLookup;
};

// Removes the bound block and its tail, leaving the bytes the file had
// before it was first bound. Like binding, it writes the remaining bytes to
// a new file beside it and renames that into place, keeping owner, group,
// permission bits and extended attributes: an interruption leaves the file
// as it was. Readers are not kept out meanwhile (they go on reading the
// file they opened); another process that changes the file is waited for up
// to `lockWait` milliseconds (EFOpenError "...: it is in use by another
// process (process N, name)..." after that). A file without a valid
// tail or whose block does not end in a central header is refused
// (ELQInvalidEXESignature, ELQInvalidCentralInfo) and left alone. Returns
// where the removed block lay.
//
// A program signed after binding (its certificate table follows the tail)
// is refused with ELQSignedProgram, since its signature covers the block,
// unless `stripSignature` is true: the table then goes too, and the
// header's security directory entry and checksum are zeroed. With
// `stripSignature` a table right before the block is removed as well; a
// table elsewhere is refused (ELQSignedProgram).
LIMPET_API TBoundBlock StripBoundData(const std::string& fileName, bool stripSignature = false,
                                      int32_t lockWait = 30000);

}  // namespace limpet

#endif  // LIMPET_CXX20
