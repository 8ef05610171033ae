#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/config/endpoint.hpp"
#include "core/logs/log_file.hpp"
#include "core/logs/log_query.hpp"
#include "core/queue/job.hpp"
#include "core/queue/spool.hpp"
#include "core/text.hpp"
#include "tests/app/remote/remote_fixture.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/station.hpp"

namespace zelmo::shell::testing {
namespace {

namespace fs = std::filesystem;

struct Expected {
  bool ok;
  std::string output;
};

// Runs each frame and compares its report.
void expect_reports(RemoteFixture& rig,
                    const std::vector<std::pair<std::string, Expected>>& cases) {
  // Frames run one after the other, so a case can build on the one before: of two ClearQueue
  // frames in a row, the second finds 0 tickets.
  for (const auto& [frame, expected] : cases) {
    const Report report = rig.run_frame(frame);
    EXPECT_EQ(report.ok, expected.ok) << frame << ": " << report.output;
    EXPECT_EQ(report.output, expected.output) << frame;
  }
}

PrinterConfig station(std::string id, const test::FakePrinter& printer, bool active) {
  PrinterConfig s = test::socket_station(id, printer.host(), printer.port(), {}, "Station " + id);
  s.active = active;
  return s;
}

TEST_F(RemoteFixture, TailLogsReadsTheTailOrOneDayWithEveryKeyMasked) {
  AppConfig config = settings();
  config.http.token = "local-token-XYZ123";
  save(config);
  const fs::path folder = places.logs_dir;
  fs::create_directories(folder);
  const std::string older =
      "2026-12-25 09:00:00.000  INFO zelmo_core::service: older day key=" + std::string(kTillKey);
  const std::string newer =
      "2026-12-26 09:00:00.000  INFO zelmo_core::service: today admin=" + std::string(kAdminKey) +
      " local=local-token-XYZ123";
  std::ofstream(folder / "agent-2026-12-25.log") << older << "\n";
  std::ofstream(folder / "agent-2026-12-26.log") << newer << "\n";

  const Report tail = run_frame(R"({"id":"l1","type":"TailLogs"})");
  ASSERT_TRUE(tail.ok) << tail.output;
  EXPECT_NE(tail.output.find("older day"), std::string::npos) << tail.output;
  EXPECT_NE(tail.output.find("today"), std::string::npos) << tail.output;
  const Report day = run_frame(R"({"id":"l2","type":"TailLogs","payload":"2026-12-25"})");
  ASSERT_TRUE(day.ok) << day.output;
  EXPECT_NE(day.output.find("older day"), std::string::npos) << day.output;
  EXPECT_EQ(day.output.find("today"), std::string::npos) << day.output;
  // The lines leave the till: neither key nor the local interface's token is in them.
  for (const auto& text : {tail.output, day.output}) {
    for (std::string_view secret : {kTillKey, kAdminKey, std::string_view("local-token-XYZ123")}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
  }
  const Report wrong = run_frame(R"({"id":"l3","type":"TailLogs","payload":"yesterday"})");
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.output, logs::parse_day_query("yesterday").error());
}

TEST_F(RemoteFixture, TheQueueAndTheScanAnswerPrettyRecords) {
  save(settings());
  auto spool = open_spool(places.spool_dir);
  ASSERT_TRUE(spool);
  QueuedJob job;
  job.id = make_job_id(1, "hot", "ord1");
  job.order_id = "ord1";
  job.order_number = "1001";
  job.config_id = "hot";
  job.endpoint = SocketEndpoint{"127.0.0.1", 9};
  job.bytes = "TICKET\n";
  job.queued_at_ms = static_cast<UnixMillis128>(unix_millis(clock.now()) - 90'000);
  job.summary = "Soup x1";
  ASSERT_TRUE(persist_job(*spool, SpoolFolder::pending, job));

  PrinterProbe probe;
  probe.address = {"127.0.0.1", 9100};
  probe.status.online = true;
  probe.identity.model = "TM-T20";
  probe.confirmed_escpos = true;
  scan_result = std::vector<PrinterProbe>{probe};

  expect_reports(*this,
                 {
                     {R"({"id":"q1","type":"SpoolerStatus","payload":"ignored"})", {true, R"([
  {
    "id": ")" + job.id + R"(",
    "source": "waiting",
    "station": "hot",
    "queueName": null,
    "orderNumber": "1001",
    "summary": "Soup x1",
    "ageSecs": 90,
    "attempts": 0
  }
])"}},
                     {R"({"id":"q2","type":"DiscoverPrinters"})", {true, R"([
  {
    "address": "127.0.0.1:9100",
    "status": {
      "online": true,
      "paper_out": null,
      "paper_low": null,
      "cover_open": null
    },
    "identity": {
      "firmware": null,
      "maker": null,
      "model": "TM-T20",
      "serial": null
    },
    "confirmed_escpos": true
  }
])"}},
                 });
  scan_result = fail(TransportError::config("no local IPv4 address found"));
  expect_reports(*this, {{R"({"id":"q3","type":"DiscoverPrinters"})",
                          {false, format_transport_error(scan_result.error())}}});
}

TEST_F(RemoteFixture, TestConnectionAndGetConfigAnswerFromTheSettings) {
  AppConfig config = settings();
  config.http.token = "local-token-XYZ123";
  save(config);
  // Used in turn: c1 gets the token for branch-3 and c3 the 401. GetConfig, which runs between
  // them, takes no answer because it works from the settings alone.
  api.script({test::ScriptedAnswer::json(device_token_answer("branch-3")),
              test::ScriptedAnswer::text(401, "no")});

  // Built from the settings as read back, with the three secrets replaced by hand, so a change in
  // another field would show as well.
  AppConfig shown = saved();
  shown.api_key = "[redacted]";
  shown.admin_key = "[redacted]";
  shown.http.token = "[redacted]";
  expect_reports(*this,
                 {
                     {R"(["c1","TestConnection"])", {true, "authenticated, branch branch-3"}},
                     {R"(["c2","GetConfig"])", {true, serialize_app_config(shown)}},
                 });
  const Report refused = run_frame(R"(["c3","TestConnection"])");
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.output.starts_with("unauthorized")) << refused.output;

  // An empty key stays empty and an absent token null: the back end sees what is missing.
  config.api_key = "";
  config.http.token = std::nullopt;
  save(config);
  shown = saved();
  shown.admin_key = "[redacted]";
  // (Without a till key no report could be sent: the command's own answer.)
  auto answer =
      execute_device_command(*app, DeviceCommand{"c4", DeviceCommandType::GetConfig, std::nullopt});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, serialize_app_config(shown));
  EXPECT_NE(serialize_app_config(shown).find(R"("token": null)"), std::string::npos);
}

TEST_F(RemoteFixture, SystemStatusListsEveryFigureInItsOrder) {
  save(settings());
  // The latency is measured and differs from run to run, so its digits become N; a null or a
  // fraction would still fail the comparison.
  const auto with_latency_blanked = [](const std::string& text) {
    return std::regex_replace(text, std::regex(R"("latencyMs": \d+)"), R"("latencyMs": N)");
  };
  // A sixth of the processor time was busy, a third of the memory is in use.
  system.cores = 4;
  // The usage comes from the difference of the two readings: 1100 - 1000 = 100 busy out of 6600 -
  // 6000 = 600, which is 16.67 percent, rounded to 16.7.
  system.set_cpu({platform::CpuTimes{1000, 6000}, platform::CpuTimes{1100, 6600}});
  // A total of 3000 with 2000 available leaves 1000 in use, or 33.3 percent; the third figure is
  // the swap in use.
  system.figures = {3000, 2000, 4096};
  system.hostname = "till-1";
  system.kernel = "6.1.0-18-amd64";
  // These milliseconds are cut to 123 whole seconds, not rounded to 124.
  system.up = std::chrono::milliseconds(123'999);
  api.script(test::ScriptedAnswer::json(device_token_answer()));
  Report report = run_frame(R"({"id":"s1","type":"SystemStatus"})");
  ASSERT_TRUE(report.ok);
  EXPECT_EQ(with_latency_blanked(report.output), R"({
  "agentVersion": "0.1.55",
  "api": {
    "error": null,
    "latencyMs": N,
    "reachable": true,
    "url": ")" + api.url() + R"("
  },
  "cpu": {
    "cores": 4,
    "usagePercent": 16.7
  },
  "host": {
    "hostname": "till-1",
    "kernel": "6.1.0-18-amd64",
    "os": null,
    "uptimeSeconds": 123
  },
  "memory": {
    "swapUsedBytes": 4096,
    "totalBytes": 3000,
    "usedBytes": 1000,
    "usedPercent": 33.3
  }
})");

  // Nothing known of the machine and a back end that fails.
  system.cores.reset();
  system.set_cpu({});
  system.hostname.reset();
  system.kernel.reset();
  system.up.reset();
  // With a total of 0 the percentage has nothing to divide by; the report gives 0 for it, while
  // the unknown swap stays null.
  system.figures = {0, 0, std::nullopt};
  api.script(test::ScriptedAnswer::text(500, "down"));
  report = run_frame(R"({"id":"s2","type":"SystemStatus"})");
  // The command succeeds even with the API down: that failure is itself a finding and goes into
  // the api part.
  ASSERT_TRUE(report.ok);
  const auto status = json::parse(report.output).value();
  const auto& api_part = *status.find("api");
  ASSERT_TRUE(api_part.find("error")->is_string());
  EXPECT_FALSE(api_part.find("error")->as_string().empty());
  EXPECT_FALSE(api_part.find("reachable")->as_bool());
  EXPECT_TRUE(status.find("cpu")->find("cores")->is_null());
  EXPECT_TRUE(status.find("cpu")->find("usagePercent")->is_null());
  EXPECT_TRUE(status.find("host")->find("hostname")->is_null());
  EXPECT_TRUE(status.find("host")->find("uptimeSeconds")->is_null());
  EXPECT_TRUE(status.find("memory")->find("swapUsedBytes")->is_null());
  EXPECT_EQ(status.find("memory")->find("usedBytes")->as_unsigned(), 0u);
  EXPECT_NE(report.output.find(R"("usedPercent": 0)"), std::string::npos) << report.output;
}

TEST_F(RemoteFixture, TestPrintChoosesByIdOrEveryActiveStation) {
  test::FakePrinter quiet_printer;
  test::FakePrinter busy_printer;
  AppConfig config = settings();
  config.printers = {station("off", quiet_printer, false), station("on", busy_printer, true)};
  save(config);
  const auto result = [](const PrinterConfig& s) {
    return R"(  {
    "active": )" +
           std::string(s.active ? "true" : "false") +
           R"(,
    "error": null,
    "id": ")" +
           s.id +
           R"(",
    "ok": true,
    "station": ")" +
           s.collection_name +
           R"(",
    "target": ")" +
           describe_endpoint(s.endpoint) +
           R"("
  })";
  };
  expect_reports(*this, {
                            // An inactive station asked for by id still prints.
                            {R"({"id":"p1","type":"TestPrint","payload":" off "})",
                             {true, "[\n" + result(config.printers[0]) + "\n]"}},
                            {R"({"id":"p2","type":"TestPrint","payload":"  "})",
                             {true, "[\n" + result(config.printers[1]) + "\n]"}},
                            {R"({"id":"p3","type":"TestPrint","payload":"Off"})",
                             {false, "no printer with id `Off` is configured on this till"}},
                        });
  // Each test print asks the printer's status first, over a connection of its own.
  EXPECT_TRUE(quiet_printer.wait_for_ended(2, 10s));
  EXPECT_TRUE(busy_printer.wait_for_ended(2, 10s));
  EXPECT_EQ(quiet_printer.connection_count(), 2u);
  EXPECT_EQ(busy_printer.connection_count(), 2u);

  config.printers[1].active = false;
  save(config);
  expect_reports(*this, {{R"({"id":"p4","type":"TestPrint"})",
                          {false, "this till has no active printers configured"}}});
}

