// THash_MD4: MD4 (RFC 1320) on the compression core.
#include <cstring>

#include "ByteOrder.h"
#include "CipherPrivate.h"
#include "LQCipher.h"
#include "MD4Core.h"

namespace limpet {

namespace {

using TMD4Descriptor = TProtectionClassOf<THash_MD4, THashClass_MD4>;

// MD4 of the first 32 bytes of the shared test vector.
// The state words are held little-endian, so that their bytes are the
// digest; the core works on numbers.
void ResetState(uint32_t state[4]) noexcept {
  auto* digest = reinterpret_cast<uint8_t*>(state);
  // On a little-endian host these stores leave the numbers unchanged; on any host the bytes of
  // FState come out in digest order, so code that needs the words as numbers reads them through
  // LoadLE32.
  for (int i = 0; i < 4; ++i) StoreLE32(digest + 4 * i, md4::kInitState[i]);
}

constexpr uint8_t kMD4TestVector[16] = {0x25, 0xEA, 0xBF, 0xCC, 0x8C, 0xC9, 0x6F, 0xD9,
                                        0x2D, 0xCF, 0x7E, 0xBD, 0x7F, 0x87, 0x7C, 0x7C};

}  // namespace

LIMPET_DEFINE_CLASS_AS(THash_MD4, THash, THashClass, TMD4Descriptor)

int32_t THashClass_MD4::DigestKeySize() const { return static_cast<int32_t>(md4::kDigestSize); }

const uint8_t* THashClass_MD4::TestVector() const { return kMD4TestVector; }

THash_MD4::THash_MD4(TProtection* link) : THash(link) {
  std::memset(FBlock, 0, sizeof(FBlock));
  ResetState(FState);
}

// The state, the buffered input and the count are wiped so that no part of the message or its
// running digest stays in freed memory.
THash_MD4::~THash_MD4() {
  TSecretBytes::Wipe(FState, sizeof(FState), 0);
  TSecretBytes::Wipe(FBlock, sizeof(FBlock), 0);
  TSecretBytes::Wipe(&FByteCount, sizeof(FByteCount), 0);
}

// Must run before the first Calc, because it clears FByteCount, from which Calc and Done derive
// the position in FBlock.
void THash_MD4::Init() {
  std::memset(FBlock, 0, sizeof(FBlock));
  ResetState(FState);
  FByteCount = 0;
  Protect(true);
}

// FState holds digest bytes, so the words are decoded to numbers for the core and encoded back
// after count consecutive 64-byte blocks.
void THash_MD4::TransformBlocks(const uint8_t* data, size_t count) {
  auto* digest = reinterpret_cast<uint8_t*>(FState);
  uint32_t state[4];
  for (int i = 0; i < 4; ++i) state[i] = LoadLE32(digest + 4 * i);
  md4::Transform(state, data, count);
  for (int i = 0; i < 4; ++i) StoreLE32(digest + 4 * i, state[i]);
}

void THash_MD4::Transform(const uint8_t* block) { THash_MD4::TransformBlocks(block, 1); }

void THash_MD4::Calc(const void* data, int32_t size) {
  if (size <= 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  size_t rest = static_cast<size_t>(size);
  // Taken before FByteCount grows, this is the number of bytes already waiting in FBlock. For
  // example, with a count of 60 and size 10, index is 60, fill 4 completes the block, 6 bytes stay
  // buffered and the count becomes 70.
  const size_t index = static_cast<size_t>(FByteCount % md4::kBlockSize);
  FByteCount += rest;
  if (index != 0) {
    const size_t fill = md4::kBlockSize - index;
    if (rest < fill) {
      std::memcpy(FBlock + index, p, rest);
      return;
    }
    std::memcpy(FBlock + index, p, fill);
    Transform(FBlock);
    p += fill;
    rest -= fill;
  }
  // Whole blocks straight from the caller's memory.
  const size_t blocks = rest / md4::kBlockSize;
  if (blocks > 0) {
    TransformBlocks(p, blocks);
    p += blocks * md4::kBlockSize;
    rest -= blocks * md4::kBlockSize;
  }
  if (rest > 0) std::memcpy(FBlock, p, rest);
}

void THash_MD4::Done() {
  size_t index = static_cast<size_t>(FByteCount % md4::kBlockSize);
  // Padding is 0x80 after the data, then zeros, then the bit length in bytes 56 to 63. With index
  // 60, j is 61 and the length no longer fits, so an extra padding block is hashed first; with
  // index 55, j is 56 and one block suffices.
  FBlock[index] = 0x80;
  size_t j = index + 1;
  if (j > md4::kBlockSize - 8) {
    std::memset(FBlock + j, 0, md4::kBlockSize - j);
    Transform(FBlock);
    j = 0;
  }
  std::memset(FBlock + j, 0, md4::kBlockSize - j);
  StoreLE64(FBlock + 56, FByteCount * 8);
  Transform(FBlock);
  TSecretBytes::Wipe(FBlock, sizeof(FBlock), 0);
  Protect(false);
}

uint8_t* THash_MD4::DigestKey() { return reinterpret_cast<uint8_t*>(FState); }

}  // namespace limpet
