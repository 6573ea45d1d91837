// cmCTS and cmCTSMAC: block chaining with a feedback block that accumulates
// the ciphertext, and a stream tail that keeps the length.
//   encode, each block X:   Y := E(X xor F); write Y; F := F xor Y
//   decode, each block Y:   X := D(Y) xor F; write X; F := F xor Y
//   tail of r bytes (both): W := E(F); the r bytes xor W; F := F xor W
//   cmCTSMAC, each block X: W := E(X xor F); F := F xor W; a tail only
//                           advances F as above, whatever its bytes
// Decoding leaves in W the value it would hold had F and W taken turns as
// the chaining buffer: the final F after an odd number of whole blocks, the
// F before the last block after an even number.
#pragma once

#include "ModeChain.h"

namespace limpet::cipher_modes {

void EncodeCTS(const TChain& c, const uint8_t* src, uint8_t* dst, size_t size);
void DecodeCTS(const TChain& c, const uint8_t* src, uint8_t* dst, size_t size);
void MacCTS(const TChain& c, const uint8_t* src, size_t size);

}  // namespace limpet::cipher_modes
