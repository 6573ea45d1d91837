// TCipher: coding of buffers in the current mode, and the block-by-block
// defaults of the multi-block pair. Each mode is a unit of its own
// (ModeCTS.h and the others); this only picks the one to run.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "CipherPrivate.h"
#include "LQCipher.h"
#include "ModeCBC.h"
#include "ModeCFB.h"
#include "ModeCTS.h"
#include "ModeECB.h"
#include "ModeOFB.h"

namespace limpet {

using namespace cipher_internal;

namespace {

bool Overlap(const uint8_t* a, const uint8_t* b, size_t size) noexcept {
  const auto x = reinterpret_cast<uintptr_t>(a);
  const auto y = reinterpret_cast<uintptr_t>(b);
  return x < y + size && y < x + size;
}

}  // namespace

void TCipher::EncodeBuffer(const void* source, void* dest, int32_t dataSize) {
  CheckInitialized();
  CodeData(source, dest, dataSize, true);
}

void TCipher::DecodeBuffer(const void* source, void* dest, int32_t dataSize) {
  CheckInitialized();
  CodeData(source, dest, dataSize, false);
}

namespace {

// Codes a span of any length in calls of at most 2 GiB, each but the last a
// multiple of the block length, so that the calls chain exactly as one
// would. There is always one call, so that an empty span is checked too.
template <class Code>
void CodeLongSpan(std::span<uint8_t> data, int32_t blockLen, Code code) {
  const size_t piece = blockLen > 0 ? static_cast<size_t>(INT32_MAX / blockLen * blockLen) : INT32_MAX;
  do {
    const size_t n = std::min(data.size(), piece);
    code(data.data(), static_cast<int32_t>(n));
    data = data.subspan(n);
  } while (!data.empty());
}

}  // namespace

void TCipher::EncodeBuffer(std::span<uint8_t> data) {
  CodeLongSpan(data, FBlockLen, [this](uint8_t* p, int32_t n) { EncodeBuffer(p, p, n); });
}

void TCipher::DecodeBuffer(std::span<uint8_t> data) {
  CodeLongSpan(data, FBlockLen, [this](uint8_t* p, int32_t n) { DecodeBuffer(p, p, n); });
}

void TCipher::CodeData(const void* source, void* dest, int32_t dataSize, bool encode) {
  using namespace cipher_modes;
  if (dataSize <= 0 || FBlockLen <= 0) return;
  const TChain chain{*this, static_cast<size_t>(FBlockLen), FFeedbackBlock.Data(), FWorkBlock.Data(), ChainLoops(),
                     FContext.Data()};
  const auto* src = static_cast<const uint8_t*>(source);
  const auto size = static_cast<size_t>(dataSize);

  // The MAC modes never write: decoding runs the encoding.
  switch (FCipherMode) {
    case cmCTSMAC:
      MacCTS(chain, src, size);
      return;
    case cmCBCMAC:
      MacCBC(chain, src, size);
      return;
    case cmCFBMAC:
      MacCFB(chain, src, size);
      return;
    default:
      break;
  }

  auto* dst = static_cast<uint8_t*>(dest);
  if (src != dst && Overlap(src, dst, size)) {
    // Partly overlapping buffers: the data moves to dest and is coded there.
    std::memmove(dst, src, size);
    src = dst;
  }
  switch (FCipherMode) {
    case cmCTS:
      (encode ? EncodeCTS : DecodeCTS)(chain, src, dst, size);
      break;
    case cmCBC:
      (encode ? EncodeCBC : DecodeCBC)(chain, src, dst, size);
      break;
    case cmCFB:
      (encode ? EncodeCFB : DecodeCFB)(chain, src, dst, size);
      break;
    case cmOFB:
      CodeOFB(chain, src, dst, size);
      break;
    case cmECB:
      (encode ? EncodeECB : DecodeECB)(chain, src, dst, size);
      break;
    default:
      break;
  }
}

// ------------------------------------------------------------ multi-block pair

const cipher_modes::TChainLoops* TCipher::ChainLoops() const noexcept { return nullptr; }

void TCipher::EncodeBlocks(const void* source, void* dest, size_t blocks) {
  const auto n = static_cast<size_t>(FBlockLen);
  auto* d = static_cast<uint8_t*>(dest);
  if (source != dest) std::memcpy(d, source, blocks * n);
  for (size_t i = 0; i < blocks; ++i) Encode(d + i * n);
}

void TCipher::DecodeBlocks(const void* source, void* dest, size_t blocks) {
  const auto n = static_cast<size_t>(FBlockLen);
  auto* d = static_cast<uint8_t*>(dest);
  if (source != dest) std::memcpy(d, source, blocks * n);
  for (size_t i = 0; i < blocks; ++i) Decode(d + i * n);
}

}  // namespace limpet
