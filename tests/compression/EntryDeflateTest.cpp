// Compressing a bound entry's bytes segment by segment: one zlib stream that
// zlib's own inflate reads, with the header zlib writes for the level.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "EntryDeflate.h"
#include "LQComp.h"
#include "SecretWatch.h"
#include "ZlibTestHelpers.h"

namespace limpet::test {
namespace {

using detail::kDeflateSegment;

// Runs of words and of random bytes, as bound files mix them.
std::string Mixed(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  static const char* const words[] = {"limpet ", "kelp ", "forest ", "tide\n", "rock ", "shell "};
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    const size_t run = 1 + random() % 70000;
    if (random() % 5 < 3) {
      for (size_t i = 0; i < run; i += 6) out += words[random() % 6];
    } else {
      for (size_t i = 0; i < run; ++i) out += static_cast<char>(random());
    }
  }
  out.resize(size);
  return out;
}

// Through the entry deflater: in segments by libdeflate unless `segmented`
// is false (or libdeflate is not built in).
std::string Deflate(const std::string& plain, int level, int32_t threads = 1, bool segmented = true) {
  TMemoryStream out;
  detail::TEntryDeflater deflater(level, out, threads, segmented);
  for (size_t done = 0; done < plain.size() || done == 0;) {
    const size_t n = std::min<size_t>(kDeflateSegment, plain.size() - done);
    deflater.Put(reinterpret_cast<const uint8_t*>(plain.data() + done), static_cast<int32_t>(n));
    done += n;
    if (plain.empty()) break;
  }
  deflater.Finish();
  return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

TEST(EntryDeflate, HeaderCarriesTheFlevelBitsZlibWritesForEachLevel) {
  for (int level = 1; level <= 9; ++level) {
    SCOPED_TRACE(level);
    const std::string zlibs = ZlibCompress("some bytes", level).substr(0, 2);
    const std::array<uint8_t, 2> header = detail::ZlibHeader(level);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.data()), 2), zlibs);
    EXPECT_EQ(Deflate("some bytes", level).substr(0, 2), zlibs);
  }
}

TEST(EntryDeflate, ZlibInflatesEveryResultToItsPlainBytes) {
  struct TCase {
    size_t Size;
    int Level;
  };
  const TCase cases[] = {
      {0, 6},
      {1, 1},
      {65536, 9},
      {kDeflateSegment - 1, 6},
      {kDeflateSegment, 6},
      {kDeflateSegment + 1, 1},
      {2 * kDeflateSegment + 12345, 6},
      {2 * kDeflateSegment + 12345, 9},
  };
  for (const TCase& c : cases) {
    for (const bool segmented : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.Size << " bytes at level " << c.Level << (segmented ? ", segments" : ""));
      const std::string plain = Mixed(c.Size, static_cast<uint32_t>(c.Size));
      const std::string packed = Deflate(plain, c.Level, 1, segmented);
      EXPECT_TRUE(ZlibUncompress(packed, plain.size()) == plain);
      EXPECT_EQ(packed.substr(packed.size() - 4), AdlerTrailer(plain));
    }
  }
}

// Without segments the bytes are those of CompressStream: what the binder
// writes by default.
TEST(EntryDeflate, WithoutSegmentsTheBytesAreThoseOfCompressStream) {
  for (const size_t size : {size_t{0}, size_t{70000}, static_cast<size_t>(kDeflateSegment) + 5}) {
    for (const int level : {1, 6, 9}) {
      SCOPED_TRACE(testing::Message() << size << " bytes at level " << level);
      const std::string plain = Mixed(size, 11);
      TMemoryStream stream;
      stream.WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
      stream.SetPosition(0);
      CompressStream(static_cast<TCompressLevel>(level), stream);
      const std::string expected(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
      EXPECT_TRUE(Deflate(plain, level, 1, false) == expected);
    }
  }
}

TEST(EntryDeflate, SegmentsDeflatedSideBySideGiveTheSameBytes) {
  for (const size_t size : {size_t{100}, 3 * static_cast<size_t>(kDeflateSegment), 3 * static_cast<size_t>(kDeflateSegment) + 1}) {
    SCOPED_TRACE(size);
    const std::string plain = Mixed(size, 3);
    const std::string one = Deflate(plain, 6, 1);
    EXPECT_TRUE(Deflate(plain, 6, 2) == one);
    EXPECT_TRUE(Deflate(plain, 6, 5) == one);
    EXPECT_TRUE(ZlibUncompress(one, plain.size()) == plain);
  }
}

TEST(EntryDeflate, LevelsOutsideOneToNineAreRefused) {
  TMemoryStream out;
  for (int level : {0, 10}) {
    try {
      detail::TEntryDeflater deflater(level, out);
      ADD_FAILURE() << "level " << level << " was taken";
    } catch (const ELQCompressError& e) {
      EXPECT_EQ(e.ZlibCode(), Z_STREAM_ERROR);
    }
  }
}

// Streams ending at every bit of their last byte, joined two by two: the
// empty stored block after the first must bring the second to a byte
// boundary whatever padding the first had.
TEST(EntryDeflate, JoinedStreamsInflateAsOneWhereverTheFirstEnds) {
  std::mt19937 random(5);
  for (int round = 0; round < 400; ++round) {
    const std::string first = Mixed(random() % 300, random());
    const std::string second = Mixed(random() % 300, random());
    const int level = 1 + static_cast<int>(random() % 9);
    std::vector<uint8_t> raw(first.size() + 64);
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(first.data()));
    z.avail_in = static_cast<uInt>(first.size());
    z.next_out = raw.data();
    z.avail_out = static_cast<uInt>(raw.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    raw.resize(z.total_out);
    deflateEnd(&z);
    detail::MakeContinuable(raw);
    // Then the second stream, and a zlib wrapper around both.
    std::string joined = ZlibCompress(second, level);
    const std::string secondRaw = joined.substr(2, joined.size() - 6);
    std::string all = joined.substr(0, 2) + std::string(raw.begin(), raw.end()) + secondRaw + AdlerTrailer(first + second);
    ASSERT_TRUE(ZlibUncompress(all, first.size() + second.size()) == first + second) << "round " << round;
  }
}

// Finding where a segment ends inflates it: what that shows of an encrypted
// entry (the sink of plain bytes, zlib's window) is wiped when it goes, and
// the ends found are the same either way.
TEST(EntryDeflate, FindingTheEndOfASecretSegmentWipesWhatItInflated) {
  const std::string plain = Mixed(300000, 11);
  std::string zlib = ZlibCompress(plain, 6);
  const std::vector<uint8_t> raw(zlib.begin() + 2, zlib.end() - 4);
  detail::TDeflateEnds ends[2];
  for (const bool secret : {false, true}) {
    SCOPED_TRACE(secret);
    const TSecretWatch watch;
    ends[secret ? 1 : 0] = detail::FindDeflateEnds(raw, secret);
    EXPECT_EQ(watch.ReleasedZeroed(1 << 16), secret);
    if (!secret) { EXPECT_FALSE(watch.ReleasedAny(1 << 16)); }
  }
  EXPECT_EQ(ends[0].End, ends[1].End);
  EXPECT_EQ(ends[0].LastHeader, ends[1].LastHeader);
  EXPECT_EQ((ends[0].End + 7) / 8, raw.size());
}

}  // namespace
}  // namespace limpet::test
