#include "core/transport/transport_error.hpp"

namespace zelmo {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// clang 16 does not yet deduce an aggregate's arguments from its bases by itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string format_transport_error(const TransportError& error) {
  return std::visit(
      Overloaded{
          [](const TransportError::Config& e) { return "configuration error: " + e.message; },
      },
      error.kind);
}

}  // namespace zelmo