TEST_F(RemoteFixture, TheAgentCommandsMoveTheSlot) {
  test::FakePrinter printer;
  AppConfig config = settings();
  config.printers = {station("hot", printer, true)};
  save(config);
  for (int i = 0; i < 8; ++i) {
    api.script(test::ScriptedAnswer::json(device_token_answer()));
  }
  const auto running = [this] { return app->state.agent.lock().value()->has_value(); };
  struct Step {
    std::string frame;
    Expected expected;
    bool running_after;
  };
  const Step steps[] = {
      {R"(["a1","StopAgent"])", {false, "The agent is not running."}, false},
      {R"(["a2","StartAgent"])", {true, "agent started"}, true},
      {R"(["a3","StartAgent"])", {false, "The agent is already running."}, true},
      {R"(["a4","ReloadConfig"])", {true, "config reloaded, agent restarted"}, true},
      {R"(["a5","StopAgent"])", {true, "agent stopped"}, false},
      // A stopped agent is simply started.
      {R"(["a6","ReloadConfig"])", {true, "config reloaded, agent restarted"}, true},
  };
  for (const auto& step : steps) {
    const Report report = run_frame(step.frame);
    EXPECT_EQ(report.ok, step.expected.ok) << step.frame << ": " << report.output;
    EXPECT_EQ(report.output, step.expected.output) << step.frame;
    EXPECT_EQ(running(), step.running_after) << step.frame;
  }
  // Settings the agent cannot start with: the start's own refusal.
  (void)stop_agent(agent_command_parts(*app));
  config.printers.clear();
  save(config);
  const Report refused = run_frame(R"(["a7","StartAgent"])");
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.output.empty());
  EXPECT_FALSE(running());
}

