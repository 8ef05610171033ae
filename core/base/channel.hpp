#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/base/result.hpp"

namespace zelmo {

enum class RecvError {
  timeout,  // nothing arrived in time; senders are still there
  empty,    // try_recv found nothing; senders are still there
  closed,   // nothing queued and every sender is gone
};

// A send that failed because the receiver is gone hands the item back.
template <class T>
struct SendError {
  T item;
};

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  std::size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Receiver;

// The sending half: copy it to get another sender. The channel closes when the last sender
// is destroyed.
template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  Result<void, SendError<T>> send(T item) const {
    if (!state_) {
      return fail(SendError<T>{std::move(item)});
    }
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) {
        return fail(SendError<T>{std::move(item)});
      }
      state_->items.push_back(std::move(item));
    }
    state_->ready.notify_one();
    return {};
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) {
      return;
    }
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) {
      state_->ready.notify_all();
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The one receiving half. Items arrive in the order they were sent.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  Result<T, RecvError> try_recv() {
    std::lock_guard lock(state_->mutex);
    return take_locked(RecvError::empty);
  }

  // A timeout too long to add to the present (duration::max()) waits until the item comes or
  // the last sender goes, instead of overflowing into a deadline already past.
  template <class Rep, class Period>
  Result<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    // Compared in floating point: a long timeout in coarse units (years) overflows the
    // clock's nanoseconds when converted.
    using Seconds = std::chrono::duration<double>;
    const auto deadline = Seconds(timeout) >= Seconds(Clock::time_point::max() - now)
                              ? Clock::time_point::max()
                              : now + std::chrono::duration_cast<Clock::duration>(timeout);
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_until(lock, deadline,
                             [&] { return !state_->items.empty() || state_->senders == 0; });
    return take_locked(RecvError::timeout);
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  Result<T, RecvError> take_locked(RecvError when_waiting) {
    if (!state_->items.empty()) {
      T item = std::move(state_->items.front());
      state_->items.pop_front();
      return item;
    }
    return fail(state_->senders == 0 ? RecvError::closed : when_waiting);
  }

  void release() {
    if (!state_) {
      return;
    }
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// An unbounded first-in-first-out channel for many senders and one receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace zelmo
