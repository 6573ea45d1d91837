// The bound-file container: file entries, the list that holds them, the
// extractor and the binder.
#pragma once

#include "LQExport.h"  // first: a compiler older than C++20 stops there, with one error
#ifdef LIMPET_CXX20

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "LQEvents.h"
#include "LQObList.h"
#include "LQObject.h"
#include "LQSysUtils.h"

namespace limpet {

namespace detail {
class TBoundFile;
}

// Compression level: 0 stores, 1 to 9 are zlib's levels.
using TCompressLevel = uint8_t;

// What an entry holds.
enum TEntryKind : uint8_t {
  ekFile = 0,          // a regular file: its payload is the file's bytes
  ekSymbolicLink = 1,  // a symbolic link: its payload is the link's target
  ekFolder = 2,        // a folder (one that holds no bound entry): no payload
};

// A SHA-256 digest.
using TEntryDigest = std::array<uint8_t, 32>;

// One file: on the binding side the file to append and how to store it, on
// the extracting side an entry found in a bound block.
class LIMPET_API TFileEntry : public TObject {
  LIMPET_CLASS(TFileEntry)
 public:
  // The password that entries read back from a bound block carry when they
  // are encrypted; the real password is never stored.
  static constexpr const char* EncryptedMarker = "ENTRYPTED";

  TFileEntry() noexcept = default;
  // Wipes the password.
  ~TFileEntry() override;

  // Storage flags: bits 0 to 6 the compression level, bit 7 set when the
  // entry is encrypted. Filled in by the binder and the directory reader.
  uint8_t Flags() const noexcept { return FFlags; }
  void SetFlags(uint8_t value) noexcept { FFlags = value; }
  // Position of the entry's record in the bound block.
  int32_t Offset() const noexcept { return FOffset; }
  void SetOffset(int32_t value) noexcept { FOffset = value; }
  // Path of the source file to bind; empty in entries read back.
  const std::string& FileName() const noexcept { return FFileName; }
  void SetFileName(const std::string& value) { FFileName = value; }
  // Stored name, the lookup key.
  const std::string& Name() const noexcept { return FName; }
  void SetName(const std::string& value) { FName = value; }
  // Identifier, the second lookup key.
  int32_t ID() const noexcept { return FID; }
  void SetID(int32_t value) noexcept { FID = value; }
  TCompressLevel CompressionLevel() const noexcept { return FCompressionLevel; }
  void SetCompressionLevel(TCompressLevel value) noexcept { FCompressionLevel = value; }
  // Empty for no encryption. The password held is wiped (LQSecret.h) when
  // it is replaced and when the entry goes.
  const std::string& Password() const noexcept { return FPassword; }
  void SetPassword(const std::string& value);
  // True exactly when Password is not empty.
  bool Encrypted() const noexcept { return GetEncryptedState(); }

  // The file's own facts, which the binder records in the bound-data
  // extension (TLimpet::WriteExtension) and restoring gives back. What the
  // entry is: a file (the default), a symbolic link, whose payload is the
  // target that the link FileName holds (the link itself is read, not the
  // file it leads to), or a folder, which has no payload.
  TEntryKind Kind() const noexcept { return FKind; }
  void SetKind(TEntryKind value) noexcept { FKind = value; }
  // Permission bits (07777) and modification time. When they are not set,
  // the binder takes them from the source it reads (from FileName for a
  // folder, when it names one); entries read back carry what the file
  // records, nothing when it records nothing.
  const std::optional<uint32_t>& Mode() const noexcept { return FMode; }
  void SetMode(std::optional<uint32_t> value) noexcept { FMode = value; }
  const std::optional<TFileTime>& ModifiedTime() const noexcept { return FModifiedTime; }
  void SetModifiedTime(std::optional<TFileTime> value) noexcept { FModifiedTime = value; }

 private:
  bool GetEncryptedState() const noexcept { return !FPassword.empty(); }