TEST_F(RemoteFixture, ClearQueueCountsAndClearCacheWaitsForTheRealOutcome) {
  save(settings());
  auto spool = open_spool(places.spool_dir);
  ASSERT_TRUE(spool);
  for (std::uint64_t n = 1; n <= 3; ++n) {
    QueuedJob job;
    job.id = make_job_id(n, "hot", "ord" + std::to_string(n));
    job.order_id = "ord" + std::to_string(n);
    job.config_id = "hot";
    job.endpoint = SocketEndpoint{"127.0.0.1", 9};
    job.bytes = "T";
    job.queued_at_ms = static_cast<UnixMillis128>(unix_millis(clock.now()));
    ASSERT_TRUE(persist_job(*spool, n == 3 ? SpoolFolder::failed : SpoolFolder::pending, job));
  }
  expect_reports(*this, {
                            {R"(["k1","ClearQueue"])", {true, "3 ticket(s) discarded"}},
                            {R"(["k2","ClearQueue"])", {true, "0 ticket(s) discarded"}},
                            {R"(["k3","ClearCache"])",
                             {false, "no window is open, so no cache can be reached"}},
                        });
  host::WindowSpec pos;
  pos.label = "pos";
  pos.url = "https://pos.example/sale";
  ASSERT_TRUE(host.create_window(pos));
  expect_reports(*this, {{R"(["k4","ClearCache"])", {true, "web cache cleared"}}});
  host.set_cache_clear_outcome("the network process went away");
  expect_reports(*this, {{R"(["k5","ClearCache"])",
                          {false, "clearing the disk cache: the network process went away"}}});
}

