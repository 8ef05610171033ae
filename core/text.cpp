/*
 * Builds the display texts for printers and orders without changing its inputs or keeping state.
 */
#include "core/text.hpp"

#include <string_view>

#include "core/base/utf8.hpp"

namespace zelmo {
namespace {

// std::visit needs an overload for every Endpoint alternative, so a new one without its text fails
// to compile.
struct Describe {
  std::string operator()(const SocketEndpoint& e) const {
    return e.host + ":" + std::to_string(e.port);
  }
  std::string operator()(const SpoolerEndpoint& e) const { return e.name; }
  std::string operator()(const BuiltinEndpoint&) const { return "built-in printer"; }
};

}  // namespace

std::string describe_endpoint(const Endpoint& endpoint) {
  return std::visit(Describe{}, endpoint);
}

std::string short_order_number(const Order& order) {
  if (!order.number) {
    return {};
  }
  const std::string_view number = *order.number;
  if (utf8::length(number) <= 6) {
    return std::string(number);
  }
  std::size_t pos = 0;
  for (int i = 0; i < 6; ++i) {
    utf8::next(number, pos);
  }
  std::string_view rest = number.substr(pos);
  // "1234560042" gives "42"; "1234560000" gives an empty text, just like an order without a
  // number.
  while (!rest.empty() && rest.front() == '0') {
    rest.remove_prefix(1);
  }
  return std::string(rest);
}

}  // namespace zelmo
