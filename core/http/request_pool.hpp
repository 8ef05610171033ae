#pragma once

// A few named threads ("zelmo-http-job") that render and print the local print interface's
// heavy requests, so that the thread serving every connection stays free: a /health beside a
// receipt of forty thousand lines is answered at once.
//
// Tasks run in the order posted, as many at a time as there are threads. The queue needs no
// bound of its own: each connection has at most one request in it and the interface caps its
// connections.
//
// Thread safety: post() may be called from any thread; start and stop belong to the owner.
// Not copyable.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/result.hpp"

namespace zelmo {

class RequestPool {
 public:
  using Task = std::move_only_function<void()>;

  RequestPool() = default;
  RequestPool(const RequestPool&) = delete;
  RequestPool& operator=(const RequestPool&) = delete;
  ~RequestPool() { stop(); }

  // Starts the threads; fails with the system's reason when one cannot start (the ones
  // started are stopped again).
  Result<void, std::string> start(std::size_t threads);

  // Queues a task. After stop() the task is run on the caller's thread instead, so that it
  // still finishes what it owes.
  void post(Task task);

  // Runs every task already queued, then ends and joins the threads. Idempotent.
  void stop();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zelmo
