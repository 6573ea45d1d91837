// SHA-256 against the examples of FIPS 180-2 (appendix B), whole and in
// pieces, and an object reused after Final.
#include <gtest/gtest.h>

#include <string>

#include "Sha256.h"
#include "TestSupport.h"

namespace limpet::test {
namespace {

std::string Hex(const os::TSha256Digest& digest) {
  return ToHex(std::string(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

struct TVector {
  std::string Message;
  const char* Digest;
};

const TVector kVectors[] = {
    {"", "E3 B0 C4 42 98 FC 1C 14 9A FB F4 C8 99 6F B9 24 27 AE 41 E4 64 9B 93 4C A4 95 99 1B 78 52 B8 55"},
    {"abc", "BA 78 16 BF 8F 01 CF EA 41 41 40 DE 5D AE 22 23 B0 03 61 A3 96 17 7A 9C B4 10 FF 61 F2 00 15 AD"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "24 8D 6A 61 D2 06 38 B8 E5 C0 26 93 0C 3E 60 39 A3 3C E4 59 64 FF 21 67 F6 EC ED D4 19 DB 06 C1"},
    {std::string(1000000, 'a'),
     "CD C7 6E 5C 99 14 FB 92 81 A1 C7 E2 84 D7 3E 67 F1 80 9A 48 A4 97 20 0E 04 6D 39 CC C7 11 2C D0"},
};

TEST(Sha256Test, PublishedExamplesWholeAndInPieces) {
  os::TSha256 reused;
  for (const TVector& v : kVectors) {
    EXPECT_EQ(Hex(os::TSha256::Of(v.Message)), v.Digest);
    // Pieces of 1, 63, 64 and 65 bytes cross the 64-byte block boundary.
    size_t at = 0;
    for (size_t piece = 1; at < v.Message.size(); piece = piece % 67 + 63) {
      const size_t n = std::min(piece, v.Message.size() - at);
      reused.Update(v.Message.data() + at, n);
      at += n;
    }
    EXPECT_EQ(Hex(reused.Final()), v.Digest) << "in pieces, after " << at << " bytes";
  }
}

}  // namespace
}  // namespace limpet::test
