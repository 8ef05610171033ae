#pragma once

// The remote control channel against real parts: a settings folder of the test's own, two
// fake back ends over TLS from one test CA (the admin API with its realtime endpoint, which
// hands out control tokens and takes the reports; the main API, which hands out device
// tokens), the fake host, a fake OS print queue and a scripted system-information source.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/shell/commands/agent_commands.hpp"
#include "app/shell/host/fake_host.hpp"
#include "app/shell/remote/control_channel.hpp"
#include "app/shell/start/bindings.hpp"
#include "app/shell/surface/dispatcher.hpp"
#include "core/base/clock.hpp"
#include "core/config/settings_file.hpp"
#include "core/json/json.hpp"
#include "tests/app/places.hpp"
#include "tests/app/refusable_threads.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/fake_spooler.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_tls.hpp"

namespace zelmo::shell::testing {

using namespace std::chrono_literals;

inline constexpr std::string_view kTillKey = "till-key-0123456789";
inline constexpr std::string_view kAdminKey = "admin-key-ABCDEFGH12";
inline constexpr std::string_view kDeviceId = "dev-42";

class FakeSystemInfo final : public platform::SystemInfo {
 public:
  std::optional<platform::CpuTimes> cpu_times() override {
    std::lock_guard lock(mutex_);
    if (cpu_.empty()) {
      return std::nullopt;
    }
    auto next = cpu_.front();
    if (cpu_.size() > 1) {
      cpu_.erase(cpu_.begin());
    }
    return next;
  }
  std::optional<std::uint32_t> logical_processors() override { return cores; }
  platform::MemoryFigures memory() override { return figures; }
  std::optional<std::string> host_name() override { return hostname; }
  std::optional<std::string> os_name() override { return os; }
  std::optional<std::string> kernel_version() override { return kernel; }
  std::optional<std::chrono::milliseconds> uptime() override { return up; }

  // The readings cpu_times answers in turn; the last one repeats.
  void set_cpu(std::vector<std::optional<platform::CpuTimes>> readings) {
    std::lock_guard lock(mutex_);
    cpu_ = std::move(readings);
  }

  std::optional<std::uint32_t> cores;
  platform::MemoryFigures figures;
  std::optional<std::string> hostname, os, kernel;
  std::optional<std::chrono::milliseconds> up;

 private:
  std::mutex mutex_;
  std::vector<std::optional<platform::CpuTimes>> cpu_;
};

inline std::string device_token_answer(std::string_view branch = "branch-7") {
  const std::string token =
      test::make_jwt(json::Value::object({{"sub", "device-1"}, {"branch", branch}}));
  return json::write_compact(json::Value::object(
      {{"data",
        json::Value::object({{"getDeviceToken", json::Value::object({{"token", token}})}})}}));
}

// One answer for every request of the admin API, so commands that run side by side need no
// order among their requests: a control token and an accepted report.
inline test::ScriptedAnswer admin_answer(std::chrono::milliseconds delay = {}) {
  auto answer = test::ScriptedAnswer::json(json::write_compact(json::Value::object(
      {{"data", json::Value::object(
                    {{"getDeviceControlToken",
                      json::Value::object({{"deviceId", kDeviceId}, {"token", "ctl-token"}})},
                     {"reportDeviceCommand", nullptr}})}})));
  answer.delay = delay;
  return answer;
}

// One report as the admin back end received it.
struct Report {
  std::string id;
  bool ok = false;
  std::string output;
};

struct RemoteFixture : ::testing::Test {
  test::CapturedLog logs{"zelmo_core=debug,zelmo_pos_lib=debug", test::LineForm::event};
  test::TempDir home;
  const Places places = places_in(home.path());
  test::TestCa ca;
  test::FakeBackend admin{ca, test::LeafOptions{}};
  test::FakeBackend api{ca, test::LeafOptions{}};
  test::FakeSpooler spooler;
  FakeSystemInfo system;
  // 2026-12-26 12:00:00 UTC.
  ManualClock clock{from_unix_millis(1'798'286'400'000)};
  // What the network scan finds.
  Result<std::vector<PrinterProbe>, TransportError> scan_result = std::vector<PrinterProbe>{};
  host::FakeHost host;
  std::atomic<int> process_ends{0};
  // How many reports the admin back end held when the process was to end.
  std::atomic<std::size_t> reports_at_restart{0};
  // While set, unnamed threads (the restart's) cannot be started.
  std::atomic<bool> refuse_threads{false};
  std::shared_ptr<App> app = App::create(host, places, seams());
  CommandSurface surface{*app};

