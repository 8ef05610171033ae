// The whole print road against the fake back end (device token over HTTPS, orders as realtime
// data frames over WSS) and fake network printers: frame, order feed, dispatch, service,
// worker, printer, and the events back to the agent's receiver.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/agent.hpp"
#include "core/json/writer.hpp"
#include "tests/core/agent/agent_rig.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/test_tls.hpp"

namespace zelmo {
namespace {

using json::Value;
using namespace test;

// Only the id and the items vary: o-1 and o-2 below share the number 2405010042 and both show as
// order=42 in the log, so log checks must tell them apart by order_id.
Value order_frame(std::string_view id, std::vector<std::pair<std::string, std::string>> items) {
  std::vector<Value> lines;
  for (const auto& [name, category] : items) {
    lines.push_back(Value::object({{"name", name},
                                   {"quantity", 2},
                                   {"price", 4500},
                                   {"categories", Value::array({Value(category)})}}));
  }
  return Value::object({{"id", id},
                        {"number", "2405010042"},
                        {"createdAt", "2026-12-26T10:00:00Z"},
                        {"channelId", "pos"},
                        {"items", Value::array(std::move(lines))}});
}

class EndToEndTest : public ::testing::Test {
 protected:
  EndToEndTest() {
    // The branch claim is what the agent reports on connecting: branch-7 here becomes the event
    // "connected branch-7". The answer has to be scripted before the launch, which needs a token.
    const std::string token =
        make_jwt(Value::object({{"sub", "device-1"}, {"branch", "branch-7"}}));
    backend.script(ScriptedAnswer::json(json::write_compact(Value::object(
        {{"data", Value::object({{"getDeviceToken", Value::object({{"token", token}})}})}}))));
    // Both stations accept channel "*", so the category alone decides which one takes an item.
    PrinterConfig bar = station("bar", bar_printer);
    bar.collection_ids = {"drinks"};
    bar.raster = true;
    stations = {station("hot", hot_printer), bar};
  }

  // The delays are short so that a reconnect fits well inside the test's 5 s wait. The fake's
  // certificate authority must be passed in, or the WSS handshake would fail, as the system's
  // roots do not include it.
  api::SubscriptionSettings feed_settings() const {
    api::SubscriptionSettings s;
    s.reconnect.initial_delay = 50ms;
    s.reconnect.max_delay = 200ms;
    s.reconnect.steady_delay = 200ms;
    s.reconnect.jitter = 20ms;
    s.trusted_ca_pem = backend.ca_pem();
    s.log_frames = false;
    return s;
  }

  LogCapture logs;
  TempDir dir;
  FakeBackend backend;
  FakePrinter hot_printer;
  FakePrinter bar_printer;
  std::vector<PrinterConfig> stations;
};

TEST_F(EndToEndTest, AFramePrintsOnItsStationsOnceEvenWhenDeliveredAgainAfterAReconnect) {
  auto launched = launch_agent({backend.url(), "till-key", "app-credential"},
                               quick_settings(dir.path() / "spool"), stations,
                               default_http_config(), order_feed_starter(feed_settings()));
  ASSERT_TRUE(launched.has_value());
  Agent agent = std::move(*launched);
  EventLog events(*agent.take_events());
  FakeRealtime& realtime = backend.realtime();
  // Index 0 is the first realtime session, index 1 the one after the drop. An order is sent only
  // once the feed is subscribed.
  ASSERT_TRUE(realtime.wait_subscribed(0, 5s));

  const Value order = order_frame("o-1", {{"Soup", "food"}, {"Айраг", "drinks"}});
  ASSERT_TRUE(realtime.send_data(api::kOrderFeedField, order));
  // The stations may finish in either order, so printed events are counted and only the first two
  // events are checked by position. The total of 4 is connected, order and one printed event for
  // each station.
  ASSERT_TRUE(events.wait([](const auto& seen) {
    return std::count(seen.begin(), seen.end(), "printed hot") == 1 &&
           std::count(seen.begin(), seen.end(), "printed bar") == 1;
  })) << ::testing::PrintToString(events.seen());
  ASSERT_EQ(events.seen().size(), 4u) << ::testing::PrintToString(events.seen());
  EXPECT_EQ(events.seen()[0], "connected branch-7");
  EXPECT_EQ(events.seen()[1], "order o-1");

  // A printed event can come before the printer has seen the connection end.
  ASSERT_TRUE(wait_for_tickets(hot_printer, 1));
  ASSERT_TRUE(wait_for_tickets(bar_printer, 1));
  const auto hot = tickets_of(hot_printer);
  const auto bar = tickets_of(bar_printer);
  ASSERT_EQ(hot.size(), 1u);
  ASSERT_EQ(bar.size(), 1u);
  // Kitchen text on one station, a raster image on the other.
  EXPECT_NE(hot[0].find("Soup"), std::string::npos) << ::testing::PrintToString(hot[0]);
  // The bytes 1D 76 30 are GS v 0, the ESC/POS command that starts a raster image.
  EXPECT_EQ(hot[0].find("\x1d\x76\x30"), std::string::npos);
  EXPECT_NE(bar[0].find("\x1d\x76\x30"), std::string::npos);
  EXPECT_EQ(logs->count("order queued order=42 order_id=o-1 tickets=2"), 1u);

  // The connection drops; the back end delivers the same order again on the new session.
  ASSERT_TRUE(realtime.drop());
  ASSERT_TRUE(realtime.wait_subscribed(1, 5s));
  // Events pile up over the whole test, so the second occurrence is awaited.
  ASSERT_TRUE(events.wait_for("connected branch-7", 2));
  ASSERT_TRUE(realtime.send_data(api::kOrderFeedField, order));
  ASSERT_TRUE(events.wait_for("order o-1", 2));

  // An order none of the stations takes is explained in the log and prints nothing.
  ASSERT_TRUE(realtime.send_data(api::kOrderFeedField, order_frame("o-2", {{"Cake", "dessert"}})));
  ASSERT_TRUE(events.wait_for("order o-2"));
  EXPECT_EQ(logs->count(R"(order matched no active station — nothing will print order=42 )"
                        R"(order_id=o-2 detail=order categories ["dessert"] match none of the )"
                        R"(configured stations ["food", "drinks"] (order channel "pos", )"
                        R"(stations accept ["*", "*"]))"),
            1u)
      << ::testing::PrintToString(logs->lines());

  // Shutdown comes before the final counts: once the event stream is closed, no late event can
  // change them. The repeated o-1 raised a second order event, but it leaves a single duplicate
  // line for its two tickets and no further "order queued" line, printed event or ticket.
  shutdown_agent(std::move(agent));
  EXPECT_TRUE(events.closed());
  EXPECT_EQ(logs->count("ticket duplicate ignored, already printed order=42 order_id=o-1"), 1u);
  EXPECT_EQ(logs->count("order queued"), 1u);
  EXPECT_EQ(events.count("printed hot"), 1u);
  EXPECT_EQ(events.count("printed bar"), 1u);
  EXPECT_EQ(tickets_of(hot_printer).size(), 1u);
  EXPECT_EQ(tickets_of(bar_printer).size(), 1u);
}

}  // namespace
}  // namespace zelmo
