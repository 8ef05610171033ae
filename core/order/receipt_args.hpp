#pragma once

// The arguments of the receipt command: the order, the receipt settings and the receipt
// content, each already parsed by the desktop host into a JSON value.

#include <optional>

#include "core/base/result.hpp"
#include "core/json/json.hpp"
#include "core/order/order.hpp"
#include "core/order/receipt.hpp"

namespace zelmo {

// The `config` argument; absent or null gives none: the command then has no settings and
// prints the order as kitchen tickets. Failures are wrapped in the host's "invalid args" text.
Result<std::optional<ReceiptConfig>, json::Error> read_receipt_config_arg(
    const json::CommandArgs& args);
// The `extras` argument, the same way.
Result<std::optional<ReceiptExtras>, json::Error> read_receipt_extras_arg(
    const json::CommandArgs& args);

struct ReceiptCommandArgs {
  Order order;
  std::optional<ReceiptConfig> config;
  std::optional<ReceiptExtras> extras;
};

// Reads `order`, then `config`, then `extras`; the first failure ends the reading, so a later
// argument is not looked at.
Result<ReceiptCommandArgs, json::Error> read_receipt_command_args(const json::CommandArgs& args);

}  // namespace zelmo
