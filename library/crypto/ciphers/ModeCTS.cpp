// cmCTS and cmCTSMAC (see ModeCTS.h): block chaining by accumulation.
#include "ModeCTS.h"

namespace limpet::cipher_modes {

void EncodeCTS(const TChain& c, const uint8_t* src, uint8_t* dst, size_t size) {
  EncodeChained<crAccumulate>(c, src, dst, size);
}

void DecodeCTS(const TChain& c, const uint8_t* src, uint8_t* dst, size_t size) {
  DecodeChained<crAccumulate>(c, src, dst, size);
}

void MacCTS(const TChain& c, const uint8_t* src, size_t size) { MacChained<crAccumulate>(c, src, size); }

}  // namespace limpet::cipher_modes
