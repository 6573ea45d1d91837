// TExactInflater pulled by its caller: the plain bytes in whatever pieces
// the caller has room for, and the same verdicts as when it is fed.
#include "ExactInflate.h"

#include <gtest/gtest.h>

#include <random>

#include "LQComp.h"
#include "TestSupport.h"

namespace limpet::detail {
namespace {

std::string Compressed(const std::string& plain, TCompressLevel level) {
  TMemoryStream stream;
  stream.WriteBuffer(plain);
  CompressStream(level, stream);
  return stream.DataString();
}

// Pulls everything through `inflater` with input and room of random sizes
// (room 0 too), then finishes as restoring does; the status it ends in.
TExactInflater::TStatus Pull(TExactInflater& inflater, const std::string& data, std::string& out, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> room(70000);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  size_t at = 0;
  // An inflater that takes nothing and gives nothing however often it is
  // asked is stuck: the loop ends after many such calls.
  int idle = 0;
  while (at < data.size() && inflater.Status() == TExactInflater::isRunning && idle < 1000) {
    const size_t given = std::min<size_t>(data.size() - at, random() % 9000);
    const size_t space = random() % 4 == 0 ? 0 : random() % room.size();
    size_t used = 0;
    const size_t got = inflater.Inflate(bytes + at, given, used, room.data(), space);
    EXPECT_LE(got, space);
    EXPECT_LE(used, given);
    out.append(reinterpret_cast<const char*>(room.data()), got);
    at += used;
    idle = got == 0 && used == 0 ? idle + 1 : 0;
  }
  // What zlib still holds.
  while (inflater.Status() == TExactInflater::isRunning) {
    size_t used = 0;
    const size_t got = inflater.Inflate(bytes + at, 0, used, room.data(), room.size());
    out.append(reinterpret_cast<const char*>(room.data()), got);
    if (got == 0) break;
  }
  return inflater.Finish();
}

TEST(ExactInflatePull, GivesThePlainBytesInAnyPiecesAndChecksTheEnd) {
  const std::string plain = test::TextBytes(300000, 5) + test::RandomBytes(100000, 6);
  for (const TCompressLevel level : {1, 6, 9}) {
    const std::string data = Compressed(plain, level);
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(seed);
      TExactInflater inflater(static_cast<int64_t>(plain.size()));
      std::string out;
      EXPECT_EQ(Pull(inflater, data, out, seed), TExactInflater::isExact);
      EXPECT_TRUE(out == plain);
      // Again from the start.
      inflater.Reset();
      out.clear();
      EXPECT_EQ(Pull(inflater, data, out, seed + 10), TExactInflater::isExact);
      EXPECT_TRUE(out == plain);
    }
  }
}

TEST(ExactInflatePull, WrongSizesAndDamageGiveTheVerdictsOfFeeding) {
  const std::string plain = test::TextBytes(100000, 7);
  const std::string data = Compressed(plain, 6);
  std::string damaged = data;
  damaged[data.size() - 2] ^= 1;  // the Adler-32 checksum
  const struct {
    const char* What;
    std::string Data;
    int64_t PlainSize;
    TExactInflater::TStatus Status;
  } cases[] = {
      {"one byte less", data, 99999, TExactInflater::isTooLong},
      {"one byte more", data, 100001, TExactInflater::isTooShort},
      {"cut before the end", data.substr(0, data.size() - 3), 100000, TExactInflater::isTooShort},
      {"a wrong checksum", damaged, 100000, TExactInflater::isDamaged},
      {"no zlib data", "not zlib data at all", 100000, TExactInflater::isDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TExactInflater pulled(c.PlainSize);
    std::string out;
    EXPECT_EQ(Pull(pulled, c.Data, out, 4), c.Status);
    EXPECT_LE(static_cast<int64_t>(out.size()), c.PlainSize);
    TExactInflater fed(c.PlainSize);
    fed.Put(reinterpret_cast<const uint8_t*>(c.Data.data()), c.Data.size(), [](const uint8_t*, size_t) {});
    fed.Finish();
    EXPECT_EQ(fed.Status(), c.Status);
    EXPECT_EQ(pulled.ZlibMessage(), fed.ZlibMessage());
  }
}

// Inflates all of `data` in pieces, stopping at every block's end, and
// takes an access point at each; the points, the status it ends in through
// `status`.
std::vector<TExactInflater::TAccessPoint> PointsOf(TExactInflater& inflater, const std::string& data,
                                                   int64_t from, TExactInflater::TStatus& status) {
  std::vector<TExactInflater::TAccessPoint> points;
  std::vector<uint8_t> room(50000);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  int64_t at = from;
  while (inflater.Status() == TExactInflater::isRunning) {
    size_t used = 0;
    const size_t given = std::min<size_t>(data.size() - static_cast<size_t>(at), 3000);
    const size_t got = inflater.Inflate(bytes + at, given, used, room.data(), room.size(), true);
    at += static_cast<int64_t>(used);
    if (inflater.AtBlockEnd()) {
      if (auto point = inflater.AccessPoint(at)) points.push_back(std::move(*point));
    } else if (got == 0 && used == 0) {
      break;
    }
  }
  status = inflater.Finish();
  return points;
}

// Inflates from `point` to the end; the plain bytes, the status through
// `status`.
std::string ResumedFrom(const TExactInflater::TAccessPoint& point, const std::string& data, int64_t plainSize,
                        TExactInflater::TStatus& status) {
  TExactInflater inflater(plainSize);
  inflater.ResumeAt(point);
  std::string out;
  std::vector<uint8_t> room(7000);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  size_t at = static_cast<size_t>(point.Compressed);
  while (inflater.Status() == TExactInflater::isRunning) {
    size_t used = 0;
    const size_t got = inflater.Inflate(bytes + at, std::min<size_t>(data.size() - at, 5000), used, room.data(),
                                        room.size());
    out.append(reinterpret_cast<const char*>(room.data()), got);
    at += used;
    if (got == 0 && used == 0) break;
  }
  status = inflater.Finish();
  return out;
}

TEST(ExactInflatePull, StartsAgainAtAccessPointsAndChecksAsFromTheBeginning) {
  const std::string plain = test::TextBytes(1500000, 8) + test::RandomBytes(300000, 9) + test::TextBytes(400000, 10);
  const std::string data = Compressed(plain, 6);
  const int64_t size = static_cast<int64_t>(plain.size());
  TExactInflater inflater(size);
  TExactInflater::TStatus status;
  const std::vector<TExactInflater::TAccessPoint> points = PointsOf(inflater, data, 0, status);
  EXPECT_EQ(status, TExactInflater::isExact);
  ASSERT_GT(points.size(), 10u);
  for (const size_t k : {size_t{0}, points.size() / 3, points.size() / 2, points.size() - 1}) {
    const TExactInflater::TAccessPoint& point = points[k];
    SCOPED_TRACE(point.Plain);
    EXPECT_TRUE(ResumedFrom(point, data, size, status) == plain.substr(static_cast<size_t>(point.Plain)));
    EXPECT_EQ(status, TExactInflater::isExact);
    // The checksum at the end counts all the plain bytes.
    std::string damaged = data;
    damaged[data.size() - 1] ^= 1;
    ResumedFrom(point, damaged, size, status);
    EXPECT_EQ(status, TExactInflater::isDamaged);
    // So does the plain size.
    ResumedFrom(point, data, size + 1, status);
    EXPECT_EQ(status, TExactInflater::isTooShort);
    ResumedFrom(point, data, size - 1, status);
    EXPECT_EQ(status, TExactInflater::isTooLong);
    ResumedFrom(point, data.substr(0, data.size() - 2), size, status);
    EXPECT_EQ(status, TExactInflater::isTooShort);
  }
  // Points taken after a start at a point serve as well.
  TExactInflater resumed(size);
  resumed.ResumeAt(points[points.size() / 2]);
  const std::vector<TExactInflater::TAccessPoint> later =
      PointsOf(resumed, data, points[points.size() / 2].Compressed, status);
  EXPECT_EQ(status, TExactInflater::isExact);
  ASSERT_FALSE(later.empty());
  EXPECT_TRUE(ResumedFrom(later.back(), data, size, status) == plain.substr(static_cast<size_t>(later.back().Plain)));
  EXPECT_EQ(status, TExactInflater::isExact);
}

}  // namespace
}  // namespace limpet::detail
