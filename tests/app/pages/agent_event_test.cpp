/*
 * Pins the exact JSON that pages receive for print and subscription events. Each sample goes
 * through web::agent_event_json, and expect_event compares the event name and payload with a
 * hand-written golden text, which both JSON readers must then understand alike. Key order, null
 * for absent values and number formatting are therefore all part of the contract. Further checks
 * tie the tags to print_event_kind and agent_event_source, and the order payload to write_order,
 * so these cannot drift apart unnoticed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <string_view>

#include "app/shell/pages/agent_event.hpp"
#include "tests/app/pages/golden.hpp"

namespace zelmo {
namespace {

using namespace std::chrono_literals;

// Lets the case table hold bare kinds and wraps each one in the event type that agent_event_json
// and print_event_kind take.
PrintEvent print_event(PrintEvent::Kind kind) {
  return PrintEvent{std::move(kind)};
}

// A template so that print, subscription and combined agent events share one check. All of them
// must go out under the same event name; pages tell them apart by the source and kind inside the
// payload.
template <class Event>
void expect_event(const Event& event, std::string_view golden) {
  const auto out = web::agent_event_json(event);
  EXPECT_EQ(out.name, "zelmo://agent");
  web_test::expect_golden(out.payload_json, golden);
}

TEST(AgentEventJson, EveryPrintKind) {
  struct Case {
    PrintEvent::Kind kind;
    std::string_view golden;
  };
  // Delays are split into whole seconds and the remaining nanoseconds: 2500ms gives secs 2 and
  // nanos 500000000, 60s leaves nanos 0, and 1ms gives secs 0 and nanos 1000000. The largest
  // attempts value, 4294967295, must come out unsigned. Non-ASCII text is written as it is, while
  // quotes inside a message are escaped.
  const Case cases[] = {
      {PrintEvent::Queued{"000000000001-kitchen-o1", "kitchen", "17"},
       R"({"source":"print","kind":"queued","jobId":"000000000001-kitchen-o1",)"
       R"("configId":"kitchen","orderNumber":"17"})"},
      {PrintEvent::Printed{"000000000001-kitchen-o1", "kitchen", "127.0.0.1:9100", 3, true, "17",
                           "Бууз x2, Цай"},
       R"({"source":"print","kind":"printed","jobId":"000000000001-kitchen-o1",)"
       R"("configId":"kitchen","target":"127.0.0.1:9100","attempts":3,"withSound":true,)"
       R"("orderNumber":"17","summary":"Бууз x2, Цай"})"},
      // A receipt's own outcome: one attempt, no summary.
      {PrintEvent::Printed{"ipc-o-1", "cashier", "Касс", 1, false, "17", ""},
       R"({"source":"print","kind":"printed","jobId":"ipc-o-1","configId":"cashier",)"
       R"("target":"Касс","attempts":1,"withSound":false,"orderNumber":"17","summary":""})"},
      {PrintEvent::Retrying{"000000000002-bar-o2", "bar", 2, 2500ms,
                            "printer unreachable at 127.0.0.1:9100: connection refused"},
       R"({"source":"print","kind":"retrying","jobId":"000000000002-bar-o2","configId":"bar",)"
       R"("attempts":2,"delay":{"secs":2,"nanos":500000000},)"
       R"("error":"printer unreachable at 127.0.0.1:9100: connection refused"})"},
      {PrintEvent::Retrying{"j", "bar", 7, 60s, "e"},
       R"({"source":"print","kind":"retrying","jobId":"j","configId":"bar",)"
       R"("attempts":7,"delay":{"secs":60,"nanos":0},"error":"e"})"},
      {PrintEvent::Retrying{"j", "bar", std::numeric_limits<std::uint32_t>::max(), 1ms, "e"},
       R"({"source":"print","kind":"retrying","jobId":"j","configId":"bar",)"
       R"("attempts":4294967295,"delay":{"secs":0,"nanos":1000000},"error":"e"})"},
      // A negative wait, which no worker computes, is written as none.
      {PrintEvent::Retrying{"j", "bar", 1, -5ms, "e"},
       R"({"source":"print","kind":"retrying","jobId":"j","configId":"bar",)"
       R"("attempts":1,"delay":{"secs":0,"nanos":0},"error":"e"})"},
      {PrintEvent::Alert{"bar", "127.0.0.1:9100", "receipt #17 did not print: \"cover open\""},
       R"({"source":"print","kind":"alert","configId":"bar","target":"127.0.0.1:9100",)"
       R"("message":"receipt #17 did not print: \"cover open\""})"},
      {PrintEvent::Recovered{"bar", "127.0.0.1:9100"},
       R"({"source":"print","kind":"recovered","configId":"bar","target":"127.0.0.1:9100"})"},
      {PrintEvent::FailedOver{"000000000002-bar-o2", "bar", "kitchen"},
       R"({"source":"print","kind":"failedOver","jobId":"000000000002-bar-o2",)"
       R"("from":"bar","to":"kitchen"})"},
      {PrintEvent::Abandoned{"000000000002-bar-o2", "bar", "17", "ticket older than 900s"},
       R"({"source":"print","kind":"abandoned","jobId":"000000000002-bar-o2",)"
       R"("configId":"bar","orderNumber":"17","reason":"ticket older than 900s"})"},
  };
  for (const auto& c : cases) {
    // The golden text names the failing case, since the cases have no label of their own.
    SCOPED_TRACE(c.golden);
    // One event serves both checks below, so the golden text and the tag lookup speak of the same
    // value.
    const PrintEvent event = print_event(c.kind);
    expect_event(event, c.golden);
    // The tag is the kind's name everywhere else too (logs, the service's waits).
    EXPECT_NE(web::agent_event_json(event).payload_json.find(
                  R"("kind":")" + std::string(print_event_kind(event)) + R"(")"),
              std::string::npos);
  }
}

// Orders are left to the next test because their keys are spread into the event itself; these
// kinds carry just a few keys of their own after the two tags.
TEST(AgentEventJson, FeedKindsBesideTheOrder) {
  // The explicit SubscriptionEvent wrap matters: expect_event deduces its type from the argument,
  // so a bare FeedConnected would be passed on as that type.
  expect_event(api::SubscriptionEvent(api::FeedConnected{"branch-7"}),
               R"({"source":"subscription","kind":"connected","branchId":"branch-7"})");
  expect_event(api::SubscriptionEvent(api::FeedDisconnected{"connection closed by the server"}),
               R"({"source":"subscription","kind":"disconnected",)"
               R"("reason":"connection closed by the server"})");
  expect_event(api::SubscriptionEvent(api::FeedDegraded{"no keep-alive for 300s", 5}),
               R"({"source":"subscription","kind":"degraded",)"
               R"("reason":"no keep-alive for 300s","attempts":5})");
}

TEST(AgentEventJson, OrderKeysFlattenedAfterTheTags) {
  // number, deliveryDate and waiter stay unset on purpose, so the golden text shows null keys in
  // between filled ones.
  Order order;
  order.id = "o-1";
  order.created_at = "2026-12-26T09:05:00Z";
  order.branch_name = "Төв";
  order.channel_id = "ch1";
  order.type = "dine-in";
  order.table_name = "T4";
  order.print_type = "kitchen";
  // The items cover the awkward values: a negative quantity is kept, 12000.0 keeps its fraction so
  // it reads back as a float, and an infinite price becomes null because JSON has no infinity. The
  // third item still appears in full; just its price is lost.
  order.items = {
      OrderItem{"Бууз", 2, 12000.0, true, {"c1"}, {"extra"}, std::nullopt, "B1"},
      OrderItem{"Tea", -1, 2500.5, false, {}, {}, "hot", std::nullopt},
      OrderItem{"Bad price", 1, std::numeric_limits<double>::infinity(), false, {}, {}, {}, {}},
  };
  // The order's keys sit beside source and kind, not under a nested "order" key, and each item
  // writes comment and code even when they are null.
  const std::string_view golden =
      R"({"source":"subscription","kind":"order","id":"o-1","number":null,)"
      R"("createdAt":"2026-12-26T09:05:00Z","branchName":"Төв","channelId":"ch1",)"
      R"("type":"dine-in","deliveryDate":null,"waiter":null,"tableName":"T4",)"
      R"("printType":"kitchen","items":[)"
      R"({"name":"Бууз","quantity":2,"price":12000.0,"kitchen":true,"categories":["c1"],)"
      R"("options":["extra"],"comment":null,"code":"B1"},)"
      R"({"name":"Tea","quantity":-1,"price":2500.5,"kitchen":false,"categories":[],)"
      R"("options":[],"comment":"hot","code":null},)"
      R"({"name":"Bad price","quantity":1,"price":null,"kitchen":false,"categories":[],)"
      R"("options":[],"comment":null,"code":null}]})";
  expect_event(api::SubscriptionEvent(api::FeedOrder{order}), golden);

  // Without the two tags the event is the order as the pages get it everywhere else.
  auto event = json::parse(
      web::agent_event_json(api::SubscriptionEvent(api::FeedOrder{order})).payload_json);
  // Stops the test here on a parse failure, since the lines below dereference the result.
  ASSERT_TRUE(event);
  // Both tags have to go before comparing: write_order does not write them. What remains must
  // equal its output as a document, so a field added to one writer but not the other fails here.
  event->as_object().erase("source");
  event->as_object().erase("kind");
  EXPECT_EQ(event, json::parse(write_order(order)));

  // An order with nothing optional still carries every key.
  Order bare;
  // Only the id and creation time are set. Absent scalars become null, but items becomes an empty
  // array, so a page can loop over it without a null check.
  bare.id = "o-2";
  bare.created_at = "c";
  expect_event(api::SubscriptionEvent(api::FeedOrder{bare}),
               R"({"source":"subscription","kind":"order","id":"o-2","number":null,)"
               R"("createdAt":"c","branchName":null,"channelId":null,"type":null,)"
               R"("deliveryDate":null,"waiter":null,"tableName":null,"printType":null,)"
               R"("items":[]})");
}

// AgentEvent adds no layer of its own: the texts are the ones the inner events give when passed
// directly.
TEST(AgentEventJson, AnAgentEventIsWrittenAsWhatItCarries) {
  const AgentEvent print{print_event(PrintEvent::Recovered{"bar", "127.0.0.1:9100"})};
  const AgentEvent feed{api::SubscriptionEvent(api::FeedConnected{"branch-7"})};
  expect_event(
      print, R"({"source":"print","kind":"recovered","configId":"bar","target":"127.0.0.1:9100"})");
  expect_event(feed, R"({"source":"subscription","kind":"connected","branchId":"branch-7"})");
  // The tag is the agent's own name of the source.
  for (const auto& event : {print, feed}) {
    // Compares the parsed member, not a piece of text, so the tag must be a top-level string equal
    // to what agent_event_source returns for that event.
    auto parsed = json::parse(web::agent_event_json(event).payload_json);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed->find("source"), json::Value(agent_event_source(event)));
  }
}

}  // namespace
}  // namespace zelmo
