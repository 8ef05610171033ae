#pragma once

// The shell's handlers on the fake desktop, with settings in a folder of their own and every
// log line kept.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell/features/tray.hpp"
#include "app/shell/host/fake_host.hpp"
#include "app/shell/surface/app_state.hpp"
#include "core/config/settings.hpp"
#include "core/config/settings_file.hpp"
#include "core/logs/log.hpp"
#include "tests/app/places.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo::shell::testing {

class ShellFixture : public ::testing::Test {
 protected:
  ShellFixture() {
    log::set_sink(sink);
    log::set_filter(*log::Filter::parse(log::kDefaultFilter));
  }
  ~ShellFixture() override { log::set_sink(nullptr); }

  void save_settings(const std::function<void(AppConfig&)>& change) {
    AppConfig config = default_config();
    change(config);
    ASSERT_TRUE(write_config_file(config, places.config_file));
  }

  void open_main() {
    host::WindowSpec spec;
    spec.label = "main";
    spec.asset = "index.html";
    ASSERT_TRUE(fake.create_window(spec));
  }

  // Log lines holding `text`.
  std::vector<std::string> logged(std::string_view text) const { return sink->holding(text); }

  std::size_t count_calls(std::string_view line) const {
    std::size_t n = 0;
    for (const auto& call : fake.calls()) {
      n += call == line ? 1 : 0;
    }
    return n;
  }

  test::TempDir dir;
  const Places places = places_in(dir.path());
  std::shared_ptr<test::CapturingSink> sink = std::make_shared<test::CapturingSink>();
  // Before the host, so the host's main thread has ended before the state goes.
  AppState state;
  PendingKey pending;
  host::FakeHost fake;
  Desktop desktop{fake, state, places.config_file};
};

}  // namespace zelmo::shell::testing
