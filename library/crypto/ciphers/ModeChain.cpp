// What the chaining modes share: the stream tail and chained decoding.
#include "ModeChain.h"

#include <algorithm>
#include <vector>

namespace limpet::cipher_modes {

void CodeStreamTail(const TChain& c, const uint8_t* src, uint8_t* dst, size_t r) {
  c.Encrypt(c.F, c.W, 1);
  if (r > 0) XorBlock(dst, src, c.W, r);
  XorBlock(c.F, c.F, c.W, c.N);
}

namespace {

// X := X xor F and the chain step for k blocks of n bytes at dst, with the
// ciphertext at y.
template <TChainRule Rule>
void XorChain(uint8_t* f, size_t n, const uint8_t* y, uint8_t* dst, size_t k) noexcept {
  if (n == 8) {
    // The common block length: F stays in a register.
    uint64_t chain;
    std::memcpy(&chain, f, 8);
    for (size_t i = 0; i < 8 * k; i += 8) {
      uint64_t x, c;
      std::memcpy(&x, dst + i, 8);
      std::memcpy(&c, y + i, 8);
      x ^= chain;
      std::memcpy(dst + i, &x, 8);
      chain = Rule == crAccumulate ? chain ^ c : c;
    }
    std::memcpy(f, &chain, 8);
    return;
  }
  for (size_t i = 0; i < n * k; i += n) {
    XorBlock(dst + i, dst + i, f, n);
    if constexpr (Rule == crAccumulate) {
      XorBlock(f, f, y + i, n);
    } else {
      std::memcpy(f, y + i, n);
    }
  }
}

}  // namespace

template <TChainRule Rule>
void DecryptChained(const TChain& c, const uint8_t* src, uint8_t* dst, size_t blocks) {
  const size_t n = c.N;
  // Decoding in place overwrites the ciphertext that the chain still needs:
  // a batch of it is kept aside first (it is no secret).
  constexpr size_t kBatchBytes = 512;
  uint8_t local[kBatchBytes];
  std::vector<uint8_t> large;
  uint8_t* kept = local;
  if (n > kBatchBytes) {
    large.resize(n);
    kept = large.data();
  }
  const size_t batch = std::max<size_t>(1, kBatchBytes / n);
  while (blocks > 0) {
    const size_t k = std::min(blocks, batch);
    const size_t bytes = k * n;
    const uint8_t* y = src;
    if (src == dst) {
      std::memcpy(kept, src, bytes);
      y = kept;
    }
    c.Decrypt(src, dst, k);
    XorChain<Rule>(c.F, n, y, dst, k);
    src += bytes;
    dst += bytes;
    blocks -= k;
  }
}

template void DecryptChained<crAccumulate>(const TChain&, const uint8_t*, uint8_t*, size_t);
template void DecryptChained<crReplace>(const TChain&, const uint8_t*, uint8_t*, size_t);

}  // namespace limpet::cipher_modes
