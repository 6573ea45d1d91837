// The password encryption of a bound entry's payload: Blowfish in cmCTS
// under the MD4 digest of the password, followed by a 4-byte password check
// value (the encryption of "LMPE" from the initial chaining state).
//
// This keeps casual readers out and nothing more: the key is an unsalted
// MD4 digest, the output is deterministic, and nothing protects the
// ciphertext against changes. The format stays because stored files depend
// on it.
#include "EntryCipher.h"

#include <algorithm>
#include <cstring>

#include "LQCipher.h"
#include "LQExcept.h"

namespace limpet {

namespace {

constexpr const char* SIncorrectPassword = "Incorrect password for the file entry.";
constexpr const char kCheckText[] = "LMPE";
constexpr int64_t kCheckSize = 4;

TRef<TCipher_Blowfish> MakeEntryCipher(const std::string& password) {
  TRef<TCipher_Blowfish> cipher = MakeRef<TCipher_Blowfish>();
  cipher->SetMode(cmCTS);
  cipher->InitKey(password, nullptr);
  return cipher;
}

// The check value of a password: "LMPE" coded from the initial chaining
// state of a freshly keyed cipher.
std::string CheckValueOf(TCipher_Blowfish& cipher, const std::string& password) {
  cipher.InitKey(password, nullptr);
  return cipher.EncodeString(std::string(kCheckText, kCheckSize));
}

}  // namespace

namespace detail {

TEntryCipher::TEntryCipher(const std::string& password) : FCipher(MakeEntryCipher(password)) {
  FCheck = CheckValueOf(*FCipher, password);
  FCipher->InitKey(password, nullptr);
}

void TEntryCipher::Encode(void* data, int64_t size) {
  auto* p = static_cast<uint8_t*>(data);
  FCipher->EncodeBuffer(p, p, static_cast<int32_t>(size));
}

void TEntryCipher::Decode(void* data, int64_t size) {
  auto* p = static_cast<uint8_t*>(data);
  FCipher->DecodeBuffer(p, p, static_cast<int32_t>(size));
}

TEntryCipher::TChainValue TEntryCipher::StartChain() const {
  // The initial vector, the encryption of an all-0xFF block under the key.
  TChainValue chain;
  std::memcpy(chain.data(), FCipher->InitVector(), kBlockSize);
  return chain;
}

void TEntryCipher::MoveChain(TChainValue& chain, const void* ciphertext, int64_t size) {
  const auto* y = static_cast<const uint8_t*>(ciphertext);
  uint64_t f;
  std::memcpy(&f, chain.data(), kBlockSize);
  for (int64_t i = 0; i + kBlockSize <= size; i += kBlockSize) {
    uint64_t block;
    std::memcpy(&block, y + i, kBlockSize);
    f ^= block;
  }
  std::memcpy(chain.data(), &f, kBlockSize);
}

void TEntryCipher::DecodeFrom(TChainValue& chain, void* data, int64_t size) {
  auto* p = static_cast<uint8_t*>(data);
  const int64_t whole = size / kBlockSize * kBlockSize;
  // Each block X := D(Y) xor F, and F moves on by Y: the ciphertext of a
  // batch is kept aside before the batch is decrypted in place.
  constexpr int64_t kBatch = 512;
  uint8_t kept[kBatch];
  uint64_t f;
  std::memcpy(&f, chain.data(), kBlockSize);
  for (int64_t done = 0; done < whole;) {
    const int64_t n = std::min(kBatch, whole - done);
    std::memcpy(kept, p + done, static_cast<size_t>(n));
    FCipher->DecodeBlocks(p + done, p + done, static_cast<size_t>(n / kBlockSize));
    for (int64_t i = 0; i < n; i += kBlockSize) {
      uint64_t x, y;
      std::memcpy(&x, p + done + i, kBlockSize);
      std::memcpy(&y, kept + i, kBlockSize);
      x ^= f;
      f ^= y;
      std::memcpy(p + done + i, &x, kBlockSize);
    }
    done += n;
  }
  std::memcpy(chain.data(), &f, kBlockSize);
  if (whole < size) {
    // The tail: its bytes xor E(F).
    uint8_t w[kBlockSize];
    std::memcpy(w, chain.data(), kBlockSize);
    FCipher->Encode(w);
    for (int64_t i = whole; i < size; ++i) p[i] ^= w[i - whole];
  }
}

}  // namespace detail

// The payload is coded in place, chunk by chunk, where it stands in the
// stream: the same bytes as a pass through a second stream of its size, at
// the cost of neither the copy nor the memory.
void EncryptStream(const std::string& Password, TStream& Stream) {
  if (Password.empty()) return;
  detail::TEntryCipher cipher(Password);
  Stream.SetPosition(0);
  cipher.Cipher().EncodeStream(&Stream, nullptr, Stream.Size());
  Stream.Seek(0, soFromEnd);
  Stream.WriteBuffer(cipher.CheckValue().data(), kCheckSize);
  Stream.SetPosition(0);
}

void DecryptStream(const std::string& Password, TStream& Stream) {
  if (Password.empty()) return;
  detail::TEntryCipher cipher(Password);
  const int64_t size = Stream.Size();
  if (size < kCheckSize) throw ELQIncorrectPassword(SIncorrectPassword);
  Stream.Seek(-kCheckSize, soFromEnd);
  std::string check(kCheckSize, '\0');
  Stream.ReadBuffer(check.data(), kCheckSize);
  if (!cipher.Opens(check)) throw ELQIncorrectPassword(SIncorrectPassword);

  Stream.SetPosition(0);
  cipher.Cipher().DecodeStream(&Stream, nullptr, size - kCheckSize);
  Stream.SetSize(size - kCheckSize);
  Stream.SetPosition(0);
}

}  // namespace limpet
