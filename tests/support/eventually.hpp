#pragma once

// Polls a condition another thread or process makes true, up to a time limit, so a test waits
// no longer than it must and never forever.

#include <chrono>
#include <thread>

namespace zelmo::test {

// True once `done()` holds; false when it still does not after `limit`, polling every `step`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace zelmo::test
