#include "ExactInflate.h"

#include <zlib.h>

#ifdef LIMPET_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <new>
#include <cstring>
#include <vector>

#include "LQExcept.h"
#include "ZlibMemory.h"

namespace limpet::detail {

// The output buffer and zlib's own memory (its window) hold plain bytes:
// both are wiped when they go, where they are secret.
struct TExactInflater::TState {
  explicit TState(bool secret) : Out(64 * 1024, secret) {}
  z_stream Z;
  TSecretBuffer Out;
};

TExactInflater::TExactInflater(int64_t plainSize, bool secret)
    : FState(new TState(secret)), FPlainSize(plainSize), FSecret(secret) {
  std::memset(&FState->Z, 0, sizeof FState->Z);
  if (secret) UseWipingMemory(FState->Z);
  const int rc = inflateInit(&FState->Z);
  if (rc != Z_OK) throw ELQDecompressError("error", rc);
}

TExactInflater::~TExactInflater() { inflateEnd(&FState->Z); }

bool TExactInflater::Put(const uint8_t* data, size_t size, const TByteSink& sink) {
  z_stream& z = FState->Z;
  while (FStatus == isRunning && size > 0) {
    const size_t piece = std::min<size_t>(size, 1u << 30);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(piece);
    do {
      // One byte more room than the plain size allows shows data that go on.
      const int64_t room = std::min<int64_t>(static_cast<int64_t>(FState->Out.Size()), FPlainSize - FProduced + 1);
      z.next_out = FState->Out.Data();
      z.avail_out = static_cast<uInt>(room);
      const int rc = inflate(&z, Z_NO_FLUSH);
      const int64_t got = room - static_cast<int64_t>(z.avail_out);
      if (FProduced + got > FPlainSize) {
        FStatus = isTooLong;
        return false;
      }
      if (got > 0) sink(FState->Out.Data(), static_cast<size_t>(got));
      FProduced += got;
      if (rc == Z_STREAM_END) {
        FStatus = FProduced == FPlainSize ? isExact : isTooShort;
      } else if (rc == Z_BUF_ERROR) {
        break;  // all input used: wait for more
      } else if (rc != Z_OK) {
        FStatus = isDamaged;
        FZlibCode = rc == Z_NEED_DICT ? Z_STREAM_ERROR : rc;
        if (z.msg != nullptr) FZlibMessage = z.msg;
      }
    } while (FStatus == isRunning && (z.avail_in > 0 || z.avail_out == 0));
    // Still running: zlib took the whole piece.
    data += piece;
    size -= piece;
  }
  return FStatus == isRunning;
}

TExactInflater::TStatus TExactInflater::Finish() {
  if (FStatus == isRunning) {
    FStatus = isTooShort;
    FZlibCode = Z_BUF_ERROR;
  }
  return FStatus;
}

size_t TExactInflater::Inflate(const uint8_t* data, size_t size, size_t& used, uint8_t* out, size_t room,
                               bool stopAtBlock) {
  z_stream& z = FState->Z;
  used = 0;
  FAtBlockEnd = false;
  if (FStatus != isRunning) return 0;
  if (FInTrailer) {
    // Resumed: the trailer after the deflate data, and its checksum.
    while (FTrailerHave < 4 && used < size) FTrailer[FTrailerHave++] = data[used++];
    if (FTrailerHave == 4) EndTrailer();
    return 0;
  }
  size_t written = 0;
  const size_t given = std::min<size_t>(size, 1u << 30);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(given);
  const size_t limit = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(room), FPlainSize - FProduced));
  uint8_t probe = 0;  // room for one byte beyond the plain size, which shows data that go on
  for (;;) {
    const bool probing = FProduced == FPlainSize;
    if (!probing && written == limit) break;
    const size_t offered = probing ? 1 : std::min<size_t>(limit - written, 1u << 30);
    uint8_t* const to = probing ? &probe : out + written;
    z.next_out = to;
    z.avail_out = static_cast<uInt>(offered);
    const int rc = inflate(&z, stopAtBlock ? Z_BLOCK : Z_NO_FLUSH);
    const size_t got = offered - z.avail_out;
    if (probing && got > 0) {
      FStatus = isTooLong;
      break;
    }
    if (FRaw && got > 0) FCheck = static_cast<uint32_t>(adler32(FCheck, to, static_cast<uInt>(got)));
    written += got;
    FProduced += static_cast<int64_t>(got);
    if (rc == Z_STREAM_END) {
      if (FRaw) {
        // The deflate data end; their trailer follows.
        FInTrailer = true;
        const size_t taken = given - z.avail_in;
        size_t more = 0;
        while (FTrailerHave < 4 && taken + more < size) FTrailer[FTrailerHave++] = data[taken + more++];
        used = taken + more;
        if (FTrailerHave == 4) EndTrailer();
        return written;
      }
      FStatus = FProduced == FPlainSize ? isExact : isTooShort;
      break;
    }
    if (rc == Z_BUF_ERROR) break;  // no progress without more input
    if (rc != Z_OK) {
      FStatus = isDamaged;
      FZlibCode = rc == Z_NEED_DICT ? Z_STREAM_ERROR : rc;
      if (z.msg != nullptr) FZlibMessage = z.msg;
      break;
    }
    if (stopAtBlock && (z.data_type & 128) != 0 && (z.data_type & 64) == 0) {
      // The end of a block that is not the last (or of the zlib header).
      FAtBlockEnd = true;
      FBlockBits = z.data_type & 7;
      FBlockByte = z.next_in != data;
      if (FBlockByte) FLastByte = z.next_in[-1];
      break;
    }
    if (z.avail_in == 0 && z.avail_out > 0) break;  // all input taken, and all it gives written
  }
  used = given - z.avail_in;
  return written;
}

