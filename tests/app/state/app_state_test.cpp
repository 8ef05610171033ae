#include "app/shell/app_state.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>

namespace zelmo {
// Stand-ins with the same names as the real types: the slot must run their destructors.
class Agent {
 public:
  explicit Agent(int* drops) : drops_(drops) {}
  ~Agent() { ++*drops_; }

 private:
  int* drops_;
};
}  // namespace zelmo

namespace zelmo::shell {
namespace {

TEST(AppState, StartsEmptyAndTheSlotOwnsWhatIsPutIn) {
  int drops = 0;
  {
    AppState state;
    EXPECT_FALSE(state.quitting.load());
    EXPECT_FALSE((*state.agent.lock())->has_value());
    EXPECT_FALSE((*state.control_channel.lock())->has_value());
    EXPECT_FALSE(state.device_cache.lock().value()->has_value());

    state.agent.lock().value()->emplace(&drops);
    // Taking the agent out empties the slot and hands ownership over (quit, stop).
    auto taken = state.agent.lock().value()->take();
    EXPECT_FALSE((*state.agent.lock())->has_value());
    taken.reset();
    EXPECT_EQ(drops, 1);

    // Replacing drops the earlier agent; the last one goes with the state.
    state.agent.lock().value()->emplace(&drops);
    state.agent.lock().value()->emplace(&drops);
    EXPECT_EQ(drops, 2);
  }
  EXPECT_EQ(drops, 3);
}

TEST(AppState, AHolderThatFailsPoisonsOnlyItsOwnLock) {
  AppState state;
  std::thread failing([&] {
    try {
      auto guard = state.agent.lock().value();
      throw std::runtime_error("body failed while holding the agent");
    } catch (const std::runtime_error&) {
    }
  });
  failing.join();
  auto again = state.agent.lock();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(state.pos_window_lock.lock().has_value());
  EXPECT_TRUE(state.device_cache.lock().has_value());
}

TEST(PendingKey, KeyAndTokenAreTakenIndependently) {
  PendingKey pending;
  **pending.key.lock() = "till-key";
  **pending.token.lock() = "a.b.c";
  auto key = std::exchange(**pending.key.lock(), std::nullopt);
  EXPECT_EQ(key, "till-key");
  EXPECT_FALSE(pending.key.lock().value()->has_value());
  EXPECT_EQ(**pending.token.lock(), "a.b.c");
}

}  // namespace
}  // namespace zelmo::shell
