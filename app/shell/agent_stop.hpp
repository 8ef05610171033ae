#pragma once

// Stopping the agent the shell holds, where the agent's type is complete.

#include "app/shell/app_state.hpp"

namespace zelmo::shell {

// Takes the agent out of its slot (held under the agent lock) and shuts it down in order:
// HTTP, feed, dispatch, workers. Nothing for an empty slot.
void stop_agent_for_exit(OwnedSlot<Agent>& slot);

}  // namespace zelmo::shell
