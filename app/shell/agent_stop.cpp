/*
 * Empties the slot before the shutdown, so a repeated call finds nothing to stop.
 */
#include "app/shell/agent_stop.hpp"

#include <utility>

#include "core/agent.hpp"

namespace zelmo::shell {

void stop_agent_for_exit(OwnedSlot<Agent>& slot) {
  if (auto agent = slot.take()) {
    shutdown_agent(std::move(*agent));
  }
}

}  // namespace zelmo::shell
