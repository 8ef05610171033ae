/*
 * Reads the receipt command's typed values out of its JSON arguments by key; the combined reader
 * calls the single ones in turn and moves their values into one struct.
 */
#include "core/order/receipt_args.hpp"

#include <utility>

#include "core/order/args.hpp"

namespace zelmo {

Result<std::optional<ReceiptConfig>, json::Error> read_receipt_config_arg(
    const json::CommandArgs& args) {
  return json::optional_arg<ReceiptConfig>(args, "config");
}

Result<std::optional<ReceiptExtras>, json::Error> read_receipt_extras_arg(
    const json::CommandArgs& args) {
  return json::optional_arg<ReceiptExtras>(args, "extras");
}

Result<ReceiptCommandArgs, json::Error> read_receipt_command_args(const json::CommandArgs& args) {
  auto order = read_order_arg(args);
  if (!order) {
    return fail(std::move(order.error()));
  }
  auto config = read_receipt_config_arg(args);
  // This tests the Result, not the optional inside it: an absent config is a success holding none
  // and passes on to the returned struct.
  if (!config) {
    return fail(std::move(config.error()));
  }
  auto extras = read_receipt_extras_arg(args);
  if (!extras) {
    return fail(std::move(extras.error()));
  }
  return ReceiptCommandArgs{std::move(*order), std::move(*config), std::move(*extras)};
}

}  // namespace zelmo
