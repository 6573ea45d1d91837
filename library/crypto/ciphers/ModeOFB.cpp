// cmOFB (see ModeOFB.h).
#include "ModeOFB.h"

namespace limpet::cipher_modes {

void CodeOFB(const TChain& c, const uint8_t* src, uint8_t* dst, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    // Each byte costs one block encryption of F; only W[0] is used, both as keystream and as
    // feedback.
    c.Encrypt(c.F, c.W, 1);
    dst[i] = static_cast<uint8_t>(src[i] ^ c.W[0]);
    ShiftIn(c.F, c.N, c.W[0]);
  }
}

}  // namespace limpet::cipher_modes