  uint8_t FFlags = 0;
  int32_t FOffset = 0;
  std::string FFileName;
  std::string FName;
  int32_t FID = -1;
  TCompressLevel FCompressionLevel = 0;
  std::string FPassword;
  TEntryKind FKind = ekFile;
  std::optional<uint32_t> FMode;              // permission bits, when known
  std::optional<TFileTime> FModifiedTime;     // when known
};

// A folder's own permission bits and modification time, kept by its
// stored path beside the entries (in the bound-data extension) so that
// restoring gives them back to a folder that holds entries, not only to
// an empty folder bound as an entry (ekFolder).
struct LIMPET_API TFolderAttributes {
  // The folder's stored path, in the form of stored names: its parts
  // joined with "/", without a trailing "/" ("img/icons").
  std::string Name;
  // The folder on disk that Mode and ModifiedTime are taken from when they
  // are not set (empty for none); empty in folders read back.
  std::string FileName;
  // Permission bits (07777) and modification time, when known.
  std::optional<uint32_t> Mode;
  std::optional<TFileTime> ModifiedTime;
};

// An entry that is bound already, as TLimpet::LoadFileList finds it: Update
// copies its stored record (flags, sizes and payload) byte for byte, so that
// neither its password nor a new compression is needed. Its stored name and
// identifier may be changed (the directory records them); its level and
// password describe how it is stored and are not applied again.
class LIMPET_API TKeptEntry : public TFileEntry {
  LIMPET_CLASS(TKeptEntry)
 public:
  TKeptEntry() noexcept = default;

  // Where the record lies in the block it was found in, and its sizes.
  int64_t SourceOffset() const noexcept { return FSourceOffset; }
  int64_t StoredSize() const noexcept { return FStoredSize; }
  int64_t PlainSize() const noexcept { return FPlainSize; }
  // The flags byte the record carries.
  uint8_t SourceFlags() const noexcept { return FSourceFlags; }
  // The SHA-256 digest of its payload that the file's extension records,
  // carried into the new binding unchanged; empty when the file records
  // none (a binding with the extension then digests the bytes it copies).
  const std::optional<TEntryDigest>& Digest() const noexcept { return FDigest; }

 private:
  friend class TLimpet;
  int64_t FSourceOffset = 0;
  int64_t FStoredSize = 0;
  int64_t FPlainSize = 0;
  uint8_t FSourceFlags = 0;
  std::optional<TEntryDigest> FDigest;
};

// An owning list of file entries: deleting, replacing, clearing or
// destroying frees them.
class LIMPET_API TFileList : public TObjList {
  LIMPET_CLASS(TFileList)
 public:
  TFileList() noexcept : TObjList(true) {}

  int32_t Add(TFileEntry* entry) { return TObjList::Add(entry); }
  void Insert(int32_t index, TFileEntry* entry) { TObjList::Insert(index, entry); }
  // The same handing the entry over: the list owns it once the call
  // succeeds; when the call raises, the entry is freed with the pointer.
  int32_t Add(std::unique_ptr<TFileEntry> entry) {
    const int32_t index = TObjList::Add(entry.get());
    entry.release();
    return index;
  }
  void Insert(int32_t index, std::unique_ptr<TFileEntry> entry) {
    TObjList::Insert(index, entry.get());
    entry.release();
  }
  void SetItems(int32_t index, std::unique_ptr<TFileEntry> entry) {
    Put(index, entry.get());
    entry.release();
  }
  int32_t IndexOf(const TFileEntry* entry) const noexcept { return TObjList::IndexOf(entry); }
  int32_t Remove(TFileEntry* entry) { return TObjList::Remove(entry); }
  TFileEntry* GetItems(int32_t index) const { return static_cast<TFileEntry*>(Get(index)); }
  void SetItems(int32_t index, TFileEntry* entry) { Put(index, entry); }
  TFileEntry* Items(int32_t index) const { return GetItems(index); }
  // Every entry, in order: `for (TFileEntry* entry : list)`.
  TListItems<TFileEntry> Items() const noexcept { return TListItems<TFileEntry>(*this); }
  TListItems<TFileEntry>::iterator begin() const noexcept { return Items().begin(); }
  TListItems<TFileEntry>::iterator end() const noexcept { return Items().end(); }

