#include "BlowfishCore.h"

#include <cstring>

#include "BlowfishInline.h"
#include "ByteOrder.h"

namespace limpet::blowfish {

namespace {

// N consecutive blocks from in to out. All N blocks are read before the
// first result is written, so in may be out.
template <bool Decrypt, int N>
LIMPET_BF_INLINE void CryptGroup(const TContext& c, const uint8_t* in, uint8_t* out) noexcept {
  uint32_t L[N], R[N];
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    L[i] = LoadBE32(in + 8 * i);
    R[i] = LoadBE32(in + 8 * i + 4);
  }
  Crypt<Decrypt, N>(c, L, R);
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    StoreBE32(out + 8 * i, L[i]);
    StoreBE32(out + 8 * i + 4, R[i]);
  }
}

// The blocks do not depend on each other, so they run eight at a time.
template <bool Decrypt>
void CryptBlocks(const TContext& c, const uint8_t* in, uint8_t* out, size_t blocks) noexcept {
  for (; blocks >= 8; blocks -= 8, in += 8 * kBlockSize, out += 8 * kBlockSize) CryptGroup<Decrypt, 8>(c, in, out);
  if (blocks >= 4) {
    CryptGroup<Decrypt, 4>(c, in, out);
    blocks -= 4;
    in += 4 * kBlockSize;
    out += 4 * kBlockSize;
  }
  for (; blocks > 0; --blocks, in += kBlockSize, out += kBlockSize) CryptGroup<Decrypt, 1>(c, in, out);
}

}  // namespace

void KeySchedule(TContext& ctx, const uint8_t* key, int32_t size) noexcept {
  std::memcpy(ctx.S, kInitS, sizeof(ctx.S));
  std::memcpy(ctx.P, kInitP, sizeof(ctx.P));
  if (size > kMaxKeySize) size = kMaxKeySize;
  if (size > 0 && key != nullptr) {
    // The key bytes taken cyclically, four to a big-endian word.
    int32_t j = 0;
    for (uint32_t& p : ctx.P) {
      uint32_t word = 0;
      for (int k = 0; k < 4; ++k) {
        word = (word << 8) | key[j];
        if (++j == size) j = 0;
      }
      p ^= word;
    }
  }
  // A running block, starting from zero, replaces P and then the S-boxes
  // two words at a time with its successive encryptions.
  uint32_t L = 0, R = 0;
  for (int i = 0; i < 18; i += 2) {
    Crypt1<false>(ctx, L, R);
    ctx.P[i] = L;
    ctx.P[i + 1] = R;
  }
  for (auto& box : ctx.S) {
    for (int i = 0; i < 256; i += 2) {
      Crypt1<false>(ctx, L, R);
      box[i] = L;
      box[i + 1] = R;
    }
  }
}

void EncryptBlock(const TContext& ctx, uint8_t block[8]) noexcept { CryptGroup<false, 1>(ctx, block, block); }

void DecryptBlock(const TContext& ctx, uint8_t block[8]) noexcept { CryptGroup<true, 1>(ctx, block, block); }

void EncryptBlocks(const TContext& ctx, const uint8_t* in, uint8_t* out, size_t blocks) noexcept {
  CryptBlocks<false>(ctx, in, out, blocks);
}

void DecryptBlocks(const TContext& ctx, const uint8_t* in, uint8_t* out, size_t blocks) noexcept {
  CryptBlocks<true>(ctx, in, out, blocks);
}

}  // namespace limpet::blowfish
