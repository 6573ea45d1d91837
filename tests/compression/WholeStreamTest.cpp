// CompressStream and DecompressStream, checked against zlib's own one-shot
// calls and Python's zlib module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <tuple>

#include "LQComp.h"
#include "TestSupport.h"
#include "ZlibTestHelpers.h"

namespace limpet {
namespace {

using test::AdlerTrailer;
using test::ExpectZlibError;
using test::Fill;
using test::FromHex;
using test::RandomBytes;
using test::ReadFileBytes;
using test::TextBytes;
using test::TLimitedStream;
using test::TTempDir;
using test::WriteFileBytes;
using test::ZlibCompress;
using test::ZlibUncompress;

// The first half is text-like and the second random, both from `seed`; for an odd size the random
// half is one byte larger, so 65537 gives 32768 text bytes and 32769 random ones.
std::string Mixed(size_t size, uint32_t seed) {
  return TextBytes(size / 2, seed) + RandomBytes(size - size / 2, seed);
}

// --------------------------------------------------- levels and sizes

class WholeStreamRoundTrip
    : public ::testing::TestWithParam<std::tuple<int, size_t>> {};

TEST_P(WholeStreamRoundTrip, AgreesWithZlibBothWays) {
  const auto [level, size] = GetParam();
  const std::string plain = Mixed(size, static_cast<uint32_t>(size + level));
  TMemoryStream s;
  Fill(s, plain);
  // The position is put in the middle on purpose: the checks below show the whole content is
  // compressed, whatever the position, and the position ends at 0.
  s.SetPosition(static_cast<int64_t>(size / 2));

  CompressStream(static_cast<TCompressLevel>(level), s);
  EXPECT_EQ(s.Position(), 0);
  const std::string ours = s.DataString();
  // Six bytes is the least a zlib stream can take: a two-byte header and a four-byte trailer.
  ASSERT_GE(ours.size(), 6u);
  EXPECT_EQ(ZlibUncompress(ours, plain.size()), plain);
  // The trailer is the Adler-32 checksum of the plain bytes, in the four last bytes.
  EXPECT_EQ(ours.substr(ours.size() - 4), AdlerTrailer(plain));

  // Decompressing from the end likewise reads the whole content and leaves the position at 0.
  s.SetPosition(s.Size());
  DecompressStream(static_cast<int32_t>(size), s);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Size(), static_cast<int64_t>(size));
  EXPECT_TRUE(s.DataString() == plain);

