// Blowfish's 16 rounds as inline code: the core's loops (BlowfishCore.cpp)
// are compiled from these, and TInlineBlock hands one block of them to the
// chained modes, whose encoding loop cannot batch blocks (each depends on
// the one before) and so must not pay for a call per block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "BlowfishCore.h"
#include "ByteOrder.h"

// The round functions must be inlined into the loops for the halves to stay
// in registers. The loops over the blocks of a group and over the rounds are
// unrolled completely (`#pragma GCC unroll`, which Clang honours as well), so
// that the arrays of halves below become plain registers.
#if defined(__GNUC__) || defined(__clang__)
#define LIMPET_BF_INLINE inline __attribute__((always_inline))
#else
#define LIMPET_BF_INLINE inline
#endif

namespace limpet::blowfish {

// F(x) = ((S0[a] + S1[b]) xor S2[c]) + S3[d], a the most significant byte.
#define LIMPET_BF_F(S, x) \
  ((((S)[0][(x) >> 24] + (S)[1][((x) >> 16) & 0xFF]) ^ (S)[2][((x) >> 8) & 0xFF]) + (S)[3][(x) & 0xFF])

// One round without the exchange of the halves: y takes the F of x and the
// next P word. The P word is XORed first, off the path through F.
#define LIMPET_BF_ROUND(S, x, y, p) y = ((y) ^ (p)) ^ LIMPET_BF_F(S, x)

// Encrypts or decrypts N independent blocks given as their halves. The 16
// rounds are written out; with N > 1 the rounds of the blocks are
// interleaved so that their table look-ups overlap (a single block is one
// long chain of dependent look-ups). Encryption walks P upwards, decryption
// downwards; the halves change roles from round to round instead of being
// exchanged.
template <bool Decrypt, int N>
LIMPET_BF_INLINE void Crypt(const TContext& c, uint32_t (&L)[N], uint32_t (&R)[N]) noexcept {
  const uint32_t(&S)[4][256] = c.S;
  const uint32_t* P = c.P;
  constexpr int k0 = Decrypt ? 17 : 0;
  constexpr int d = Decrypt ? -1 : 1;
  uint32_t l[N], r[N];
  uint32_t p = P[k0];
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    l[i] = L[i] ^ p;
    r[i] = R[i];
  }
#pragma GCC unroll 16
  for (int k = 1; k < 17; k += 2) {
    p = P[k0 + k * d];
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) LIMPET_BF_ROUND(S, l[i], r[i], p);
    p = P[k0 + (k + 1) * d];
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) LIMPET_BF_ROUND(S, r[i], l[i], p);
  }
  p = P[k0 + 17 * d];
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    L[i] = r[i] ^ p;
    R[i] = l[i];
  }
}

#undef LIMPET_BF_ROUND
#undef LIMPET_BF_F

template <bool Decrypt>
LIMPET_BF_INLINE void Crypt1(const TContext& c, uint32_t& L, uint32_t& R) noexcept {
  uint32_t l[1] = {L}, r[1] = {R};
  Crypt<Decrypt, 1>(c, l, r);
  L = l[0];
  R = r[0];
}

// The one-block primitive as the chained modes take it (see
// cipher_modes::EncodeChainedInline): a block held in registers as its two
// halves, loaded from and stored to bytes, XORed with another, encrypted
// under the schedule.
struct TInlineBlock {
  static constexpr size_t kSize = kBlockSize;
  using TKey = TContext;
  struct TValue {
    uint32_t L, R;
  };

  static LIMPET_BF_INLINE TValue Load(const uint8_t* p) noexcept { return {LoadBE32(p), LoadBE32(p + 4)}; }
  static LIMPET_BF_INLINE void Store(uint8_t* p, TValue v) noexcept {
    StoreBE32(p, v.L);
    StoreBE32(p + 4, v.R);
  }
  // Bytewise XOR: the byte order of the halves does not matter to it.
  static LIMPET_BF_INLINE TValue Xor(TValue a, TValue b) noexcept { return {a.L ^ b.L, a.R ^ b.R}; }
  static LIMPET_BF_INLINE TValue Encrypt(const TKey& key, TValue v) noexcept {
    Crypt1<false>(key, v.L, v.R);
    return v;
  }
};

}  // namespace limpet::blowfish
