#pragma once

// Where the commands of the pages run besides the host's event loop: the asynchronous
// runtime (a fixed number of threads "zelmo-async", for steps that must not hold the loop)
// and the blocking pool (threads "zelmo-blocking", made on demand up to a limit, ending
// after a while without work; once the limit is reached tasks queue).
//
// A task owns its call's responder, so every call is answered exactly once whatever the
// task does: a task that returns without answering gives the responder's dropped text, one
// that throws "command {name} stopped without a result: {what}", and one still queued when
// the runtime stops "command {name} was cancelled".

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/shell/host/call.hpp"

namespace zelmo::shell {

struct RuntimeOptions {
  std::size_t async_threads = 2;
  std::size_t blocking_threads = 16;
  // A blocking thread with nothing to do for this long ends.
  std::chrono::milliseconds blocking_idle{10000};
};

// The work of one task; it answers through the responder it is given.
using TaskWork = std::move_only_function<void(host::Responder&)>;

// "command {name} stopped without a result: {what}"
std::string stopped_text(std::string_view command, std::string_view what);
// "command {name} was cancelled"
std::string cancelled_text(std::string_view command);

class TaskPool;

class CommandRuntime {
 public:
  explicit CommandRuntime(RuntimeOptions options = {});
  CommandRuntime(const CommandRuntime&) = delete;
  CommandRuntime& operator=(const CommandRuntime&) = delete;
  // Stops with a short grace (see shutdown).
  ~CommandRuntime();

  // Runs `work` as a task of the asynchronous runtime.
  void spawn(host::Responder responder, TaskWork work);
  // Runs `work` on a thread of the blocking pool.
  void spawn_blocking(host::Responder responder, TaskWork work);

  // Takes no more tasks, answers the queued ones as cancelled and waits at most `grace` for
  // the running ones to end. Those still running then finish on their own (their threads
  // hold what they use) and answer as usual. Only the first call waits.
  void shutdown(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

  // Threads of the blocking pool alive now (busy or idle).
  std::size_t blocking_thread_count() const;

 private:
  std::shared_ptr<TaskPool> async_;
  std::shared_ptr<TaskPool> blocking_;
};

}  // namespace zelmo::shell
