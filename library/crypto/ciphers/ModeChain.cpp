// Block chaining by a rule, shared by cmCTS and cmCBC (see ModeChain.h).
#include "ModeChain.h"

#include <algorithm>
#include <vector>

namespace limpet::cipher_modes {

namespace {

// F moves on by the block c just produced.
template <TChainRule Rule>
inline void MoveOn(uint8_t* f, const uint8_t* c, size_t n) noexcept {
  if constexpr (Rule == crAccumulate) {
    XorBlock(f, f, c, n);
  } else {
    std::memcpy(f, c, n);
  }
}

// The stream tail: W := E(F); the r bytes xor W; F := F xor W. With r 0 it
// only advances F, as the MAC modes do.
void CodeStreamTail(const TChain& c, const uint8_t* src, uint8_t* dst, size_t r) {
  c.Encrypt(c.F, c.W, 1);
  if (r > 0) XorBlock(dst, src, c.W, r);
  XorBlock(c.F, c.F, c.W, c.N);
}

// X := X xor F and F moving on by Y, for k blocks of n bytes at dst, with
// the ciphertext at y.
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
    MoveOn<Rule>(f, y + i, n);
  }
}

// Chained decoding of whole blocks: batches are decrypted with the
// multi-block pair, then each block gets the chain.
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

}  // namespace

template <TChainRule Rule>
void EncodeChained(const TChain& c, const uint8_t* src, uint8_t* dst, size_t size) {
  const size_t n = c.N;
  const size_t whole = size / n * n;
  if (c.Loops != nullptr && c.Loops->BlockSize == n) {
    if (whole > 0) c.Loops->Encode[Rule](c.Key, c.F, src, dst, whole / n);
  } else {
    // Each block depends on the one before through F: one block at a time.
    for (size_t i = 0; i < whole; i += n) {
      XorBlock(dst + i, src + i, c.F, n);
      c.Encrypt(dst + i, dst + i, 1);
      MoveOn<Rule>(c.F, dst + i, n);
    }
  }
  if (whole < size) CodeStreamTail(c, src + whole, dst + whole, size - whole);
}

template <TChainRule Rule>
void DecodeChained(const TChain& c, const uint8_t* src, uint8_t* dst, size_t size) {
  const size_t n = c.N;
  const size_t blocks = size / n;
  const size_t whole = blocks * n;
  if (blocks > 0) {
    // The last block on its own, so that W can take F as it stands before
    // it (an even count) or after it (an odd count).
    DecryptChained<Rule>(c, src, dst, blocks - 1);
    if (blocks % 2 == 0) std::memcpy(c.W, c.F, n);
    DecryptChained<Rule>(c, src + whole - n, dst + whole - n, 1);
    if (blocks % 2 == 1) std::memcpy(c.W, c.F, n);
  }
  if (whole < size) CodeStreamTail(c, src + whole, dst + whole, size - whole);
}

template <TChainRule Rule>
void MacChained(const TChain& c, const uint8_t* src, size_t size) {
  const size_t n = c.N;
  const size_t whole = size / n * n;
  if (c.Loops != nullptr && c.Loops->BlockSize == n) {
    c.Loops->Mac[Rule](c.Key, c.F, c.W, src, whole / n);
  } else {
    for (size_t i = 0; i < whole; i += n) {
      XorBlock(c.W, src + i, c.F, n);
      c.Encrypt(c.W, c.W, 1);
      MoveOn<Rule>(c.F, c.W, n);
    }
  }
  if (whole < size) CodeStreamTail(c, nullptr, nullptr, 0);
}

template void EncodeChained<crAccumulate>(const TChain&, const uint8_t*, uint8_t*, size_t);
template void EncodeChained<crReplace>(const TChain&, const uint8_t*, uint8_t*, size_t);
template void DecodeChained<crAccumulate>(const TChain&, const uint8_t*, uint8_t*, size_t);
template void DecodeChained<crReplace>(const TChain&, const uint8_t*, uint8_t*, size_t);
template void MacChained<crAccumulate>(const TChain&, const uint8_t*, size_t);
template void MacChained<crReplace>(const TChain&, const uint8_t*, size_t);

}  // namespace limpet::cipher_modes
