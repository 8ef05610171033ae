/*
 * Drives an agent from end to end with fake network printers, a feed the test sends orders
 * through, and a spool in a temporary folder. An order goes in through `feed.send`, is split into
 * tickets per station, and comes back as event texts, log lines and tickets at the printers, which
 * the tests compare. Stations and settings are copied into the agent or read when it is built, so
 * a test changes them before `build()` or the launch. Waiting on an event comes before checking
 * logs or counts, because dispatch and printing run on threads of their own. Later tests cover
 * spool faults, shutdown order, replay and failed starts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/base/os_error.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "tests/support/windows_skip.hpp"

#include "core/agent.hpp"
#include "core/platform/process.hpp"
#include "core/queue/spool.hpp"
#include "tests/core/agent/agent_rig.hpp"

namespace zelmo {
namespace {

using namespace test;

// The tests hand the agent a feed of their own, so this endpoint only fills the argument and no
// test needs an answer from it.
api::ApiEndpoint no_backend() {
  return {"https://127.0.0.1:9/graphql", "till-key", "app"};
}

// Whether something listens on 127.0.0.1:port (through Asio, so it reads the same on Winsock).
bool listening(std::uint16_t port) {
  // The socket is closed again on return, so a listener that is up sees one short connection with
  // no data. Any connect error, not only a refusal, counts as not listening.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
  return !ec;
}

// The start of the system's words for a port already taken (Winsock's own on Windows).
std::string address_in_use() {
#if defined(_WIN32)
  // Windows words this message in the system's language, so the expected text is asked for instead
  // of written out.
  return os_error_text(std::error_code(WSAEADDRINUSE, std::system_category()));
#else
  return "Address already in use";
#endif
}

// "drinks" is the one collection the fixture gives the bar station, so such an item goes to "bar"
// and not to "hot".
OrderItem drink(std::string name) {
  return item(std::move(name), 1, "drinks");
}

// Three stations, each with its own printer: "hot" takes food, "bar" takes drinks, and "off" is
// configured but inactive. An agent is a local of the test body and so is destroyed before the
// printers, folder and feed held here.
class AgentTest : public ::testing::Test {
 protected:
  AgentTest() {
    PrinterConfig bar = station("bar", bar_printer);
    // Replaces the collections the helper gave the station; with the old ones left in, bar would
    // compete with hot for food.
    bar.collection_ids = {"drinks"};
    PrinterConfig off = station("off", off_printer);
    off.active = false;
    stations = {station("hot", hot_printer), bar, off};
    settings = quick_settings(dir.path() / "spool");
    // The starter shares `marks` with the test, so the marks can still be read after the agent and
    // its threads are gone.
    settings.start_thread = marking_starter(marks);
  }

  Agent build(std::function<void()> on_feed_stop = {}) {
    auto agent = build_agent(no_backend(), settings, stations, std::make_shared<QuickOpener>(),
                             feed.starter(std::move(on_feed_stop)));
    if (!agent) {
      ADD_FAILURE() << format_transport_error(agent.error());
      // There is no Agent to return here, so the whole test program ends; the failure is recorded
      // first so that its reason is shown.
      std::abort();
    }
    return std::move(*agent);
  }

  // The event receiver can be taken once per agent, which the second call checks. Call this once
  // for each agent and keep the log, since a later call would find no receiver.
  static EventLog events_of(Agent& agent) {
    auto events = agent.take_events();
    EXPECT_TRUE(events.has_value());
    EXPECT_FALSE(agent.take_events().has_value());
    return EventLog(std::move(*events));
  }

  LogCapture logs;
  TempDir dir;
  FakePrinter hot_printer;
  FakePrinter bar_printer;
  FakePrinter off_printer;
  std::vector<PrinterConfig> stations;
  ServiceSettings settings;
  std::shared_ptr<Marks> marks = std::make_shared<Marks>();
  DrivenFeed feed;
};

TEST_F(AgentTest, OrdersPrintOnTheirStationsAndEveryEventIsPassedOnInOrder) {
  Agent agent = build();
  EventLog events = events_of(agent);
  ASSERT_TRUE(feed.started());
  EXPECT_TRUE(agent.dispatching());

  ASSERT_TRUE(feed.send(api::FeedConnected{"branch-7"}));
  // Soup goes to hot and Tea to bar, so this one order makes two tickets. Its number "2405010042"
  // appears in the log line checked below as order=42.
  ASSERT_TRUE(
      feed.send(api::FeedOrder{order("o-1", {item("Soup", 1), drink("Tea")}, "2405010042")}));
  ASSERT_TRUE(feed.send(api::FeedDisconnected{"network: gone"}));
  ASSERT_TRUE(feed.send(api::FeedDegraded{"network: gone", 3}));
  // The tickets can print before the later feed events are passed on: wait for both.
  ASSERT_TRUE(events.wait([](const auto& seen) {
    return std::count_if(seen.begin(), seen.end(),
                         [](const std::string& s) { return s.starts_with("printed "); }) == 2 &&
           std::find(seen.begin(), seen.end(), "degraded network: gone 3") != seen.end();
  })) << ::testing::PrintToString(events.seen());

  // Where the printed events fall among the later feed events is not fixed, so they are taken out
  // before the exact comparison. Anything else unexpected, such as a retry or an alert, stays in
  // and fails it.
  std::vector<std::string> feed_events;
  for (const auto& seen : events.seen()) {
    if (!seen.starts_with("printed ")) {
      feed_events.push_back(seen);
    }
  }
  EXPECT_EQ(feed_events,
            (std::vector<std::string>{"connected branch-7", "order o-1",
                                      "disconnected network: gone", "degraded network: gone 3"}));
  // A ticket's printed event can only follow its order.
  const auto order_at = std::find(events.seen().begin(), events.seen().end(), "order o-1");
  EXPECT_LT(
      order_at - events.seen().begin(),
      std::find(events.seen().begin(), events.seen().end(), "printed hot") - events.seen().begin());
  EXPECT_EQ(events.count("printed bar"), 1u);
  ASSERT_TRUE(wait_for_tickets(hot_printer, 1));
  EXPECT_EQ(tickets_of(hot_printer).size(), 1u);
  ASSERT_TRUE(wait_for_tickets(bar_printer, 1));
  EXPECT_EQ(tickets_of(bar_printer).size(), 1u);
  // No connection at all, not merely no ticket: an inactive station's printer must not even be
  // contacted.
  EXPECT_EQ(off_printer.connection_count(), 0u);
  EXPECT_EQ(logs->count("INFO zelmo_core::ticket: order queued order=42 order_id=o-1 tickets=2"),
            1u);
  EXPECT_EQ(logs->count("order matched no active station"), 0u);
  EXPECT_EQ(queue_depth(agent), 0u);
  shutdown_agent(std::move(agent));
  EXPECT_TRUE(events.closed());
}

TEST_F(AgentTest, OnlyAnOrderNoStationTakesIsWarnedAbout) {
  Agent agent = build();
  EventLog events = events_of(agent);
  ASSERT_TRUE(feed.send(api::FeedOrder{order("o-1", {item("Soup", 1)}, "7")}));
  ASSERT_TRUE(events.wait_for("printed hot"));

  // Builds two items without categories: the first is emptied, copied and the copy renamed. The
  // warning must then name both, the non-ASCII name included, unchanged.
  Order no_category = order("o-3", {item("Soup", 1, "food")}, "9");
  no_category.items[0].categories.clear();
  no_category.items.push_back(no_category.items[0]);
  no_category.items[1].name = "Бууз";
  const struct {
    const char* what;
    Order order;
    bool paused;
    std::string warning;  // empty: none
  } cases[] = {
      {"a category no station prints", order("o-2", {item("Cake", 1, "dessert")}, "8"), false,
       R"(WARN zelmo_core::ticket: order matched no active station — nothing will print order=8 )"
       R"(order_id=o-2 detail=order categories ["dessert"] match none of the configured stations )"
       R"(["food", "drinks"] (order channel "-", stations accept ["*", "*"]))"},
      {"items without categories", no_category, false,
       R"(order=9 order_id=o-3 detail=none of these items carry a category: ["Soup", "Бууз"] — )"
       R"(assign categories to them in the Zelmo backend, or no station can ever claim them. )"
       R"(Configured stations expect ["food", "drinks"])"},
      {"a duplicate of a printed order", order("o-1", {item("Soup", 1)}, "7"), false, ""},
      {"while the kitchen is paused", order("o-5", {item("Soup", 1)}, "11"), true, ""},
  };
  // Running total over the cases: 1 after o-2, 2 after o-3, and still 2 after the duplicate and
  // the paused order. A warning given wrongly for either of those would raise it.
  std::size_t warnings = 0;
  for (const auto& c : cases) {
    // Set for every case before its order is sent, so the pause applies to o-5 alone.
    toggle_kitchen_printing(agent, c.paused);
    ASSERT_TRUE(feed.send(api::FeedOrder{c.order}));
    // Event counts cover the whole test. Order o-1 was already sent once before the loop, so its
    // second event must be waited for; a count of 1 would be met at once, before the duplicate was
    // handled.
    ASSERT_TRUE(events.wait_for("order " + c.order.id, c.order.id == "o-1" ? 2 : 1)) << c.what;
    if (!c.warning.empty()) {
      ++warnings;
      EXPECT_EQ(logs->count(c.warning), 1u) << c.what << "\n"
                                            << ::testing::PrintToString(logs->lines());
    }
    EXPECT_EQ(logs->count("order matched no active station"), warnings) << c.what;
  }
  EXPECT_EQ(logs->count("ticket duplicate ignored, already printed"), 1u);
  EXPECT_EQ(logs->count("ticket dropped, kitchen paused"), 1u);
  // This is the o-1 sent before the loop; none of the four cases may queue anything.
  EXPECT_EQ(logs->count("order queued"), 1u);
  ASSERT_TRUE(wait_for_tickets(hot_printer, 1));
  EXPECT_EQ(tickets_of(hot_printer).size(), 1u);
}

TEST_F(AgentTest, AnOrderThatCannotBeSpooledPrintsFromMemoryAndIsLoggedOnce) {
  Agent agent = build();
  EventLog events = events_of(agent);
  // The first ticket's temporary file cannot be written.
  const auto obstacle = settings.spool_dir / "pending" / "000000000001-hot-o-1.json.tmp";
  // A folder now stands where the file has to be written, and the name must match the one the
  // spool gives its first ticket: number 1, station hot, order o-1. The inner folder keeps it from
  // being empty, so a plain remove cannot clear it either.
  std::filesystem::create_directories(obstacle / "inside");
  ASSERT_TRUE(feed.send(api::FeedOrder{order("o-1", {item("Soup", 1)}, "7")}));
  ASSERT_TRUE(events.wait_for("printed hot"));
  EXPECT_EQ(logs->count("ERROR zelmo_core::ticket: order could not be spooled \u2014 printing "
                        "from memory order=7 order_id=o-1 tickets=1 error=spool queue: "),
            1u)
      << ::testing::PrintToString(logs->lines());
  // The line above and one more: a failing spool must not fill the log with errors.
  EXPECT_EQ(logs->count("ERROR"), 2u) << ::testing::PrintToString(logs->lines());
  EXPECT_EQ(logs->count("ticket queued"), 0u);
  EXPECT_EQ(logs->count("order matched no active station"), 0u);
  ASSERT_TRUE(spool_problem(agent));
  EXPECT_TRUE(spool_problem(agent)->starts_with("spool queue: writing 000000000001-hot-o-1"));

  // The same order again in this run is a duplicate; the next order's write clears the fault.
  std::filesystem::remove_all(obstacle);
  ASSERT_TRUE(feed.send(api::FeedOrder{order("o-1", {item("Soup", 1)}, "7")}));
  ASSERT_TRUE(feed.send(api::FeedOrder{order("o-2", {item("Soup", 2)}, "8")}));
  // The two prints are o-1 from memory and o-2 from the spool. Had the repeated o-1 printed as
  // well, the printer would end up with three tickets.
  ASSERT_TRUE(events.wait_for("printed hot", 2));
  EXPECT_EQ(logs->count("ticket duplicate ignored, already printed order=7"), 1u);
  EXPECT_EQ(logs->count("order queued order=8 order_id=o-2 tickets=1"), 1u);
  EXPECT_FALSE(spool_problem(agent));
  EXPECT_EQ(tickets_of(hot_printer).size(), 2u);
}

TEST_F(AgentTest, KitchenPauseStationsAndQueueDepth) {
  Agent agent = build();
  EXPECT_FALSE(is_kitchen_paused(agent));
  toggle_kitchen_printing(agent, true);
  // The call sets the state and does not flip it: a second true leaves the kitchen paused, yet is
  // logged again, hence the count of 2.
  toggle_kitchen_printing(agent, true);
  EXPECT_TRUE(is_kitchen_paused(agent));
  EXPECT_EQ(logs->count("INFO zelmo_core::service: kitchen printing toggled paused=true"), 2u);
  toggle_kitchen_printing(agent, false);
  EXPECT_FALSE(is_kitchen_paused(agent));
  EXPECT_EQ(logs->count("kitchen printing toggled paused=false"), 1u);
  // Inactive stations too, in configured order.
  EXPECT_EQ(station_list(agent), stations);

  ASSERT_TRUE(hot_printer.set_refusing(true));
  EventLog events = events_of(agent);
  // Two items, one of them with quantity 2, still make one ticket for hot, so the queue depth
  // below is 1.
  ASSERT_TRUE(feed.send(api::FeedOrder{order("o-1", {item("Soup", 2), item("Rice", 1)})}));
  ASSERT_TRUE(events.wait_for("retrying hot"));
  EXPECT_EQ(queue_depth(agent), 1u);
}

// The order feed can end on its own (its runner gave up, or was stopped from elsewhere) while
// tickets are still being printed: their retries, alert and printed events must still reach the
// pages while the agent runs.
TEST_F(AgentTest, PrintEventsStillArriveAfterTheOrderFeedEnded) {
  // Two failed attempts are enough to raise the alert, which keeps the wait short.
  settings.alert_after_attempts = 2;
  Agent agent = build();
  EventLog events = events_of(agent);
  ASSERT_TRUE(hot_printer.set_refusing(true));
  ASSERT_TRUE(feed.send(api::FeedOrder{order("o-1", {item("Soup", 1)})}));
  // The order must be off the channel before the feed closes, so that what follows tests the
  // printing and not the loss of an order.
  ASSERT_TRUE(events.wait_for("order o-1"));
  feed.close();
  ASSERT_TRUE(events.wait_for("alert hot")) << ::testing::PrintToString(events.seen());
  ASSERT_TRUE(hot_printer.set_refusing(false));
  ASSERT_TRUE(events.wait_for("recovered hot"));
  ASSERT_TRUE(events.wait_for("printed hot"));
  // The feed's end must not close the event channel; only the agent's shutdown below does.
  EXPECT_FALSE(events.closed());
  ASSERT_TRUE(wait_for_tickets(hot_printer, 1));
  EXPECT_EQ(tickets_of(hot_printer).size(), 1u);
  shutdown_agent(std::move(agent));
  EXPECT_TRUE(events.closed());
}

TEST_F(AgentTest, StopsInOrderAndLeavesWaitingTicketsForTheNextAgent) {
  ZELMO_SKIP_ON_WINDOWS(
      "asks the health address with curl, a Linux program here that a Windows process cannot "
      "start");
  HttpConfig http = default_http_config();
  http.enabled = true;
  // Port 0 lets the system pick a free port; `local_api_port()` then tells which one it was.
  http.port = 0;
  // Declared before the launch because the feed's stop callback holds a reference to it. It is
  // filled in after the launch and read by the callback during shutdown.
  std::optional<std::uint16_t> http_port;
  auto launched = launch_agent(no_backend(), settings, stations, http, feed.starter([&] {
    marks->add(http_port && listening(*http_port) ? "feed stopped, http listening"
                                                  : "feed stopped");
  }));
  ASSERT_TRUE(launched.has_value());
  Agent agent = std::move(*launched);
  http_port = agent.local_api_port();
  ASSERT_TRUE(http_port.has_value());
  EXPECT_TRUE(listening(*http_port));
  EXPECT_EQ(logs->count("INFO zelmo_core::agent: local print API available address=127.0.0.1:" +
                        std::to_string(*http_port)),
            1u);

  ASSERT_TRUE(hot_printer.set_refusing(true));
  EventLog events = events_of(agent);
  ASSERT_TRUE(feed.send(api::FeedOrder{order("o-1", {item("Soup", 1)}, "5")}));
  ASSERT_TRUE(events.wait_for("retrying hot"));
  ASSERT_EQ(queue_depth(agent), 1u);
  // The local interface sees the agent's own service.
  auto health = platform::system_process_runner().run(
      "/usr/bin/curl",
      {"-s", "--max-time", "5", "http://127.0.0.1:" + std::to_string(*http_port) + "/health"});
  ASSERT_TRUE(health.has_value()) << health.error();
  EXPECT_NE(health->standard_output.find(R"("queueDepth":1)"), std::string::npos)
      << health->standard_output;
  // The printer still refuses, so the ticket is unprinted at this point and must stay in the
  // spool.
  shutdown_agent(std::move(agent));

  // The HTTP interface is gone before the feed is stopped, and the workers end last, after
  // the feed and the dispatch thread.
  const auto order = marks->list();
  // If the port had still answered, the mark would read "feed stopped, http listening" and this
  // lookup would give -1. So the check covers both that the feed stopped and that HTTP went first.
  EXPECT_GE(marks->index_of("feed stopped"), 0) << ::testing::PrintToString(order);
  EXPECT_LT(marks->index_of("feed stopped"), marks->index_of("zelmo-print-hot ended"));
  EXPECT_LT(marks->index_of("zelmo-agent ended"), marks->index_of("zelmo-print-hot ended"));
  EXPECT_LT(marks->index_of("zelmo-agent ended"), marks->index_of("zelmo-print-bar ended"));
  EXPECT_FALSE(listening(*http_port));
  EXPECT_TRUE(events.closed());

  auto spool = open_spool(settings.spool_dir);
  ASSERT_TRUE(spool.has_value());
  EXPECT_EQ(count_pending_jobs(*spool), 1u);

  ASSERT_TRUE(hot_printer.set_refusing(false));
  // This feed sends no order, so whatever the second agent prints can only come from the spool.
  DrivenFeed second_feed;
  auto next = build_agent(no_backend(), settings, stations, std::make_shared<QuickOpener>(),
                          second_feed.starter());
  ASSERT_TRUE(next.has_value());
  EventLog next_events = events_of(*next);
  ASSERT_TRUE(next_events.wait_for("printed hot"));
  ASSERT_TRUE(wait_for_tickets(hot_printer, 1));
  EXPECT_EQ(tickets_of(hot_printer).size(), 1u);
  EXPECT_EQ(queue_depth(*next), 0u);
  EXPECT_EQ(logs->count("ticket replayed after restart"), 1u);
}

TEST_F(AgentTest, AnAgentWithoutHttpOrDispatchStillStartsAndStops) {
  // The HTTP port is taken, and no thread "zelmo-agent" can be started.
  HttpConfig http = default_http_config();
  http.enabled = true;
  // The fake printer already listens on this port, so the interface cannot bind to it.
  http.port = hot_printer.port();
  settings.start_thread = marking_starter(marks, {"zelmo-agent"});
  auto launched = launch_agent(no_backend(), settings, stations, http, feed.starter());
  ASSERT_TRUE(launched.has_value());
  Agent agent = std::move(*launched);
  EXPECT_FALSE(agent.local_api_port().has_value());
  EXPECT_FALSE(agent.dispatching());
  EXPECT_EQ(logs->count("ERROR zelmo_core::agent: local print API could not start "
                        "error=configuration error: cannot listen on 127.0.0.1:" +
                        std::to_string(hot_printer.port()) + ": " + address_in_use()),
            1u)
      << ::testing::PrintToString(logs->lines());
  EventLog events = events_of(agent);
  // Nobody takes orders off the channel: the sender learns it at once.
  EXPECT_FALSE(feed.send(api::FeedConnected{"branch-7"}));
  EXPECT_TRUE(events.closed());
  EXPECT_EQ(station_list(agent).size(), 3u);
  shutdown_agent(std::move(agent));
  // The print workers were started although dispatch was not, and shutdown still ends them.
  EXPECT_GE(marks->index_of("zelmo-print-hot ended"), 0);
}

TEST_F(AgentTest, AServiceThatCannotStartFailsTheLaunchAndStartsNothing) {
  {
    // A plain file takes the path where the spool folder should be. The inner block closes it
    // before the launch, so it is fully written by then.
    std::ofstream blocker(dir.path() / "spool");
    blocker << "not a folder";
  }
  HttpConfig http = default_http_config();
  // Switched on so that the missing log line below shows the launch stopped before HTTP, not that
  // HTTP was disabled.
  http.enabled = true;
  auto launched = launch_agent(no_backend(), settings, stations, http, feed.starter());
  ASSERT_FALSE(launched.has_value());
  EXPECT_TRUE(std::holds_alternative<TransportError::Spool>(launched.error().kind))
      << format_transport_error(launched.error());
  EXPECT_FALSE(feed.started());
  EXPECT_EQ(logs->count("local print API"), 0u);
  // A worker that had been started and then stopped again would have left an "ended" mark.
  EXPECT_TRUE(marks->list().empty());
}

}  // namespace
}  // namespace zelmo
