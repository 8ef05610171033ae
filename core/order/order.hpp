#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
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
// Reads the order standing at the reader (a member of a larger body); the reader then stands
// just after it, so the body's own reader goes on from there.
Result<Order, json::Error> parse_order(json::TextReader& reader);

// Reads one order from an already parsed value. A failure reads "undecodable {label}: {msg}".
Result<Order, json::Error> order_from_value(const json::Value& value, std::string_view label);

// The order as sent to the web pages: every key in declaration order, compact.
std::string write_order(const Order& order);

}  // namespace zelmo

// The JSON form: keys in declaration order, which is also the order of the array form.
template <>
struct zelmo::json::Record<zelmo::OrderItem> {
  static constexpr std::string_view name = "OrderItem";
  static auto fields() {
    using zelmo::OrderItem;
    return std::tuple{
        json::required("name", &OrderItem::name),
        json::required("quantity", &OrderItem::quantity),
        json::required("price", &OrderItem::price),
        json::defaulted("kitchen", &OrderItem::kitchen),
        json::defaulted("categories", &OrderItem::categories),
        json::defaulted("options", &OrderItem::options),
        // Unlike the order's optional texts, these two may also be left off an array.
        json::defaulted("comment", &OrderItem::comment),
        json::defaulted("code", &OrderItem::code),
    };
  }
};

template <>
struct zelmo::json::Record<zelmo::Order> {
  static constexpr std::string_view name = "Order";
  static auto fields() {
    using zelmo::Order;
    return std::tuple{
        json::required("id", &Order::id),
        json::optional("number", &Order::number),
        json::required("createdAt", &Order::created_at),
        json::optional("branchName", &Order::branch_name),
        json::optional("channelId", &Order::channel_id),
        json::optional("type", &Order::type),
        json::optional("deliveryDate", &Order::delivery_date),
        json::optional("waiter", &Order::waiter),
        json::optional("tableName", &Order::table_name),
        json::optional("printType", &Order::print_type),
        json::defaulted("items", &Order::items),
    };
  }
};
