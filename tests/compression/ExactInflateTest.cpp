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

}  // namespace
}  // namespace limpet::detail
