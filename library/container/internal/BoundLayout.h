// The bytes of a bound block: entry records, directory, central header and
// the executable tail, and the messages that name what is wrong with them.
// This module is the only code that knows these bytes: the binder, the
// extractor, the bound-file reader and stripping read and write them
// through it.
//
// Layout of a bound file: the earlier content, then the bound block of S
// bytes, then the 8-byte tail (S as 32 bits, then the tail magic). All
// integers are little-endian; positions count from the block's first byte.
// A program signed after binding has its certificate table (and the zero
// bytes that align it) behind the tail.
//
//   entry record:     flags(1) stored size(4) plain size(4) payload
//   directory record: offset(4) flags(1) identifier(4) name length(2) name
//   central header:   magic(4) entry count(2) directory size(4) directory offset(4)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LQBoundInfo.h"
#include "LQStreams.h"
#include "Limpet.h"
#include "PeImage.h"

namespace limpet::layout {

inline constexpr char kCentralMagic[4] = {0x4C, 0x51, 0x05, 0x06};
inline constexpr char kTailMagic[4] = {0x4C, 0x51, 0x08, 0x07};
inline constexpr int32_t kEntryHeaderSize = 9;
inline constexpr int32_t kDirRecordFixedSize = 11;
inline constexpr int32_t kCentralHeaderSize = 14;
inline constexpr int32_t kTailSize = 8;
inline constexpr uint8_t kEncryptedFlag = 0x80;
inline constexpr uint8_t kLevelMask = 0x7F;
inline constexpr int64_t kMaxEntries = 65535;
inline constexpr int64_t kMaxNameLength = 65535;
// A block, and so each payload in it, stays below 2 GiB.
inline constexpr int64_t kMaxBlockSize = 0x7FFFFFFF;
// Deflate cannot expand data by more than about 1032 to 1; a plain size far
// beyond that is a damaged or forged field.
inline constexpr int64_t kMaxInflateRatio = 1032;

// The messages of everything that can be wrong with bound data, or with a
// list that is to become bound data. Templates take their arguments in
// order through FormatMessage.
inline constexpr const char* SInvalidEXESignature = "Invalid signature in EXE file, cannot extract files from it!";
inline constexpr const char* SInvalidBlockSize =
    "Invalid size of the bound block in EXE file, cannot extract files from it!";
inline constexpr const char* SInvalidCentralInfo = "Invalid signature in central header information.";
// Entries whose recorded kind their header contradicts.
inline constexpr const char* SFolderWithPayload = "a folder entry that holds %d bytes, where a folder holds none";
inline constexpr const char* SLinkWithoutTarget = "a symbolic link entry with an empty target";
inline constexpr const char* SDirectoryOutside =
    "Invalid central header information: the directory lies outside the bound block.";
inline constexpr const char* SDirRecordOutside =
    "Invalid central header information: directory record %d runs past the end of the directory.";
inline constexpr const char* SEntryOutside = "Invalid file entry: its record lies outside the bound block.";
inline constexpr const char* SPayloadOutside = "Invalid file entry: its stored data runs past the bound block.";
inline constexpr const char* SPlainSizeTooLarge = "Invalid file entry: its plain size is 2 GiB or more.";
inline constexpr const char* SPlainSizeImplausible =
    "Invalid file entry: its plain size cannot come from its stored data.";
inline constexpr const char* SStoredSizeMismatch = "Invalid file entry: its stored data do not hold its plain size.";
inline constexpr const char* SInflatedTooShort = "Invalid file entry: its compressed data end before its plain size.";
inline constexpr const char* SInflatedTooLong =
    "Invalid file entry: its compressed data hold more than its plain size.";
inline constexpr const char* SInflateFailed = "Invalid file entry: its compressed data are damaged (%s).";
inline constexpr const char* SRecordsOverlap =
    "Invalid file entry: its stored data overlap those of entry %d, which would restore the same bytes twice.";
inline constexpr const char* SRecordInDirectory = "Invalid file entry: its stored data overlap the directory.";
inline constexpr const char* SEntryNameNotFound = "Cannot find the file entry with the specified name.";
inline constexpr const char* SEntryIDNotFound = "Cannot find the file entry with the specified ID.";
inline constexpr const char* SEntryIndexNotFound = "Cannot find the file entry with the specified index.";
inline constexpr const char* SNoView =
    "File entry %d is compressed or encrypted: its stored bytes are not its plain bytes, restore it instead.";
inline constexpr const char* SIncorrectPassword = "Incorrect password for the file entry.";
inline constexpr const char* STooManyEntries = "Cannot bind %d file entries: a bound block holds at most 65535.";
inline constexpr const char* SNameTooLong =
    "Cannot bind the file entry \"%s\": its recorded name is %d bytes long, at most 65535 are allowed.";
inline constexpr const char* SNullEntry = "Cannot bind: file entry %d of the list is empty (null).";
inline constexpr const char* SBlockTooLarge = "Cannot bind the files: the bound block would reach 2 GiB.";
inline constexpr const char* SSourceTooLarge = "Cannot bind %s: files of 2 GiB or more cannot be bound.";
inline constexpr const char* SSignedProgram =
    "Cannot change the bound data of %s: it is signed (it carries a certificate table), and changing it would "
    "invalidate the signature; bind first, then sign, or remove the signature along with the bound data.";
inline constexpr const char* SCertificateInside =
    "Cannot remove the signature of %s: its certificate table is neither at the end of the file nor right "
    "before its bound block; the file was left unchanged.";
inline constexpr const char* SDamagedEarlierBlock =
    "Cannot update %s: it ends in a bound-data tail, but %s; the file was left unchanged.";

// The name a directory record holds for an entry: its stored name, or its
// source path as given when the stored name is empty.
const std::string& RecordedName(const TFileEntry& entry) noexcept;

// The flags byte for an entry: its compression level, bit 7 when it has a
// password.
uint8_t EntryFlags(const TFileEntry& entry) noexcept;

// Refuses, with ELQException, a list that the format cannot record: a null
// entry, more than 65535 entries or a recorded name longer than 65535 bytes.
void CheckEntries(const TFileList& list);

// What the extension area records of one entry (ExtensionArea.h).
struct TEntryFacts;

// Writes a block to a stream, from the stream's position when the writer is
// created; positions in the block count from there. Each entry record is
// written in two steps, so that its payload can be streamed in between: the
// header is completed once the payload's size is known. With `extension`,
// Finish writes the extension area behind the directory, from the facts
// given for each record.
class TBlockWriter {
 public:
  explicit TBlockWriter(TStream& out, bool extension = false);
  ~TBlockWriter();
  TBlockWriter(const TBlockWriter&) = delete;
  TBlockWriter& operator=(const TBlockWriter&) = delete;

