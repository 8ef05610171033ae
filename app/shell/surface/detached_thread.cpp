#include "app/shell/surface/detached_thread.hpp"

#include <utility>

#include "app/shell/surface/fatal.hpp"

namespace zelmo::shell {

Result<void, std::string> start_detached(const ThreadStart& start, std::function<void()> body) {
  auto thread = start(std::move(body));
  if (!thread) {
    return fail(std::move(thread.error()));
  }
  thread->detach();
  return {};
}

void start_detached_or_stop(const ThreadStart& start, std::function<void()> body) {
  if (auto started = start_detached(start, std::move(body)); !started) {
    fatal_stop("failed to spawn thread: " + started.error());
  }
}

}  // namespace zelmo::shell
