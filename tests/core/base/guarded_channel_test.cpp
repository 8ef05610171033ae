#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/base/channel.hpp"
#include "core/base/guarded.hpp"
#include "core/base/thread.hpp"

using namespace std::chrono_literals;

namespace zelmo {
namespace {

TEST(Guarded, ThrowingHolderPoisonsLaterLocks) {
  Guarded<int> value(1);
  try {
    auto guard = value.lock();
    ASSERT_TRUE(guard.has_value());
    **guard = 2;
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  auto again = value.lock();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "poisoned lock: another task failed inside");

  // The writer that carries on regardless sees the value and clears the mark.
  EXPECT_EQ(*value.lock_ignoring_poison(), 2);
  EXPECT_TRUE(value.lock().has_value());
}

TEST(Guarded, NormalReleaseDoesNotPoisonEvenWhileAnotherExceptionIsInFlight) {
  Guarded<int> value(0);
  struct Unwinder {
    Guarded<int>* v;
    ~Unwinder() {
      // Lock taken and released entirely during unwinding: not a failure inside the lock.
      auto g = v->lock();
      if (g)
        **g += 1;
    }
  };
  try {
    Unwinder u{&value};
    throw std::runtime_error("x");
  } catch (...) {
  }
  ASSERT_TRUE(value.lock().has_value());
  EXPECT_EQ(**value.lock(), 1);
}

TEST(Guarded, PoisonFromAnotherThread) {
  Guarded<std::vector<int>> list;
  auto t = spawn_named("zelmo-test-poison", [&] {
    auto g = list.lock();
    (*g)->push_back(1);
    throw std::runtime_error("worker failed");
  });
  ASSERT_TRUE(t.has_value());
  t->join();
  EXPECT_FALSE(list.lock().has_value());
}

TEST(Channel, ManySendersKeepPerSenderOrderAndCloseWhenLastGoes) {
  auto [tx, rx] = make_channel<int>();
  constexpr int kSenders = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([s, tx = tx] {
      for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(tx.send(s * kEach + i).has_value());
      }
    });
  }
  { auto gone = std::move(tx); }  // the original sender leaves; the copies remain

  std::vector<int> last(kSenders, -1);
  int received = 0;
  for (;;) {
    auto item = rx.recv_for(5s);
    if (!item) {
      EXPECT_EQ(item.error(), RecvError::closed);
      break;
    }
    const int sender = *item / kEach;
    EXPECT_GT(*item, last[sender]);
    last[sender] = *item;
    ++received;
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(received, kSenders * kEach);
  EXPECT_EQ(rx.try_recv().error(), RecvError::closed);
}

TEST(Channel, TimeoutEmptyAndClosedAreToldApart) {
  auto [tx, rx] = make_channel<std::string>();
  EXPECT_EQ(rx.try_recv().error(), RecvError::empty);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_for(30ms).error(), RecvError::timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);

  // A sender leaving wakes a waiting receiver at once.
  std::thread closer([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(tx.send("last").has_value());
    auto gone = std::move(tx);
  });
  EXPECT_EQ(rx.recv_for(5s).value(), "last");
  EXPECT_EQ(rx.recv_for(5s).error(), RecvError::closed);
  closer.join();
}

// Waits far longer than a test runs: the item ends them, not the timeout (and a timeout too
// long to add to the present is no deadline already past). Should the wake-up be lost, the
// watchdog ends the test program instead of letting it hang.
TEST(Channel, LongWaitsEndWithTheItem) {
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 3000 && !done; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    if (!done) {
      std::fprintf(stderr, "a long wait was not woken\n");
      std::abort();
    }
  });
  const auto wait = [](auto timeout) {
    auto [tx, rx] = make_channel<int>();
    std::thread sender([tx = std::move(tx)]() mutable {
      std::this_thread::sleep_for(20ms);
      ASSERT_TRUE(tx.send(7).has_value());
    });
    EXPECT_EQ(rx.recv_for(timeout).value_or(-1), 7);
    sender.join();
    EXPECT_EQ(rx.recv_for(timeout).error(), RecvError::closed);
  };
  wait(std::chrono::steady_clock::duration::max());
  wait(std::chrono::years(300));
  wait(std::chrono::hours::max());
  done = true;
  watchdog.join();
}

// The last sender leaving wakes a waiting receiver then, not at the end of its timeout.
TEST(Channel, ReceiverWakesWhenTheLastSenderLeaves) {
  auto [tx, rx] = make_channel<int>();
  auto copy = tx;
  std::thread leaver([tx = std::move(tx), copy = std::move(copy)]() mutable {
    std::this_thread::sleep_for(20ms);
    { auto first = std::move(tx); }
    std::this_thread::sleep_for(20ms);
    auto last = std::move(copy);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_for(20s).error(), RecvError::closed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  leaver.join();
}

TEST(Channel, SendFailsOnceReceiverIsGoneAndHandsTheItemBack) {
  auto [tx, rx] = make_channel<std::string>();
  { auto gone = std::move(rx); }
  auto sent = tx.send("ticket");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().item, "ticket");
}

TEST(NamedThread, KeepsFullNameAndSurvivesThrowingBody) {
  std::string seen;
  auto t = spawn_named("zelmo-print-kitchen-bar-station", [&] {
    seen = std::string(current_thread_name());
    throw 42;
  });
  ASSERT_TRUE(t.has_value());
  t->join();
  EXPECT_EQ(seen, "zelmo-print-kitchen-bar-station");
  EXPECT_EQ(truncate_utf8("zelmo-print-\xd0\x91\xd0\x91", 13), "zelmo-print-");
}

}  // namespace
}  // namespace zelmo
