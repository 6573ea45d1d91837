// The chaining-mode units on their own, over Blowfish's multi-block pair:
// a published chained answer, chained coding against the one-block
// definitions across the batch boundaries of chained decoding, and the
// bookkeeping of the feedback and work blocks.
#include "ModeCBC.h"
#include "ModeCTS.h"

#include <string>
#include <vector>

#include "CipherTestSupport.h"

namespace limpet {
namespace {

using namespace cipher_test;
using cipher_modes::TChain;
using test::FromHex;
using test::ToHex;

const std::string kKey = FromHex("01 23 45 67 89 AB CD EF F0 E1 D2 C3 B4 A5 96 87");
const std::string kFeedback = FromHex("A1 B2 C3 D4 E5 F6 07 18");

using TModeRun = void (*)(const TChain&, const uint8_t*, uint8_t*, size_t);

// A keyed cipher and the chaining blocks a mode runs with.
class ModeUnits : public ::testing::Test {
 protected:
  ModeUnits() : FCipher(MakeRef<TCipher_Blowfish>()) {
    FCipher->Init(kKey.data(), static_cast<int32_t>(kKey.size()), nullptr);
  }

  TChain Chain() { return TChain{*FCipher, 8, reinterpret_cast<uint8_t*>(F.data()), reinterpret_cast<uint8_t*>(W.data())}; }

  std::string E(std::string block) {
    FCipher->Encode(block.data());
    return block;
  }
  std::string D(std::string block) {
    FCipher->Decode(block.data());
    return block;
  }
  static std::string Xor(std::string a, const std::string& b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>(a[i] ^ b[i]);
    return a;
  }

  // cmCTS encoding of whole blocks, one block at a time.
  std::string EncodeCTSByBlock(const std::string& data, std::string& f) {
    std::string out;
    for (size_t i = 0; i < data.size(); i += 8) {
      const std::string y = E(Xor(data.substr(i, 8), f));
      out += y;
      f = Xor(f, y);
    }
    return out;
  }

  // Chained decoding of whole blocks as defined: F and W take turns as the
  // chaining buffer, each receiving the next chaining value (F xor Y for
  // cmCTS, Y for cmCBC); at the end F holds the last one.
  std::string DecodeByBlock(const std::string& data, bool accumulate, std::string& f, std::string& w) {
    std::string out;
    std::string* current = &f;
    std::string* other = &w;
    for (size_t i = 0; i < data.size(); i += 8) {
      const std::string y = data.substr(i, 8);
      *other = accumulate ? Xor(*current, y) : y;
      out += Xor(D(y), *current);
      std::swap(current, other);
    }
    if (current != &f) f = *current;
    return out;
  }

  // Runs a mode once into a separate buffer (with a guard block behind it)
  // and once in place, from kFeedback and a W of 0x33 bytes; both must give
  // `expected` and leave `expectedF` and `expectedW`.
  void Check(TModeRun run, const std::string& data, const std::string& expected, const std::string& expectedF,
             const std::string& expectedW) {
    F = kFeedback;
    W = std::string(8, '\x33');
    std::string out(data.size() + 8, '\x5A');
    run(Chain(), U8(data), reinterpret_cast<uint8_t*>(out.data()), data.size());
    EXPECT_EQ(out.substr(0, data.size()), expected);
    EXPECT_EQ(out.substr(data.size()), std::string(8, '\x5A'));
    EXPECT_EQ(ToHex(F), ToHex(expectedF));
    EXPECT_EQ(ToHex(W), ToHex(expectedW));

    F = kFeedback;
    W = std::string(8, '\x33');
    std::string inPlace = data;
    run(Chain(), U8(inPlace), reinterpret_cast<uint8_t*>(inPlace.data()), inPlace.size());
    EXPECT_EQ(inPlace, expected);
    EXPECT_EQ(ToHex(F), ToHex(expectedF));
    EXPECT_EQ(ToHex(W), ToHex(expectedW));
  }

  TRef<TCipher_Blowfish> FCipher;
  std::string F = kFeedback;
  std::string W = std::string(8, '\0');
};

// Four chained blocks under a 16-byte key: the initial feedback is the
// encryption of an all-0xFF block, then Y = E(X xor F), F = F xor Y.
TEST_F(ModeUnits, ChainedKnownAnswer) {
  const std::string key = "TCipher_Blowfish";
  FCipher->Init(key.data(), 16, nullptr);
  const std::string plain = FromHex(
      "30 44 ED 6E 45 A4 96 F5 F6 35 A2 EB 3D 1A 5D D6 CB 1D 09 82 2D BD F5 60 C2 B8 58 A1 91 F9 81 B1");
  const std::string expected = FromHex(
      "19 71 CA CD 2B 9C 85 29 DA 81 47 B7 EB CE 16 C6 91 0E 1D C8 40 12 3E 35 70 ED BC 96 4C 13 D0 B8");
  const std::string iv = E(std::string(8, '\xFF'));

  F = iv;
  std::string out(plain.size(), '\0');
  cipher_modes::EncodeCTS(Chain(), U8(plain), reinterpret_cast<uint8_t*>(out.data()), plain.size());
  EXPECT_EQ(ToHex(out), ToHex(expected));
  const std::string encodeFeedback = F;

  F = iv;
  cipher_modes::DecodeCTS(Chain(), U8(out), reinterpret_cast<uint8_t*>(out.data()), out.size());
  EXPECT_EQ(ToHex(out), ToHex(plain));
  EXPECT_EQ(F, encodeFeedback);
}

// Whole blocks against the definitions, for counts around the batches of
// chained decoding (64 blocks of 8 bytes) and around the groups of the
// multi-block pair (eight and four): the output, F, and W (which encoding
// leaves alone and decoding leaves as the alternating buffers would).
TEST_F(ModeUnits, WholeBlocksEqualTheDefinitions) {
  for (size_t blocks : {0, 1, 2, 3, 4, 5, 8, 9, 12, 63, 64, 65, 128, 129, 1031}) {
    SCOPED_TRACE(blocks);
    const std::string data = test::RandomBytes(blocks * 8, static_cast<uint32_t>(blocks) + 1);
    const std::string w0(8, '\x33');

    std::string f = kFeedback;
    const std::string encoded = EncodeCTSByBlock(data, f);
    Check(&cipher_modes::EncodeCTS, data, encoded, f, w0);

    for (bool cts : {true, false}) {
      SCOPED_TRACE(cts ? "cmCTS" : "cmCBC");
      f = kFeedback;
      std::string w = w0;
      const std::string decoded = DecodeByBlock(data, cts, f, w);
      Check(cts ? &cipher_modes::DecodeCTS : &cipher_modes::DecodeCBC, data, decoded, f, w);
    }
  }
}

TEST_F(ModeUnits, CTSRoundTripFromUnalignedBuffers) {
  const std::string data = test::RandomBytes(8 * 23, 77);
  std::vector<uint8_t> buffer(data.size() + 3);
  uint8_t* p = buffer.data() + 3;
  std::memcpy(p, data.data(), data.size());
  F = kFeedback;
  cipher_modes::EncodeCTS(Chain(), p, p, data.size());
  EXPECT_NE(std::memcmp(p, data.data(), data.size()), 0);
  F = kFeedback;
  cipher_modes::DecodeCTS(Chain(), p, p, data.size());
  EXPECT_EQ(std::memcmp(p, data.data(), data.size()), 0);
}

}  // namespace
}  // namespace limpet
