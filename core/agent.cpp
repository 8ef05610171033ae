#include "core/agent.hpp"

#include <algorithm>
#include <string_view>

#include "core/json/value.hpp"

namespace zelmo {

namespace {

std::string debug_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += json::debug_quoted(texts[i]);
  }
  out += ']';
  return out;
}

}  // namespace

std::string explain_unrouted_order(const std::vector<PrinterConfig>& stations, const Order& order) {
  std::vector<std::string> order_categories;
  for (const OrderItem& item : order.items) {
    order_categories.insert(order_categories.end(), item.categories.begin(), item.categories.end());
  }
  std::sort(order_categories.begin(), order_categories.end());
  order_categories.erase(std::unique(order_categories.begin(), order_categories.end()),
                         order_categories.end());

  std::vector<std::string> station_categories;
  std::vector<std::string> station_channels;
  for (const PrinterConfig& station : stations) {
    if (!station.active) {
      continue;
    }
    station_categories.insert(station_categories.end(), station.collection_ids.begin(),
                              station.collection_ids.end());
    station_channels.push_back(station.channel_id);
  }

  if (!order_categories.empty()) {
    return json::concat({"order categories ", debug_list(order_categories),
                         " match none of the configured stations ", debug_list(station_categories),
                         " (order channel ", json::debug_quoted(order.channel_id.value_or("-")),
                         ", stations accept ", debug_list(station_channels), ")"});
  }
  std::vector<std::string> names;
  names.reserve(order.items.size());
  for (const OrderItem& item : order.items) {
    names.push_back(item.name);
  }
  return json::concat({"none of these items carry a category: ", debug_list(names),
                       " \u2014 assign categories to them in the Zelmo backend, or no station can "
                       "ever claim them. Configured stations expect ",
                       debug_list(station_categories)});
}

}  // namespace zelmo
