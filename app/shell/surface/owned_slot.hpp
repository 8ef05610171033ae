#pragma once

// An owning slot for one object of a type that may be incomplete where the slot is declared.
// The state of the shell holds the running agent and the control channel's runner, whose
// definitions sit in layers that include the shell's state in turn; the slot lets the state
// name them by a forward declaration. The deleter is taken where the object is put in, where
// its type is complete, and travels with the object when it is taken out.
//
// The slot holds exactly T: an object of a derived type is refused at compile time, since it
// would be taken out and destroyed as a T.
//
// Not synchronised: hold it inside a Guarded<>.

#include <memory>
#include <utility>

namespace zelmo::shell {

template <class T>
class OwnedSlot {
 public:
  using Owned = std::unique_ptr<T, void (*)(T*)>;

  OwnedSlot() = default;
  OwnedSlot(OwnedSlot&&) noexcept = default;
  OwnedSlot& operator=(OwnedSlot&&) noexcept = default;
  OwnedSlot(const OwnedSlot&) = delete;
  OwnedSlot& operator=(const OwnedSlot&) = delete;

  bool has_value() const { return ptr_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T* get() const { return ptr_.get(); }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_.get(); }

  // Puts `value` in, dropping what was there.
  void put(std::unique_ptr<T> value) {
    ptr_ = Owned(value.release(), [](T* p) { delete p; });
  }
  template <class U>
  void put(std::unique_ptr<U>) = delete;
  template <class... Args>
  T& emplace(Args&&... args) {
    put(std::make_unique<T>(std::forward<Args>(args)...));
    return *ptr_;
  }
  // Takes the object out with its deleter; the slot is empty afterwards.
  Owned take() { return std::exchange(ptr_, Owned{nullptr, nothing}); }
  void reset() { ptr_.reset(); }

 private:
  static void nothing(T*) {}
  Owned ptr_{nullptr, nothing};
};

}  // namespace zelmo::shell
