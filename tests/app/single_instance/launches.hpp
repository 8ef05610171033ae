#pragma once

// What the first copy's launch handler received, for the single-instance tests of both systems.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/shell/host/single_instance.hpp"

namespace zelmo::test {

using shell::host::SecondLaunch;

struct Launches {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<SecondLaunch> seen;
  std::function<void(SecondLaunch)> handler() {
    return [this](SecondLaunch l) {
      std::lock_guard lock(mutex);
      seen.push_back(std::move(l));
      cv.notify_all();
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
  // The first launch received, waiting for it at most `limit`.
  std::optional<SecondLaunch> wait_first(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, limit, [this] { return !seen.empty(); }))
      return std::nullopt;
    return seen.front();
  }
};

// A launch that found a running copy which never takes it: refused after its two tries, which
// take 6 to 9 seconds in all.
template <class Outcome>
void expect_refused_after_two_tries(const Outcome& outcome,
                                    std::chrono::steady_clock::duration took) {
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().message.starts_with(
      "the running copy did not take the launch after 2 tries: the running copy does not answer"))
      << outcome.error().message;
  EXPECT_GE(took, std::chrono::seconds(6));
  EXPECT_LT(took, std::chrono::seconds(9));
}

}  // namespace zelmo::test
