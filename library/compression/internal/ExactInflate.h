// Inflating zlib data that must give exactly a known number of plain bytes
// and end right there, with its Adler-32 checksum verified: the check that
// restoring and verifying a bound entry rest on. Fed piece by piece, so that
// memory stays bounded whatever sizes the data claims.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LQSecret.h"

namespace limpet::detail {

// Where plain bytes go, piece by piece.
using TByteSink = std::function<void(const uint8_t* data, size_t size)>;

class TExactInflater {
 public:
  // How the data stand.
  enum TStatus {
    isRunning,   // no end yet, and nothing wrong so far
    isExact,     // the data ended after exactly the plain size (checksum verified)
    isTooLong,   // the data give more than the plain size
    isTooShort,  // the data ended (or ran out, see Finish) before the plain size
    isDamaged,   // zlib refused the data: see ZlibCode and ZlibMessage
  };

  // Raises ELQDecompressError when zlib cannot start. With `secret` (the
  // plain bytes of an encrypted entry), the memory that holds plain bytes
  // (the output buffer, zlib's window, the access points' windows) is wiped
  // when it goes.
  explicit TExactInflater(int64_t plainSize, bool secret = false);
  ~TExactInflater();
  TExactInflater(const TExactInflater&) = delete;
  TExactInflater& operator=(const TExactInflater&) = delete;

  // Inflates the next `size` compressed bytes, handing the plain bytes to
  // `sink`; never more than the plain size in all. Returns false once the
  // status is no longer isRunning (bytes behind the end of the zlib data are
  // ignored, as zlib ignores them).
  bool Put(const uint8_t* data, size_t size, const TByteSink& sink);
  // No more data will come: a stream still running ran out too early.
  TStatus Finish();

  // The same, pulled by the caller: inflates the `size` compressed bytes at
  // `data` into `out`, which has room for `room` bytes, and returns the
  // plain bytes written there; `used` is set to the compressed bytes taken.
  // Stops when `out` is full or the bytes given are used up, and with
  // `stopAtBlock` also where a deflate block ends (AtBlockEnd). Once all of
  // the plain size has been produced, a call (with any room) looks for the
  // end of the data instead: isExact at the end with a correct checksum,
  // isTooLong when the data go on.
  size_t Inflate(const uint8_t* data, size_t size, size_t& used, uint8_t* out, size_t room,
                 bool stopAtBlock = false);
  // Starts again at the beginning of the data, as a new inflater would.
  void Reset();

  // A place in the data where inflating can start again without going
  // through what comes before it (what lets a reader seek back in
  // compressed data without starting from its beginning): the end of a
  // deflate block, with the bits of a byte still to come, the last 32 KiB of
  // plain bytes (deflate's window) and the checksum of the plain bytes
  // before it.
  struct TAccessPoint {
    int64_t Plain = 0;       // plain bytes before it
    int64_t Compressed = 0;  // compressed bytes taken before it; with Bits, the last of them is Byte
    int Bits = 0;            // bits of Byte still to be inflated, 0 to 7
    uint8_t Byte = 0;
    uint32_t Check = 0;      // the Adler-32 checksum of the plain bytes before it
    TSecretBuffer Window;    // plain bytes: secret as the inflater's
  };
  // True after Inflate with `stopAtBlock` stopped where a deflate block
  // ends (not the last one): AccessPoint may then be taken.
  bool AtBlockEnd() const noexcept { return FAtBlockEnd; }
  // The access point where the inflater stands, `compressed` being the
  // compressed bytes taken since the beginning of the data. Empty when
  // none can be made there.
  std::optional<TAccessPoint> AccessPoint(int64_t compressed) const;
  // Starts again at `point` (taken from data that began as these do): the
  // caller then gives the compressed bytes from point.Compressed on.
  // Inflating from there checks the rest as from the beginning: the exact
  // plain size, and the checksum at the end (of all the plain bytes).
  void ResumeAt(const TAccessPoint& point);

  TStatus Status() const noexcept { return FStatus; }
  int32_t ZlibCode() const noexcept { return FZlibCode; }
  const std::string& ZlibMessage() const noexcept { return FZlibMessage; }

 private:
  struct TState;
  // Ends the trailer of resumed data: its checksum, then the size.
  void EndTrailer();
  std::unique_ptr<TState> FState;  // zlib's stream record and the output buffer
  int64_t FPlainSize;
  bool FSecret;
  int64_t FProduced = 0;           // plain bytes handed to sinks so far
  TStatus FStatus = isRunning;
  int32_t FZlibCode = 0;           // zlib's result when the status is isDamaged
  std::string FZlibMessage;        // zlib's text for it, when it gave one
  // Resumed at an access point, zlib inflates raw deflate data, and the
  // checksum is kept here: that of the plain bytes so far, then the
  // trailer's 4 bytes as they come.
  bool FRaw = false;
  uint32_t FCheck = 1;
  bool FInTrailer = false;
  uint8_t FTrailer[4] = {};
  int FTrailerHave = 0;
  bool FAtBlockEnd = false;
  int FBlockBits = 0;       // at a block's end: the bits still to come of the last byte taken
  bool FBlockByte = false;  // that byte was taken by the call that stopped there
  uint8_t FLastByte = 0;    // and is this
};

// Data of up to this many bytes, inflating to up to this many, are inflated
// in one call (InflateExact): both are held in memory at once.
inline constexpr int64_t kInflateAtOnceLimit = 32 << 20;

// How a whole inflation ended.
struct TInflateResult {
  TExactInflater::TStatus Status = TExactInflater::isRunning;
  int32_t ZlibCode = 0;     // as TExactInflater reports it
  std::string ZlibMessage;  // likewise
};

// Inflates zlib data held whole in memory that must give exactly `plainSize`
// bytes into `out`, which has room for them: in one call with libdeflate
// where the library has it (the same checks: the exact length and the
// Adler-32 checksum), with TExactInflater otherwise; damaged data are always
// judged by zlib, so that errors are reported the same way on every build.
// The status is never isRunning. `secret` as for TExactInflater.
TInflateResult InflateExact(const uint8_t* data, size_t size, uint8_t* out, int64_t plainSize, bool secret = false);

}  // namespace limpet::detail
