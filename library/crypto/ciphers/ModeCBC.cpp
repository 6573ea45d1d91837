// cmCBC and cmCBCMAC (see ModeCBC.h): block chaining by replacement.
#include "ModeCBC.h"

namespace limpet::cipher_modes {

void EncodeCBC(const TChain& c, const uint8_t* src, uint8_t* dst, size_t size) {
  EncodeChained<crReplace>(c, src, dst, size);
}

void DecodeCBC(const TChain& c, const uint8_t* src, uint8_t* dst, size_t size) {
  DecodeChained<crReplace>(c, src, dst, size);
}

void MacCBC(const TChain& c, const uint8_t* src, size_t size) { MacChained<crReplace>(c, src, size); }

}  // namespace limpet::cipher_modes
