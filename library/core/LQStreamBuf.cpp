/*
 * Adapts a TStream to std::streambuf through one buffer that serves either as a get area of bytes
 * read ahead or as a put area of bytes not yet written. Read paths first write what is pending,
 * and write paths first drop the read-ahead, moving the stream back, so the stream position
 * matches what the caller has consumed. FBufferStart records where the read-ahead began, so
 * seekoff can report positions and serve seeks inside the read-ahead without moving the stream.
 */
#include "LQStreamBuf.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace limpet {

namespace {

// TStream::Read takes an int32_t count, so a larger request is capped at INT32_MAX and xsgetn
// loops for the rest.
int32_t Clamp(std::streamsize count) noexcept {
  return static_cast<int32_t>(std::min<std::streamsize>(count, INT32_MAX));
}

}  // namespace

TStreamBuf::TStreamBuf(TStream& stream, size_t bufferSize)
    : FStream(stream), FBuffer(std::max<size_t>(bufferSize, 1)) {}

TStreamBuf::TStreamBuf(std::unique_ptr<TStream> stream, size_t bufferSize)
    : FOwned(std::move(stream)), FStream(*FOwned), FBuffer(std::max<size_t>(bufferSize, 1)) {}

TStreamBuf::~TStreamBuf() {
  try {
    WritePending();
  } catch (...) {
    // Lost, as said: pubsync() first reports them.
  }
}

void TStreamBuf::WritePending() {
  if (pbase() == nullptr) return;
  const std::ptrdiff_t count = pptr() - pbase();
  // The area is left before the write, which may raise.
  setp(nullptr, nullptr);
  if (count > 0) FStream.WriteBuffer(FBuffer.data(), count);
}

void TStreamBuf::DropReadAhead() {
  if (eback() == nullptr) return;
  const std::ptrdiff_t unread = egptr() - gptr();
  setg(nullptr, nullptr, nullptr);
  // A negative offset moves back over the bytes not taken: 10 read ahead and 3 taken seeks back 7.
  if (unread > 0) FStream.Seek(-unread, soFromCurrent);
}

TStreamBuf::int_type TStreamBuf::underflow() {
  if (gptr() != nullptr && gptr() < egptr()) return traits_type::to_int_type(*gptr());
  WritePending();
  // Taken before the read so seekoff can turn gptr back into a stream position.
  FBufferStart = FStream.Position();
  const int32_t got = FStream.Read(FBuffer.data(), Clamp(static_cast<std::streamsize>(FBuffer.size())));
  if (got <= 0) {
    // A failed or empty read leaves no get area, so the next call reads the stream again rather
    // than replaying old bytes.
    setg(nullptr, nullptr, nullptr);
    return traits_type::eof();
  }
  setg(FBuffer.data(), FBuffer.data(), FBuffer.data() + got);
  return traits_type::to_int_type(*gptr());
}

std::streamsize TStreamBuf::xsgetn(char_type* s, std::streamsize count) {
  std::streamsize done = 0;
  while (done < count) {
    const std::streamsize buffered = gptr() == nullptr ? 0 : egptr() - gptr();
    if (buffered > 0) {
      const std::streamsize n = std::min(buffered, count - done);
      std::memcpy(s + done, gptr(), static_cast<size_t>(n));
      gbump(static_cast<int>(n));
      done += n;
    } else if (count - done >= static_cast<std::streamsize>(FBuffer.size())) {
      // A large read goes straight to the caller.
      WritePending();
      // The empty get area is dropped so that seekoff takes the position from the stream, not from
      // a stale FBufferStart.
      setg(nullptr, nullptr, nullptr);
      const int32_t got = FStream.Read(s + done, Clamp(count - done));
      if (got <= 0) break;
      done += got;
    } else if (traits_type::eq_int_type(underflow(), traits_type::eof())) {
      break;
    }
  }
  return done;
}

TStreamBuf::int_type TStreamBuf::overflow(int_type ch) {
  DropReadAhead();
  // A full put area is written out, then set up again below.
  if (pbase() != nullptr && pptr() == epptr()) WritePending();
  if (pbase() == nullptr) setp(FBuffer.data(), FBuffer.data() + FBuffer.size());
  // With eof as ch, overflow only ensures a put area exists, and not_eof reports success.
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  *pptr() = traits_type::to_char_type(ch);
  pbump(1);
  return ch;
}

std::streamsize TStreamBuf::xsputn(const char_type* s, std::streamsize count) {
  // Smaller writes go through the base class, which copies into the put area and calls overflow
  // when it is full.
  if (count < static_cast<std::streamsize>(FBuffer.size())) return std::streambuf::xsputn(s, count);
  // A large write goes straight to the stream.
  DropReadAhead();
  WritePending();
  FStream.WriteBuffer(s, count);
  return count;
}

int TStreamBuf::sync() {
  WritePending();
  DropReadAhead();
  return 0;
}

TStreamBuf::pos_type TStreamBuf::seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode) {
  const pos_type failed = pos_type(off_type(-1));
  // Where the reader stands: the stream's position less what was read ahead
  // and not taken, or with what was written to the buffer.
  int64_t current;
  if (eback() != nullptr) {
    // For example, FBufferStart 100 with 5 bytes taken gives 105.
    current = FBufferStart + (gptr() - eback());
  } else {
    current = FStream.Position() + (pbase() != nullptr ? pptr() - pbase() : 0);
  }
  int64_t target;
  switch (dir) {
    case std::ios_base::beg: target = offset; break;
    case std::ios_base::cur: target = current + offset; break;
    case std::ios_base::end:
      // Pending bytes may lengthen the stream, so they are written before its size is read.
      WritePending();
      target = FStream.Size() + offset;
      break;
    default: return failed;
  }
  if (target < 0) return failed;
  // Within the bytes read ahead: no need to move the stream.
  if (eback() != nullptr && target >= FBufferStart && target <= FBufferStart + (egptr() - eback())) {
    setg(eback(), eback() + (target - FBufferStart), egptr());
    return pos_type(target);
  }
  // tellp with pending bytes is answered without writing them.
  if (dir == std::ios_base::cur && offset == 0 && pbase() != nullptr) return pos_type(target);
  WritePending();
  setg(nullptr, nullptr, nullptr);
  const int64_t reached = FStream.Seek(target, soFromBeginning);
  // A negative result from Seek is reported as a failed seek.
  return reached < 0 ? failed : pos_type(reached);
}

TStreamBuf::pos_type TStreamBuf::seekpos(pos_type position, std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

}  // namespace limpet
