#include "BlowfishCore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "BlowfishVectors.h"
#include "TestSupport.h"

namespace limpet {
namespace {

using blowfish::TContext;
using test::FromHex;
using test::ToHex;

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::unique_ptr<TContext> Schedule(const std::string& key) {
  auto ctx = std::make_unique<TContext>();
  blowfish::KeySchedule(*ctx, Bytes(key), static_cast<int32_t>(key.size()));
  return ctx;
}

std::string Encrypt(const TContext& ctx, std::string block) {
  blowfish::EncryptBlock(ctx, reinterpret_cast<uint8_t*>(block.data()));
  return block;
}

std::string Decrypt(const TContext& ctx, std::string block) {
  blowfish::DecryptBlock(ctx, reinterpret_cast<uint8_t*>(block.data()));
  return block;
}

bool SameSchedule(const TContext& a, const TContext& b) { return std::memcmp(&a, &b, sizeof(TContext)) == 0; }

TEST(BlowfishCore, InitialTablesAreThePiDigits) {
  EXPECT_EQ(blowfish::kInitP[0], 0x243F6A88u);
  EXPECT_EQ(blowfish::kInitP[17], 0x8979FB1Bu);
  EXPECT_EQ(blowfish::kInitS[0][0], 0xD1310BA6u);
  EXPECT_EQ(blowfish::kInitS[3][255], 0x3AC372E6u);
}

// The published ECB test set for 8-byte keys: key, plaintext, ciphertext.
TEST(BlowfishCore, PublishedEcbVectors) {
  for (const auto& c : test::kBlowfishEcbVectors) {
    SCOPED_TRACE(c.Key);
    auto ctx = Schedule(FromHex(c.Key));
    EXPECT_EQ(Encrypt(*ctx, FromHex(c.Plain)), FromHex(c.Cipher));
    EXPECT_EQ(Decrypt(*ctx, FromHex(c.Cipher)), FromHex(c.Plain));
  }
}

// The published key-length test: the first n bytes (n = 1 to 24) of one key
// encrypt the same block. Most lengths do not divide the 72 bytes of the
// P-array, so the key wraps around in the middle of a word.
TEST(BlowfishCore, PublishedVariableKeyLengthVectors) {
  const std::string key = FromHex(test::kBlowfishKeyLengthKey);
  const std::string plain = FromHex(test::kBlowfishKeyLengthPlain);
  const auto& ciphers = test::kBlowfishKeyLengthCiphers;
  for (size_t n = 1; n <= key.size(); ++n)
    EXPECT_EQ(Encrypt(*Schedule(key.substr(0, n)), plain), FromHex(ciphers[n - 1])) << n << " key bytes";
}

TEST(BlowfishCore, DecryptInvertsEncryptForEveryKeySize) {
  for (int32_t size = 1; size <= blowfish::kMaxKeySize; ++size) {
    auto ctx = Schedule(test::RandomBytes(static_cast<size_t>(size), 100 + size));
    const std::string block = test::RandomBytes(8, 200 + size);
    const std::string cipher = Encrypt(*ctx, block);
    EXPECT_NE(cipher, block) << size;
    EXPECT_EQ(Decrypt(*ctx, cipher), block) << size;
  }
}

TEST(BlowfishCore, KeyBytesAreUsedCyclically) {
  const std::string k = FromHex("DE AD BE EF");
  EXPECT_TRUE(SameSchedule(*Schedule(k), *Schedule(k + k)));
  EXPECT_TRUE(SameSchedule(*Schedule(k), *Schedule(k + k + k + k)));
  EXPECT_FALSE(SameSchedule(*Schedule(k), *Schedule(k + "\xDE")));
  // 18 words take 72 bytes: a 56-byte key wraps around after P[13].
  const std::string k56 = test::RandomBytes(56, 9);
  EXPECT_FALSE(SameSchedule(*Schedule(k56), *Schedule(k56.substr(0, 55))));
}

TEST(BlowfishCore, OutOfRangeKeySizes) {
  // Above 56 bytes only the first 56 count.
  const std::string k = test::RandomBytes(60, 3);
  auto ctx = std::make_unique<TContext>();
  blowfish::KeySchedule(*ctx, Bytes(k), 60);
  EXPECT_TRUE(SameSchedule(*ctx, *Schedule(k.substr(0, 56))));

  // No key bytes mix in nothing, as a key of zero bytes does.
  blowfish::KeySchedule(*ctx, Bytes(k), 0);
  EXPECT_TRUE(SameSchedule(*ctx, *Schedule(std::string(1, '\0'))));
  blowfish::KeySchedule(*ctx, nullptr, -5);
  EXPECT_TRUE(SameSchedule(*ctx, *Schedule(std::string(1, '\0'))));
}

// The multi-block pair against the single-block definitions, into a
// separate buffer (with a guard block behind it that must stay untouched)
// and in place.
TEST(BlowfishCore, MultiBlockPairEqualsTheBlockDefinitions) {
  auto ctx = Schedule(FromHex("01 23 45 67 89 AB CD EF F0 E1 D2 C3 B4 A5 96 87"));
  auto byBlock = [&](std::string data, bool decrypt) {
    for (size_t i = 0; i < data.size(); i += 8)
      data.replace(i, 8, decrypt ? Decrypt(*ctx, data.substr(i, 8)) : Encrypt(*ctx, data.substr(i, 8)));
    return data;
  };
  // 1031 = 128 groups of eight, one of four, three single blocks.
  for (size_t blocks : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 1031}) {
    SCOPED_TRACE(blocks);
    const std::string data = test::RandomBytes(blocks * 8, static_cast<uint32_t>(blocks) + 1);
    for (bool decrypt : {false, true}) {
      SCOPED_TRACE(decrypt ? "decrypt" : "encrypt");
      const auto pair = decrypt ? blowfish::DecryptBlocks : blowfish::EncryptBlocks;
      const std::string expected = byBlock(data, decrypt);
      std::string out(data.size() + 8, '\x5A');
      pair(*ctx, Bytes(data), reinterpret_cast<uint8_t*>(out.data()), blocks);
      EXPECT_EQ(out.substr(0, data.size()), expected);
      EXPECT_EQ(out.substr(data.size()), std::string(8, '\x5A'));
      std::string inPlace = data;
      pair(*ctx, Bytes(inPlace), reinterpret_cast<uint8_t*>(inPlace.data()), blocks);
      EXPECT_EQ(inPlace, expected);
    }
  }
}

}  // namespace
}  // namespace limpet
