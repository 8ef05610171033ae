/*
 * Turns print and subscription events into web events whose data is one compact JSON object. The
 * AgentEvent overload unwraps its source and passes it to the overload for that type, which lets
 * flat_object open the object, run the matching body and close it. Each body writes the source and
 * kind tags before the keys of that kind. The key strings are what receivers read, so they have to
 * stay stable even when a C++ field is renamed.
 */
#include "core/web/agent_event.hpp"

#include "core/base/overloaded.hpp"

#include <chrono>
#include <cstdint>
#include <variant>

namespace zelmo::web {
namespace {

// Keeps a key and its value together, since a key written without a value would leave the object
// malformed.
void text(json::Writer& w, std::string_view key, std::string_view value) {
  w.key(key);
  w.string(value);
}

void count(json::Writer& w, std::string_view key, std::uint32_t value) {
  w.key(key);
  // Widened explicitly, so the writer is handed an unsigned 64-bit number and no overload has to
  // be guessed from a 32-bit one.
  w.integer(std::uint64_t{value});
}

// Whole seconds and the nanoseconds left over; a negative wait, which no worker computes,
// is written as none.
void delay(json::Writer& w, std::chrono::nanoseconds wait) {
  // The sign is tested before the cast, which would turn -1 into 18446744073709551615 nanoseconds,
  // a wait of centuries.
  const auto ns = wait.count() < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(wait.count());
  w.key("delay");
  w.begin_object();
  w.key("secs");
  // A wait of 1500000000 nanoseconds becomes secs 1 and nanos 500000000; the remainder always
  // stays below one second.
  w.integer(ns / 1'000'000'000u);
  w.key("nanos");
  w.integer(ns % 1'000'000'000u);
  w.end_object();
}

// Receivers need both tags to know which other keys to expect, because the two sources share one
// flat layout.
void tags(json::Writer& w, std::string_view source, std::string_view kind) {
  text(w, "source", source);
  text(w, "kind", kind);
}

void write_print(json::Writer& w, const PrintEvent& event) {
  // The kind text comes from print_event_kind and not from the cases below, so a new print event
  // needs a name there and a case here.
  tags(w, "print", print_event_kind(event));
  // There is no catch-all, so an alternative without a case fails to compile instead of being sent
  // with tags alone.
  std::visit(Overloaded{
                 [&](const PrintEvent::Queued& e) {
                   text(w, "jobId", e.job_id);
                   text(w, "configId", e.config_id);
                   text(w, "orderNumber", e.order_number);
                 },
                 [&](const PrintEvent::Printed& e) {
                   text(w, "jobId", e.job_id);
                   text(w, "configId", e.config_id);
                   text(w, "target", e.target);
                   count(w, "attempts", e.attempts);
                   w.key("withSound");
                   w.boolean(e.with_sound);
                   text(w, "orderNumber", e.order_number);
                   text(w, "summary", e.summary);
                 },
                 [&](const PrintEvent::Retrying& e) {
                   text(w, "jobId", e.job_id);
                   text(w, "configId", e.config_id);
                   count(w, "attempts", e.attempts);
                   delay(w, e.delay);
                   text(w, "error", e.error);
                 },
                 [&](const PrintEvent::Alert& e) {
                   // Alerts and recoveries concern a configuration and its target, not a single
                   // job, so they carry no jobId.
                   text(w, "configId", e.config_id);
                   text(w, "target", e.target);
                   text(w, "message", e.message);
                 },
                 [&](const PrintEvent::Recovered& e) {
                   text(w, "configId", e.config_id);
                   text(w, "target", e.target);
                 },
                 [&](const PrintEvent::FailedOver& e) {
                   // A failover names both ends of the move and has no configId, so receivers
                   // cannot count on that key in every print event.
                   text(w, "jobId", e.job_id);
                   text(w, "from", e.from);
                   text(w, "to", e.to);
                 },
                 [&](const PrintEvent::Abandoned& e) {
                   text(w, "jobId", e.job_id);
                   text(w, "configId", e.config_id);
                   text(w, "orderNumber", e.order_number);
                   text(w, "reason", e.reason);
                 },
             },
             event.kind);
}

void write_subscription(json::Writer& w, const api::SubscriptionEvent& event) {
  // Here each case writes its own kind text, so the name and the keys of a subscription event are
  // changed in one place.
  std::visit(Overloaded{
                 [&](const api::FeedConnected& e) {
                   tags(w, "subscription", "connected");
                   text(w, "branchId", e.branch);
                 },
                 [&](const api::FeedOrder& e) {
                   // The order's members land beside these tags, so an order member called source
                   // or kind would clash with them.
                   tags(w, "subscription", "order");
                   // The order record's own keys and forms, flattened into the event.
                   json::RecordCodec<Order>::write_members(w, e.order);
                 },
                 [&](const api::FeedDisconnected& e) {
                   tags(w, "subscription", "disconnected");
                   text(w, "reason", e.reason);
                 },
                 [&](const api::FeedDegraded& e) {
                   tags(w, "subscription", "degraded");
                   text(w, "reason", e.reason);
                   // The field is `attempt`, but the key matches the "attempts" of the print
                   // events.
                   count(w, "attempts", e.attempt);
                 },
             },
             event);
}

// Both sources write into one open object, so the tags and the kind's keys share it.
template <class Event, class Body>
WebEvent flat_object(const Event& event, Body body) {
  // A new writer for each event, so calls share no state and nothing of an earlier event can leak
  // into this one.
  json::Writer w(json::Writer::Mode::compact);
  w.begin_object();
  // The body runs inside the open object: it may add members and must close whatever it opens
  // itself.
  body(w, event);
  w.end_object();
  // The text is taken only after the object is closed, so it is complete JSON.
  return WebEvent{kAgentEventName, w.take_text()};
}

}  // namespace

WebEvent agent_event_json(const AgentEvent& event) {
  // The generic lambda lets overload resolution choose by the carried type, so a new source needs
  // its own agent_event_json overload.
  return std::visit([](const auto& carried) { return agent_event_json(carried); }, event.source);
}

WebEvent agent_event_json(const PrintEvent& event) {
  return flat_object(event, write_print);
}

WebEvent agent_event_json(const api::SubscriptionEvent& event) {
  return flat_object(event, write_subscription);
}

}  // namespace zelmo::web
