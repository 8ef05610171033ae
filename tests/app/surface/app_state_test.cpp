#include "app/shell/surface/app_state.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

namespace zelmo::shell {
namespace {

class Counted {
 public:
  explicit Counted(int* drops) : drops_(drops) {}
  ~Counted() { ++*drops_; }

 private:
  int* drops_;
};
class Wider : public Counted {
  using Counted::Counted;
};

// An object of a derived type would be taken out and destroyed as the slot's type.
template <class Slot, class U>
concept Accepts = requires(Slot slot, std::unique_ptr<U> value) {
  slot.put(std::move(value));
};
static_assert(Accepts<OwnedSlot<Counted>, Counted>);
static_assert(!Accepts<OwnedSlot<Counted>, Wider>);

TEST(AppState, StartsEmpty) {
  AppState state;
  EXPECT_FALSE(state.quitting.load());
  EXPECT_FALSE((*state.agent.lock())->has_value());
  EXPECT_FALSE((*state.control_channel.lock())->has_value());
  EXPECT_FALSE(state.device_cache.lock().value()->has_value());
}

TEST(OwnedSlot, OwnsWhatIsPutIn) {
  int drops = 0;
  {
    OwnedSlot<Counted> slot;
    slot.emplace(&drops);
    // Taking the object out empties the slot and hands ownership over (quit, stop).
    auto taken = slot.take();
    EXPECT_FALSE(slot.has_value());
    taken.reset();
    EXPECT_EQ(drops, 1);

    // Replacing drops the earlier object; the last one goes with the slot.
    slot.emplace(&drops);
    slot.emplace(&drops);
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
