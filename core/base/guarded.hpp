#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/base/result.hpp"

namespace zelmo {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

struct PoisonedLock {
  std::string_view message() const { return kPoisonedLockText; }
};

// A value together with the mutex that guards it. A guard that is released while an
// exception unwinds marks the value poisoned: whatever that holder was doing may be half
// done, so later callers are told instead of silently seeing a torn value.
template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    T& get() const { return owner_->value_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  template <class... Args>
  explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Locks the value; answers PoisonedLock when an earlier holder failed inside.
  Result<Guard, PoisonedLock> lock() {
    Guard guard(this);
    if (poisoned_.load(std::memory_order_acquire)) {
      return fail(PoisonedLock{});
    }
    return guard;
  }

  // Locks the value whether or not it is poisoned, and clears the mark. For holders that
  // can always carry on (the log writer).
  Guard lock_ignoring_poison() {
    Guard guard(this);
    poisoned_.store(false, std::memory_order_release);
    return guard;
  }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace zelmo
