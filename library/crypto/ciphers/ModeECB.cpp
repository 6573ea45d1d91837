// cmECB (see ModeECB.h).
#include "ModeECB.h"

namespace limpet::cipher_modes {

namespace {

// Codes r bytes, fewer than one block, through W because the cipher takes only whole blocks; bytes
// of W past r keep their earlier contents.
void CodeECBTail(const TChain& c, const uint8_t* src, uint8_t* dst, size_t r) {
  std::memcpy(c.W, src, r);
  c.Encrypt(c.W, c.W, 1);
  std::memcpy(dst, c.W, r);
}

}  // namespace

void EncodeECB(const TChain& c, const uint8_t* src, uint8_t* dst, size_t size) {
  const size_t blocks = size / c.N;
  // With N = 8 and size 21 there are two blocks, so whole = 16 and a 5-byte tail starts at offset
  // 16.
  const size_t whole = blocks * c.N;
  if (blocks > 0) c.Encrypt(src, dst, blocks);
  if (whole < size) CodeECBTail(c, src + whole, dst + whole, size - whole);
}

void DecodeECB(const TChain& c, const uint8_t* src, uint8_t* dst, size_t size) {
  const size_t blocks = size / c.N;
  const size_t whole = blocks * c.N;
  if (blocks > 0) c.Decrypt(src, dst, blocks);
  if (whole < size) CodeECBTail(c, src + whole, dst + whole, size - whole);
}

}  // namespace limpet::cipher_modes
