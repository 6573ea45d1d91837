// The drivers shared by the coding objects (the protection chain, the hashes
// and the ciphers): a chunked run over a stream within its progress reports,
// and the choice and opening of the files of a run over files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "CipUtils.h"
#include "LQStreams.h"

namespace limpet::coding_internal {

// Size of the work buffer of the stream drivers.
inline constexpr int32_t kChunkSize = 4096;

// Progress counts are 32-bit: totals beyond that are reported scaled down
// by a power of two, so that the ratio current/maximal stays right.
void ReportProgress(TObject* sender, int64_t current, int64_t maximal);

// The size a driver codes: a negative size stands for the whole stream,
// which is then coded from position 0.
int64_t ResolveRunSize(TStream& source, int64_t size);

// Codes up to `size` bytes of `source`, from its current position, in
// chunks of kChunkSize through `code(data, count)`. Progress goes out with
// `sender`: (0, size) before the first chunk, (done, size) after each, and
// (0, 0) at the end, however the run ends (an error raised by that last
// report gives way to an error already on its way). A read of 0 or less ends
// the run. Without a destination the data is only read. With one, both
// streams are positioned before every access and each coded chunk is
// written at the running write position, so that source and destination may
// be one stream (each chunk is written back where it was read). The chunks
// pass through a secret buffer.
template <class TCode>
void CodeChunks(TObject* sender, TStream& source, TStream* dest, int64_t size, TCode&& code) {
  const int64_t total = size;
  try {
    ReportProgress(sender, 0, total);
    TSecretBytes buffer(kChunkSize);
    uint8_t* data = buffer.Data();
    int64_t remaining = size;
    int64_t readPos = source.Position();
    int64_t writePos = dest != nullptr ? dest->Position() : 0;
    while (remaining > 0) {
      if (dest != nullptr) source.SetPosition(readPos);
      const int32_t count = source.Read(data, static_cast<int32_t>(std::min<int64_t>(remaining, kChunkSize)));
      if (dest != nullptr) readPos = source.Position();
      if (count <= 0) break;
      code(data, count);
      if (dest != nullptr) {
        dest->SetPosition(writePos);
        dest->WriteBuffer(data, count);
        writePos = dest->Position();
      }
      remaining -= count;
      ReportProgress(sender, total - remaining, total);
    }
  } catch (...) {
    try {
      ReportProgress(sender, 0, 0);
    } catch (...) {
      // The first error is the one to report.
    }
    throw;
  }
  ReportProgress(sender, 0, 0);
}

// Where a run over files reads and writes.
enum TFileTarget {
  ftReadOnly,  // the source, opened for reading and shared; nothing is written
  ftInPlace,   // the source, opened for reading and writing, not shared
  ftSeparate,  // the source for reading, shared, into a destination created
               // (emptied) for it, cut behind the last byte written
};

// A blank destination name, or one that names the source file, codes in
// place; any other codes into that file. A run that does not write reads
// the source only, unless the two names are one file. One file under two
// names is recognised by the file system's identity, so that a destination
// that is the source under another name is never created (emptied) before
// the source is read, and two names that differ only in letter case stay
// two files where the file system says so.
TFileTarget ChooseFileTarget(const std::string& source, const std::string& dest, bool writes);

// Opens the files for `target` and runs `code(source stream, dest stream)`
// (the same stream unless the target is separate). The source is closed
// first; a separate destination is then cut at its position and closed,
// also when the run raised.
template <class TCode>
void CodeFiles(TFileTarget target, const std::string& source, const std::string& dest, TCode&& code) {
  auto src = std::make_unique<TFileStream>(
      source, target == ftInPlace ? (fmOpenReadWrite | fmShareExclusive) : (fmOpenRead | fmShareDenyNone));
  std::unique_ptr<TFileStream> dst;
  if (target == ftSeparate) dst = std::make_unique<TFileStream>(dest, fmCreate | fmShareExclusive);
  try {
    code(*src, dst ? *dst : *src);
  } catch (...) {
    src.reset();
    if (dst) {
      try {
        dst->SetSize(dst->Position());
      } catch (...) {
        // The coding error is the one to report.
      }
    }
    throw;
  }
  src.reset();
  // Cut off whatever lay behind the last block written.
  if (dst) dst->SetSize(dst->Position());
}

}  // namespace limpet::coding_internal
