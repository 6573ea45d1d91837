// The chaining-mode units on their own, over Blowfish's multi-block pair
// and over its one-block primitive inline: a published chained answer,
// chained coding against the one-block definitions across the batch
// boundaries of chained decoding, and the bookkeeping of the feedback and
// work blocks.
#include "BlowfishInline.h"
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
  ModeUnits() : FCipher(MakeRef<TCipher_Blowfish>()) { Key(kKey); }

  // Keys the cipher and the schedule that the inline loops run under.
  void Key(const std::string& key) {
    FCipher->Init(key.data(), static_cast<int32_t>(key.size()), nullptr);
    blowfish::KeySchedule(FSchedule, U8(key), static_cast<int32_t>(key.size()));
  }

  // The chain over the multi-block pair alone, or with the inline loops
  // when Inline is set.
  TChain Chain() {
    TChain c{*FCipher, 8, reinterpret_cast<uint8_t*>(F.data()), reinterpret_cast<uint8_t*>(W.data())};
    if (Inline) {
      c.Loops = &cipher_modes::kChainLoopsOver<blowfish::TInlineBlock>;
      c.Key = &FSchedule;
    }
    return c;
  }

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

  // Chained encoding of whole blocks, one block at a time: Y = E(X xor F),
  // then F = F xor Y (cmCTS) or F = Y (cmCBC).
  std::string EncodeByBlock(const std::string& data, bool accumulate, std::string& f) {
    std::string out;
    for (size_t i = 0; i < data.size(); i += 8) {
      const std::string y = E(Xor(data.substr(i, 8), f));
      out += y;
      f = accumulate ? Xor(f, y) : y;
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
  blowfish::TContext FSchedule;
  bool Inline = false;
  std::string F = kFeedback;
  std::string W = std::string(8, '\0');
};

// Four chained blocks under a 16-byte key: the initial feedback is the
// encryption of an all-0xFF block, then Y = E(X xor F), F = F xor Y.
TEST_F(ModeUnits, ChainedKnownAnswer) {
  Key("TCipher_Blowfish");
  const std::string plain = FromHex(
      "30 44 ED 6E 45 A4 96 F5 F6 35 A2 EB 3D 1A 5D D6 CB 1D 09 82 2D BD F5 60 C2 B8 58 A1 91 F9 81 B1");
  const std::string expected = FromHex(
      "19 71 CA CD 2B 9C 85 29 DA 81 47 B7 EB CE 16 C6 91 0E 1D C8 40 12 3E 35 70 ED BC 96 4C 13 D0 B8");
  const std::string iv = E(std::string(8, '\xFF'));

  for (bool inlineLoops : {false, true}) {
    SCOPED_TRACE(inlineLoops ? "inline" : "multi-block pair");
    Inline = inlineLoops;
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
}

// Whole blocks against the definitions, for counts around the batches of
// chained decoding (64 blocks of 8 bytes) and around the groups of the
// multi-block pair (eight and four), over the pair alone and with the
// inline loops: the output, F, and W (which encoding leaves alone and
// decoding leaves as the alternating buffers would).
TEST_F(ModeUnits, WholeBlocksEqualTheDefinitions) {
  for (bool inlineLoops : {false, true}) {
    SCOPED_TRACE(inlineLoops ? "inline" : "multi-block pair");
    Inline = inlineLoops;
    for (size_t blocks : {0, 1, 2, 3, 4, 5, 8, 9, 12, 63, 64, 65, 128, 129, 1031}) {
      SCOPED_TRACE(blocks);
      const std::string data = test::RandomBytes(blocks * 8, static_cast<uint32_t>(blocks) + 1);
      const std::string w0(8, '\x33');
      for (bool cts : {true, false}) {
        SCOPED_TRACE(cts ? "cmCTS" : "cmCBC");
        std::string f = kFeedback;
        const std::string encoded = EncodeByBlock(data, cts, f);
        Check(cts ? &cipher_modes::EncodeCTS : &cipher_modes::EncodeCBC, data, encoded, f, w0);

        f = kFeedback;
        std::string w = w0;
        const std::string decoded = DecodeByBlock(data, cts, f, w);
        Check(cts ? &cipher_modes::DecodeCTS : &cipher_modes::DecodeCBC, data, decoded, f, w);
      }
    }
  }
}

// A tail after whole blocks continues from the F that the blocks left:
// W := E(F), the tail bytes xor W, F := F xor W; the same over the pair
// alone and with the inline loops.
TEST_F(ModeUnits, TailFollowsTheWholeBlocks) {
  const std::string data = test::RandomBytes(8 * 5 + 3, 41);
  for (bool cts : {true, false}) {
    SCOPED_TRACE(cts ? "cmCTS" : "cmCBC");
    std::string f = kFeedback;
    std::string expected = EncodeByBlock(data.substr(0, 40), cts, f);
    const std::string w = E(f);
    expected += Xor(data.substr(40), w);
    f = Xor(f, w);
    for (bool inlineLoops : {false, true}) {
      SCOPED_TRACE(inlineLoops ? "inline" : "multi-block pair");
      Inline = inlineLoops;
      Check(cts ? &cipher_modes::EncodeCTS : &cipher_modes::EncodeCBC, data, expected, f, w);
    }
  }
}

// The MAC modes write nothing but F and W: W := E(X xor F) and F moving on
// by W for each whole block, and a tail only advances F (W := E(F),
// F := F xor W), whatever its bytes.
TEST_F(ModeUnits, MacEqualsTheDefinitions) {
  using TMacRun = void (*)(const TChain&, const uint8_t*, size_t);
  for (size_t size : {0, 3, 8, 40, 43, 8 * 65 + 7}) {
    SCOPED_TRACE(size);
    const std::string data = test::RandomBytes(size, static_cast<uint32_t>(size) + 5);
    for (bool cts : {true, false}) {
      SCOPED_TRACE(cts ? "cmCTSMAC" : "cmCBCMAC");
      std::string f = kFeedback;
      std::string w(8, '\x33');
      const size_t whole = size / 8 * 8;
      for (size_t i = 0; i < whole; i += 8) {
        w = E(Xor(data.substr(i, 8), f));
        f = cts ? Xor(f, w) : w;
      }
      if (whole < size) {
        w = E(f);
        f = Xor(f, w);
      }
      for (bool inlineLoops : {false, true}) {
        SCOPED_TRACE(inlineLoops ? "inline" : "multi-block pair");
        Inline = inlineLoops;
        F = kFeedback;
        W = std::string(8, '\x33');
        const std::string source = data;
        const TMacRun run = cts ? &cipher_modes::MacCTS : &cipher_modes::MacCBC;
        run(Chain(), U8(source), source.size());
        EXPECT_EQ(source, data);
        EXPECT_EQ(ToHex(F), ToHex(f));
        EXPECT_EQ(ToHex(W), ToHex(w));
      }
    }
  }
}

TEST_F(ModeUnits, CTSRoundTripFromUnalignedBuffers) {
  const std::string data = test::RandomBytes(8 * 23, 77);
  for (bool inlineLoops : {false, true}) {
    SCOPED_TRACE(inlineLoops ? "inline" : "multi-block pair");
    Inline = inlineLoops;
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
}

}  // namespace
}  // namespace limpet
