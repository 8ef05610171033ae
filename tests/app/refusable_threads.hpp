#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "app/shell/surface/app.hpp"

namespace zelmo::test {

// A thread starter for the App's seam that refuses, as a system out of threads does, while
// `refuse` is set.
inline std::function<Result<std::thread, std::string>(std::function<void()>)>
refusable_thread_starter(const std::atomic<bool>& refuse) {
  return [&refuse](std::function<void()> body) -> Result<std::thread, std::string> {
    if (refuse) {
      return fail(std::string("Resource temporarily unavailable"));
    }
    return shell::start_unnamed(std::move(body));
  };
}

}  // namespace zelmo::test
