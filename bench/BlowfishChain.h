// cmCTS chaining written straight over the Blowfish core, as the reference
// that the benchmarks measure the cipher classes and the container against
// (header only). Encryption goes one block at a time, since each block
// depends on the one before; decryption decrypts batches of blocks with the
// multi-block pair and then XORs the chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "BlowfishCore.h"

namespace limpet::bench {

// For each block X: Y = E(X xor F); write Y; F = F xor Y.
inline void CoreEncryptCTS(const blowfish::TContext& ctx, uint8_t feedback[8], const uint8_t* src, uint8_t* dst,
                           size_t blocks) {
  uint64_t f;
  std::memcpy(&f, feedback, 8);
  for (size_t i = 0; i < blocks; ++i, src += 8, dst += 8) {
    uint64_t x;
    std::memcpy(&x, src, 8);
    x ^= f;
    std::memcpy(dst, &x, 8);
    blowfish::EncryptBlock(ctx, dst);
    uint64_t y;
    std::memcpy(&y, dst, 8);
    f ^= y;
  }
  std::memcpy(feedback, &f, 8);
}

// For each block Y: X = D(Y) xor F; write X; F = F xor Y. src and dst are
// the same buffer or do not overlap: batches of the ciphertext are kept
// aside before they are decrypted.
inline void CoreDecryptCTS(const blowfish::TContext& ctx, uint8_t feedback[8], const uint8_t* src, uint8_t* dst,
                           size_t blocks) {
  uint64_t f;
  std::memcpy(&f, feedback, 8);
  uint8_t kept[512];
  while (blocks > 0) {
    const size_t k = blocks < 64 ? blocks : 64;
    std::memcpy(kept, src, 8 * k);
    blowfish::DecryptBlocks(ctx, src, dst, k);
    for (size_t i = 0; i < k; ++i) {
      uint64_t x, y;
      std::memcpy(&x, dst + 8 * i, 8);
      std::memcpy(&y, kept + 8 * i, 8);
      x ^= f;
      std::memcpy(dst + 8 * i, &x, 8);
      f ^= y;
    }
    src += 8 * k;
    dst += 8 * k;
    blocks -= k;
  }
  std::memcpy(feedback, &f, 8);
}

}  // namespace limpet::bench
