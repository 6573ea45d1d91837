// Forming an entry's payload while its source is read: the source's bytes,
// compressed when the entry's level is above 0, then encrypted with the
// check value appended when it has a password. The bytes are those that
// CompressStream and EncryptStream give for the whole source held in a
// stream, produced piece by piece so that memory stays small whatever the
// source's size.
#pragma once

#include <cstdint>
#include <functional>

#include "LQStreams.h"
#include "Limpet.h"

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
// `out` as they are, in pieces, reporting the bytes copied.
void CopyPayload(TStream& source, int64_t size, TStream& out, const TReadProgress* progress);

}  // namespace limpet::detail