  // The first entry, from index 0, whose stored name equals `name` byte for
  // byte (so names differing in letter case do not match). Stores its index
  // and returns true; returns false and leaves `index` alone otherwise.
  bool Find(const std::string& name, int32_t& index) const;
  // The same, matching the identifier.
  bool Find(int32_t id, int32_t& index) const;

 private:
  template <class TMatch>
  LIMPET_HIDDEN bool FindFirst(TMatch matches, int32_t& index) const;
};

class TStream;

// Progress in bytes: sender, bytes done, bytes in all.
using TByteProgressEvent = TEvent<TObject*, int64_t, int64_t>;

// Reads files back out of a bound executable: by default the running
// program's own, otherwise the file named by FileName. Every operation opens
// the file, reads what it needs and closes it again; nothing stays open
// between calls. Writers of bound files replace them whole (by rename), so
// an operation reads the old binding or the new one, whole, and keeps no
// writer out.
class LIMPET_API TExtractFromEXE : public TObject {
  LIMPET_CLASS(TExtractFromEXE)
 public:
  TExtractFromEXE();
  TExtractFromEXE(const TExtractFromEXE&) = delete;
  TExtractFromEXE& operator=(const TExtractFromEXE&) = delete;
  ~TExtractFromEXE() override;

  // Empty until the first operation that reads the file fills in the path of
  // the running program's executable. While it holds that path, the
  // operations read the file the program was started from, also after
  // another file has been renamed over that path (a package upgrade, a new
  // binding); a name set here is read as it names a file at each call.
  const std::string& FileName() const noexcept { return FFileName; }
  void SetFileName(const std::string& value);
  // The entries found by the last successful ExtractToFileList.
  TFileList& FileList() noexcept { return *FFileList; }
  // Fired, when set, while an entry is restored: with the extractor, the
  // stored bytes of the entry read so far and all of them; (0, n) first and
  // (n, n) last.
  const TByteProgressEvent& OnProgress() const noexcept { return FOnProgress; }
  void SetOnProgress(TByteProgressEvent event) { FOnProgress = std::move(event); }

  // Replaces the stream's content with the bound block; leaves it positioned
  // at the block's end.
  void ExtractStreamFromEXE(TStream& stream);
  // Replaces FileList's content with one entry per directory record.
  void ExtractToFileList();
  // Restore the first entry with that stored name (or identifier) into the
  // stream, which then holds only the restored file, at position 0. An entry
  // restores to exactly the size its header records, and compressed data
  // must end there with a correct checksum; a damaged entry raises
  // ELQInvalidCentralInfo or ELQDecompressError, and the stream is then
  // empty.
  void ExtractToStream(const std::string& name, TStream& stream, const std::string& password);
  void ExtractToStream(int32_t id, TStream& stream, const std::string& password);
  // The same into a file, which is created or replaced whole only once the
  // entry has been restored (written beside it, then renamed into place):
  // after an error it is as it was. Where the bound file records the
  // entry's permission bits and modification time (its extension area), the
  // file gets them as RestoredAttributes (LQBoundInfo.h) says; otherwise a
  // replaced file keeps its permission bits (for an encrypted entry at most
  // 0600), and a new one gets 0666, or 0600 for an encrypted entry, less the
  // file-creation mask. A symbolic link is followed to its file. A
  // character device or a FIFO takes the bytes as they come. An entry whose
  // stored bytes differ from the digest the file records raises
  // ELQDigestMismatch, naming it.
  void ExtractToFile(const std::string& name, const std::string& fileName, const std::string& password);
  void ExtractToFile(int32_t id, const std::string& fileName, const std::string& password);

 private:
  const std::string& ResolvedFileName();
  template <class TKey, class TRestore>
  LIMPET_HIDDEN void RestoreEntry(const TKey& key, const TRestore& restore);
  template <class TKey>
  LIMPET_HIDDEN void RestoreToStream(const TKey& key, TStream& stream, const std::string& password);
  template <class TKey>
  LIMPET_HIDDEN void RestoreToFile(const TKey& key, const std::string& fileName, const std::string& password);

