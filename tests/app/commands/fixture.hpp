#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/shell/host/fake_host.hpp"
#include "app/shell/host/origin.hpp"
#include "app/shell/start/bindings.hpp"
#include "app/shell/surface/dispatcher.hpp"
#include "core/build_settings.hpp"
#include "core/json/json.hpp"
#include "tests/app/places.hpp"
#include "tests/support/fake_spooler.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo::shell::testing {

// A body for a command whose real one belongs to another module: counts its runs and
// answers a plain value of the row's answer type.
template <class Row>
void bind_spy(CommandSurface& surface, std::atomic<int>& runs) {
  surface.bind<Row>([&runs](App&, Row) -> Result<typename Row::Answer, std::string> {
    ++runs;
    using A = typename Row::Answer;
    if constexpr (std::is_void_v<A>) {
      return {};
    } else if constexpr (std::is_same_v<A, JsonText>) {
      return JsonText{R"({"spy":true})"};
    } else {
      return A{};
    }
  });
}

template <class... Rows>
void bind_spies_for_unbound(CommandSurface& surface, std::atomic<int>& runs,
                            cmd::RowList<Rows...>) {
  (
      [&] {
        if (!surface.bound(Rows::name)) {
          bind_spy<Rows>(surface, runs);
        }
      }(),
      ...);
}

inline json::Value args(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value::object();
}

inline Seams quiet_seams(platform::Spooler& spooler) {
  Seams seams;
  seams.spooler = &spooler;
  seams.scan_network = []() -> Result<std::vector<PrinterProbe>, TransportError> { return {}; };
  // A restart for an update must not end the test program.
  seams.end_process = [] {};
  return seams;
}

// The panel in "main" and the maker's POS site in "pos", as the commands' callers.
inline void open_panel_and_pos(host::FakeHost& host) {
  host::WindowSpec main;
  main.label = "main";
  main.asset = "index.html";
  ASSERT_TRUE(host.create_window(main));
  host::WindowSpec pos;
  pos.label = "pos";
  pos.url = std::string("https://") + build::kPosOriginHost + "/sale";
  ASSERT_TRUE(host.create_window(pos));
}

// The real dispatcher with the landed commands, on a fake host with the panel in "main" and
// the maker's POS site in "pos". Tests bind their spies before install().
//
// Commands bound for real reach only what the test owns: the settings folder is a fresh
// temporary one, the OS print queue is a fake and the network scan finds nothing.
struct SurfaceFixture : ::testing::Test {
  test::TempDir settings_home;
  const Places places = places_in(settings_home.path());
  test::FakeSpooler spooler;
  host::FakeHost host;
  std::shared_ptr<App> app = App::create(host, places, quiet_seams(spooler));
  CommandSurface surface{*app};

  SurfaceFixture() { bind_commands(surface, *app); }
  ~SurfaceFixture() override { app->runtime.shutdown(); }

  void install() {
    surface.install(host);
    open_panel_and_pos(host);
  }

  host::FakeHost::Answer call(std::string_view window, std::string name,
                              std::string_view json_args = "{}") {
    return host.call(window, std::move(name), args(json_args));
  }
};

}  // namespace zelmo::shell::testing
