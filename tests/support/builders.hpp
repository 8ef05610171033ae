#pragma once

// Builders for the settings tests write and read back: only what a test names is set, the rest
// keeps its default, so a case shows exactly what it is about.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/config/station.hpp"
#include "core/order/order.hpp"

namespace zelmo::test {

// A station as stored in settings, with no printer address, named after its id unless `name`
// is given; `receipts` makes it take receipts.
inline PrinterConfig station(std::string id, bool active = true,
                             std::vector<std::string> categories = {}, bool receipts = false,
                             std::string name = {}) {
  PrinterConfig s;
  s.id = std::move(id);
  s.active = active;
  s.collection_ids = std::move(categories);
  s.receives_receipts = receipts;
  s.collection_name = name.empty() ? s.id : std::move(name);
  return s;
}

// One line of an order; what is not given stays empty.
inline OrderItem item(std::string name, int quantity, double price = 0,
                      std::vector<std::string> options = {},
                      std::optional<std::string> comment = {}, std::optional<std::string> code = {},
                      std::vector<std::string> categories = {}) {
  OrderItem it;
  it.name = std::move(name);
  it.quantity = quantity;
  it.price = price;
  it.options = std::move(options);
  it.comment = std::move(comment);
  it.code = std::move(code);
  it.categories = std::move(categories);
  return it;
}

}  // namespace zelmo::test