TEST_F(RemoteFixture, SetApiKeyVerifiesThenSavesOnAFreshRead) {
  test::FakePrinter printer;
  AppConfig config = settings();
  config.printers = {station("hot", printer, true)};
  save(config);

  // Blank, the same key, a rejected key: nothing is saved, and only the rejected key asks.
  api.script(test::ScriptedAnswer::text(401, "no"));
  expect_reports(*this, {
                            {R"(["k1","SetApiKey","  "])", {false, "no key supplied"}},
                            {R"(["k2","SetApiKey"])", {false, "no key supplied"}},
                            {R"(["k3","SetApiKey"," till-key-0123456789 "])",
                             {true, "that key is already in use; nothing changed"}},
                        });
  EXPECT_TRUE(api.requests().empty());
  const Report rejected = run_frame(R"(["k4","SetApiKey","wrong-key-000"])");
  EXPECT_FALSE(rejected.ok);
  EXPECT_TRUE(
      rejected.output.starts_with("that key was rejected, so the old one is still in place: "))
      << rejected.output;
  EXPECT_EQ(saved().api_key, kTillKey);
  ASSERT_EQ(api.requests().size(), 1u);
  EXPECT_NE(api.requests()[0].body.find("wrong-key-000"), std::string::npos);

  // A settings file that cannot be replaced: the key worked but stays unsaved.
  fs::create_directories(places.config_file.string() + ".tmp");
  api.script(test::ScriptedAnswer::json(device_token_answer("branch-9")));
  const Report unsaved = run_frame(R"(["k5","SetApiKey","new-key-456"])");
  EXPECT_FALSE(unsaved.ok);
  EXPECT_TRUE(unsaved.output.starts_with("the key works but could not be saved: "))
      << unsaved.output;
  EXPECT_EQ(saved().api_key, kTillKey);
  fs::remove_all(places.config_file.string() + ".tmp");

  // The key is checked while the panel pauses the kitchen: both changes stay. The running
  // agent keeps its key until its next start.
  api.script(test::ScriptedAnswer::json(device_token_answer()));
  ASSERT_TRUE(start_agent(agent_command_parts(*app)));
  ASSERT_TRUE(api.realtime().wait_subscribed(0, 10s));
  const RunningAgent* agent_before = app->state.agent.lock().value()->get();
  const auto asked_with_new_key = [this] {
    std::size_t n = 0;
    for (const auto& request : api.requests()) {
      n += request.body.find("new-key-456") != std::string::npos ? 1 : 0;
    }
    return n;
  };
  auto held = test::ScriptedAnswer::json(device_token_answer("branch-9"));
  held.delay = 1500ms;
  api.script(held);
  admin.script({admin_answer(), admin_answer()});
  std::thread rotate([this] {
    device_command_thread(app, DeviceCommand{"k6", DeviceCommandType::SetApiKey, "new-key-456"},
                          admin.url("/admin"));
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (asked_with_new_key() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  AppConfig paused = saved();
  paused.kitchen_paused = true;
  save(paused);
  rotate.join();
  ASSERT_FALSE(reports().empty());
  EXPECT_TRUE(reports().back().ok) << reports().back().output;
  EXPECT_EQ(reports().back().output, "key replaced and verified against branch branch-9");
  EXPECT_EQ(saved().api_key, "new-key-456");
  EXPECT_TRUE(saved().kitchen_paused);
  EXPECT_EQ(logs->count({"INFO zelmo_pos_lib::remote: device key rotated by a remote command",
                         "branch=branch-9"}),
            1u);
  EXPECT_EQ(app->state.agent.lock().value()->get(), agent_before);
}

}  // namespace
}  // namespace zelmo::shell::testing
