// The text of the progress bar: what it shows at each width, and the rate
// and time left once the work has gone on for a second.
#include <gtest/gtest.h>

#include "Progress.h"

namespace limpet::cli {
namespace {

constexpr int64_t kMiB = 1024 * 1024;

struct TLineCase {
  int64_t Done;
  int64_t Total;
  int Columns;
  double Seconds;
  const char* Tail;     // how the line ends
  bool Label;           // whether it starts with the label
};

const TLineCase kCases[] = {
    // Before the first second: no rate yet.
    {0, 100 * kMiB, 80, 0.0, "]   0% 0.0/100.0 MiB", true},
    {50 * kMiB, 100 * kMiB, 80, 0.5, "]  50% 50.0/100.0 MiB", true},
    // Then the rate and the time left, rounded up.
    {50 * kMiB, 100 * kMiB, 80, 5.0, "]  50% 50.0/100.0 MiB 10.0 MiB/s 0:05 left", true},
    {30 * kMiB, 100 * kMiB, 80, 4.0, "]  30% 30.0/100.0 MiB 7.5 MiB/s 0:10 left", true},
    {1 * kMiB, 10000 * kMiB, 80, 1.0, "]   0% 1.0/10000.0 MiB 1.0 MiB/s 2:46:39 left", true},
    {90 * kMiB, 100 * kMiB, 80, 900.0, "]  90% 90.0/100.0 MiB 0.1 MiB/s 1:40 left", true},
    // Done: no time left.
    {100 * kMiB, 100 * kMiB, 80, 10.0, "] 100% 100.0/100.0 MiB 10.0 MiB/s", true},
    // Narrower: the rate goes first, then the sizes, then the label.
    {50 * kMiB, 100 * kMiB, 50, 5.0, "]  50% 50.0/100.0 MiB", true},
    {50 * kMiB, 100 * kMiB, 36, 5.0, "]  50%", true},
    {50 * kMiB, 100 * kMiB, 24, 5.0, "]  50%", false},
    {50 * kMiB, 100 * kMiB, 12, 5.0, " 50%", false},
};

TEST(ProgressLine, ShowsRateAndTimeLeftWhereThereIsRoom) {
  for (const TLineCase& c : kCases) {
    const std::string line = ProgressLine("binding", c.Done, c.Total, c.Columns, c.Seconds);
    SCOPED_TRACE(line);
    const std::string tail = c.Tail;
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    EXPECT_LT(line.size(), static_cast<size_t>(c.Columns));
    EXPECT_EQ(line.rfind("binding [", 0) == 0, c.Label);
  }
}

}  // namespace
}  // namespace limpet::cli
