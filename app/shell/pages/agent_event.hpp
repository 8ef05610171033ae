#pragma once

// The one event the native side sends to the web pages, "zelmo://agent": what the print
// service and the order feed report, as one flat JSON object tagged first by "source"
// ("print" or "subscription") and then by "kind", the kind's own keys after the tags. An
// order event carries the order's keys directly in the same object, its items nested.
//
// Pure functions of their arguments, safe from any thread.

#include <string>
#include <string_view>

#include "core/agent.hpp"
#include "core/api/subscription.hpp"
#include "core/json/json.hpp"
#include "core/service.hpp"

namespace zelmo::web {

inline constexpr std::string_view kAgentEventName = "zelmo://agent";

// What the host's emit takes: the event's name and its compact JSON.
struct WebEvent {
  std::string_view name;
  std::string payload_json;
  bool operator==(const WebEvent&) const = default;
};

// The event as the pages receive it. Never fails: every event has a JSON form.
WebEvent agent_event_json(const AgentEvent& event);
// The same for each source on its own: the receipt command reports its outcome as a print
// event, without an agent.
WebEvent agent_event_json(const PrintEvent& event);
WebEvent agent_event_json(const api::SubscriptionEvent& event);

}  // namespace zelmo::web
