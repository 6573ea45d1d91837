// The byte-span forms of the calls that take an address and a length.
#include <zlib.h>

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "CipherTestSupport.h"

namespace limpet {
namespace {

using namespace cipher_test;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Check values of the catalogued CRCs over "123456789", and zlib's CRC-32 as
// a peer over other data.
TEST(SpanOverloads, CrcOfSpansAndByteStrings) {
  const std::string check = "123456789";
  EXPECT_EQ(CRC32(0xFFFFFFFFu, std::string_view(check)) ^ 0xFFFFFFFFu, 0xCBF43926u);
  EXPECT_EQ(CRC32(0xFFFFFFFFu, Bytes(check)) ^ 0xFFFFFFFFu, 0xCBF43926u);
  EXPECT_EQ(CRC16(0, std::string_view(check)), 0xBB3D);  // CRC-16/ARC
  EXPECT_EQ(CRC16(0, Bytes(check)), 0xBB3D);
  for (size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{4096 + 3}}) {
    SCOPED_TRACE(size);
    const std::string data = test::RandomBytes(size, 7);
    const uLong peer = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    EXPECT_EQ(CRC32(0xFFFFFFFFu, std::span(U8(data), data.size())) ^ 0xFFFFFFFFu, peer);
    EXPECT_EQ(CRC16(0x1234, std::string_view(data)),
              CRC16(0x1234, data.data(), static_cast<uint32_t>(data.size())));
  }
}

// RFC 1320's test suite.
TEST(SpanOverloads, HashDigestsOfSpans) {
  const std::pair<const char*, const char*> suite[] = {
      {"", "31D6CFE0D16AE931B73C59D7E0C089C0"},
      {"a", "BDE52CB31DE33E46245E05FBDBD6FB24"},
      {"abc", "A448017AAF21D8525FC10AE87AA6729D"},
      {"message digest", "D9130A8164549FE818874806E1C7014B"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "E33B4DDC9C38F2199C3E7B164FCC0536"},
  };
  for (const auto& [message, digest] : suite) {
    SCOPED_TRACE(message);
    const std::vector<uint8_t> data = Bytes(message);
    EXPECT_EQ(THash_MD4::CalcBuffer(data, nullptr, fmtHEX), digest);
    EXPECT_EQ(THash_MD4::Class()->CalcBuffer(std::span<const uint8_t>(data), nullptr, fmtHEX), digest);
    // Fed in uneven pieces through the object.
    auto h = MakeRef<THash_MD4>();
    h->Init();
    std::span<const uint8_t> rest(data);
    for (size_t piece = 1; !rest.empty(); piece += 3) {
      const size_t n = std::min(piece, rest.size());
      h->Calc(rest.first(n));
      rest = rest.subspan(n);
    }
    h->Done();
    EXPECT_EQ(h->DigestStr(fmtHEX), digest);
  }
}

// In place, the span forms give what the address forms give, in every mode,
// also for sizes that are not a multiple of the block, both ways.
TEST(SpanOverloads, CipherCodesASpanInPlace) {
  const TCipherMode modes[] = {cmCTS, cmCBC, cmCFB, cmOFB, cmECB};
  for (TCipherMode mode : modes) {
    for (size_t size : {size_t{0}, size_t{5}, size_t{8}, size_t{33}}) {
      SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " size " << size);
      const std::string plain = test::RandomBytes(size, 3);
      auto byAddress = MakeRef<TCipher_Blowfish>("KelpForest");
      auto bySpan = MakeRef<TCipher_Blowfish>("KelpForest");
      byAddress->SetMode(mode);
      bySpan->SetMode(mode);
      std::string expected = plain;
      byAddress->EncodeBuffer(expected.data(), expected.data(), static_cast<int32_t>(size));
      std::vector<uint8_t> data = Bytes(plain);
      bySpan->EncodeBuffer(data);
      EXPECT_EQ(Str(data.data(), data.size()), expected);
      byAddress->Done();
      bySpan->Done();
      byAddress->DecodeBuffer(expected.data(), expected.data(), static_cast<int32_t>(size));
      bySpan->DecodeBuffer(data);
      EXPECT_EQ(Str(data.data(), data.size()), expected);
      // In cmECB a tail shorter than a block does not come back.
      if (mode != cmECB || size % 8 == 0) { EXPECT_EQ(expected, plain); }
    }
  }
  // Not keyed: refused as by the address form, even for nothing.
  auto cipher = MakeRef<TCipher_Blowfish>();
  std::vector<uint8_t> none;
  try {
    cipher->EncodeBuffer(none);
    ADD_FAILURE() << "no error";
  } catch (const ECipherException& e) {
    EXPECT_EQ(e.FaultCode(), errCipherNotInitialized);
  }
}

}  // namespace
}  // namespace limpet
