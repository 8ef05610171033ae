#pragma once

// One callable made of several lambdas, for std::visit over a variant's alternatives.

namespace zelmo {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// clang 16 does not yet deduce an aggregate's arguments from its bases by itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace zelmo
