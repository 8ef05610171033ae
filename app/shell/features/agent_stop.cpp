#include "app/shell/features/agent_stop.hpp"

#include <utility>

namespace zelmo::shell {
namespace {

void shut_down(RunningAgent& running) {
  // The shutdown ends the dispatch thread, whose end closes the channel the forwarder reads;
  // only then can the join return.
  shutdown_agent(std::move(running.agent));
  if (running.forwarder.joinable()) {
    running.forwarder.join();
  }
}

}  // namespace

RunningAgent::RunningAgent(Agent agent, std::thread forwarder,
                           std::shared_ptr<const FeedState> feed)
    : agent(std::move(agent)), forwarder(std::move(forwarder)), feed(std::move(feed)) {}

RunningAgent::~RunningAgent() {
  if (forwarder.joinable()) {
    shut_down(*this);
  }
}

void stop_running_agent(OwnedSlot<RunningAgent>& slot) {
  if (auto running = slot.take()) {
    shut_down(*running);
  }
}

}  // namespace zelmo::shell
