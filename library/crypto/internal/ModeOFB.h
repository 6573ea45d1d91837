// cmOFB: 8-bit output feedback, one block encryption per byte, the same in
// both directions.
//   each byte x:  W := E(F); write x xor W[0]; shift W[0] into F
// (To shift b into F: bytes 1 to n-1 move to 0 to n-2, b goes to n-1.)
#pragma once

#include "ModeChain.h"

namespace limpet::cipher_modes {

void CodeOFB(const TChain& c, const uint8_t* src, uint8_t* dst, size_t size);

}  // namespace limpet::cipher_modes
