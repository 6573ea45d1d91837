// Whole-stream compression: CompressStream and DecompressStream replace a
// stream's content by its compressed or decompressed form.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "ExactInflate.h"
#include "LQComp.h"
#include "LQUtils.h"

namespace limpet {

namespace {

constexpr int32_t kBlock = 65536;
const char* const SDataEndTooEarly = "The compressed data end before the expected size.";

// Replaces stream's content by temp's as CopyStream does: stream ends up
// holding only that content, at position 0. A plain memory stream takes
// temp's memory over instead of copying it (a derived class may have its own
// idea of writing, so it gets the copy).
void ReplaceContent(TMemoryStream& temp, TStream& stream) {
  if (typeid(stream) == typeid(TMemoryStream)) {
    auto& mem = static_cast<TMemoryStream&>(stream);
    temp.SetCapacity(temp.Size());
    mem.Swap(temp);
    mem.SetPosition(0);
    return;
  }
  CopyStream(temp, stream);
}

}  // namespace

void CompressStream(TCompressLevel level, TStream& stream) {
  TMemoryStream temp;
  auto zip = std::make_unique<TCompressionStream>(level, temp);
  const int64_t total = stream.Size();
  stream.SetPosition(0);
  // Room for the worst case up front: no reallocation while zlib writes.
  temp.SetCapacity(static_cast<int64_t>(compressBound(static_cast<uLong>(total))));

  const int64_t blocks = total / kBlock;
  const int32_t rest = static_cast<int32_t>(total % kBlock);
  if (typeid(stream) == typeid(TMemoryStream)) {
    auto* mem = static_cast<TMemoryStream*>(&stream);
    // The bytes are contiguous already: hand them to deflate where they are.
    const uint8_t* data = mem->Memory();
    int64_t pos = 0;
    for (int64_t i = 0; i < blocks; ++i, pos += kBlock) {
      zip->Write(data + pos, kBlock);
      mem->Seek(kBlock, soFromCurrent);
    }
    if (rest != 0) {
      zip->Write(data + pos, rest);
      mem->Seek(rest, soFromCurrent);
    }
  } else {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kBlock]);
    for (int64_t i = 0; i < blocks; ++i) {
      stream.ReadBuffer(buffer.get(), kBlock);
      zip->Write(buffer.get(), kBlock);
    }
    if (rest != 0) {
      stream.ReadBuffer(buffer.get(), rest);
      zip->Write(buffer.get(), rest);
    }
  }
  // Finish explicitly so that a failure to complete the data reaches the
  // caller instead of being swallowed by the destructor.
  zip->Finish();
  zip.reset();
  ReplaceContent(temp, stream);
}

namespace {

// Data held whole in memory, of a size that may be held twice, are inflated
// in one call (libdeflate where the library has it). True when that gave
// the result; false otherwise, which the stream classes then handle as they
// always do (the first `size` bytes, or zlib's error).
bool DecompressAtOnce(int32_t size, TStream& stream) {
  auto* memory = dynamic_cast<TMemoryStream*>(&stream);
  // Size 0 reads nothing of the data, which may then be anything.
  if (memory == nullptr || size == 0 || size > detail::kInflateAtOnceLimit || memory->Size() > detail::kInflateAtOnceLimit) {
    return false;
  }
  TMemoryStream temp;
  temp.SetCapacity(size);
  const detail::TInflateResult result =
      detail::InflateExact(memory->Memory(), static_cast<size_t>(memory->Size()), temp.Memory(), size);
  // Anything but a whole stream of exactly `size` bytes is left to the
  // stream classes: data that hold the size but go on, end without their
  // trailer or are damaged after it still give their first `size` bytes.
  if (result.Status != detail::TExactInflater::isExact) return false;
  // The bytes are in place already: writing them "from themselves" only
  // sets temp's size.
  temp.WriteBuffer(temp.Memory(), size);
  ReplaceContent(temp, stream);
  return true;
}

}  // namespace

void DecompressStream(int32_t size, TStream& stream) {
  if (size < 0) throw ELQDecompressError("Invalid stream operation", 0);
  if (DecompressAtOnce(size, stream)) return;
  TMemoryStream temp;
  stream.SetPosition(0);
  // Memory grows with the bytes really inflated, not with the size asked
  // for, which the data have not proved: a little up front, then as needed.
  temp.SetCapacity(std::min<int64_t>(size, stream.Size() * 4 + kBlock));
  auto unzip = std::make_unique<TDecompressionStream>(stream);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kBlock]);
  for (int32_t remaining = size; remaining > 0;) {
    const int32_t count = std::min(remaining, kBlock);
    const int32_t got = unzip->Read(buffer.get(), count);
    // Data that end before the size are damaged or cut: an error, never a
    // result padded with invented bytes.
    if (got < count) throw ELQDecompressError(SDataEndTooEarly, Z_BUF_ERROR);
    temp.WriteBuffer(buffer.get(), count);
    remaining -= count;
  }
  unzip.reset();
  ReplaceContent(temp, stream);
}

}  // namespace limpet
