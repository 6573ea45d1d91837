#include "EntryDeflate.h"

#include <zlib.h>

#ifdef LIMPET_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <deque>
#include <future>
#include <memory>
#include <new>
#include <system_error>

#include "LQComp.h"
#include "LQExcept.h"
#include "LQOS.h"
#include "LQSecret.h"
#include "ZlibMemory.h"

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

TDeflateEnds FindDeflateEnds(const std::vector<uint8_t>& data, bool secret) {
  // zlib walks the blocks: at each return between two blocks, data_type
  // holds the unused bits of the last byte taken (fewer than 8), plus 64
  // when the block just ended was the last, plus 128. The walk inflates:
  // the plain bytes of a secret entry in zlib's window and in the sink are
  // wiped when they go.
  z_stream z{};
  if (secret) UseWipingMemory(z);
  if (inflateInit2(&z, -15) != Z_OK) throw ELQCompressError(SZlibError, Z_MEM_ERROR);
  struct TEnd {
    z_stream* Z;
    ~TEnd() { inflateEnd(Z); }
  } end{&z};
  TSecretBuffer sink(1 << 16, secret);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  TDeflateEnds ends;
  for (;;) {
    z.next_out = sink.Data();
    z.avail_out = static_cast<uInt>(sink.Size());
    const int rc = inflate(&z, Z_BLOCK);
    if (rc != Z_OK) throw ELQCompressError(SZlibError, rc == Z_BUF_ERROR || rc == Z_STREAM_END ? Z_DATA_ERROR : rc);
    if ((z.data_type & 128) == 0) continue;
    const uint64_t at = static_cast<uint64_t>(z.total_in) * 8 - static_cast<uint64_t>(z.data_type & 7);
    if ((z.data_type & 64) != 0) {
      ends.End = at;
      break;
    }
    ends.LastHeader = at;
  }
  if ((ends.End + 7) / 8 != data.size() || ends.LastHeader >= ends.End) {
    throw ELQCompressError(SZlibError, Z_DATA_ERROR);
  }
  return ends;
}

void MakeContinuable(std::vector<uint8_t>& data, const TDeflateEnds& ends) {
  data[ends.LastHeader / 8] &= static_cast<uint8_t>(~(1u << (ends.LastHeader % 8)));
  const unsigned used = static_cast<unsigned>(ends.End % 8);
  if (used != 0) data.back() &= static_cast<uint8_t>((1u << used) - 1);
  // The empty stored block: three zero header bits (not final, stored),
  // padding to the byte boundary, LEN 0 and NLEN 0xFFFF.
  const unsigned spare = used == 0 ? 0 : 8 - used;
  if (spare < 3) data.push_back(0);
  data.insert(data.end(), {0x00, 0x00, 0xFF, 0xFF});
}

void MakeContinuable(std::vector<uint8_t>& data) { MakeContinuable(data, FindDeflateEnds(data, false)); }

#ifdef LIMPET_HAVE_LIBDEFLATE

bool EntryDeflateUsesLibdeflate() noexcept { return true; }

namespace {

// One segment deflated on its own, and where its deflate stream ends.
struct TPackedSegment {
  std::vector<uint8_t> Packed;
  TDeflateEnds Ends;
};

// `continued`: another segment follows, so its stream's end is looked for
// (the last segment of an entry is written as it is, and needs no walk).
TPackedSegment PackSegment(int level, const std::vector<uint8_t>& plain, bool continued, bool secret) {
  struct TCompressor {
    libdeflate_compressor* C;
    ~TCompressor() { libdeflate_free_compressor(C); }
  } compressor{libdeflate_alloc_compressor(level)};
  if (compressor.C == nullptr) throw ELQCompressError(SZlibError, Z_MEM_ERROR);
  TPackedSegment segment;
  segment.Packed.resize(libdeflate_deflate_compress_bound(compressor.C, plain.size()));
  const size_t got = libdeflate_deflate_compress(compressor.C, plain.data(), plain.size(), segment.Packed.data(),
                                                 segment.Packed.size());
  if (got == 0) throw ELQCompressError(SZlibError, Z_BUF_ERROR);
  segment.Packed.resize(got);
  if (continued) segment.Ends = FindDeflateEnds(segment.Packed, secret);
  return segment;
}

// One entry's segments, deflated and joined.
struct TSegments {
  TStream* Out = nullptr;
  int Level = 0;
  int32_t Threads = 1;
  bool Secret = false;  // the plain bytes are those of an encrypted entry: wiped when they go
  // Segments on their way, in order: each deflated on a thread of its own,
  // or on this one when it is taken (one thread, or none could start).
  std::deque<std::future<TPackedSegment>> Segments;
  std::vector<uint8_t> Waiting;  // the plain bytes of the last segment given, not yet started
  bool HaveWaiting = false;
  bool Started = false;
  uint32_t Adler = 1;

  ~TSegments() {
    // Threads still at work are waited for; their results are dropped.
    for (std::future<TPackedSegment>& segment : Segments) {
      if (segment.valid()) segment.wait();
    }
    if (Secret) os::WipeMemory(Waiting.data(), Waiting.capacity(), 0);
  }