  // zlib's own output at the same level must decompress as well as ours.
  Fill(s, ZlibCompress(plain, level));
  DecompressStream(static_cast<int32_t>(size), s);
  EXPECT_TRUE(s.DataString() == plain);
}

// Ten levels, 0 through 9, times seven sizes make 70 cases, the sizes sitting on each side of
// 65536 and of 1000000; each case is named like L6_S65536.
INSTANTIATE_TEST_SUITE_P(LevelsAndBlockBoundaries, WholeStreamRoundTrip,
                         ::testing::Combine(::testing::Range(0, 10),
                                            ::testing::Values(0, 1, 65535, 65536, 65537,
                                                              1000000, 1100000)),
                         [](const auto& info) {
                           return "L" + std::to_string(std::get<0>(info.param)) + "_S" +
                                  std::to_string(std::get<1>(info.param));
                         });

// ------------------------------------------------------------ sizes

TEST(WholeStream, EmptyContentBecomesAnEmptyZlibStreamAndBack) {
  TMemoryStream s;
  // Empty content still gives a full zlib stream of a fixed eight bytes.
  CompressStream(6, s);
  EXPECT_EQ(s.DataString(), FromHex("789c030000000001"));
  DecompressStream(0, s);
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
}

// Size 0 needs no byte of the data, whatever they are; the empty stream and
// the bare header were found by fuzzing (the one-call path had called them
// too short).
TEST(WholeStream, SizeZeroReadsNothingEvenFromGarbage) {
  // The contents are plain text, nothing, a one-byte header and a two-byte header; the position is
  // set to the middle of each.
  for (const std::string& content : {std::string("certainly not zlib data"), std::string(), FromHex("78"),
                                    FromHex("789c")}) {
    SCOPED_TRACE(content.size());
    TMemoryStream s;
    Fill(s, content);
    s.SetPosition(static_cast<int64_t>(content.size() / 2));
    DecompressStream(0, s);
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
  }
}

// Found by fuzzing: data that hold the size asked for and then stop, with
// neither the rest of the stream nor its trailer, give those bytes, as
// reading them through the stream classes does (the one-call path had
// called them too short).
TEST(WholeStream, DataThatHoldTheSizeButStopAfterItGiveIt) {
  const std::string data = FromHex("789ccb48cdc9c9d751c8c9cc2d482de10010020083");
  TMemoryStream s;
  Fill(s, data);
  // Asking for exactly the 14 bytes the data hold succeeds.
  DecompressStream(14, s);
  EXPECT_EQ(s.DataString(), std::string("hello, limpet\x08"));
  TMemoryStream t;
  Fill(t, data);
  // One byte more than the data hold is an error.
  ExpectZlibError<ELQDecompressError>([&] { DecompressStream(15, t); },
                                      "The compressed data end before the expected size.", Z_BUF_ERROR);
}

TEST(WholeStream, ASmallerSizeGivesTheFirstBytes) {
  const std::string plain = Mixed(200000, 1);
  const std::string compressed = ZlibCompress(plain, 6);
  // A size of 1, exactly one block, a block and a half, and one byte short of the whole each give
  // that many first bytes.
  for (int32_t size : {1, 65536, 100001, 199999}) {
    SCOPED_TRACE(size);
    TMemoryStream s;
    Fill(s, compressed);
    DecompressStream(size, s);
    EXPECT_TRUE(s.DataString() == plain.substr(0, static_cast<size_t>(size)));
  }
}

// Data that give fewer bytes than asked for are damaged or cut off: an
// error, and the content stays as it was (no result padded with zeros).
TEST(WholeStream, DataThatEndBeforeTheSizeAreAnError) {
  struct {
    const char* What;
    size_t Real;
    int32_t Asked;
    size_t Cut;  // compressed bytes dropped from the end
  } cases[] = {
      {"empty data, size 5", 0, 5, 0},
      {"10 bytes, size 20", 10, 20, 0},
      {"one byte short across a block", 70000, 70001, 0},
      {"far short", 70000, 200000, 0},
      {"exactly one block short", 65536, 131072, 0},
      {"stream cut half way", 200000, 200000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string plain = TextBytes(c.Real, 3);
    std::string compressed = ZlibCompress(plain, 6);
    // This case is picked by its name: it compresses mixed bytes and keeps only the first half of
    // the compressed data, so the 200000 bytes asked for are not all there.
    if (std::string(c.What) == "stream cut half way") {
      compressed = ZlibCompress(Mixed(c.Real, 4), 6);
      compressed.resize(compressed.size() / 2);
    }
    TMemoryStream s;
    Fill(s, compressed);
    ExpectZlibError<ELQDecompressError>([&] { DecompressStream(c.Asked, s); },
                                        "The compressed data end before the expected size.", Z_BUF_ERROR);
    // After the error the compressed bytes are still the content, unchanged.
    EXPECT_TRUE(s.DataString() == compressed);
  }
}

// A size field far beyond what the data hold costs no memory for the bytes
// that are not there.
TEST(WholeStream, AForgedLargeSizeTakesNoMemoryForMissingBytes) {
  TMemoryStream s;
  Fill(s, ZlibCompress(TextBytes(1000, 5), 6));
  // The lambda returns normally only on the decompression error; if DecompressStream succeeds, it
  // throws, so the measurement cannot pass without the error.
  const long growth = test::PeakGrowthKiB([&] {
    try {
      // 0x7FFFFFFF is the largest int32_t, far beyond the 1000 plain bytes the data hold.
      DecompressStream(0x7FFFFFFF, s);
    } catch (const ELQDecompressError&) {
      return;
    }
    throw std::runtime_error("no error");
  });
  // A negative growth means the peak could not be measured.
  EXPECT_GE(growth, 0) << "cannot measure";
  EXPECT_LT(growth, 16 * 1024) << "peak memory grew by more than 16 MiB";
}

// ------------------------------------------------------------ errors

TEST(WholeStream, ErrorsLeaveTheContentAlone) {
  const std::string garbage = "this is not a zlib stream at all, just text";
  TMemoryStream s;

  Fill(s, garbage);
  // Garbage data fail in zlib with Z_DATA_ERROR.
  ExpectZlibError<ELQDecompressError>([&] { DecompressStream(100, s); }, "error", Z_DATA_ERROR);
  EXPECT_EQ(s.DataString(), garbage);

  Fill(s, garbage);
  // A negative size is refused before zlib runs, so the code is 0.
  ExpectZlibError<ELQDecompressError>([&] { DecompressStream(-1, s); },
                                      "Invalid stream operation", 0);
  EXPECT_EQ(s.DataString(), garbage);

  Fill(s, garbage);
  // Level 10 lies outside 0 through 9 and fails with Z_STREAM_ERROR.
  ExpectZlibError<ELQCompressError>([&] { CompressStream(10, s); }, "error", Z_STREAM_ERROR);
  EXPECT_EQ(s.DataString(), garbage);
}

TEST(WholeStream, AStreamThatCannotTakeTheResultRaisesTheWriteError) {
  // Random bytes grow when compressed; the stream takes no more than it holds.
  TLimitedStream s(1000);
  Fill(s, RandomBytes(1000, 2));
  EXPECT_THROW(CompressStream(9, s), EWriteError);
}

// ------------------------------------------------- other stream kinds

TEST(WholeStream, WorksOnFilesAndDerivedMemoryStreams) {
  const std::string plain = Mixed(150000, 4);
  TTempDir dir;
  TFileStream file(dir.File("data"), fmCreate);
  // A 1 GiB limit makes TLimitedStream a derived memory stream that never refuses here.
  TLimitedStream derived(1 << 30);
  for (TStream* s : {static_cast<TStream*>(&file), static_cast<TStream*>(&derived)}) {
    SCOPED_TRACE(s->ClassName());
    // SetSize(0) empties the stream, since the same file and stream are reused for each kind.
    s->SetSize(0);
    s->WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
    CompressStream(6, *s);
    EXPECT_EQ(s->Position(), 0);
    std::string compressed(static_cast<size_t>(s->Size()), '\0');
    // ReadBuffer reads from position 0, where CompressStream left it.
    s->ReadBuffer(compressed.data(), s->Size());
    EXPECT_EQ(ZlibUncompress(compressed, plain.size()), plain);

    DecompressStream(static_cast<int32_t>(plain.size()), *s);
    EXPECT_EQ(s->Position(), 0);
    std::string back(static_cast<size_t>(s->Size()), '\0');
    s->ReadBuffer(back.data(), s->Size());
    EXPECT_TRUE(back == plain);
  }
}

// ------------------------------------------------------ Python's zlib

TEST(WholeStream, InteroperatesWithPythonsZlib) {
  // Without python3 and its zlib module the test is skipped, not failed.
  if (std::system("python3 -c 'import zlib' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 with zlib is not available";
  }
  const std::string plain = Mixed(300000, 5);
  TTempDir dir;
  TMemoryStream s;
  Fill(s, plain);
  CompressStream(7, s);
  s.SaveToFile(dir.File("ours.z"));
  WriteFileBytes(dir.File("plain"), plain);

  // The script decompresses our output into ours.out and compresses the plain bytes at level 4
  // into python.z, both in the directory given as its argument.
  const std::string script =
      "import sys, zlib\n"
      "d = sys.argv[1]\n"
      "open(d + '/ours.out', 'wb').write(zlib.decompress(open(d + '/ours.z', 'rb').read()))\n"
      "open(d + '/python.z', 'wb').write(zlib.compress(open(d + '/plain', 'rb').read(), 4))\n";
  WriteFileBytes(dir.File("check.py"), script);
  // Paths are single-quoted for the shell; a nonzero status means Python failed.
  ASSERT_EQ(std::system(("python3 '" + dir.File("check.py") + "' '" + dir.Path() + "'").c_str()),
            0);

  EXPECT_TRUE(ReadFileBytes(dir.File("ours.out")) == plain);
  // Python's stream replaces the content before it is decompressed.
  s.LoadFromFile(dir.File("python.z"));
  DecompressStream(static_cast<int32_t>(plain.size()), s);
  EXPECT_TRUE(s.DataString() == plain);
}

}  // namespace
}  // namespace limpet