  std::string FFileName;
  TFileList* FFileList;            // owned
  TByteProgressEvent FOnProgress;  // empty by default
  bool FRunningImage = false;      // FFileName was filled with the running program's path
};

// Binds the entries of FileList to the file FileName, replacing the block of
// an earlier binding.
class LIMPET_API TLimpet : public TObject {
  LIMPET_CLASS(TLimpet)
 public:
  TLimpet();
  TLimpet(const TLimpet&) = delete;
  TLimpet& operator=(const TLimpet&) = delete;
  ~TLimpet() override;

  const std::string& FileName() const noexcept { return FFileName; }
  // Also ends the hold that LoadFileList took on the file named before.
  void SetFileName(const std::string& value);
  TFileList& FileList() noexcept { return *FFileList; }
  // Where Update writes its result: empty (the default) for FileName itself;
  // otherwise FileName is only read, and this file is created or replaced
  // whole with FileName's own bytes and the new binding, taking FileName's
  // permission bits.
  const std::string& OutputFileName() const noexcept { return FOutputFileName; }
  void SetOutputFileName(const std::string& value) { FOutputFileName = value; }
  // How many threads form the entries' payloads (read, compress, encrypt)
  // while the result is written in list order, and deflate the 8 MiB
  // segments of one large entry side by side; the result is the same, byte
  // for byte, for any number. 1 (the default) does everything on the
  // calling thread; 0 or less means one per processor.
  int32_t Jobs() const noexcept { return FJobs; }
  void SetJobs(int32_t value) noexcept { FJobs = value; }
  // Whether Update may remove the signature of a signed program (a PE image
  // that carries a certificate table), which binding would invalidate:
  // false (the default) refuses such a program with ELQSignedProgram; true
  // drops the table along with the earlier block (a table that lies
  // anywhere but at the end of the file or right before its bound block is
  // refused all the same), zeroes the header's security directory entry
  // and its checksum, and binds. Sign the result again afterwards.
  bool StripSignature() const noexcept { return FStripSignature; }
  void SetStripSignature(bool value) noexcept { FStripSignature = value; }
  // Whether Update writes the extension area (docs/FORMAT.md) behind the
  // directory: a SHA-256 digest of every entry's stored bytes and of every
  // directory record, with which restoring and verifying find any changed
  // byte, and each entry's kind, permission bits and modification time.
  // Readers that do not know it never see it. False (the default) writes
  // the classic block, without it.
  bool WriteExtension() const noexcept { return FWriteExtension; }
  void SetWriteExtension(bool value) noexcept { FWriteExtension = value; }
  // Whether Update stores an entry as it is (level 0) when compressing it
  // would not make it smaller, as zip stores such members: its Flags then
  // say level 0, while its CompressionLevel stays what the caller set. False
  // (the default) compresses every entry at its level, whatever that gives.
  bool NoGrowth() const noexcept { return FNoGrowth; }
  void SetNoGrowth(bool value) noexcept { FNoGrowth = value; }
  // Whether Update compresses entries with libdeflate: each entry in
  // segments of 8 MiB deflated on their own (those of one large entry side
  // by side on the Jobs threads) and joined into one zlib stream, about
  // twice as fast as zlib. Any zlib inflates the result, but its bytes are
  // not those that CompressStream writes, and they are the same for any
  // number of jobs. False (the default) compresses as CompressStream does.
  // Where the library is built without libdeflate (the Windows build), it
  // changes nothing.
  bool FastCompression() const noexcept { return FFastCompression; }
  void SetFastCompression(bool value) noexcept { FFastCompression = value; }
  // How long LoadFileList and Update wait, in milliseconds, for another
  // process that is changing the file they are to change (FileName, or an
  // existing OutputFileName): 30,000 (30 s) by default; 0 does not wait.
  // After that they raise EFOpenError "Cannot open file %s: it is in use by
  // another process (process N, name)...".
  int32_t LockWait() const noexcept { return FLockWait; }
  void SetLockWait(int32_t value) noexcept { FLockWait = value; }
  // The folders whose permission bits and modification times Update
  // records in the extension area (only when WriteExtension is set), for
  // the folders that hold entries; LoadFileList fills it with those the
  // binding records. Update records, once each and sorted by name, every
  // folder of the list under which an entry of FileList lies (its name
  // followed by "/" starts an entry's stored name) and that is not itself
  // a folder entry (which records its own); of two with the same name the
  // later one counts. So editing a binding carries its folders on: those
  // that no entry lies under any more are dropped. A name that is not in
  // the form of stored names (empty, "/" at either end, an empty, "." or
  // ".." part, a zero byte) makes Update raise ELQException.
  const std::vector<TFolderAttributes>& Folders() const noexcept { return FFolders; }
  void SetFolders(std::vector<TFolderAttributes> value) { FFolders = std::move(value); }
  // Fired, when set, with the binder, the bytes of source files read so far
  // and the sizes of all source files added up (as far as they are known
  // before reading): (0, total) before the first entry, then as each source
  // is read, piece by piece. It always fires on the thread that called
  // Update, also when several threads form the payloads.
  const TByteProgressEvent& OnProgress() const noexcept { return FOnProgress; }
  void SetOnProgress(TByteProgressEvent event) { FOnProgress = std::move(event); }

