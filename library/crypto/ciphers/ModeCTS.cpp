// cmCTS and cmCTSMAC (see ModeCTS.h).
#include "ModeCTS.h"

namespace limpet::cipher_modes {

void EncodeCTS(const TChain& c, const uint8_t* src, uint8_t* dst, size_t size) {
  const size_t n = c.N;
  const size_t whole = size / n * n;
  // Each block depends on the one before through F: one block at a time.
  for (size_t i = 0; i < whole; i += n) {
    XorBlock(dst + i, src + i, c.F, n);
    c.Encrypt(dst + i, dst + i, 1);
    XorBlock(c.F, c.F, dst + i, n);
  }
  if (whole < size) CodeStreamTail(c, src + whole, dst + whole, size - whole);
}

void DecodeCTS(const TChain& c, const uint8_t* src, uint8_t* dst, size_t size) {
  const size_t n = c.N;
  const size_t blocks = size / n;
  const size_t whole = blocks * n;
  if (blocks > 0) {
    // The last ciphertext block waits in W: after an even number of blocks
    // W ends as F xor that block, the chaining value before it.
    std::memcpy(c.W, src + whole - n, n);
    DecryptChained<crAccumulate>(c, src, dst, blocks);
    if (blocks % 2 == 1) {
      std::memcpy(c.W, c.F, n);
    } else {
      XorBlock(c.W, c.W, c.F, n);
    }
  }
  if (whole < size) CodeStreamTail(c, src + whole, dst + whole, size - whole);
}

void MacCTS(const TChain& c, const uint8_t* src, size_t size) {
  const size_t n = c.N;
  const size_t whole = size / n * n;
  for (size_t i = 0; i < whole; i += n) {
    XorBlock(c.W, src + i, c.F, n);
    c.Encrypt(c.W, c.W, 1);
    XorBlock(c.F, c.F, c.W, n);
  }
  if (whole < size) CodeStreamTail(c, nullptr, nullptr, 0);
}

}  // namespace limpet::cipher_modes
