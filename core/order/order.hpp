#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/json.hpp"

namespace zelmo {

// One line of an order.
struct OrderItem {
  std::string name;
  std::int32_t quantity = 0;
  double price = 0.0;
  bool kitchen = false;
  std::vector<std::string> categories;
  std::vector<std::string> options;
  std::optional<std::string> comment;
  std::optional<std::string> code;

  friend bool operator==(const OrderItem&, const OrderItem&) = default;
};

// One print order, as the order feed, the local print interface and the receipt command all
// deliver it.
struct Order {
  std::string id;
  std::optional<std::string> number;
  std::string created_at;
  std::optional<std::string> branch_name;
  std::optional<std::string> channel_id;
  std::optional<std::string> type;
  std::optional<std::string> delivery_date;
  std::optional<std::string> waiter;
  std::optional<std::string> table_name;
  std::optional<std::string> print_type;
  std::vector<OrderItem> items;
  // Set only by the print service on its own copy of an order it prints again for a station
  // that has printed it before. It has no JSON key: no reader sets it and no writer writes it.
  bool addition = false;

  friend bool operator==(const Order&, const Order&) = default;
};

// Reads one order from JSON text holding exactly one value (whitespace around it allowed).
// Failures carry the reader's message with its place.
Result<Order, json::Error> parse_order(std::string_view text);

// Reads one order from an already parsed value. A failure reads "undecodable {label}: {msg}".
Result<Order, json::Error> order_from_value(const json::Value& value, std::string_view label);

// The order as sent to the web pages: every key in declaration order, compact.
std::string write_order(const Order& order);

}  // namespace zelmo
