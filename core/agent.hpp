#pragma once

// The agent: one running print pipeline. It owns the print service with its workers, the order
// feed that receives the branch's orders from the back end, the dispatch thread "zelmo-agent"
// that submits each order and passes every event on towards the web pages, and, when enabled,
// the local HTTP print interface.

#include <string>
#include <vector>

#include "core/config/station.hpp"
#include "core/order/order.hpp"

namespace zelmo {

// Why no station took an order, for the "order matched no active station" warning: the
// order's sorted, repeat-free categories against every category and channel of the active
// stations, or, when no item carries a category, the names of the items. Lists and texts are
// written in debug form (["a", "b"], "x"), so an empty name or a stray quote stays visible.
std::string explain_unrouted_order(const std::vector<PrinterConfig>& stations, const Order& order);

}  // namespace zelmo
