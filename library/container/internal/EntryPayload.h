// Forming an entry's payload while its source is read: the source's bytes,
// compressed when the entry's level is above 0, then encrypted with the
// check value appended when it has a password. The bytes are those that
// CompressStream and EncryptStream give for the whole source held in a
// stream, produced piece by piece so that memory stays small whatever the
// source's size.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ExtensionArea.h"
#include "LQStreams.h"
#include "Limpet.h"
#include "Sha256.h"

namespace limpet::detail {

// Progress of reading a source: the bytes read so far.
using TReadProgress = std::function<void(int64_t read)>;

// How payloads are formed.
struct TPayloadOptions {
  // Digest the payload and take the entry's facts (the extension area).
  bool Extension = false;
  // Store an entry as it is (level 0) when compressing it would not make it
  // smaller.
  bool NoGrowth = false;
  // Compress with libdeflate, in segments joined into one zlib stream
  // (EntryDeflate.h), instead of as CompressStream does.
  bool FastCompression = false;
  // Threads that may deflate the segments of one entry side by side.
  int32_t Threads = 1;
  // Where the compressed bytes that NoGrowth holds until they are judged
  // spill when they grow large (beside this path).
  std::string SpillBeside;
  // With Extension, a file stored as it is (StoredAsItIs) is copied without
  // being digested: the caller digests the bytes written (DigestLeft).
  bool DigestStoredLater = false;
};

// What writing a payload found: the plain size (the bytes read) and the
// level the entry was really stored at (its own, or 0 where NoGrowth found
// that compressing would not make it smaller).
struct TWrittenPayload {
  int64_t PlainSize = 0;
  TCompressLevel Level = 0;
};

// Reads `source` from its current position to its end and writes the
// entry's payload to `out` at its position: compressed (segment by segment,
// EntryDeflate.h) when its level is above 0, then encrypted when it has a
// password. With NoGrowth, a source that compresses to no fewer bytes than
// it has is stored as it is: read again from where it started when
// `rereadable` says its stream can go back there, held as it is read
// otherwise. Raises ELQException (SSourceTooLarge, with the entry's source
// path) once a source reaches 2 GiB, and passes on errors of reading,
// compressing and writing.
TWrittenPayload WritePayload(TStream& source, bool rereadable, const TFileEntry& entry, TStream& out,
                             const TReadProgress* progress, const TPayloadOptions& options);

// Copies `count` bytes (all of them to its end when `count` is negative)
// from `source` at its position to `out` at its position, as they are,
// reporting the bytes copied; with `digest`, digests them on the way.
// Between two files (THandleStream) the system copies them without passing
// them through memory where it can, and the digest is read back from
// `out`; reads and writes do it otherwise. Returns the bytes copied. Raises
// EReadError when `source` ends before `count` bytes, and ELQException
// (SSourceTooLarge, with the entry's source path) when a copy to the end
// reaches 2 GiB.
int64_t CopyBytes(TStream& source, int64_t count, TStream& out, const TReadProgress* progress,
                  os::TSha256* digest = nullptr, const TFileEntry* entry = nullptr);

// Whether the entry's payload is its source's bytes as they are (level 0,
// no password).
bool StoredAsItIs(const TFileEntry& entry) noexcept;
// Whether the writer forms the entry's payload itself when several threads
// form the others: kept records, and files stored as they are, which are
// copied straight into the result.
bool FormedByWriter(const TFileEntry& entry) noexcept;

// An entry's payload formed from its source, and what the extension area
// records of it.
struct TFormedPayload {
  int64_t PlainSize = 0;
  TCompressLevel Level = 0;   // the level the entry was stored at
  layout::TEntryFacts Facts;  // the payload's digest, the entry's kind, permission bits and time
  bool DigestLeft = false;    // Facts has no digest yet: the caller takes it (DigestStoredLater)
};

// Opens the entry's source as its kind says (the file; the symbolic link
// itself, whose target is the payload; nothing for a folder, which has no
// payload) and writes the entry's payload to `out` as WritePayload does.
// With Extension, also digests the payload and takes the entry's kind,
// permission bits and modification time: the entry's own where it has them,
// otherwise those of the source it opened (of FileName for a folder, when it
// names one). Raises EFOpenError "Cannot open file %s" for a source that
// cannot be opened or read as its kind says.
TFormedPayload FormPayload(const TFileEntry& entry, TStream& out, const TPayloadOptions& options,
                           const TReadProgress* progress);

}  // namespace limpet::detail
