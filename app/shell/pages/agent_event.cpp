#include "app/shell/pages/agent_event.hpp"

#include "core/base/overloaded.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <variant>

namespace zelmo::web::detail {

// A wait as whole seconds and the nanoseconds left over; a negative wait, which no worker
// computes, is written as none. Only ever written.
struct DelayCodec {
  static void write(json::Writer& w, std::chrono::nanoseconds wait) {
    const auto ns = wait.count() < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(wait.count());
    w.begin_object();
    w.key("secs");
    w.integer(ns / 1'000'000'000u);
    w.key("nanos");
    w.integer(ns % 1'000'000'000u);
    w.end_object();
  }
};

}  // namespace zelmo::web::detail

// The print events' JSON forms, declared here because the pages are their only readers.
template <>
struct zelmo::json::Record<zelmo::PrintEvent::Queued> {
  using E = PrintEvent::Queued;
  static constexpr std::string_view name = "variant PrintEvent::Queued";
  static auto fields() {
    return std::tuple{required("jobId", &E::job_id), required("configId", &E::config_id),
                      required("orderNumber", &E::order_number)};
  }
};

template <>
struct zelmo::json::Record<zelmo::PrintEvent::Printed> {
  using E = PrintEvent::Printed;
  static constexpr std::string_view name = "variant PrintEvent::Printed";
  static auto fields() {
    return std::tuple{
        required("jobId", &E::job_id),         required("configId", &E::config_id),
        required("target", &E::target),        required("attempts", &E::attempts),
        required("withSound", &E::with_sound), required("orderNumber", &E::order_number),
        required("summary", &E::summary)};
  }
};

template <>
struct zelmo::json::Record<zelmo::PrintEvent::Retrying> {
  using E = PrintEvent::Retrying;
  static constexpr std::string_view name = "variant PrintEvent::Retrying";
  static auto fields() {
    return std::tuple{required("jobId", &E::job_id), required("configId", &E::config_id),
                      required("attempts", &E::attempts),
                      required<web::detail::DelayCodec>("delay", &E::delay),
                      required("error", &E::error)};
  }
};

template <>
struct zelmo::json::Record<zelmo::PrintEvent::Alert> {
  using E = PrintEvent::Alert;
  static constexpr std::string_view name = "variant PrintEvent::Alert";
  static auto fields() {
    return std::tuple{required("configId", &E::config_id), required("target", &E::target),
                      required("message", &E::message)};
  }
};

template <>
struct zelmo::json::Record<zelmo::PrintEvent::Recovered> {
  using E = PrintEvent::Recovered;
  static constexpr std::string_view name = "variant PrintEvent::Recovered";
  static auto fields() {
    return std::tuple{required("configId", &E::config_id), required("target", &E::target)};
  }
};

template <>
struct zelmo::json::Record<zelmo::PrintEvent::FailedOver> {
  using E = PrintEvent::FailedOver;
  static constexpr std::string_view name = "variant PrintEvent::FailedOver";
  static auto fields() {
    return std::tuple{required("jobId", &E::job_id), required("from", &E::from),
                      required("to", &E::to)};
  }
};

template <>
struct zelmo::json::Record<zelmo::PrintEvent::Abandoned> {
  using E = PrintEvent::Abandoned;
  static constexpr std::string_view name = "variant PrintEvent::Abandoned";
  static auto fields() {
    return std::tuple{required("jobId", &E::job_id), required("configId", &E::config_id),
                      required("orderNumber", &E::order_number), required("reason", &E::reason)};
  }
};

// The tags are the kinds' names of print_event_kind(), which a test holds them to.
template <>
struct zelmo::json::Tagged<zelmo::PrintEvent::Kind> {
  static constexpr std::string_view name = "internally tagged enum PrintEvent";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 7> names{
      "queued", "printed", "retrying", "alert", "recovered", "failedOver", "abandoned"};
};

namespace zelmo::web {
namespace {

void text(json::Writer& w, std::string_view key, std::string_view value) {
  w.key(key);
  w.string(value);
}

void count(json::Writer& w, std::string_view key, std::uint32_t value) {
  w.key(key);
  w.integer(std::uint64_t{value});
}

void tags(json::Writer& w, std::string_view source, std::string_view kind) {
  text(w, "source", source);
  text(w, "kind", kind);
}

void write_print(json::Writer& w, const PrintEvent& event) {
  text(w, "source", "print");
  json::Codec<PrintEvent::Kind>::write_members(w, event.kind);
}

void write_subscription(json::Writer& w, const api::SubscriptionEvent& event) {
  std::visit(Overloaded{
                 [&](const api::FeedConnected& e) {
                   tags(w, "subscription", "connected");
                   text(w, "branchId", e.branch);
                 },
                 [&](const api::FeedOrder& e) {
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
                   count(w, "attempts", e.attempt);
                 },
             },
             event);
}

// Both sources write into one open object, so the tags and the kind's keys share it.
template <class Event, class Body>
WebEvent flat_object(const Event& event, Body body) {
  json::Writer w(json::Writer::Mode::compact);
  w.begin_object();
  body(w, event);
  w.end_object();
  return WebEvent{kAgentEventName, w.take_text()};
}

}  // namespace

WebEvent agent_event_json(const AgentEvent& event) {
  return std::visit([](const auto& carried) { return agent_event_json(carried); }, event.source);
}

WebEvent agent_event_json(const PrintEvent& event) {
  return flat_object(event, write_print);
}

WebEvent agent_event_json(const api::SubscriptionEvent& event) {
  return flat_object(event, write_subscription);
}

}  // namespace zelmo::web
