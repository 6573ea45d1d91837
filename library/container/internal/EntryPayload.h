// Forming an entry's payload while its source is read: the source's bytes,
// compressed when the entry's level is above 0, then encrypted with the
// check value appended when it has a password. The bytes are those that
// CompressStream and EncryptStream give for the whole source held in a
// stream, produced piece by piece so that memory stays small whatever the
// source's size.
#pragma once

#include <cstdint>
#include <functional>

#include "ExtensionArea.h"
#include "LQStreams.h"
#include "Limpet.h"
#include "Sha256.h"

namespace limpet::detail {

// Progress of reading a source: the bytes read so far.
using TReadProgress = std::function<void(int64_t read)>;

// Reads `source` from its current position to its end and writes the
// entry's payload to `out` at its position. Returns the plain size, the
// number of bytes read. Raises ELQException (SSourceTooLarge, with the
// entry's source path) once a source reaches 2 GiB, and passes on errors of
// reading, compressing and writing.
int64_t WritePayload(TStream& source, const TFileEntry& entry, TStream& out, const TReadProgress* progress);

// Copies `size` bytes of a stored payload from `source` (at its position) to
// `out` as they are, in pieces, reporting the bytes copied; with `digest`,
// digests them on the way.
void CopyPayload(TStream& source, int64_t size, TStream& out, const TReadProgress* progress,
                 os::TSha256* digest = nullptr);

// An entry's payload formed from its source, and what the extension area
// records of it.
struct TFormedPayload {
  int64_t PlainSize = 0;
  layout::TEntryFacts Facts;  // the payload's digest, the entry's kind, permission bits and time
};

// Opens the entry's source as its kind says (the file; the symbolic link
// itself, whose target is the payload; nothing for a folder, which has no
// payload) and writes the entry's payload to `out` as WritePayload does.
// With `extension`, also digests the payload and takes the entry's kind,
// permission bits and modification time: the entry's own where it has them,
// otherwise those of the source it opened (of FileName for a folder, when it
// names one). Raises EFOpenError "Cannot open file %s" for a source that
// cannot be opened or read as its kind says.
TFormedPayload FormPayload(const TFileEntry& entry, TStream& out, bool extension, const TReadProgress* progress);

}  // namespace limpet::detail
