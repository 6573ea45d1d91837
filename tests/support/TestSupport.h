// Helpers shared by the test programs.
#pragma once

#include <cstdint>
#include <algorithm>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "LQStreams.h"

namespace limpet::test {

// A fresh directory that is removed with everything in it when the object
// goes away.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return FPath; }
  // Path of `name` inside the directory.
  std::string File(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);

// "61 62 63" or "616263" to the bytes they spell.
std::string FromHex(const std::string& hex);
// Bytes to upper-case hexadecimal pairs separated by spaces.
std::string ToHex(const std::string& bytes);

// Little-endian numbers in byte strings, as the bound-data format and PE
// images store them: the `width` bytes (at most 8) of `value`, written over
// `bytes` at `at` or made into a string of their own, and read back.
void StoreLEAt(std::string& bytes, size_t at, uint64_t value, size_t width);
inline void StoreLE16At(std::string& bytes, size_t at, uint16_t value) { StoreLEAt(bytes, at, value, 2); }
inline void StoreLE32At(std::string& bytes, size_t at, uint32_t value) { StoreLEAt(bytes, at, value, 4); }
inline void StoreLE64At(std::string& bytes, size_t at, uint64_t value) { StoreLEAt(bytes, at, value, 8); }
std::string LEBytes(uint64_t value, size_t width);
uint32_t LoadLE32At(const std::string& bytes, size_t at);
// Deterministic pseudo-random bytes.
std::string RandomBytes(size_t size, uint32_t seed);
// Deterministic text-like bytes (words and line breaks), compressible.
std::string TextBytes(size_t size, uint32_t seed);

// A stored name made to take over a terminal: every C0 control but the zero
// byte, DEL, every C1 control (as UTF-8), the bidirectional and zero-width
// controls, a terminal title sequence and bytes that are not UTF-8 (a lone
// continuation byte, an overlong form, a surrogate, a cut sequence, 0xFF).
// It holds no "/" and no zero byte, so that it can be a file's name.
std::string HostileName();
// Where `text` (messages in English, names escaped) shows something a
// terminal would obey or hide: a control byte other than a line end, DEL,
// or any byte of 0x80 or more. Empty when there is none; otherwise the
// offset and the text around it, for a failure message.
std::string RawTerminalBytes(const std::string& text);

// The process's peak resident memory so far, in KiB.
long PeakRssKiB();

#ifndef _WIN32
// Makes a FIFO at `path` and starts a thread that opens it for writing
// (which waits for a reader), writes all of `content` and closes it; the
// caller joins the thread once its reader has read.
std::thread FeedFifo(const std::string& path, std::string content);
#endif

// A small file system (a tmpfs of `size`, such as "1m") mounted at the
// folder `path` for the object's lifetime, to be filled up. Mounted() is
// false where the process may not mount one; Why() then says why.
class TSmallFileSystem {
 public:
  TSmallFileSystem(const std::string& path, const std::string& size);
  ~TSmallFileSystem();
  TSmallFileSystem(const TSmallFileSystem&) = delete;
  TSmallFileSystem& operator=(const TSmallFileSystem&) = delete;
  bool Mounted() const noexcept { return FWhy.empty(); }
  const std::string& Why() const noexcept { return FWhy; }

 private:
  std::string FPath;
  std::string FWhy;  // why it is not mounted; empty when it is
};

// How far `body` raises the peak resident memory, in KiB, measured where
// nothing else counts: in a child process (where the system has one), whose
// peak starts at what it holds when `body` begins, after the memory that is
// free but not yet given back to the system has been. `body` must not use
// the test's assertions (a child's failures do not reach the test); an error
// it raises fails the test. Returns -1 when it cannot be measured.
long PeakGrowthKiB(const std::function<void()>& body);

// Runs `op` and expects it to raise TError with exactly `message`.
template <class TError, class Op>
void ExpectError(Op op, const std::string& message) {
  try {
    op();
    ADD_FAILURE() << "no error, expected: " << message;
  } catch (const TError& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

// A memory stream that takes no byte at or beyond `limit`: a destination
// that runs full.
class TLimitedStream : public TMemoryStream {
  LIMPET_CLASS(TLimitedStream)
 public:
  explicit TLimitedStream(int64_t limit) : FLimit(limit) {}
  int32_t Write(const void* buffer, int32_t count) override {
    int64_t room = FLimit - Position();
    if (room <= 0) return 0;
    return TMemoryStream::Write(buffer, static_cast<int32_t>(std::min<int64_t>(count, room)));
  }

 private:
  int64_t FLimit;
};

}  // namespace limpet::test
