// The agent's lifecycle, status, health, update gate, kitchen pause, version, restart for an
// update, and the events forwarded to the pages: through the real dispatcher against the fake
// back end and fake printers.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/commands/settings_commands.hpp"
#include "app/shell/pages/records.hpp"
#include "core/base/transport_error.hpp"
#include "core/config/migration.hpp"
#include "tests/app/commands/agent_rig.hpp"

namespace zelmo::shell::testing {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool running(AgentRig& rig) {
  auto status = rig.call("main", "agent_status");
  return status.ok && status.text.starts_with(R"({"running":true)");
}

std::string issues_text(const std::vector<ConfigIssue>& issues) {
  return json::write_compact(issues);
}

TEST_F(AgentRig, StartStopAndRestartAnswerAsTheirStateSays) {
  install();
  AppConfig blocked = settings();
  blocked.api_key = "";
  blocked.printers.clear();
  struct Step {
    std::string what;
    std::function<void()> prepare;
    std::string command;
    bool ok;
    std::string answer;  // JSON answer or error text
    bool running_after;
  };
  const Step steps[] = {
      {"stop while stopped", [] {}, "stop_agent", false, "The agent is not running.", false},
      {"restart while stopped", [&] { save(settings()); }, "restart_agent", true, "null", false},
      {"blocking problems in order", [&] { save(blocked); }, "start_agent", false,
       "No API key \u2014 the agent cannot receive orders.\nNo printers configured.", false},
      {"start", [&] { save(settings()); }, "start_agent", true, "null", true},
      {"start twice", [] {}, "start_agent", false, "The agent is already running.", true},
      {"stop", [] {}, "stop_agent", true, "null", false},
      {"stop again", [] {}, "stop_agent", false, "The agent is not running.", false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.prepare();
    auto answer = call("main", step.command);
    EXPECT_EQ(answer.ok, step.ok);
    EXPECT_EQ(answer.text, step.answer);
    EXPECT_EQ(running(*this), step.running_after);
  }
}

TEST_F(AgentRig, SettingsThatCannotBeReadOrLaunchedLeaveTheSlotEmpty) {
  install();
  // Unreadable settings: the read error's own text.
  std::filesystem::create_directories(places.config_file.parent_path());
  { std::ofstream(places.config_file) << "{ not json"; }
  const std::string read_error =
      format_transport_error(read_config_file(places.config_file).error());
  auto unreadable = call("main", "start_agent");
  EXPECT_FALSE(unreadable.ok);
  EXPECT_EQ(unreadable.text, read_error);
  EXPECT_FALSE(running(*this));

  // The print service cannot make its spool folder: the launch error's text, nothing left
  // running, and a later start works once the folder can be made.
  save(settings());
  { std::ofstream(places.spool_dir) << "a file where the spool folder goes"; }
  auto launch = call("main", "start_agent");
  EXPECT_FALSE(launch.ok);
  EXPECT_FALSE(launch.text.empty());
  EXPECT_FALSE(running(*this));
  EXPECT_EQ(backend.realtime().sessions().size(), 0u);
  std::filesystem::remove(places.spool_dir);

  // A forwarder that cannot start: the new agent is stopped again and the start fails.
  refuse_threads = true;
  auto no_thread = call("main", "start_agent");
  EXPECT_FALSE(no_thread.ok);
  EXPECT_EQ(no_thread.text, "Resource temporarily unavailable");
  EXPECT_FALSE(running(*this));
  EXPECT_EQ(logs->count("print worker stopped"), logs->count("print worker started"))
      << logs->all();
  refuse_threads = false;

  EXPECT_EQ(call("main", "start_agent").text, "null");
  EXPECT_TRUE(running(*this));
}

TEST_F(AgentRig, ARestartWithoutAKeyKeepsTheOldAgentPrinting) {
  install();
  save(settings());
  ASSERT_EQ(call("main", "start_agent").text, "null");
  const std::string printed = R"("kind":"printed","jobId")";
  ASSERT_TRUE(send_order(0, order_value("o-1", "Soup", "food")));
  ASSERT_TRUE(wait_received("main", printed));

  AppConfig no_key = settings();
  no_key.api_key = "";
  save(no_key);
  auto restart = call("main", "restart_agent");
  EXPECT_FALSE(restart.ok);
  EXPECT_EQ(restart.text, describe_issue(ConfigIssue{"noKey", {}}));
  EXPECT_TRUE(running(*this));

  // Still the first agent, on its first session: a later order prints.
  ASSERT_TRUE(send_order(0, order_value("o-2", "Stew", "food")));
  EXPECT_TRUE(wait_received("main", printed, 2));
  EXPECT_EQ(backend.realtime().sessions().size(), 1u);

  // With the key back, the restart replaces the agent: a new session, still one agent.
  save(settings());
  EXPECT_EQ(call("main", "restart_agent").text, "null");
  EXPECT_TRUE(backend.realtime().wait_subscribed(1, 5s));
  EXPECT_TRUE(running(*this));
}

TEST_F(AgentRig, StatusNamesUnreadableSettingsThenValidatesTheDefaults) {
  install();
  std::filesystem::create_directories(places.config_file.parent_path());
  { std::ofstream(places.config_file) << "[1,"; }
  auto status = call("main", "agent_status");
  ASSERT_TRUE(status.ok) << status.text;
  // The panel's Home tab shows why first: the file and the reason, then the defaults' issues.
  const TransportError read_error = read_config_file(places.config_file).error();
  auto problems = running_problems(&read_error, places.config_file, {});
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].code, "settingsUnreadable");
  EXPECT_EQ(problems[0].args[0], places.config_file.string());
  EXPECT_EQ(problems[0].args[1], settings_error_text(read_error));
  const auto defaults_issues = validate_config(default_config());
  problems.insert(problems.end(), defaults_issues.begin(), defaults_issues.end());
  EXPECT_EQ(status.text, R"({"running":false,"queueDepth":0,"problems":)" + issues_text(problems) +
                             R"(,"feed":null,"feedAttempts":0})");
  // The defaults have no key and no printer; the warnings are listed with the errors.
  const AppConfig defaults = default_config();
  EXPECT_FALSE(config_errors(defaults).empty());

