#pragma once

// The two state objects the shell keeps for the whole run. Built once, empty, before the
// host runs; every command, handler and thread reaches them through the application handle,
// which is built with both, so neither can be missing.
//
// Concurrency: every member is safe for concurrent use. The locks are independent: no code
// takes one inside another. `agent` is held for the whole of a start, stop or restart of the
// agent, so those never overlap. `quitting` is read without a lock by the window-event
// handler.

#include <atomic>
#include <optional>
#include <string>

#include "app/shell/surface/owned_slot.hpp"
#include "core/base/guarded.hpp"

// Defined beside the agent's stop and by the subscription runner; held here by slot.
namespace zelmo::shell {
struct RunningAgent;
}  // namespace zelmo::shell
namespace zelmo::api {
class SubscriptionHandle;
}  // namespace zelmo::api

namespace zelmo::shell {

// The last answer of the device look-up, reused while the configured till key equals
// `api_key`.
struct DeviceCache {
  std::string api_key;
  std::string id;
  std::string name;
  std::string branchName;
  bool operator==(const DeviceCache&) const = default;
};

// A lock without data.
struct Unit {};

// The slot of the running print agent with its event forwarder; empty when it is not running.
using AgentSlot = Guarded<OwnedSlot<RunningAgent>>;

struct AppState {
  AgentSlot agent;
  // The remote control channel's runner; filled by set-up or on demand, never emptied.
  // Dropping a handle does not stop its runner.
  Guarded<OwnedSlot<api::SubscriptionHandle>> control_channel;
  Guarded<std::optional<DeviceCache>> device_cache;
  // Held while the POS window is looked up or built, so two requests never build two.
  Guarded<Unit> pos_window_lock;
  // Set by quit from the tray; while set, closing window "main" closes it.
  std::atomic<bool> quitting{false};
  // Set by set-up while the older print service may still run (found at start, not yet
  // removed): two agents would print every order twice, so nothing starts the agent by itself
  // meanwhile.
  std::atomic<bool> older_service_in_the_way{false};
};

// The pairing key and POS session token waiting to be taken; independent locks.
struct PendingKey {
  Guarded<std::optional<std::string>> key;
  Guarded<std::optional<std::string>> token;
};

}  // namespace zelmo::shell
