#include "core/transport/transport_error.hpp"

namespace zelmo {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string format_transport_error(const TransportError& error) {
  return std::visit(
      Overloaded{
          [](const TransportError::Config& e) { return "configuration error: " + e.message; },
      },
      error.kind);
}

}  // namespace zelmo
