// The Blowfish block cipher (64-bit block, 16 rounds, keys of 1 to 56
// bytes) as plain routines over a key schedule: the published key schedule,
// the single-block operations and the multi-block pair that the chaining
// modes run on. Internal: TCipher_Blowfish keeps a TContext as its context
// area and calls these.
//
// A block is two 32-bit halves, each big-endian: L = bytes 0 to 3 (byte 0
// most significant), R = bytes 4 to 7.
#pragma once

#include <cstddef>
#include <cstdint>

namespace limpet::blowfish {

inline constexpr size_t kBlockSize = 8;
inline constexpr int32_t kMaxKeySize = 56;

// The key schedule, laid out as the cipher's context area: S-boxes 0 to 3,
// then P[0] to P[17], words in the machine's byte order.
struct TContext {
  uint32_t S[4][256];
  uint32_t P[18];
};
static_assert(sizeof(TContext) == 4168, "the context area is 4168 bytes");
static_assert(offsetof(TContext, P) == 4096, "the P-array follows the S-boxes");

// The initial P-array and S-boxes: the fractional part of pi in hexadecimal.
extern const uint32_t kInitP[18];
extern const uint32_t kInitS[4][256];

// Builds the schedule for `size` key bytes (1 to 56), used cyclically: the
// initial tables, the key XORed into the P-array, then 521 encryptions of a
// running block that replace P and the S-boxes pair by pair. A size above 56
// uses the first 56 bytes; a size of 0 or less, or a null key, mixes in no
// key bytes (the tables are still replaced by the 521 encryptions), which is
// the schedule of a key of zero bytes.
void KeySchedule(TContext& ctx, const uint8_t* key, int32_t size) noexcept;

// One block in place.
void EncryptBlock(const TContext& ctx, uint8_t block[8]) noexcept;
void DecryptBlock(const TContext& ctx, uint8_t block[8]) noexcept;

// `blocks` consecutive blocks from in to out, each on its own. in and out
// are the same buffer or do not overlap. Independent blocks are interleaved
// so that their table look-ups overlap.
void EncryptBlocks(const TContext& ctx, const uint8_t* in, uint8_t* out, size_t blocks) noexcept;
void DecryptBlocks(const TContext& ctx, const uint8_t* in, uint8_t* out, size_t blocks) noexcept;

}  // namespace limpet::blowfish
