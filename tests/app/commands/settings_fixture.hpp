/*
 * Sets up what a settings test needs: the app and its command dispatcher on a fake host, in a
 * temporary folder. Commands are bound in the constructor and installed in `SetUp`, before the
 * windows open; tests then go through `call`. The log sink and filter belong to the whole process,
 * so the destructor puts them back.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/host/fake_host.hpp"
#include "app/shell/start/bindings.hpp"
#include "app/shell/surface/dispatcher.hpp"
#include "core/config/settings_file.hpp"
#include "core/logs/log.hpp"
#include "tests/app/commands/fixture.hpp"
#include "tests/app/places.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo::shell::testing {

// The real dispatcher with every landed command on the fake host, a settings folder of its
// own, every log line captured, and a fake back end over TLS that the handle trusts.
struct SettingsFixture : ::testing::Test {
  test::TempDir dir;
  // Order of declaration matters: `app` is built from `places`, `backend` and `host`, and
  // `surface` from `app`.
  const Places places = places_in(dir.path());
  test::FakeBackend backend;
  host::FakeHost host;
  std::shared_ptr<App> app =
      App::create(host, places, Seams{.backend_trusted_ca_pem = backend.ca_pem()});
  CommandSurface surface{*app};
  std::shared_ptr<test::CapturingSink> sink = std::make_shared<test::CapturingSink>();

  SettingsFixture() {
    bind_commands(surface, *app);
    log::set_sink(sink);
    log::set_filter(*log::Filter::parse("zelmo_core=debug,zelmo_pos=debug"));
  }
  ~SettingsFixture() override {
    // The runtime stops while the sink is still in place.
    app->runtime.shutdown();
    log::set_sink(nullptr);
    log::set_filter(log::filter_from_environment());
  }

  void SetUp() override {
    surface.install(host);
    open_panel_and_pos(host);
  }

  host::FakeHost::Answer call(std::string name, std::string_view json_args = "{}",
                              std::string_view window = "main") {
    return host.call(window, std::move(name), args(json_args));
  }

  std::filesystem::path settings_path() const { return places.config_file; }

  void save(const AppConfig& config) {
    // Writes directly, not through `save_config`, so a test can seed settings without calling a
    // command.
    auto saved = write_config_file(config, settings_path());
    ASSERT_TRUE(saved) << format_transport_error(saved.error());
  }
};

}  // namespace zelmo::shell::testing
