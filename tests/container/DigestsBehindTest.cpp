// Digests taken behind the writer: each range of the file gets the digest of
// its bytes, with any number of threads (none started: on the calling
// thread), while the file still grows; a range past the end is an error.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "ContainerFixture.h"
#include "DigestsBehind.h"
#include "LQOS.h"
#include "LQStreams.h"
#include "LQSysUtils.h"
#include "Sha256.h"

namespace limpet::test {
namespace {

class DigestsBehindTest : public ContainerTest {};

TEST_F(DigestsBehindTest, EachRangeGetsTheDigestOfItsBytesWhileTheFileGrows) {
  // Reading the file being written through its own handle, as the binder
  // does only where that leaves the position it writes at alone.
  if (!os::kReadAtKeepsPosition) GTEST_SKIP() << "reading at an offset moves the handle's position here";
  const std::string bytes = RandomBytes((3 << 20) + 17, 9);
  // Ranges of every size around the reading piece (1 MiB), empty ones and
  // one that covers another.
  const std::vector<std::pair<int64_t, int64_t>> ranges = {
      {0, 0}, {0, 1}, {5, (1 << 20) - 1}, {7, 1 << 20}, {11, (1 << 20) + 1}, {(1 << 20) + 3, 2 << 20}, {0, 3 << 20},
      {static_cast<int64_t>(bytes.size()) - 9, 9}};
  for (const int32_t threads : {0, 1, 3}) {
    SCOPED_TRACE(threads);
    const std::string path = dir.File("grows" + std::to_string(threads));
    TFileStream out(path, fmCreate);
    std::map<int32_t, os::TSha256Digest> got;
    {
      detail::TDigestsBehind behind(out.Handle(), threads);
      // Written piece by piece at the file's own position while the
      // threads read what is there already: neither disturbs the other.
      int64_t written = 0;
      for (size_t i = 0; i < ranges.size(); ++i) {
        const int64_t end = ranges[i].first + ranges[i].second;
        if (end > written) {
          out.WriteBuffer(bytes.data() + written, end - written);
          written = end;
        }
        behind.Add(static_cast<int32_t>(i), ranges[i].first, ranges[i].second);
      }
      out.WriteBuffer(bytes.data() + written, static_cast<int64_t>(bytes.size()) - written);
      behind.Finish([&](int32_t record, const os::TSha256Digest& digest) { got[record] = digest; });
    }
    EXPECT_EQ(out.Position(), static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(got.size(), ranges.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_EQ(got[static_cast<int32_t>(i)],
                os::TSha256::Of(bytes.data() + ranges[i].first, static_cast<size_t>(ranges[i].second)))
          << i;
    }
    EXPECT_EQ(ReadFileBytes(path), bytes);
  }
}

TEST_F(DigestsBehindTest, ARangePastTheEndIsAnError) {
  const std::string path = dir.File("short");
  WriteFileBytes(path, "only these bytes");
  for (const int32_t threads : {0, 2}) {
    SCOPED_TRACE(threads);
    TFileStream in(path, fmOpenRead);
    detail::TDigestsBehind behind(in.Handle(), threads);
    // Raised by Add where it digests on the calling thread, else by Finish.
    EXPECT_THROW(
        {
          behind.Add(0, 0, 4);
          behind.Add(1, 10, 7);  // one byte more than there is
          behind.Finish([](int32_t, const os::TSha256Digest&) {});
        },
        EReadError);
  }
}

}  // namespace
}  // namespace limpet::test
