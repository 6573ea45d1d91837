// The zlib streams take spans and byte strings like every stream.
#include <gtest/gtest.h>

#include <span>
#include <string_view>
#include <vector>

#include "LQComp.h"
#include "TestSupport.h"
#include "ZlibTestHelpers.h"

namespace limpet {
namespace {

TEST(ZlibStreamSpans, CompressFromSpansInflateIntoSpans) {
  const std::string text = test::TextBytes(100000, 4);
  TMemoryStream packed;
  {
    // The inner scope ends the compression stream before `packed` is read; Finish is called inside
    // it so the whole zlib stream, trailer included, is in `packed` by then.
    TCompressionStream z(6, packed);
    // The first 1000 bytes go in as a string_view and the rest as a vector taken as a span, so
    // both kinds of argument feed one stream.
    z.WriteBuffer(std::string_view(text).substr(0, 1000));
    const std::vector<uint8_t> rest(text.begin() + 1000, text.end());
    EXPECT_EQ(z.Write(rest), static_cast<int32_t>(rest.size()));
    z.Finish();
  }
  // zlib's own inflate reads it.
  EXPECT_EQ(test::ZlibUncompress(packed.DataString(), text.size()), text);

  packed.SetPosition(0);
  TDecompressionStream unz(packed);
  // The buffer is 10 bytes longer than the text, so any bytes read beyond the plain size would
  // show up as a larger `got`.
  std::vector<uint8_t> back(text.size() + 10);
  std::span<uint8_t> room(back);
  size_t got = 0;
  // Each Read goes into the room left after the bytes already read; the loop ends once Read
  // returns 0 or less.
  for (int32_t n; (n = unz.Read(room.subspan(got))) > 0;) got += static_cast<size_t>(n);
  EXPECT_EQ(got, text.size());
  EXPECT_EQ(std::string(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(got)), text);
}

}  // namespace
}  // namespace limpet