  // Replaces FileList's content with the entries bound to FileName now, in
  // directory order, each a TKeptEntry: the starting point for adding,
  // removing, replacing, renaming and reordering entries without their
  // passwords. From here on the binder holds the file it read, until Update
  // has ended, FileName changes or the binder goes (also when the file turns
  // out to hold no binding, for the first binding that follows): Update
  // writes from that very file, and when it writes FileName itself no other
  // writer (another binder, `limpet add`) changes the file in between; they
  // wait, as this one waits for them (LockWait). Readers are not kept out.
  // Update refuses to run on a file that has been changed since all the
  // same (its entries could be other ones). Raises the reader's errors for a
  // file without a sound binding, and ELQInvalidCentralInfo for a damaged or
  // overlapping record, which cannot be kept.
  void LoadFileList();

  // Writes the program's own bytes, the new block and its tail to a new
  // file beside the result, then puts it in place of the result in one step
  // (rename). Until that step the file is untouched, whatever happens: an
  // error, a full disk, the process being killed. A symbolic link is
  // followed to the file it names; the file keeps its owner, group,
  // permission bits and extended attributes as far as the process may set
  // them. Other names (hard links) of the file keep its old content. Readers
  // of the file are not kept out: they go on reading the file they opened,
  // whole. Writers take turns: Update waits for another process that is
  // changing FileName (or OutputFileName) up to LockWait, and holds it
  // meanwhile; with OutputFileName, FileName is only read. Raises ELQException without changing
  // anything for a null entry, a list the format cannot record, a source of
  // 2 GiB or more, and a file that ends in a bound-data tail whose block is
  // not sound (cutting at its recorded size could cut the program's own
  // bytes); ELQSignedProgram for a signed program unless StripSignature is
  // set. The block of a program signed after binding is found before its
  // certificate table.
  void Update();

 private:
  void ReportProgress(int64_t done, int64_t total);

  std::string FFileName;
  std::string FOutputFileName;
  TFileList* FFileList;            // owned
  std::vector<TFolderAttributes> FFolders;  // recorded in the extension area
  TByteProgressEvent FOnProgress;  // empty by default
  int32_t FJobs = 1;               // threads forming payloads; 0 or less: one per processor
  bool FStripSignature = false;    // whether Update may remove a certificate table
  bool FWriteExtension = false;    // whether Update writes the extension area
  bool FNoGrowth = false;          // whether Update stores entries that compressing would not make smaller
  bool FFastCompression = false;   // whether Update compresses entries with libdeflate, in segments
  int32_t FLockWait = 30000;        // how long to wait for another writer, in milliseconds
  // The file LoadFileList read, held until Update has ended (null when it
  // holds none), and whether it is held as its writer.
  std::shared_ptr<detail::TBoundFile> FHeld;
  bool FHeldForWriting = false;
  // The file LoadFileList read its entries from (device, inode, size and
  // block start); all zero when it has not run.
  uint64_t FLoadedDevice = 0;
  uint64_t FLoadedInode = 0;
  int64_t FLoadedSize = 0;
  int64_t FLoadedBlockStart = 0;
};

}  // namespace limpet

#endif  // LIMPET_CXX20
