// Reading one entry of an open bound file in place: a read-only stream of
// its plain bytes, which reads, decrypts and inflates the stored bytes on
// demand instead of restoring the entry first. The checks are those of
// restoring (EntryRestore.h), spread over the reading:
//   - when the stream is made: the entry header, a plain size that deflate
//     could produce from the stored size, the password check value, and
//     for a stored entry that its stored bytes hold its plain size;
//   - while it is read: the compressed data as zlib finds them;
//   - when a read reaches the end: that the compressed data end right
//     there with a correct Adler-32 checksum, and the recorded digest of
//     the stored bytes.
//
// The stored bytes are digested in their order as reading passes them; bytes
// that a seek skips are digested when a read reaches the end (so that
// reading in place and seeking cost nothing extra until then). Any damage
// found is checked against the digest first, so that a changed byte is
// reported as restoring reports it (ELQDigestMismatch). A stream that found
// damage raises it again at every later read.
//
// Seeking is free; the next read pays for it. A stored entry is read at any
// position straight from the file (an encrypted one decrypted from the
// block where the read starts). A compressed entry inflates forward to the
// position. Reading leaves access points behind it (deflate's window at a
// block's end, every 1/64 of the entry and at least 1 MiB apart): a seek
// backwards starts again at the last point before its position, or at the
// beginning of the data before the first. Memory stays at a few pages
// whatever the entry's size, and at most 2 MiB for the points.
#pragma once

#include <memory>
#include <string>

#include "BoundFile.h"
#include "EntryRestore.h"
#include "LQStreams.h"

namespace limpet::detail {

// Opens the entry as such a stream. The stream shares `file`, which stays
// open while it lives, and copies what it needs of `entry`. Raises what
// restoring raises before the first byte: ELQInvalidCentralInfo for a
// damaged header or sizes, ELQIncorrectPassword for a wrong password (an
// empty one reads an encrypted entry as stored, as restoring does),
// ELQDigestMismatch where the damage shows against the digest. Writing and
// setting the size raise EWriteError. With `asStored` the stream gives the
// entry's stored bytes as they are (its whole payload, neither decrypted
// nor inflated), checked against the digest all the same.
std::unique_ptr<TStream> OpenEntryStream(std::shared_ptr<const TBoundFile> file, const TBoundBlock& block,
                                         const TEntryRef& entry, const std::string& password,
                                         bool asStored = false);

}  // namespace limpet::detail
