#pragma once

#include "core/base/result.hpp"
#include "core/json/json.hpp"
#include "core/order/order.hpp"

namespace zelmo {

// The `order` argument of a receipt command, read like an order from the order feed. Every
// failure, a missing key and a bytes payload included, comes as the host's
// "invalid args `order` for command `{command}`: {error}".
Result<Order, json::Error> read_order_arg(const json::CommandArgs& args);

}  // namespace zelmo
