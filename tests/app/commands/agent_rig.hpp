#pragma once

// The agent commands against real parts: the dispatcher on the fake host with the panel in
// "main" and the POS page in "pos", a settings folder of the test's own, the fake back end
// (device token over HTTPS, orders over WSS) and two fake network printers. The handle's clock
// is a manual one, so the update gate can be walked through time.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/shell/commands/agent_commands.hpp"
#include "app/shell/host/fake_host.hpp"
#include "app/shell/start/bindings.hpp"
#include "app/shell/surface/dispatcher.hpp"
#include "core/api/subscription.hpp"
#include "core/base/clock.hpp"
#include "core/config/settings_file.hpp"
#include "core/json/json.hpp"
#include "core/logs/log.hpp"
#include "tests/app/commands/fixture.hpp"
#include "tests/app/places.hpp"
#include "tests/app/refusable_threads.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/fake_spooler.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/station.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_tls.hpp"

namespace zelmo::shell::testing {

using namespace std::chrono_literals;

struct AgentRig : ::testing::Test {
  // A realistic wall time: the update gate counts from the last send's stamp.
  ManualClock clock{from_unix_millis(1'798'000'000'000)};
  std::shared_ptr<test::CapturingSink> logs = std::make_shared<test::CapturingSink>();
  test::TempDir settings_home;
  const Places places = places_in(settings_home.path());
  test::FakeSpooler spooler;
  test::FakeBackend backend;
  test::FakePrinter kitchen_printer;
  test::FakePrinter bar_printer;
  host::FakeHost host;
  int process_ends = 0;
  // While set, the forwarder thread cannot be started.
  std::atomic<bool> refuse_threads{false};
  std::shared_ptr<App> app = App::create(host, places, seams());
  CommandSurface surface{*app};

  // `device_tokens`: the device token answers scripted, one per agent start.
  explicit AgentRig(int device_tokens = 8) {
    log::set_sink(logs);
    log::set_filter(*log::Filter::parse("zelmo_core=info,zelmo_pos_lib=info"));
    bind_commands(surface, *app);
    for (int i = 0; i < device_tokens; ++i) {
      backend.script(test::ScriptedAnswer::json(device_token_answer()));
    }
  }
  ~AgentRig() override {
    // An agent a test left running stops before the printers and the back end go.
    (void)stop_agent(agent_command_parts(*app));
    app->runtime.shutdown();
    log::set_sink(nullptr);
  }

  Seams seams() {
    Seams s;
    s.backend_trusted_ca_pem = backend.ca_pem();
    s.clock = &clock;
    s.spooler = &spooler;
    s.scan_network = []() -> Result<std::vector<PrinterProbe>, TransportError> { return {}; };
    s.end_process = [this] { ++process_ends; };
    s.start_unnamed_thread = test::refusable_thread_starter(refuse_threads);
    return s;
  }

  static std::string device_token_answer() {
    const std::string token =
        test::make_jwt(json::Value::object({{"sub", "device-1"}, {"branch", "branch-7"}}));
    return json::write_compact(json::Value::object(
        {{"data",
          json::Value::object({{"getDeviceToken", json::Value::object({{"token", token}})}})}}));
  }

  void install(bool pos_hidden = false) {
    surface.install(host);
    open_panel_and_pos(host);
    if (pos_hidden) {
      ASSERT_TRUE(host.hide("pos"));
    }
  }

  host::FakeHost::Answer call(std::string_view window, std::string name,
                              std::string_view json_args = "{}") {
    return host.call(window, std::move(name), args(json_args));
  }

  static PrinterConfig station(std::string id, std::string name, const test::FakePrinter& printer,
                               std::vector<std::string> categories) {
    return test::socket_station(std::move(id), printer.host(), printer.port(),
                                std::move(categories), std::move(name));
  }

  // Settings the agent starts with: the fake back end, a kitchen station taking "food" and
  // a bar station taking "drinks" and receipts; no local HTTP interface.
  AppConfig settings() const {
    AppConfig config = default_config();
    config.api_url = backend.url();
    config.api_key = "till-key";
    PrinterConfig bar = station("bar", "Bar", bar_printer, {"drinks"});
    bar.receives_receipts = true;
    config.printers = {station("hot", "Kitchen", kitchen_printer, {"food"}), bar};
    config.http.enabled = false;
    return config;
  }

  void save(const AppConfig& config) const {
    ASSERT_TRUE(write_config_file(config, places.config_file));
  }

  static json::Value order_value(std::string_view id, std::string_view item,
                                 std::string_view category) {
    return json::Value::object(
        {{"id", id},
         {"number", "2405010042"},
         {"createdAt", "2026-12-26T10:00:00Z"},
         {"channelId", "pos"},
         {"items", json::Value::array({json::Value::object(
                       {{"name", item},
                        {"quantity", 2},
                        {"price", 4500},
                        {"categories", json::Value::array({json::Value(category)})}})})}});
  }

  // Waits until the newest order feed session is subscribed, then sends the order on it.
  ::testing::AssertionResult send_order(std::size_t session, const json::Value& order) {
    if (!backend.realtime().wait_subscribed(session, 5s)) {
      return ::testing::AssertionFailure() << "session " << session << " never subscribed";
    }
    if (!backend.realtime().send_data(api::kOrderFeedField, order)) {
      return ::testing::AssertionFailure() << "no open session";
    }
    return ::testing::AssertionSuccess();
  }

  // The payloads of "zelmo://agent" one window received so far.
  std::vector<std::string> received(std::string_view label) const {
    std::vector<std::string> out;
    if (auto w = host.window(label)) {
      for (const auto& [name, payload] : w->received) {
        if (name == web::kAgentEventName) {
          out.push_back(payload);
        }
      }
    }
    return out;
  }

  // Waits (bounded) until `times` payloads the window received hold `text`.
  bool wait_received(std::string_view label, std::string_view text, std::size_t times = 1,
                     std::chrono::milliseconds limit = 5s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto payloads = received(label);
      const auto seen = std::count_if(payloads.begin(), payloads.end(), [&](const auto& p) {
        return p.find(text) != std::string::npos;
      });
      if (static_cast<std::size_t>(seen) >= times) {
        return true;
      }
      if (std::chrono::steady_clock::now() >= until) {
        return false;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
};

}  // namespace zelmo::shell::testing
