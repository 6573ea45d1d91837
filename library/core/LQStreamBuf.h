// A std::streambuf over a TStream: the standard library's streams
// (std::istream, std::ostream, std::iostream) read and write any of the
// library's streams through it, an entry opened by TBoundReader::Open among
// them.
#pragma once

#include "LQExport.h"  // first: a compiler older than C++20 stops there, with one error
#ifdef LIMPET_CXX20

#include <cstddef>
#include <ios>
#include <memory>
#include <streambuf>
#include <vector>

#include "LQStreams.h"

namespace limpet {

// Reads and writes go through a buffer, which holds either bytes read ahead
// or bytes not yet written, never both; reads and writes larger than the
// buffer go straight to the stream. Seeking (seekg, seekp, tellg, tellp:
// one position for both) moves the stream, except within the bytes read
// ahead, which serve a seek without moving it.
//
// Errors of the stream pass through as they are raised: a std::istream or
// std::ostream catches them and sets badbit, and passes them on when its
// exceptions() include badbit (`in.exceptions(std::ios::badbit)`), which is
// the way to learn that an entry is damaged (ELQDigestMismatch,
// ELQDecompressError) rather than merely ended. Destroying the buffer
// writes what it still holds; errors of that write are lost, so call
// pubsync() (std::ostream::flush) before to see them.
class LIMPET_API TStreamBuf : public std::streambuf {
 public:
  static constexpr size_t kDefaultBufferSize = 65536;

  // Over `stream`, which must outlive the buffer.
  explicit TStreamBuf(TStream& stream, size_t bufferSize = kDefaultBufferSize);
  // Over a stream that the buffer owns and deletes.
  explicit TStreamBuf(std::unique_ptr<TStream> stream, size_t bufferSize = kDefaultBufferSize);
  TStreamBuf(const TStreamBuf&) = delete;
  TStreamBuf& operator=(const TStreamBuf&) = delete;
  ~TStreamBuf() override;

  TStream& Stream() noexcept { return FStream; }

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char_type* s, std::streamsize count) override;
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char_type* s, std::streamsize count) override;
  int sync() override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

 private:
  // Writes the bytes not yet written.
  void WritePending();
  // Drops the bytes read ahead, moving the stream back to the first of
  // them that was not taken.
  void DropReadAhead();

  std::unique_ptr<TStream> FOwned;  // the stream, when the buffer owns it
  TStream& FStream;
  std::vector<char> FBuffer;
  int64_t FBufferStart = 0;  // the stream position of the first byte read ahead
};

}  // namespace limpet

#endif  // LIMPET_CXX20