  // With readable settings every issue is listed, warnings included.
  AppConfig warned = settings();
  warned.printers[1].collection_ids = {"food"};
  save(warned);
  const auto issues = validate_config(read_config_file(places.config_file).value());
  EXPECT_EQ(call("main", "agent_status").text, R"({"running":false,"queueDepth":0,"problems":)" +
                                                   issues_text(issues) +
                                                   R"(,"feed":null,"feedAttempts":0})");
  EXPECT_FALSE(issues.empty());
  EXPECT_TRUE(config_errors(warned).empty());
}

TEST(FeedState, FollowsTheFeedsLastWord) {
  using namespace api;
  struct Step {
    AgentEvent event;
    std::string_view state;
    std::uint32_t attempts;
  };
  const Step steps[] = {
      {AgentEvent{FeedDegraded{"no route", 4}}, "degraded", 4},
      {AgentEvent{PrintEvent{}}, "degraded", 4},  // a print event says nothing of the feed
      {AgentEvent{FeedConnected{"branch-1"}}, "live", 0},
      {AgentEvent{FeedDisconnected{"closed"}}, "disconnected", 0},
      {AgentEvent{FeedOrder{}}, "live", 0},
  };
  shell::FeedState feed;
  EXPECT_EQ(feed.state(), "connecting");
  for (const Step& step : steps) {
    feed.note(step.event);
    EXPECT_EQ(feed.state(), step.state);
    EXPECT_EQ(feed.attempts(), step.attempts);
  }
}

