// The cipher of bound entries' payloads, for coding a payload piece by
// piece: Blowfish in cmCTS under the MD4 digest of the password, chained
// from the initial vector, and the 4-byte password check value that follows
// the ciphertext. EncryptStream and DecryptStream give the same bytes for a
// payload held whole in a stream.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "LQCipher.h"

namespace limpet::detail {

class TEntryCipher {
 public:
  static constexpr int64_t kCheckSize = 4;

  // Keys the cipher; the chain starts at the initial vector.
  explicit TEntryCipher(const std::string& password);

  // The password check value: "LMPE" coded from the initial chaining state.
  const std::string& CheckValue() const noexcept { return FCheck; }
  // The one check of a password: whether `check`, the last 4 bytes of an
  // encrypted payload, is this password's check value. (Decoding `check`
  // and comparing with "LMPE" accepts exactly the same: 4 bytes are coded
  // by one xor with the same keystream both ways.) About one wrong password
  // in 2^32 passes.
  bool Opens(std::string_view check) const noexcept { return check == FCheck; }
  // The keyed cipher, its chain where the payload's coding has left it.
  TCipher_Blowfish& Cipher() noexcept { return *FCipher; }
  // Code the next piece of a payload in place, continuing the chain. Every
  // piece but the last must be a multiple of 8 bytes long.
  void Encode(void* data, int64_t size);
  void Decode(void* data, int64_t size);

  // Decoding that starts at any whole block of a payload, for reading it in
  // place. cmCTS accumulates its ciphertext into the chain: the chaining
  // value at block k is the one at block 0 (StartChain) with every
  // ciphertext block before k xor-ed in, which MoveChain computes without
  // decoding anything.
  static constexpr int64_t kBlockSize = 8;
  using TChainValue = std::array<uint8_t, kBlockSize>;
  TChainValue StartChain() const;
  // Moves `chain` on over `size` bytes of ciphertext, a multiple of 8.
  static void MoveChain(TChainValue& chain, const void* ciphertext, int64_t size);
  // Decodes `size` bytes of ciphertext in place whose first byte starts a
  // block with the chaining value `chain`, and moves `chain` on over their
  // whole blocks. Bytes after the last whole block are decoded as the
  // payload's tail, so they must end it. Independent of Decode's chain.
  void DecodeFrom(TChainValue& chain, void* data, int64_t size);

 private:
  TRef<TCipher_Blowfish> FCipher;  // keyed; its chain runs through the payload
  std::string FCheck;
};

}  // namespace limpet::detail