  RemoteFixture() { bind_commands(surface, *app); }
  ~RemoteFixture() override {
    if (auto slot = app->state.control_channel.lock(); slot && slot->get().has_value()) {
      slot->get()->stop_subscription();
    }
    wait_for_command_threads();
    (void)stop_agent(agent_command_parts(*app));
    app->runtime.shutdown();
  }

  Seams seams() {
    Seams s;
    s.backend_trusted_ca_pem = ca.cert_pem();
    s.spooler = &spooler;
    s.clock = &clock;
    s.scan_network = [this] { return scan_result; };
    s.end_process = [this] {
      reports_at_restart = reports().size();
      ++process_ends;
    };
    s.system_info = &system;
    s.remote_restart_delay = 300ms;
    s.remote_restart_bound = 3s;
    s.start_unnamed_thread = test::refusable_thread_starter(refuse_threads);
    return s;
  }

  AppConfig settings() const {
    AppConfig config = default_config();
    config.api_url = api.url();
    config.api_key = std::string(kTillKey);
    config.admin_url = admin.url("/admin");
    config.admin_key = std::string(kAdminKey);
    config.http.enabled = false;
    return config;
  }
  void save(const AppConfig& config) const {
    auto saved = write_config_file(config, places.config_file);
    ASSERT_TRUE(saved) << format_transport_error(saved.error());
  }
  AppConfig saved() const { return read_config_file(places.config_file).value(); }

  // Every command thread and restart thread holds a share of the handle, and so does an open
  // channel; they are done when only the fixture's share is left.
  void wait_for_command_threads() const {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (app.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
  }

  // Waits until a log line holds every one of the texts.
  bool wait_for_log(std::initializer_list<std::string_view> texts,
                    std::chrono::milliseconds limit = 20s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (logs->count(texts) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Waits until the admin back end holds `count` reports.
  bool wait_for_reports(std::size_t count, std::chrono::milliseconds limit = 20s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (reports().size() < count) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // The reports among the admin back end's requests, in the order received.
  std::vector<Report> reports() const {
    std::vector<Report> out;
    for (const auto& request : admin.requests()) {
      auto body = json::parse(request.body);
      if (!body || !body->is_object()) {
        continue;
      }
      const auto* name = body->find("operationName");
      if (name == nullptr || !name->is_string() || name->as_string() != "reportDeviceCommand") {
        continue;
      }
      const json::Value& vars = *body->find("variables");
      Report report;
      report.id = vars.find("id")->as_string();
      report.ok = vars.find("ok")->as_bool();
      if (const auto* output = vars.find("output"); output != nullptr && output->is_string()) {
        report.output = output->as_string();
      }
      out.push_back(std::move(report));
    }
    return out;
  }

  // Runs the frame's command as the channel's command thread does, with a control token and
  // a report answer scripted, and answers the report the admin back end received.
  Report run_frame(std::string_view frame) {
    auto command = read_device_command_text(frame);
    EXPECT_TRUE(command) << frame << ": " << (command ? "" : command.error());
    if (!command) {
      return {};
    }
    const std::size_t before = reports().size();
    admin.script({admin_answer(), admin_answer()});
    device_command_thread(app, *command, admin.url("/admin"));
    auto all = reports();
    EXPECT_EQ(all.size(), before + 1) << frame;
    return all.size() > before ? all.back() : Report{};
  }
};

}  // namespace zelmo::shell::testing