  // Sets the entry's offset and flags (`flags`, or the entry's own when
  // negative) and writes a header to be completed by EndRecord. The payload
  // follows at the stream's position.
  void BeginRecord(TFileEntry& entry, int flags = -1);
  // The record begun last (of `entry`) is stored at `level` after all: its
  // flags (the record's and the entry's) take that level, keeping the
  // encryption bit.
  void SetRecordLevel(TFileEntry& entry, TCompressLevel level);
  // Completes the record begun last: its stored size is what was written
  // since BeginRecord. Refuses a payload or a block that reaches 2 GiB.
  // `facts` (the payload's digest, the entry's kind, permission bits and
  // modification time) are recorded in the extension area, which needs
  // them; the header copy is the writer's.
  void EndRecord(int64_t plainSize, const TEntryFacts* facts = nullptr);
  // The payload digest of record `record` (counted from 0), completed
  // earlier without it, for the extension area.
  void SetPayloadDigest(int32_t record, const TEntryDigest& digest);
  // Appends the directory of `list` (and the extension area, with the
  // attributes of `folders`: sorted by name, each name once) and the
  // central header; the stream's position is then the end of the block.
  void Finish(const TFileList& list, const std::vector<TFolderAttributes>& folders = {});
  // The bytes written so far.
  int64_t BlockSize() const noexcept { return FSize; }
  bool Extension() const noexcept { return FExtension; }

