// What every chaining mode of TCipher works with: the cipher's multi-block
// pair, its block length and the two chaining blocks that carry from one
// call to the next, and, where the algorithm offers one, its one-block
// primitive inline (TChainLoops). Each mode is a small unit of its own on
// top of this (ModeCTS.h, ModeCBC.h, ModeCFB.h, ModeOFB.h, ModeECB.h); none
// of them reaches the algorithm in any other way.
//
// Notation of the modes: n the block length, F the feedback block, W the
// work block, E and D the cipher's encryption and decryption of blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "LQCipher.h"

namespace limpet::cipher_modes {

struct TChainLoops;

struct TChain {
  // Reached only through EncodeBlocks and DecodeBlocks.
  TCipher& Cipher;
  // n, the block length in bytes (at least 1).
  size_t N;
  // F: the chaining state, carried from call to call.
  uint8_t* F;
  // W: the work block (keystream block, or a chaining buffer while decoding).
  uint8_t* W;
  // The loops compiled over the algorithm's inline one-block primitive and
  // the key schedule they run under, or null: the modes then go through the
  // multi-block pair alone.
  const TChainLoops* Loops = nullptr;
  const void* Key = nullptr;

  void Encrypt(const uint8_t* in, uint8_t* out, size_t blocks) const { Cipher.EncodeBlocks(in, out, blocks); }
  void Decrypt(const uint8_t* in, uint8_t* out, size_t blocks) const { Cipher.DecodeBlocks(in, out, blocks); }
};

// d := a xor b over n bytes; d may be a or b. Works in 32-bit words, the
// width in which the block operations load and store their halves, so that
// a word just written by one is read back by the other without a stall.
inline void XorBlock(uint8_t* d, const uint8_t* a, const uint8_t* b, size_t n) noexcept {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t x, y;
    std::memcpy(&x, a + i, 4);
    std::memcpy(&y, b + i, 4);
    x ^= y;
    std::memcpy(d + i, &x, 4);
  }
  for (; i < n; ++i) d[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

// Moves bytes 1 to n-1 of F to 0 to n-2 and puts `last` at n-1.
inline void ShiftIn(uint8_t* f, size_t n, uint8_t last) noexcept {
  std::memmove(f, f + 1, n - 1);
  f[n - 1] = last;
}

// How cmCTS and cmCBC (and their MAC modes) carry the chain from block to
// block, with C the block just produced (Y, or W in a MAC mode):
//   crAccumulate (cmCTS):  F := F xor C
//   crReplace    (cmCBC):  F := C
enum TChainRule { crAccumulate, crReplace };

// Chained encoding of whole blocks over an algorithm's one-block primitive
// given inline, Block (see blowfish::TInlineBlock):
//   Block::kSize, Block::TKey (the key schedule), Block::TValue (a block in
//   registers), Block::Load(p), Block::Store(p, v), Block::Xor(a, b) and
//   Block::Encrypt(key, v).
// Each block depends on the one before through F, so encoding cannot be
// batched like decoding; with the primitive inline, F and the block stay in
// registers from one block to the next instead of passing through a call
// and memory.
//   each block X:  Y := E(X xor F); write Y; F moves on by Y
// src and dst are the same buffer or do not overlap.
template <TChainRule Rule, class Block>
void EncodeChainedInline(const void* key, uint8_t* f, const uint8_t* src, uint8_t* dst, size_t blocks) noexcept {
  const auto& k = *static_cast<const typename Block::TKey*>(key);
  typename Block::TValue chain = Block::Load(f);
  for (; blocks > 0; --blocks, src += Block::kSize, dst += Block::kSize) {
    const typename Block::TValue y = Block::Encrypt(k, Block::Xor(Block::Load(src), chain));
    Block::Store(dst, y);
    chain = Rule == crAccumulate ? Block::Xor(chain, y) : y;
  }
  Block::Store(f, chain);
}

// The MAC modes' loop over the same primitive: nothing is written but F and,
// after the last block, W.
//   each block X:  W := E(X xor F); F moves on by W
template <TChainRule Rule, class Block>
void MacChainedInline(const void* key, uint8_t* f, uint8_t* w, const uint8_t* src, size_t blocks) noexcept {
  if (blocks == 0) return;
  const auto& k = *static_cast<const typename Block::TKey*>(key);
  typename Block::TValue chain = Block::Load(f);
  typename Block::TValue y = chain;
  for (; blocks > 0; --blocks, src += Block::kSize) {
    y = Block::Encrypt(k, Block::Xor(Block::Load(src), chain));
    chain = Rule == crAccumulate ? Block::Xor(chain, y) : y;
  }
  Block::Store(w, y);
  Block::Store(f, chain);
}

// The loops of the modes compiled over an algorithm's inline one-block
// primitive, which the algorithm hands to the modes (TCipher::ChainLoops).
struct TChainLoops {
  using TEncode = void (*)(const void* key, uint8_t* f, const uint8_t* src, uint8_t* dst, size_t blocks) noexcept;
  using TMac = void (*)(const void* key, uint8_t* f, uint8_t* w, const uint8_t* src, size_t blocks) noexcept;
  // The primitive's block length; the loops serve only a chain of this n.
  size_t BlockSize;
  // EncodeChainedInline and MacChainedInline by rule, indexed by TChainRule.
  TEncode Encode[2];
  TMac Mac[2];
};

template <class Block>
inline constexpr TChainLoops kChainLoopsOver{
    Block::kSize,
    {&EncodeChainedInline<crAccumulate, Block>, &EncodeChainedInline<crReplace, Block>},
    {&MacChainedInline<crAccumulate, Block>, &MacChainedInline<crReplace, Block>}};

// Block chaining by a rule, with the stream tail that keeps the length:
//   encode, each block X:   Y := E(X xor F); write Y; F moves on by Y
//   decode, each block Y:   X := D(Y) xor F; write X; F moves on by Y
//   tail of r bytes (both): W := E(F); the r bytes xor W; F := F xor W
//   MAC, each block X:      W := E(X xor F); F moves on by W; a tail only
//                           advances F as above, whatever its bytes
// Encoding and the MAC run the chain's inline loops when it has them for
// its n, the multi-block pair one block at a time otherwise. Decoding
// decrypts the whole blocks in batches with the multi-block pair, then XORs
// the chain, and leaves in W the value it would hold had F and W taken
// turns as the chaining buffer: the final F after an odd number of whole
// blocks, the F before the last block after an even number. Encoding
// leaves W alone except in the tail. src and dst are the same buffer or do
// not overlap.
template <TChainRule Rule>
void EncodeChained(const TChain& c, const uint8_t* src, uint8_t* dst, size_t size);
template <TChainRule Rule>
void DecodeChained(const TChain& c, const uint8_t* src, uint8_t* dst, size_t size);
template <TChainRule Rule>
void MacChained(const TChain& c, const uint8_t* src, size_t size);

}  // namespace limpet::cipher_modes
