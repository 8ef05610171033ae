#pragma once

#include <string>

#include "core/config/endpoint.hpp"
#include "core/order/order.hpp"

namespace zelmo {

// How a printer is named on prints, in events and in the log: "host:port", the spooler's
// printer name, or "built-in printer".
std::string describe_endpoint(const Endpoint& endpoint);

// The order number as people read it: long numbers lose their first six characters and the
// zeros after them; numbers of up to six characters stand as they are. Empty when the order
// has none.
std::string short_order_number(const Order& order);

}  // namespace zelmo
