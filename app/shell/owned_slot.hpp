#pragma once

// An owning slot for one object of a type that may be incomplete where the slot is declared.
// The state of the shell holds the running agent and the control channel's runner, whose
// definitions sit in layers that include the shell's state in turn; the slot lets the state
// name them by a forward declaration. The deleter is taken where the object is put in, where
// its type is complete.
//
// Not synchronised: hold it inside a Guarded<>.

#include <memory>
#include <utility>

namespace zelmo::shell {

template <class T>
class OwnedSlot {
 public:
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
  template <class U = T>
  void put(std::unique_ptr<U> value) {
    ptr_ = Owned(value.release(), [](T* p) { delete static_cast<U*>(p); });
  }
  template <class U = T, class... Args>
  U& emplace(Args&&... args) {
    put(std::make_unique<U>(std::forward<Args>(args)...));
    return static_cast<U&>(*ptr_);
  }
  // Takes the object out; the slot is empty afterwards.
  template <class U = T>
  std::unique_ptr<U> take() {
    return std::unique_ptr<U>(static_cast<U*>(ptr_.release()));
  }
  void reset() { ptr_.reset(); }

 private:
  using Owned = std::unique_ptr<T, void (*)(T*)>;
  Owned ptr_{nullptr, [](T*) {}};
};

}  // namespace zelmo::shell
