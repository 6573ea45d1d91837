// cmECB: electronic code book. Whole blocks are encrypted (or decrypted)
// each on its own; F is neither used nor changed. A tail of r bytes is
// coded alike in both directions, so decoding does not restore it: its
// bytes overwrite the start of W, W := E(W), and the start of W replaces
// them.
#pragma once

#include "ModeChain.h"

namespace limpet::cipher_modes {

void EncodeECB(const TChain& c, const uint8_t* src, uint8_t* dst, size_t size);
void DecodeECB(const TChain& c, const uint8_t* src, uint8_t* dst, size_t size);

}  // namespace limpet::cipher_modes
