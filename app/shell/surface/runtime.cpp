#include "app/shell/surface/runtime.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "core/base/thread.hpp"

namespace zelmo::shell {

std::string stopped_text(std::string_view command, std::string_view what) {
  return "command " + std::string(command) + " stopped without a result: " + std::string(what);
}

std::string cancelled_text(std::string_view command) {
  return "command " + std::string(command) + " was cancelled";
}

namespace {

// How often a thread without an idle limit looks at the running flag while it waits.
constexpr std::chrono::milliseconds kWakeEvery{1000};

thread_local const TaskPool* t_current_pool = nullptr;

}  // namespace

class TaskPool : public std::enable_shared_from_this<TaskPool> {
 public:
  struct Options {
    std::string thread_name;
    std::size_t max_threads = 1;
    // None: threads stay until the pool stops.
    std::optional<std::chrono::milliseconds> idle_limit;
  };
  struct Task {
    host::Responder responder;
    TaskWork work;
  };

  static std::shared_ptr<TaskPool> make(Options options, std::size_t start_threads) {
    auto pool = std::shared_ptr<TaskPool>(new TaskPool(std::move(options)));
    std::lock_guard lock(pool->mutex_);
    for (std::size_t i = 0; i < start_threads && i < pool->options_.max_threads; ++i) {
      if (!pool->start_thread_locked()) {
        break;
      }
    }
    return pool;
  }

  void submit(Task task) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
      lock.unlock();
      task.responder.reject(cancelled_text(task.responder.command()));
      return;
    }
    queue_.push_back(std::move(task));
    if (queue_.size() > idle_ && live_ < options_.max_threads) {
      std::string error;
      if (!start_thread_locked(&error) && live_ == 0) {
        // Nobody would ever take the task: answer it now.
        Task orphan = std::move(queue_.back());
        queue_.pop_back();
        lock.unlock();
        orphan.responder.reject(stopped_text(orphan.responder.command(), error));
        return;
      }
    }
    work_cv_.notify_one();
  }

  void shutdown(std::chrono::milliseconds grace) {
    std::deque<Task> cancelled;
    std::unique_lock lock(mutex_);
    if (stopping_) {
      return;
    }
    stopping_ = true;
    cancelled.swap(queue_);
    work_cv_.notify_all();
    const std::size_t self = t_current_pool == this ? 1 : 0;
    done_cv_.wait_for(lock, grace, [&] { return live_ <= self; });
    lock.unlock();
    for (auto& task : cancelled) {
      task.responder.reject(cancelled_text(task.responder.command()));
    }
  }

  std::size_t threads() const {
    std::lock_guard lock(mutex_);
    return live_;
  }

 private:
  explicit TaskPool(Options options) : options_(std::move(options)) {}

  bool start_thread_locked(std::string* error = nullptr) {
    auto thread = spawn_named(options_.thread_name, [self = shared_from_this()] { self->work(); });
    if (!thread) {
      if (error != nullptr) {
        *error = thread.error();
      }
      return false;
    }
    ++live_;
    thread->detach();
    return true;
  }

  static void run(Task& task) {
    try {
      task.work(task.responder);
    } catch (const std::exception& e) {
      task.responder.reject(stopped_text(task.responder.command(), e.what()));
    } catch (...) {
      task.responder.reject(stopped_text(task.responder.command(), "unknown failure"));
    }
  }

  void work() {
    t_current_pool = this;
    std::unique_lock lock(mutex_);
    for (;;) {
      bool idle_too_long = false;
      if (queue_.empty() && !stopping_) {
        ++idle_;
        if (options_.idle_limit) {
          const auto deadline = std::chrono::steady_clock::now() + *options_.idle_limit;
          idle_too_long =
              !work_cv_.wait_until(lock, deadline, [&] { return !queue_.empty() || stopping_; });
        } else {
          work_cv_.wait_for(lock, kWakeEvery, [&] { return !queue_.empty() || stopping_; });
        }
        --idle_;
      }
      if (!queue_.empty()) {
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        run(task);
        {
          // Whatever the task still holds goes before the next is taken up.
          Task done = std::move(task);
        }
        lock.lock();
        continue;
      }
      if (stopping_ || idle_too_long) {
        break;
      }
    }
    --live_;
    done_cv_.notify_all();
  }

  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<Task> queue_;
  std::size_t live_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

CommandRuntime::CommandRuntime(RuntimeOptions options)
    : async_(TaskPool::make({"zelmo-async", options.async_threads, std::nullopt},
                            options.async_threads)),
      blocking_(
          TaskPool::make({"zelmo-blocking", options.blocking_threads, options.blocking_idle}, 0)) {}

CommandRuntime::~CommandRuntime() {
  shutdown();
}

void CommandRuntime::spawn(host::Responder responder, TaskWork work) {
  async_->submit({std::move(responder), std::move(work)});
}

void CommandRuntime::spawn_blocking(host::Responder responder, TaskWork work) {
  blocking_->submit({std::move(responder), std::move(work)});
}

void CommandRuntime::shutdown(std::chrono::milliseconds grace) {
  const auto start = std::chrono::steady_clock::now();
  // The asynchronous runtime first: its tasks hand work to the blocking pool.
  async_->shutdown(grace);
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  blocking_->shutdown(spent < grace ? grace - spent : std::chrono::milliseconds(0));
}

std::size_t CommandRuntime::blocking_thread_count() const {
  return blocking_->threads();
}

}  // namespace zelmo::shell