 private:
  TStream& FOut;
  int64_t FStart;          // position of the block's first byte in FOut
  int64_t FSize = 0;       // bytes of the block written so far
  int64_t FRecord = -1;    // block position of the record begun last, -1 when none
  uint8_t FRecordFlags = 0;  // the flags byte of the record begun last
  bool FExtension;         // whether Finish writes the extension area
  std::vector<TEntryFacts> FFacts;  // per record completed, for the extension area
};

// The 8-byte executable tail for a block of `blockSize` bytes.
std::string MakeTail(int64_t blockSize);

// Where a file's tail lies: at the end of the file when its last 4 bytes
// are the tail magic; otherwise, in a signed program (a PE image whose
// certificate table ends the file), right before the table or before the
// zero bytes (up to 7) that align it. `End` is one past the tail's last
// byte; `Certificate` the table the tail lies before, when it does.
struct TTailPlace {
  int64_t End = 0;
  std::optional<pe::TCertificateTable> Certificate;
};
std::optional<TTailPlace> FindTail(TStream& file);

// Finds the block through its tail (see FindTail). Raises
// ELQInvalidEXESignature when there is no tail (a file of 8 bytes or less
// has none), or the tail records a block size that is below the central
// header or beyond the bytes before the tail.
TBoundBlock LocateBlock(TStream& file);

// True when the file has a tail (see FindTail); such a file claims to be
// bound.
bool HasTail(TStream& file);

// The block of an earlier binding, found as LocateBlock finds it, whose
// tail and central header are sound; Start at the file's size and Size 0
// when the file has no tail. A file with a tail whose block is not sound is
// refused (ELQException with SDamagedEarlierBlock), since cutting at its
// recorded size would cut the program's own bytes.
TBoundBlock EarlierBlock(TStream& file, const std::string& fileName);

// Where the program's own bytes end once its certificate table is removed
// along with the bound data: at the start of `earlier` (the block found as
// EarlierBlock finds it, Size 0 for none) when the block lies before the
// table (the program was signed after binding), otherwise at the table's
// start when the table is the last thing before the block or the file's
// end. Any other place of the table is refused (ELQSignedProgram with
// SCertificateInside).
int64_t EndWithoutCertificate(const TBoundBlock& earlier, int64_t fileSize, const pe::TCertificateTable& table,
                              const std::string& fileName);

struct TCentralHeader {
  uint32_t Count = 0;
  int64_t DirectorySize = 0;
  int64_t DirectoryOffset = 0;
};

// Reads and checks the central header at the end of the block. Raises
// ELQInvalidCentralInfo when its magic is wrong.
TCentralHeader ReadCentralHeader(TStream& source, const TBoundBlock& block);

struct TEntryHeader {
  uint8_t Flags = 0;
  int64_t StoredSize = 0;
  int64_t PlainSize = 0;
  int64_t PayloadPosition = 0;  // in the stream, just after the header
};

// What reading a directory finds beside its entries (ExtensionArea.h).
struct TDirectoryFacts;

// One directory record as read, with what the extension area records of
// its entry (ekFile and nothing known without one).
struct TDirectoryRecord {
  int64_t Offset = 0;  // of the entry record, from the block's first byte (unsigned 32 bits)
  uint8_t Flags = 0;
  int32_t ID = -1;
  std::string Name;
  TEntryKind Kind = ekFile;
  std::optional<uint32_t> Mode;
  std::optional<TFileTime> ModifiedTime;
};

// Reads the directory as ReadDirectory does, into plain records.
void ReadDirectoryRecords(TStream& source, const TBoundBlock& block, std::vector<TDirectoryRecord>& records,
                          TDirectoryFacts* facts = nullptr);

// Reads the central header and the directory of the block into `list`,
// replacing its content only when the whole directory has been read.
// Raises ELQInvalidCentralInfo when the central magic is wrong ("Invalid
// signature in central header information.") or the directory does not lie
// within the block; `list` is then unchanged. With `facts`, also reads the
// extension area: the entries then carry the kind, permission bits and
// modification time it records, and `facts` what else it says.
void ReadDirectory(TStream& source, const TBoundBlock& block, TFileList& list, TDirectoryFacts* facts = nullptr);

// Reads and checks the entry header at `offset` in the block: the header and
// its payload must lie within the block (before the central header).
TEntryHeader ReadEntryHeader(TStream& source, const TBoundBlock& block, int64_t offset);
// The same for a header's 9 bytes read by the caller: raises when `offset`
// cannot hold a header (check with CheckEntryOffset before reading) or the
// sizes it holds do not fit the block.
void CheckEntryOffset(const TBoundBlock& block, int64_t offset);
TEntryHeader ParseEntryHeader(const uint8_t* raw, const TBoundBlock& block, int64_t offset);

// A stored record as the directory points at it: where it lies in the block.
struct TRecordSpan {
  int64_t Start = 0;  // the entry header's position
  int64_t End = 0;    // one past the last payload byte
};

// For each record, why it may not be restored as an entry of its own: it
// shares bytes with another record (the message names one such entry) or
// reaches into the directory. Empty where the record stands apart. Records that
// could not be read are given as spans with End <= Start and are ignored.
std::vector<std::string> FindOverlaps(const std::vector<TRecordSpan>& records, const TCentralHeader& central);

}  // namespace limpet::layout
