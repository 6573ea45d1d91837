#include "EntryDeflate.h"

#include <zlib.h>

#ifdef LIMPET_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>

#include "LQComp.h"
#include "LQExcept.h"

namespace limpet::detail {

namespace {

const char* const SZlibError = "error";

}  // namespace

std::array<uint8_t, 2> ZlibHeader(int level) {
  // zlib's FLEVEL for the default strategy: 0 fastest, 1 fast, 2 default,
  // 3 slowest.
  const int flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  const unsigned cmf = 0x78;  // deflate, 32 KiB window
  unsigned flg = static_cast<unsigned>(flevel) << 6;
  flg += 31 - (cmf * 256 + flg) % 31;
  return {static_cast<uint8_t>(cmf), static_cast<uint8_t>(flg)};
}

void MakeContinuable(std::vector<uint8_t>& data) {
  // zlib walks the blocks: at each return between two blocks, data_type
  // holds the unused bits of the last byte taken (fewer than 8), plus 64
  // when the block just ended was the last, plus 128.
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw ELQCompressError(SZlibError, Z_MEM_ERROR);
  struct TEnd {
    z_stream* Z;
    ~TEnd() { inflateEnd(Z); }
  } end{&z};
  static thread_local std::vector<uint8_t> sink(1 << 16);
  z.next_in = data.data();
  z.avail_in = static_cast<uInt>(data.size());
  uint64_t lastHeader = 0;  // bit position of the last block's header
  uint64_t endBit = 0;      // bit position right behind the last block
  for (;;) {
    z.next_out = sink.data();
    z.avail_out = static_cast<uInt>(sink.size());
    const int rc = inflate(&z, Z_BLOCK);
    if (rc != Z_OK) throw ELQCompressError(SZlibError, rc == Z_BUF_ERROR || rc == Z_STREAM_END ? Z_DATA_ERROR : rc);
    if ((z.data_type & 128) == 0) continue;
    const uint64_t at = static_cast<uint64_t>(z.total_in) * 8 - static_cast<uint64_t>(z.data_type & 7);
    if ((z.data_type & 64) != 0) {
      endBit = at;
      break;
    }
    lastHeader = at;
  }
  const size_t bytes = static_cast<size_t>((endBit + 7) / 8);
  if (bytes != data.size() || lastHeader >= endBit) throw ELQCompressError(SZlibError, Z_DATA_ERROR);
  data[lastHeader / 8] &= static_cast<uint8_t>(~(1u << (lastHeader % 8)));
  const unsigned used = static_cast<unsigned>(endBit % 8);
  if (used != 0) data.back() &= static_cast<uint8_t>((1u << used) - 1);
  // The empty stored block: three zero header bits (not final, stored),
  // padding to the byte boundary, LEN 0 and NLEN 0xFFFF.
  const unsigned spare = used == 0 ? 0 : 8 - used;
  if (spare < 3) data.push_back(0);
  data.insert(data.end(), {0x00, 0x00, 0xFF, 0xFF});
}

#ifdef LIMPET_HAVE_LIBDEFLATE

bool EntryDeflateUsesLibdeflate() noexcept { return true; }

struct TEntryDeflater::TState {
  TStream* Out = nullptr;
  int Level = 0;
  libdeflate_compressor* Compressor = nullptr;
  std::vector<uint8_t> Pending;  // the raw deflate stream of the segment before, not yet written
  bool HavePending = false;
  bool Started = false;
  uint32_t Adler = 1;
  ~TState() { libdeflate_free_compressor(Compressor); }
};

TEntryDeflater::TEntryDeflater(int level, TStream& out) : FState(new TState) {
  if (level < 1 || level > 9) throw ELQCompressError(SZlibError, Z_STREAM_ERROR);
  FState->Out = &out;
  FState->Level = level;
  FState->Compressor = libdeflate_alloc_compressor(level);
  if (FState->Compressor == nullptr) throw ELQCompressError(SZlibError, Z_MEM_ERROR);
}

TEntryDeflater::~TEntryDeflater() = default;

void TEntryDeflater::Put(const uint8_t* data, int32_t size) {
  TState& s = *FState;
  if (!s.Started) {
    const std::array<uint8_t, 2> header = ZlibHeader(s.Level);
    s.Out->WriteBuffer(header.data(), 2);
    s.Started = true;
  }
  // The segment before is not the last: it is joined to this one.
  if (s.HavePending) {
    MakeContinuable(s.Pending);
    s.Out->WriteBuffer(s.Pending.data(), static_cast<int64_t>(s.Pending.size()));
  }
  const size_t count = static_cast<size_t>(std::max(size, 0));
  s.Adler = static_cast<uint32_t>(libdeflate_adler32(s.Adler, data, count));
  s.Pending.resize(libdeflate_deflate_compress_bound(s.Compressor, count));
  const size_t got = libdeflate_deflate_compress(s.Compressor, data, count, s.Pending.data(), s.Pending.size());
  if (got == 0) throw ELQCompressError(SZlibError, Z_BUF_ERROR);
  s.Pending.resize(got);
  s.HavePending = true;
}

void TEntryDeflater::Finish() {
  TState& s = *FState;
  if (!s.HavePending) Put(nullptr, 0);
  s.Out->WriteBuffer(s.Pending.data(), static_cast<int64_t>(s.Pending.size()));
  const uint8_t trailer[4] = {static_cast<uint8_t>(s.Adler >> 24), static_cast<uint8_t>(s.Adler >> 16),
                              static_cast<uint8_t>(s.Adler >> 8), static_cast<uint8_t>(s.Adler)};
  s.Out->WriteBuffer(trailer, 4);
  s.Pending.clear();
  s.HavePending = false;
}

#else

bool EntryDeflateUsesLibdeflate() noexcept { return false; }

// zlib's stream, given the bytes in the pieces CompressStream gives it.
struct TEntryDeflater::TState {
  std::unique_ptr<TCompressionStream> Stream;
};

TEntryDeflater::TEntryDeflater(int level, TStream& out) : FState(new TState) {
  if (level < 1 || level > 9) throw ELQCompressError(SZlibError, Z_STREAM_ERROR);
  FState->Stream = std::make_unique<TCompressionStream>(static_cast<TCompressLevel>(level), out);
}

TEntryDeflater::~TEntryDeflater() = default;

void TEntryDeflater::Put(const uint8_t* data, int32_t size) {
  for (int32_t done = 0; done < size;) {
    const int32_t n = std::min(size - done, TCustomZlibStream::kBufferSize);
    FState->Stream->WriteBuffer(data + done, n);
    done += n;
  }
}

void TEntryDeflater::Finish() { FState->Stream->Finish(); }

#endif

}  // namespace limpet::detail
