/*
 * Leaves decoding of the argument to the field table of Order.
 */
#include "core/order/args.hpp"

namespace zelmo {

Result<Order, json::Error> read_order_arg(const json::CommandArgs& args) {
  return json::required_arg<Order>(args, "order");
}

}  // namespace zelmo
