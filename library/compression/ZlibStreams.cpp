// The zlib stream classes: TCustomZlibStream, TCompressionStream and
// TDecompressionStream.
#include <zlib.h>


#include "LQComp.h"
#include "LQSecret.h"
#include "ZlibMemory.h"

namespace limpet {

LIMPET_DEFINE_CLASS(TCustomZlibStream, TStream)
LIMPET_DEFINE_CLASS(TCompressionStream, TCustomZlibStream)
LIMPET_DEFINE_CLASS(TDecompressionStream, TCustomZlibStream)

namespace {

constexpr const char* SZlibError = "error";
constexpr const char* SInvalidStreamOperation = "Invalid stream operation";
constexpr int32_t kSkipBlock = 4096;

// A negative zlib result raises the side's error with the code; others pass.
int CompressCheck(int code) {
  if (code < 0) throw ELQCompressError(SZlibError, code);
  return code;
}

int DecompressCheck(int code) {
  if (code < 0) throw ELQDecompressError(SZlibError, code);
  return code;
}

}  // namespace

// ------------------------------------------------------ TCustomZlibStream

// The buffer holds compressed bytes, which may be those of an entry that is
// encrypted next: it is wiped when it goes, as zlib's memory is.
struct TCustomZlibStream::TZlibState {
  z_stream Z{};
  TSecretBytes Bytes = TSecretBytes(kBufferSize);
  uint8_t* const Buffer = Bytes.Data();
};

TCustomZlibStream::TCustomZlibStream(TStream& strm)
    : FStream(&strm), FStreamPos(strm.Position()), FZlib(new TZlibState) {
  detail::UseWipingMemory(FZlib->Z);
}

TCustomZlibStream::~TCustomZlibStream() = default;

void TCustomZlibStream::Progress(TObject* sender) { FOnProgress.FireIfAlive(sender); }

void TCustomZlibStream::RestoreStreamPos() {
  if (FStream->Position() != FStreamPos) FStream->SetPosition(FStreamPos);
}

// ----------------------------------------------------- TCompressionStream

TCompressionStream::TCompressionStream(TCompressLevel compressionLevel, TStream& dest)
    : TCustomZlibStream(dest) {
  FZlib->Z.next_out = FZlib->Buffer;
  FZlib->Z.avail_out = kBufferSize;
  // deflateInit: window bits 15, memory level 8, default strategy, with the
  // version and record size of the zlib we were built against.
  CompressCheck(deflateInit(&FZlib->Z, compressionLevel));
}

TCompressionStream::~TCompressionStream() {
  if (FFinished) return;
  try {
    Finish();
  } catch (...) {
    // A destructor must not raise; a caller that needs to know whether the
    // data is complete calls Finish() itself. Finish() has ended deflate.
  }
}

void TCompressionStream::Finish() {
  if (FFinished) return;
  FFinished = true;
  // The caller's last buffer may be gone by now.
  FZlib->Z.next_in = Z_NULL;
  FZlib->Z.avail_in = 0;
  struct TDeflateEnd {
    z_stream* Z;
    ~TDeflateEnd() { deflateEnd(Z); }
  } end{&FZlib->Z};

  RestoreStreamPos();
  for (;;) {
    if (CompressCheck(deflate(&FZlib->Z, Z_FINISH)) == Z_STREAM_END) break;
    if (FZlib->Z.avail_out != 0) break;
    FStream->WriteBuffer(FZlib->Buffer, kBufferSize);
    FZlib->Z.next_out = FZlib->Buffer;
    FZlib->Z.avail_out = kBufferSize;
  }
  if (FZlib->Z.avail_out < static_cast<uInt>(kBufferSize)) {
    FStream->WriteBuffer(FZlib->Buffer, kBufferSize - FZlib->Z.avail_out);
  }
}

int32_t TCompressionStream::Read(void* /*buffer*/, int32_t /*count*/) {
  throw ELQCompressError(SInvalidStreamOperation, 0);
}

int32_t TCompressionStream::Write(const void* buffer, int32_t count) {
  if (FFinished) throw ELQCompressError(SInvalidStreamOperation, 0);
  RestoreStreamPos();
  if (count <= 0) return count;
  FZlib->Z.next_in = static_cast<Bytef*>(const_cast<void*>(buffer));
  FZlib->Z.avail_in = static_cast<uInt>(count);
  while (FZlib->Z.avail_in > 0) {
    CompressCheck(deflate(&FZlib->Z, Z_NO_FLUSH));
    if (FZlib->Z.avail_out == 0) {
      FStream->WriteBuffer(FZlib->Buffer, kBufferSize);
      FZlib->Z.next_out = FZlib->Buffer;
      FZlib->Z.avail_out = kBufferSize;
      FStreamPos = FStream->Position();
      Progress(this);
    }
  }
  return count;
}

int64_t TCompressionStream::Seek(int64_t offset, int32_t origin) {
  if (offset == 0 && origin == soFromCurrent) return static_cast<int64_t>(FZlib->Z.total_in);
  throw ELQCompressError(SInvalidStreamOperation, 0);
}

float TCompressionStream::GetCompressionRate() const noexcept {
  if (FZlib->Z.total_in == 0) return 0.0f;
  const long double in = static_cast<long double>(FZlib->Z.total_in);
  const long double out = static_cast<long double>(FZlib->Z.total_out);
  return static_cast<float>((1.0L - out / in) * 100.0L);
}

// --------------------------------------------------- TDecompressionStream

TDecompressionStream::TDecompressionStream(TStream& source) : TCustomZlibStream(source) {
  FZlib->Z.next_in = FZlib->Buffer;
  FZlib->Z.avail_in = 0;
  // inflateInit: window bits 15, zlib header and Adler-32 trailer required.
  DecompressCheck(inflateInit(&FZlib->Z));
}

TDecompressionStream::~TDecompressionStream() {
  try {
    // Hand the read-ahead zlib has not consumed back to the source.
    FStream->Seek(-static_cast<int64_t>(FZlib->Z.avail_in), soFromCurrent);
  } catch (...) {
    // A destructor must not raise; the source's position is then its own.
  }
  inflateEnd(&FZlib->Z);
}

int32_t TDecompressionStream::Read(void* buffer, int32_t count) {
  RestoreStreamPos();
  if (count <= 0) return count;
  FZlib->Z.next_out = static_cast<Bytef*>(buffer);
  FZlib->Z.avail_out = static_cast<uInt>(count);
  // Once zlib has seen the end of the compressed data it makes no further
  // progress: deliver nothing more, and leave the bytes behind the end (in
  // the buffer or in the source) untouched.
  while (FZlib->Z.avail_out > 0 && !FEndOfData) {
    if (FZlib->Z.avail_in == 0) {
      int32_t got = FStream->Read(FZlib->Buffer, kBufferSize);
      if (got <= 0) break;
      FZlib->Z.next_in = FZlib->Buffer;
      FZlib->Z.avail_in = static_cast<uInt>(got);
      FStreamPos = FStream->Position();
      Progress(this);
    }
    int rc = DecompressCheck(inflate(&FZlib->Z, Z_NO_FLUSH));
    if (rc == Z_STREAM_END) {
      FEndOfData = true;
    } else if (rc == Z_NEED_DICT) {
      // No dictionary can be given: zlib would answer the same on every
      // further call.
      throw ELQDecompressError(SZlibError, Z_STREAM_ERROR);
    }
  }
  return count - static_cast<int32_t>(FZlib->Z.avail_out);
}

int32_t TDecompressionStream::Write(const void* /*buffer*/, int32_t /*count*/) {
  throw ELQDecompressError(SInvalidStreamOperation, 0);
}

int64_t TDecompressionStream::Seek(int64_t offset, int32_t origin) {
  const int64_t delivered = static_cast<int64_t>(FZlib->Z.total_out);
  if (offset == 0 && origin == soFromBeginning) {
    // Rewind: start over from the source's position 0.
    DecompressCheck(inflateReset(&FZlib->Z));
    FZlib->Z.next_in = FZlib->Buffer;
    FZlib->Z.avail_in = 0;
    FEndOfData = false;
    FStream->SetPosition(0);
    FStreamPos = 0;
  } else if ((offset >= 0 && origin == soFromCurrent) ||
             (offset > delivered && origin == soFromBeginning)) {
    // Forward skip: read and discard.
    if (origin == soFromBeginning) offset -= delivered;
    if (offset > 0) {
      TSecretBytes scratch(kSkipBlock);
      for (int64_t i = offset / kSkipBlock; i > 0; --i) ReadBuffer(scratch.Data(), kSkipBlock);
      if (offset % kSkipBlock != 0) ReadBuffer(scratch.Data(), offset % kSkipBlock);
    }
  } else {
    throw ELQDecompressError(SInvalidStreamOperation, 0);
  }
  return static_cast<int64_t>(FZlib->Z.total_out);
}

}  // namespace limpet