// The status a page reads after it missed the feed's events still tells the feed's state.
TEST_F(AgentRig, StatusTellsWhetherTheFeedIsAcknowledged) {
  install();
  save(settings());
  const auto feed_is = [&](std::string_view want) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    std::string text;
    while (std::chrono::steady_clock::now() < until) {
      text = call("main", "agent_status").text;
      if (text.find(want) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "wanted " << want << " in " << text;
    return false;
  };
  // A subscription the back end never acknowledges is not live.
  test::RealtimeScript unacknowledged;
  unacknowledged.start_ack = false;
  backend.realtime().script(unacknowledged);
  ASSERT_EQ(call("main", "start_agent").text, "null");
  EXPECT_TRUE(feed_is(R"("feed":"connecting","feedAttempts":0)"));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(feed_is(R"("feed":"connecting")"));
  ASSERT_EQ(call("main", "stop_agent").text, "null");
  EXPECT_TRUE(feed_is(R"("feed":null)"));

  ASSERT_EQ(call("main", "start_agent").text, "null");
  ASSERT_TRUE(backend.realtime().wait_subscribed(1, 5s));
  EXPECT_TRUE(feed_is(R"("feed":"live")"));
  ASSERT_TRUE(backend.realtime().drop());
  EXPECT_TRUE(feed_is(R"("feed":"disconnected")"));
}

// A spool that cannot take files is a problem of the running till: the Home tab lists it
// first, before the settings' issues, from the start of the agent on.
TEST_F(AgentRig, StatusListsASpoolThatCannotBeWritten) {
  install();
  save(settings());
  // The start-up probe's file cannot be made: a folder with something inside stands there.
  std::filesystem::create_directories(places.spool_dir / "pending" / "write-probe.json.tmp" / "x");
  ASSERT_EQ(call("main", "start_agent").text, "null");
  auto status = call("main", "agent_status");
  ASSERT_TRUE(status.ok) << status.text;
  EXPECT_TRUE(status.text.starts_with(
      R"({"running":true,"queueDepth":0,"problems":[{"code":"spoolFault","args":["spool queue: )"))
      << status.text;
  EXPECT_EQ(call("main", "stop_agent").text, "null");
  std::filesystem::remove_all(places.spool_dir / "pending" / "write-probe.json.tmp");
  ASSERT_EQ(call("main", "start_agent").text, "null");
  EXPECT_EQ(call("main", "agent_status").text.find("spoolFault"), std::string::npos);
}

TEST_F(AgentRig, HealthListsTheStationsTheAgentRunsWithAndLogsTheQuestion) {
  install();
  auto stopped = call("pos", "agent_health_ipc");
  EXPECT_EQ(stopped.text, R"({"ok":false,"queueDepth":0,"stations":[]})");
  EXPECT_EQ(logs->count("POS asked whether the agent can print running=false stations=0 active=0"),
            1u)
      << logs->all();

  AppConfig config = settings();
  config.printers[0].active = false;
  config.printers[0].collection_ids = {"food", "soup"};
  save(config);
  ASSERT_EQ(call("main", "start_agent").text, "null");
  EXPECT_EQ(call("pos", "agent_health_ipc").text,
            R"({"ok":true,"queueDepth":0,"stations":[)"
            R"({"active":false,"categories":["food","soup"],"id":"hot","name":"Kitchen"},)"
            R"({"active":true,"categories":["drinks"],"id":"bar","name":"Bar"}]})");
  EXPECT_EQ(logs->count("POS asked whether the agent can print running=true stations=2 active=1"),
            1u);
}

TEST(UpdateGateDecision, WaitingTicketsThenARecentSendHoldTheUpdateBack) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Case {
    bool running;
    std::uint64_t depth;
    std::optional<milliseconds> since;
    std::string json;
  };
  const Case cases[] = {
      {false, 0, seconds(1), R"({"queueDepth":0,"reason":"","safe":true})"},
      {true, 0, std::nullopt, R"({"queueDepth":0,"reason":"","safe":true})"},
      {true, 1, std::nullopt,
       R"({"queueDepth":1,"reason":"1 ticket still waiting to print","safe":false})"},
      {true, 3, seconds(5000),
       R"({"queueDepth":3,"reason":"3 tickets still waiting to print","safe":false})"},
      // A waiting queue wins over a recent print.
      {true, 2, seconds(1),
       R"({"queueDepth":2,"reason":"2 tickets still waiting to print","safe":false})"},
      {true, 0, seconds(899),
       R"({"queueDepth":0,"reason":"printed in the last few minutes","safe":false})"},
      {true, 0, milliseconds(899'999),
       R"({"queueDepth":0,"reason":"printed in the last few minutes","safe":false})"},
      {true, 0, seconds(900), R"({"queueDepth":0,"reason":"","safe":true})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::write_compact(decide_update_gate(c.running, c.depth, c.since)), c.json)
        << c.json;
  }
}

TEST_F(AgentRig, TheUpdateGateReadsTheLastSendAndTheQueue) {
  install();
  const std::string safe = R"({"queueDepth":0,"reason":"","safe":true})";
  // Nothing sent yet in this process.
  EXPECT_EQ(call("main", "update_gate").text, safe);
  save(settings());
  ASSERT_EQ(call("main", "start_agent").text, "null");
  // The first session is up, so the second agent's below is session 1.
  ASSERT_TRUE(backend.realtime().wait_subscribed(0, 5s));
  EXPECT_EQ(call("main", "update_gate").text, safe);

  // A receipt is a send like any other.
  auto printed = call("main", "print_receipt_ipc",
                      R"({"order":{"id":"r1","createdAt":"2026-12-26T10:00:00Z"},"config":{}})");
  ASSERT_TRUE(printed.ok) << printed.text;
  const std::string recent =
      R"({"queueDepth":0,"reason":"printed in the last few minutes","safe":false})";
  clock.advance(899s);
  EXPECT_EQ(call("main", "update_gate").text, recent);
  clock.advance(1s);
  EXPECT_EQ(call("main", "update_gate").text, safe);

  // A print a second ago with the agent stopped does not hold the update back.
  ASSERT_TRUE(call("main", "print_receipt_ipc",
                   R"({"order":{"id":"r2","createdAt":"2026-12-26T10:00:00Z"},"config":{}})")
                  .ok);
  clock.advance(1s);
  EXPECT_EQ(call("main", "update_gate").text, recent);
  ASSERT_EQ(call("main", "stop_agent").text, "null");
  EXPECT_EQ(call("main", "update_gate").text, safe);

  // Tickets waiting for a printer that refuses connections.
  ASSERT_TRUE(kitchen_printer.set_refusing(true));
  ASSERT_EQ(call("main", "start_agent").text, "null");
  ASSERT_TRUE(send_order(1, order_value("o-1", "Soup", "food")));
  const auto waiting_for = [&](std::string_view json) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
      if (call("main", "update_gate").text == json) {
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  EXPECT_TRUE(
      waiting_for(R"({"queueDepth":1,"reason":"1 ticket still waiting to print","safe":false})"));
  ASSERT_TRUE(send_order(1, order_value("o-2", "Stew", "food")));
  ASSERT_TRUE(send_order(1, order_value("o-3", "Pie", "food")));
  EXPECT_TRUE(
      waiting_for(R"({"queueDepth":3,"reason":"3 tickets still waiting to print","safe":false})"));
}

TEST_F(AgentRig, TheKitchenPauseIsSavedAndReachesTheRunningAgent) {
  install();
  save(settings());
  const AppConfig before = read_config_file(places.config_file).value();
  ASSERT_EQ(call("main", "set_kitchen_paused", R"({"paused":true})").text, "null");
  AppConfig expected = before;
  expected.kitchen_paused = true;
  EXPECT_EQ(read_config_file(places.config_file).value(), expected);
  EXPECT_EQ(logs->count("kitchen printing toggled"), 0u);

  // The next start inherits the pause: the order arrives and nothing prints.
  ASSERT_EQ(call("main", "start_agent").text, "null");
  ASSERT_TRUE(send_order(0, order_value("o-1", "Soup", "food")));
  ASSERT_TRUE(wait_received("main", R"("kind":"order")"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(kitchen_printer.connection_count(), 0u);

  // With the agent running the flag changes at once, and is logged.
  ASSERT_EQ(call("main", "set_kitchen_paused", R"({"paused":false})").text, "null");
  EXPECT_EQ(logs->count("kitchen printing toggled paused=false"), 1u) << logs->all();
  EXPECT_FALSE(read_config_file(places.config_file).value().kitchen_paused);
  ASSERT_TRUE(send_order(0, order_value("o-2", "Stew", "food")));
  EXPECT_TRUE(wait_received("main", R"("kind":"printed")"));

  // An unreadable file fails the call, stays as it is, and the agent's flag is not touched.
  { std::ofstream(places.config_file) << "{ broken"; }
  auto broken = call("main", "set_kitchen_paused", R"({"paused":true})");
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.text, format_transport_error(read_config_file(places.config_file).error()));
  EXPECT_EQ(read_text(places.config_file), "{ broken");
  EXPECT_EQ(logs->count("kitchen printing toggled"), 1u);
}

TEST_F(AgentRig, EventsReachEveryOpenPageInOrderAndStopWithTheAgent) {
  install(/*pos_hidden=*/true);
  save(settings());
  ASSERT_EQ(call("main", "start_agent").text, "null");
  ASSERT_TRUE(send_order(0, order_value("o-1", "Soup", "food")));
  ASSERT_TRUE(wait_received("main", R"("kind":"printed")"));
  ASSERT_TRUE(wait_received("pos", R"("kind":"printed")"));
  const auto main_events = received("main");
  ASSERT_GE(main_events.size(), 3u);
  EXPECT_TRUE(main_events[0].starts_with(R"({"source":"subscription","kind":"connected")"))
      << main_events[0];
  EXPECT_TRUE(main_events[1].starts_with(R"({"source":"subscription","kind":"order","id":"o-1")"))
      << main_events[1];
  EXPECT_TRUE(main_events[2].starts_with(R"({"source":"print","kind":"printed")"))
      << main_events[2];
  // The hidden POS window heard the same, in the same order.
  EXPECT_EQ(received("pos"), main_events);

  // Once the stop has answered, nothing of the old agent arrives any more.
  ASSERT_EQ(call("main", "stop_agent").text, "null");
  const std::size_t after_stop = host.events().size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(host.events().size(), after_stop);

  // With no page open the events go nowhere.
  ASSERT_TRUE(host.destroy_window("main"));
  ASSERT_TRUE(host.destroy_window("pos"));
  ASSERT_TRUE(start_agent(agent_command_parts(*app)));
  ASSERT_TRUE(send_order(1, order_value("o-2", "Stew", "food")));
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (logs->count("ticket accepted") < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(logs->count("ticket accepted"), 2u);
  ASSERT_TRUE(stop_agent(agent_command_parts(*app)));
  EXPECT_GT(host.events().size(), after_stop);
  EXPECT_TRUE(host.webview_windows().empty());
}

// A back end that answers every request with what it was sent.
struct EchoingAgentRig : AgentRig {
  EchoingAgentRig() : AgentRig(0) {
    backend.set_responder(
        [](const test::RecordedRequest& r) -> std::optional<test::ScriptedAnswer> {
          return test::ScriptedAnswer::text(
              500, "you sent " + r.header("Authorization").value_or("") + " " + r.body);
        });
  }
};

TEST_F(EchoingAgentRig, TheFeedsFailureReachesThePagesWithoutTheKeys) {
  install();
  AppConfig config = settings();
  config.api_key = "till-key-echoed-0123456789";
  save(config);
  ASSERT_EQ(call("main", "start_agent").text, "null");
  // The third failed attempt tells the pages (after the 2 s and 4 s back-off).
  ASSERT_TRUE(wait_received("main", R"("kind":"degraded")", 1, 15s)) << logs->all();
  ASSERT_TRUE(wait_received("pos", R"("kind":"degraded")", 1, 5s));
  ASSERT_TRUE(stop_agent(agent_command_parts(*app)));
  for (const char* window : {"main", "pos"}) {
    for (const auto& payload : received(window)) {
      EXPECT_EQ(payload.find(config.api_key), std::string::npos) << payload;
      EXPECT_EQ(payload.find(build::kAppCredential), std::string::npos) << payload;
    }
  }
  const auto degraded = received("main");
  EXPECT_TRUE(std::any_of(degraded.begin(), degraded.end(), [](const std::string& p) {
    return p.find("you sent [redacted]") != std::string::npos;
  }));
  const std::string log = logs->all();
  EXPECT_NE(log.find("you sent [redacted]"), std::string::npos) << log;
  EXPECT_EQ(log.find(config.api_key), std::string::npos) << log;
  EXPECT_EQ(log.find(build::kAppCredential), std::string::npos) << log;
}

TEST_F(AgentRig, TheVersionAndTheRestartForAnUpdate) {
  install();
  EXPECT_EQ(call("main", "app_version").text, "\"0.1.55\"");
  EXPECT_EQ(app_version(), build::kVersion);

  host.script_failure("restart", "the new process could not start");
  auto refused = call("main", "relaunch_for_update");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "could not restart the program: the new process could not start");
  EXPECT_EQ(process_ends, 0);

  host.clear_failures();
  save(settings());
  ASSERT_EQ(call("main", "start_agent").text, "null");
  (void)call("main", "relaunch_for_update");
  EXPECT_EQ(host.restarts(), 1);
  // The host only starts the successor; the event loop is not ended under the running threads,
  // the process ends at once, the agent still running under it.
  EXPECT_EQ(host.exit_code(), std::nullopt);
  EXPECT_EQ(process_ends, 1);
  EXPECT_TRUE(running(*this));
  EXPECT_EQ(logs->count("restarting the program for an update"), 2u);
}

}  // namespace
}  // namespace zelmo::shell::testing

namespace zelmo::shell::testing {
namespace {

// The panel pairs a till by saving its settings (a key typed, a key by link, the wizard's
// Finish); the first save that leaves the till paired and ready starts the agent at once.
TEST_F(AgentRig, AFirstPairingThatLeavesTheTillReadyStartsTheAgent) {
  struct Case {
    const char* name;
    std::function<void(AppConfig&)> before;  // none: no settings file yet
    std::function<void(AppConfig&)> saved;
    bool starts;
  };
  const auto unpaired = [](AppConfig& c) {
    c.api_key = "";
    c.onboarded = false;
  };
  const auto paired = [](AppConfig& c) { c.onboarded = true; };
  const std::vector<Case> cases = {
      {"a key typed or sent by link", unpaired, paired, true},
      {"the wizard's Finish on a fresh till", nullptr, paired, true},
      {"the first active printer after pairing",
       [](AppConfig& c) {
         c.onboarded = true;
         for (auto& p : c.printers) {
           p.active = false;
         }
       },
       paired, true},
      {"paired without an active printer", unpaired,
       [](AppConfig& c) {
         c.onboarded = true;
         for (auto& p : c.printers) {
           p.active = false;
         }
       },
       false},
      {"a key saved without pairing", unpaired, [](AppConfig&) {}, false},
      {"a till that was ready already", paired, paired, false},
  };
  install();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    std::filesystem::remove(places.config_file, ec);
    if (c.before) {
      AppConfig before = settings();
      c.before(before);
      save(before);
    }
    AppConfig saved = settings();
    c.saved(saved);
    ASSERT_TRUE(
        call("main", "save_config", R"({"config":)" + serialize_app_config_compact(saved) + "}")
            .ok);
    EXPECT_EQ(running(*this), c.starts);
    (void)stop_agent(agent_command_parts(*app));
  }
  EXPECT_EQ(logs->count("the till is paired and ready; starting the agent"), 3u);
}

}  // namespace
}  // namespace zelmo::shell::testing
