// cmCFB and cmCFBMAC (see ModeCFB.h).
#include "ModeCFB.h"

namespace limpet::cipher_modes {

// Byte-wise CFB: each byte costs one block encryption of F into W. The byte is xored with W[0],
// and the ciphertext byte is shifted into F.
void EncodeCFB(const TChain& c, const uint8_t* src, uint8_t* dst, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    c.Encrypt(c.F, c.W, 1);
    const auto y = static_cast<uint8_t>(src[i] ^ c.W[0]);
    dst[i] = y;
    ShiftIn(c.F, c.N, y);
  }
}

void DecodeCFB(const TChain& c, const uint8_t* src, uint8_t* dst, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    c.Encrypt(c.F, c.W, 1);
    // y is read before dst[i] is written, so coding in place still feeds the ciphertext into F.
    const uint8_t y = src[i];
    ShiftIn(c.F, c.N, y);
    dst[i] = static_cast<uint8_t>(y ^ c.W[0]);
  }
}

// Runs the encoding's chain without writing output. The result stays in F.
void MacCFB(const TChain& c, const uint8_t* src, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    c.Encrypt(c.F, c.W, 1);
    ShiftIn(c.F, c.N, static_cast<uint8_t>(src[i] ^ c.W[0]));
  }
}

}  // namespace limpet::cipher_modes
