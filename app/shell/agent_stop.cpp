#include "app/shell/agent_stop.hpp"

#if __has_include("core/agent.hpp")
#include "core/agent.hpp"
#define ZELMO_SHELL_HAS_AGENT 1
#endif

namespace zelmo::shell {

void stop_agent_for_exit(OwnedSlot<Agent>& slot) {
#ifdef ZELMO_SHELL_HAS_AGENT
  if (auto agent = slot.take()) {
    shutdown_agent(std::move(*agent));
  }
#else
  // Until the print pipeline is part of the build nothing can fill the slot.
  slot.reset();
#endif
}

}  // namespace zelmo::shell
