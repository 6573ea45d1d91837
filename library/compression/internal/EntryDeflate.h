// Compressing a bound entry's bytes into one zlib stream, fed segment by
// segment so that memory stays bounded whatever the entry's size.
//
// Where the library is built with libdeflate, each segment is deflated by it
// on its own (no segment refers back into the one before it), and the
// segments are joined into one deflate stream: every segment but the last
// loses its final-block bit and ends with an empty stored block, which
// brings the next one to a byte boundary. The zlib header is the one zlib
// writes for the level, and the Adler-32 trailer covers all plain bytes:
// any zlib inflate reads the result. Segments may be deflated on several
// threads at once; the bytes depend only on the plain bytes and the level
// (segments have a fixed size), never on how many threads work.
//
// Unless segments are asked for, or where the library is built without
// libdeflate (the Windows build), the bytes are those of CompressStream,
// zlib's own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "LQStreams.h"

namespace limpet::detail {

// Plain bytes per segment: every Put but the last gives exactly this many.
constexpr int32_t kDeflateSegment = 8 << 20;

// True when the library is built with libdeflate, so that segments can be
// asked for.
bool EntryDeflateUsesLibdeflate() noexcept;

// The two-byte zlib header that zlib writes for `level` (1 to 9): deflate
// with a 32 KiB window, no dictionary, and the level's FLEVEL bits.
std::array<uint8_t, 2> ZlibHeader(int level);

class TEntryDeflater {
 public:
  // Raises ELQCompressError with Z_STREAM_ERROR for a level outside 1 to 9.
  // With `segmented` (where libdeflate is built in) the segments are
  // deflated by libdeflate and joined; otherwise zlib writes the stream as
  // CompressStream does. With segments and `threads` above 1, up to that
  // many segments are deflated side by side on threads of their own (where
  // a thread cannot start, this one does the work); memory then holds
  // about twice as many segments. With `secret` (the plain bytes of an
  // encrypted entry) the segments' plain and compressed bytes are wiped
  // when they go.
  TEntryDeflater(int level, TStream& out, int32_t threads = 1, bool segmented = false, bool secret = false);
  ~TEntryDeflater();
  TEntryDeflater(const TEntryDeflater&) = delete;
  TEntryDeflater& operator=(const TEntryDeflater&) = delete;

  // Compresses the next `size` plain bytes and writes what is ready to
  // `out`. Each call but the last must give kDeflateSegment bytes.
  void Put(const uint8_t* data, int32_t size);
  // Writes the rest of the stream (the last segment and the trailer).
  void Finish();

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};

// Where a raw deflate stream (one whole stream, as one compressor call
// gives it) ends: the bit positions of its last block's header and of the
// bit behind its last block. Raises ELQCompressError when the data are not
// one whole deflate stream. `secret`: the stream holds the plain bytes of
// an encrypted entry, and what inflating it shows is wiped when it goes.
struct TDeflateEnds {
  uint64_t LastHeader = 0;
  uint64_t End = 0;
};
TDeflateEnds FindDeflateEnds(const std::vector<uint8_t>& data, bool secret);

// Makes the raw deflate stream `data` continuable: clears the final-block
// bit of its last block, drops its trailing padding and appends an empty
// stored block, so that another raw deflate stream may follow it.
void MakeContinuable(std::vector<uint8_t>& data, const TDeflateEnds& ends);
void MakeContinuable(std::vector<uint8_t>& data);

}  // namespace limpet::detail