  // Starts deflating the waiting segment: on a thread of its own when
  // `apart`, otherwise on this one once it is written. `continued`: more
  // segments follow it.
  void Launch(bool apart, bool continued) {
    // The last one to let go of the plain bytes wipes them, if secret.
    const bool secret = Secret;
    auto plain = std::shared_ptr<const std::vector<uint8_t>>(
        new std::vector<uint8_t>(std::move(Waiting)), [secret](const std::vector<uint8_t>* bytes) {
          if (secret) os::WipeMemory(const_cast<uint8_t*>(bytes->data()), bytes->capacity(), 0);
          delete bytes;
        });
    auto pack = [level = Level, plain, continued, secret] { return PackSegment(level, *plain, continued, secret); };
    Waiting = {};
    HaveWaiting = false;
    if (apart) {
      try {
        // The thread takes no signal meant for the program.
        const os::TTerminationSignalsHeld held;
        Segments.push_back(std::async(std::launch::async, pack));  // a copy: `pack` stays for the fallback
        return;
      } catch (const std::system_error&) {
        // No thread could start: this one deflates the segment.
      } catch (const std::bad_alloc&) {
      }
    }
    Segments.push_back(std::async(std::launch::deferred, std::move(pack)));
  }

  // Writes the oldest segment, joined to the next one unless it is the last.
  void WriteOldest(bool last) {
    TPackedSegment segment = Segments.front().get();
    Segments.pop_front();
    if (!last) MakeContinuable(segment.Packed, segment.Ends);
    Out->WriteBuffer(segment.Packed.data(), static_cast<int64_t>(segment.Packed.size()));
    // Compressed plain bytes are as secret as the plain bytes.
    if (Secret) os::WipeMemory(segment.Packed.data(), segment.Packed.capacity(), 0);
  }

  void Put(const uint8_t* data, int32_t size);
  void Finish();
};

void TSegments::Put(const uint8_t* data, int32_t size) {
  if (!Started) {
    const std::array<uint8_t, 2> header = ZlibHeader(Level);
    Out->WriteBuffer(header.data(), 2);
    Started = true;
  }
  const size_t count = static_cast<size_t>(std::max(size, 0));
  Adler = static_cast<uint32_t>(libdeflate_adler32(Adler, data, count));
  // A segment starts once the next one comes (or at the end, on this
  // thread): an entry of one segment starts no thread.
  if (HaveWaiting) Launch(Threads > 1, true);
  Waiting.assign(data, data + count);
  HaveWaiting = true;
  // Segments beyond the threads' count wait for the oldest to be written.
  while (static_cast<int32_t>(Segments.size()) > Threads) WriteOldest(false);
}

void TSegments::Finish() {
  // No bytes at all: one empty segment.
  if (!Started) Put(nullptr, 0);
  Launch(false, false);
  while (!Segments.empty()) WriteOldest(Segments.size() == 1);
  const uint8_t trailer[4] = {static_cast<uint8_t>(Adler >> 24), static_cast<uint8_t>(Adler >> 16),
                              static_cast<uint8_t>(Adler >> 8), static_cast<uint8_t>(Adler)};
  Out->WriteBuffer(trailer, 4);
}

}  // namespace

#else

bool EntryDeflateUsesLibdeflate() noexcept { return false; }

namespace {

// Never made: segments are not built in.
struct TSegments {
  TStream* Out = nullptr;
  int Level = 0;
  int32_t Threads = 1;
  bool Secret = false;
  void Put(const uint8_t*, int32_t) {}
  void Finish() {}
};

}  // namespace

#endif

struct TEntryDeflater::TState {
  std::unique_ptr<TCompressionStream> Zlib;  // zlib's own stream, or
  std::unique_ptr<TSegments> Segmented;      // segments deflated by libdeflate
};

TEntryDeflater::TEntryDeflater(int level, TStream& out, int32_t threads, bool segmented, bool secret)
    : FState(new TState) {
  if (level < 1 || level > 9) throw ELQCompressError(SZlibError, Z_STREAM_ERROR);
  if (segmented && EntryDeflateUsesLibdeflate()) {
    FState->Segmented = std::make_unique<TSegments>();
    FState->Segmented->Out = &out;
    FState->Segmented->Level = level;
    FState->Segmented->Threads = std::max(threads, 1);
    FState->Segmented->Secret = secret;
  } else {
    FState->Zlib = std::make_unique<TCompressionStream>(static_cast<TCompressLevel>(level), out);
  }
}

TEntryDeflater::~TEntryDeflater() = default;

void TEntryDeflater::Put(const uint8_t* data, int32_t size) {
  if (FState->Segmented) {
    FState->Segmented->Put(data, size);
    return;
  }
  // zlib's stream, given the bytes in the pieces CompressStream gives it.
  for (int32_t done = 0; done < size;) {
    const int32_t n = std::min(size - done, TCustomZlibStream::kBufferSize);
    FState->Zlib->WriteBuffer(data + done, n);
    done += n;
  }
}

void TEntryDeflater::Finish() {
  if (FState->Segmented) {
    FState->Segmented->Finish();
  } else {
    FState->Zlib->Finish();
  }
}

}  // namespace limpet::detail
