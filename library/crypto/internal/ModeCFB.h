// cmCFB and cmCFBMAC: 8-bit cipher feedback, one block encryption per byte.
//   encode, each byte x:  W := E(F); y := x xor W[0]; write y; shift y into F
//   decode, each byte y:  W := E(F); shift y into F; write y xor W[0]
//   cmCFBMAC, each byte x: W := E(F); shift (x xor W[0]) into F
// (To shift b into F: bytes 1 to n-1 move to 0 to n-2, b goes to n-1.)
#pragma once

#include "ModeChain.h"

namespace limpet::cipher_modes {

void EncodeCFB(const TChain& c, const uint8_t* src, uint8_t* dst, size_t size);
void DecodeCFB(const TChain& c, const uint8_t* src, uint8_t* dst, size_t size);
void MacCFB(const TChain& c, const uint8_t* src, size_t size);

}  // namespace limpet::cipher_modes