void TExactInflater::Reset() {
  inflateReset2(&FState->Z, MAX_WBITS);
  FRaw = false;
  FInTrailer = false;
  FTrailerHave = 0;
  FAtBlockEnd = false;
  FProduced = 0;
  FStatus = isRunning;
  FZlibCode = 0;
  FZlibMessage.clear();
}

void TExactInflater::EndTrailer() {
  FInTrailer = false;
  const uint32_t recorded = (uint32_t{FTrailer[0]} << 24) | (uint32_t{FTrailer[1]} << 16) |
                            (uint32_t{FTrailer[2]} << 8) | FTrailer[3];
  if (recorded != FCheck) {
    // What zlib says of a wrong checksum when it reads the trailer itself.
    FStatus = isDamaged;
    FZlibCode = Z_DATA_ERROR;
    FZlibMessage = "incorrect data check";
    return;
  }
  FStatus = FProduced == FPlainSize ? isExact : isTooShort;
}

std::optional<TExactInflater::TAccessPoint> TExactInflater::AccessPoint(int64_t compressed) const {
  if (!FAtBlockEnd || FProduced == 0 || (FBlockBits > 0 && !FBlockByte)) return std::nullopt;
  z_stream& z = FState->Z;
  TAccessPoint point;
  point.Plain = FProduced;
  point.Compressed = compressed;
  point.Bits = FBlockBits;
  point.Byte = FLastByte;
  // Resumed, the checksum is ours; from the beginning, zlib's.
  point.Check = FRaw ? FCheck : static_cast<uint32_t>(z.adler);
  point.Window = TSecretBuffer(32768, FSecret);
  uInt length = 0;
  if (inflateGetDictionary(&z, point.Window.Data(), &length) != Z_OK) return std::nullopt;
  point.Window.Resize(length);
  return point;
}

void TExactInflater::ResumeAt(const TAccessPoint& point) {
  z_stream& z = FState->Z;
  inflateReset2(&z, -15);
  if (point.Bits > 0) inflatePrime(&z, point.Bits, point.Byte >> (8 - point.Bits));
  if (!point.Window.Empty()) {
    inflateSetDictionary(&z, point.Window.Data(), static_cast<uInt>(point.Window.Size()));
  }
  FRaw = true;
  FCheck = point.Check;
  FInTrailer = false;
  FTrailerHave = 0;
  FAtBlockEnd = false;
  FProduced = point.Plain;
  FStatus = isRunning;
  FZlibCode = 0;
  FZlibMessage.clear();
}

namespace {

TInflateResult InflateWithZlib(const uint8_t* data, size_t size, uint8_t* out, int64_t plainSize, bool secret) {
  TExactInflater inflater(plainSize, secret);
  int64_t filled = 0;
  const TByteSink sink = [&](const uint8_t* piece, size_t count) {
    std::memcpy(out + filled, piece, count);
    filled += static_cast<int64_t>(count);
  };
  inflater.Put(data, size, sink);
  inflater.Finish();
  return TInflateResult{inflater.Status(), inflater.ZlibCode(), inflater.ZlibMessage()};
}

#ifdef LIMPET_HAVE_LIBDEFLATE
// One decompressor per thread, made on first use.
libdeflate_decompressor* Decompressor() {
  struct TOwner {
    libdeflate_decompressor* Decompressor = libdeflate_alloc_decompressor();
    ~TOwner() { libdeflate_free_decompressor(Decompressor); }
  };
  static thread_local TOwner owner;
  if (owner.Decompressor == nullptr) throw std::bad_alloc();
  return owner.Decompressor;
}
#endif

}  // namespace

TInflateResult InflateExact(const uint8_t* data, size_t size, uint8_t* out, int64_t plainSize, bool secret) {
#ifdef LIMPET_HAVE_LIBDEFLATE
  // Without a place for the actual size, libdeflate requires the exact one.
  switch (libdeflate_zlib_decompress(Decompressor(), data, size, out, static_cast<size_t>(plainSize), nullptr)) {
    case LIBDEFLATE_SUCCESS:
      return TInflateResult{TExactInflater::isExact, 0, {}};
    case LIBDEFLATE_SHORT_OUTPUT:
    case LIBDEFLATE_INSUFFICIENT_SPACE:
    case LIBDEFLATE_BAD_DATA:
      // Not the exact size, damaged or cut off: zlib says which, with its
      // own code and text, as it does for data inflated in pieces.
      break;
  }
#endif
  return InflateWithZlib(data, size, out, plainSize, secret);
}

}  // namespace limpet::detail
