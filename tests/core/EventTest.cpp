// TEvent: firing only while the bound object is alive.
#include "LQEvents.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace limpet {
namespace {

class TListener : public TObject {
 public:
  explicit TListener(std::vector<int>* calls) : FCalls(calls) {}
  void Heard(TObject*, int32_t value) { FCalls->push_back(value); }

 private:
  std::vector<int>* FCalls;
};

using TValueEvent = TEvent<TObject*, int32_t>;

TEST(Event, FireIfAliveSkipsEmptyAndDeadNotifications) {
  std::vector<int> calls;
  TValueEvent empty;
  empty.FireIfAlive(nullptr, 1);  // nothing to call, no fault

  TValueEvent unbound([&calls](TObject*, int32_t v) { calls.push_back(v); });
  unbound.FireIfAlive(nullptr, 2);

  auto listener = std::make_unique<TListener>(&calls);
  const TValueEvent bound = TValueEvent::Bind(listener.get(), &TListener::Heard);
  bound.FireIfAlive(nullptr, 3);
  listener.reset();
  bound.FireIfAlive(nullptr, 4);  // the object is gone: skipped, not called

  EXPECT_EQ(calls, (std::vector<int>{2, 3}));
}

}  // namespace
}  // namespace limpet
