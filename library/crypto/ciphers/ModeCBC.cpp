// cmCBC and cmCBCMAC (see ModeCBC.h).
#include "ModeCBC.h"

namespace limpet::cipher_modes {

void EncodeCBC(const TChain& c, const uint8_t* src, uint8_t* dst, size_t size) {
  const size_t n = c.N;
  const size_t whole = size / n * n;
  // F := E(X xor F) is the output block and the next chaining value.
  for (size_t i = 0; i < whole; i += n) {
    XorBlock(c.F, src + i, c.F, n);
    c.Encrypt(c.F, c.F, 1);
    std::memcpy(dst + i, c.F, n);
  }
  if (whole < size) CodeStreamTail(c, src + whole, dst + whole, size - whole);
}

void DecodeCBC(const TChain& c, const uint8_t* src, uint8_t* dst, size_t size) {
  const size_t n = c.N;
  const size_t blocks = size / n;
  const size_t whole = blocks * n;
  if (blocks > 0) {
    // After an even number of blocks W ends as the next to last ciphertext
    // block, the chaining value before the last one.
    if (blocks % 2 == 0) std::memcpy(c.W, src + whole - 2 * n, n);
    DecryptChained<crReplace>(c, src, dst, blocks);
    if (blocks % 2 == 1) std::memcpy(c.W, c.F, n);
  }
  if (whole < size) CodeStreamTail(c, src + whole, dst + whole, size - whole);
}

void MacCBC(const TChain& c, const uint8_t* src, size_t size) {
  const size_t n = c.N;
  const size_t whole = size / n * n;
  for (size_t i = 0; i < whole; i += n) {
    XorBlock(c.W, src + i, c.F, n);
    c.Encrypt(c.W, c.W, 1);
    std::memcpy(c.F, c.W, n);
  }
  if (whole < size) CodeStreamTail(c, nullptr, nullptr, 0);
}

}  // namespace limpet::cipher_modes
