// TProgressGuard: the process-wide Progress for one scope.
#include <algorithm>
#include <stdexcept>

#include "CipherTestSupport.h"

namespace limpet {
namespace {

using namespace cipher_test;

class ProgressGuardTest : public ::testing::Test {
 protected:
  void TearDown() override { Progress = TProgressEvent(); }
  // Who DoProgress reaches now: the tag the handler adds to `calls`.
  std::string Fire() {
    calls.clear();
    DoProgress(nullptr, 1, 2);
    return calls;
  }
  TProgressEvent Tagging(char tag) {
    return TProgressEvent([this, tag](TObject*, int32_t, int32_t) { calls.push_back(tag); });
  }
  std::string calls;
};

TEST_F(ProgressGuardTest, SetsForTheScopeAndPutsBackWhatWasThere) {
  EXPECT_EQ(Fire(), "");
  {
    TProgressGuard outer(Tagging('a'));
    EXPECT_FALSE(outer.Saved());
    EXPECT_EQ(Fire(), "a");
    {
      TProgressGuard inner(Tagging('b'));
      EXPECT_TRUE(inner.Saved());
      EXPECT_EQ(Fire(), "b");
    }
    EXPECT_EQ(Fire(), "a");
    // An empty notification silences the scope.
    {
      TProgressGuard quiet{TProgressEvent()};
      EXPECT_EQ(Fire(), "");
    }
    EXPECT_EQ(Fire(), "a");
  }
  EXPECT_EQ(Fire(), "");
}

TEST_F(ProgressGuardTest, PutsBackWhenAnErrorPasses) {
  Progress = Tagging('x');
  try {
    TProgressGuard guard(Tagging('y'));
    EXPECT_EQ(Fire(), "y");
    throw std::runtime_error("passing");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Fire(), "x");
}

// The library's own reports reach the guard's notification: a hash over a
// stream reports its blocks.
TEST_F(ProgressGuardTest, ReceivesTheLibrarysReports) {
  auto data = StreamOf(test::RandomBytes(3 * 4096 + 10, 5));
  TProgressLog log;
  {
    TProgressGuard guard(TProgressEvent([&](TObject*, int32_t c, int32_t m) { log.emplace_back(c, m); }));
    THash_MD4::CalcStream(*data, -1, nullptr, fmtHEX);
  }
  const std::pair<int32_t, int32_t> done(3 * 4096 + 10, 3 * 4096 + 10);
  EXPECT_NE(std::find(log.begin(), log.end(), done), log.end());
  const size_t seen = log.size();
  THash_MD4::CalcStream(*data, -1, nullptr, fmtHEX);
  EXPECT_EQ(log.size(), seen);  // not after the scope
}

}  // namespace
}  // namespace limpet
