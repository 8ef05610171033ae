/*
 * Ties reading and writing of orders to the field table of Order, so JSON text and parsed values
 * follow the same field definitions.
 */
#include "core/order/order.hpp"

namespace zelmo {

Result<Order, json::Error> parse_order(std::string_view text) {
  return json::read_text<Order>(text);
}

Result<Order, json::Error> parse_order(json::TextReader& reader) {
  return json::read_text<Order>(reader);
}

Result<Order, json::Error> order_from_value(const json::Value& value, std::string_view label) {
  auto order = json::read_value<Order>(value);
  if (!order) {
    // Builds a new error from the label and the old message alone.
    return fail(json::Error{"undecodable " + std::string(label) + ": " + order.error().message});
  }
  return order;
}

std::string write_order(const Order& order) {
  return json::write_compact(order);
}

}  // namespace zelmo
