#include "core/http/request_pool.hpp"

#include "core/base/thread.hpp"

namespace zelmo {

Result<void, std::string> RequestPool::start(std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i) {
    auto thread = spawn_named("zelmo-http-job", [this] { work(); });
    if (!thread) {
      stop();
      return fail(std::move(thread.error()));
    }
    threads_.push_back(std::move(*thread));
  }
  return {};
}

void RequestPool::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(task));
      wake_.notify_one();
      return;
    }
  }
  task();
}

void RequestPool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) {
      thread.join();
    }
  }
  threads_.clear();
  // Without threads (none started, or all gone) the queue is emptied here.
  std::deque<Task> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(queue_);
  }
  for (Task& task : left) {
    task();
  }
}

void RequestPool::work() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      // `stopping_` is set under the lock and then notified, so an idle worker sleeps until
      // there is work or a stop, never waking for nothing.
      wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      if (queue_.empty()) {
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace zelmo
