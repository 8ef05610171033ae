#pragma once

// A GTK host on a private Xvfb, its loop on a thread of its own (which becomes the host's main
// thread), pages on a loopback server and a command table of the test's own.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/host/gtk/gtk_host.hpp"
#include "app/shell/surface/access.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "tests/support/page_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

namespace zelmo::shell::host::gtk::testing {

// A call the handler saw.
struct Seen {
  std::string name;
  std::string window;
  std::string origin;
  std::string payload;  // compact JSON, or "bytes:N"
};

// The test's table: every window may "report"; "main" with a local page may call everything;
// "pos" from the allowed origin may call "print_receipt_ipc". Events as the shell's table.
class TestTable final : public CommandTable {
 public:
  std::string allowed_pos_origin;
  bool knows(std::string_view name) const override {
    return name == "echo" || name == "report" || name == "print_receipt_ipc" ||
           name == "queue_clear" || name == "from_frame";
  }
  bool allows(std::string_view name, std::string_view window,
              const CallerOrigin& origin) const override {
    if (name == "report")
      return true;
    if (window == "main")
      return origin.local;
    if (window == "pos")
      return name == "print_receipt_ipc" && origin.origin == allowed_pos_origin;
    return false;
  }
  // The shell's own rule for events instead of the test's.
  bool shell_event_rule = false;
  // "main" with a local page, "pos" with a local page or the allowed origin.
  bool hears_events(std::string_view window, const CallerOrigin& origin) const override {
    if (shell_event_rule)
      return shell::events_allowed(window, origin);
    if (window == "main")
      return origin.local;
    return window == "pos" && (origin.local || origin.origin == allowed_pos_origin);
  }
};

// One X server and one host per test program: GTK is initialised once per process. Made by
// the first test that needs it and ended when the program ends.
class SharedDesktop : public ::testing::Environment {
 public:
  static SharedDesktop& get();
  void TearDown() override;

  bool ok = false;
  std::unique_ptr<test::Xvfb> xvfb;
  std::vector<std::unique_ptr<test::ScopedEnv>> env;
  std::unique_ptr<test::TempDir> dir;
  std::unique_ptr<GtkHost> host;
  std::thread loop;
  // What the asset scheme serves; set by each test.
  std::mutex assets_mutex;
  std::map<std::string, ServedAsset> assets;
};

class GtkHostFixture : public ::testing::Test {
 protected:
  test::PageServer pages;
  TestTable table;
  GtkHost* host = nullptr;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Seen> seen;

  void SetUp() override {
    auto& desktop = SharedDesktop::get();
    ASSERT_TRUE(desktop.ok) << "no private X server or desktop host";
    host = desktop.host.get();
    table.allowed_pos_origin = pages.origin();
    host->set_command_gate(&table, [this](CommandCall& call, Responder& responder) {
      return handle(call, responder);
    });
  }

  void TearDown() override {
    if (host == nullptr)
      return;
    for (const char* label : {"main", "pos", "order_monitor", "skeleton"}) {
      if (host->has_window(label))
        (void)host->destroy_window(label);
    }
    host->set_window_event_handler(nullptr);
    host->set_command_gate(nullptr, nullptr);
    auto& desktop = SharedDesktop::get();
    std::lock_guard lock(desktop.assets_mutex);
    desktop.assets.clear();
  }

  void add_asset(const std::string& path, std::string html, std::string csp = {}) {
    auto& desktop = SharedDesktop::get();
    std::lock_guard lock(desktop.assets_mutex);
    desktop.assets[path] = ServedAsset{
        "text/html", std::vector<std::uint8_t>(html.begin(), html.end()), std::move(csp)};
  }

  bool handle(CommandCall& call, Responder& responder) {
    Seen s{call.name, call.window, call.origin.origin, {}};
    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.payload)) {
      s.payload = "bytes:" + std::to_string(bytes->size());
      json::Value::Array items;
      for (auto b : *bytes)
        items.emplace_back(static_cast<std::uint64_t>(b));
      responder.resolve(json::Value::array(std::move(items)));
    } else {
      const auto& value = std::get<json::Value>(call.payload);
      s.payload = json::write_compact(value);
      if (call.name == "echo") {
        responder.resolve(value);
      } else {
        responder.resolve_json("null");
      }
    }
    {
      std::lock_guard lock(mutex);
      seen.push_back(std::move(s));
    }
    changed.notify_all();
    return true;
  }

  // The payload of the `n`th report of a window, waited for at most 20 s.
  std::optional<std::string> report(const std::string& window, std::size_t n = 0) {
    std::unique_lock lock(mutex);
    std::optional<std::string> out;
    changed.wait_for(lock, std::chrono::seconds(20), [&] {
      std::size_t i = 0;
      for (const auto& s : seen) {
        if (s.name == "report" && s.window == window && i++ == n) {
          out = s.payload;
          return true;
        }
      }
      return false;
    });
    return out;
  }

  std::vector<Seen> calls_named(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<Seen> out;
    for (const auto& s : seen) {
      if (s.name == name)
        out.push_back(s);
    }
    return out;
  }

  static json::Value parse(const std::string& text) {
    auto v = json::parse(text);
    return v ? *v : json::Value();
  }

  WindowSpec spec(std::string label, std::string asset, std::string url = {}) {
    WindowSpec s;
    s.label = std::move(label);
    s.asset = std::move(asset);
    s.url = std::move(url);
    s.title = "test";
    return s;
  }
};

}  // namespace zelmo::shell::host::gtk::testing
