#pragma once

// The running agent the shell holds, and the one way it is stopped.
//
// The slot of the state holds a RunningAgent: the agent and the forwarder thread started
// with it. The stop joins that forwarder after the agent's shutdown (it ends when the
// agent's event channel closes), so no forwarder outlives its agent and nothing of an old
// agent reaches the pages after the stop has returned. Every road that stops the agent
// (the commands, the remote channel, quit from the tray or by a signal) goes through
// stop_running_agent.

#include <memory>
#include <thread>

#include "app/shell/surface/app_state.hpp"
#include "core/agent.hpp"

namespace zelmo::shell {

class FeedState;

struct RunningAgent {
  RunningAgent(Agent agent, std::thread forwarder, std::shared_ptr<const FeedState> feed = {});
  RunningAgent(const RunningAgent&) = delete;
  RunningAgent& operator=(const RunningAgent&) = delete;
  // Stops a still running agent, as stop_running_agent would.
  ~RunningAgent();

  Agent agent;
  std::thread forwarder;
  // What the order feed said last, as the forwarder noted it; none for an agent started
  // without one.
  std::shared_ptr<const FeedState> feed;
};

// Takes the agent out of its slot (the caller holds the agent lock) and shuts it down in
// order: HTTP, feed, dispatch, workers, then joins its forwarder. Nothing for an empty slot.
void stop_running_agent(OwnedSlot<RunningAgent>& slot);

}  // namespace zelmo::shell
