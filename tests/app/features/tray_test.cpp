#include "app/shell/features/tray.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/features/shell_fixture.hpp"

namespace zelmo::shell::testing {
namespace {

using host::ButtonState;
using host::EventDecision;
using host::MouseButton;
using host::TrayEventKind;
using host::TrayIconEvent;

class Tray : public ShellFixture {
 protected:
  void SetUp() override {
    open_main();
    fake.set_window_event_handler([this](std::string_view label, const host::WindowEvent& event) {
      return handle_window_event(desktop, label, event);
    });
  }
  void build() { ASSERT_TRUE(build_tray(desktop)); }
};

TEST_F(Tray, IsBuiltWithItsIdentityTooltipAndMenu) {
  fake.set_default_icon_path("/icons/zelmo.png");
  build();
  const auto tray = fake.tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->id, "zelmo");
  EXPECT_EQ(tray->tooltip, "Zelmo — захиалга хэвлэж байна");
  EXPECT_EQ(tray->icon_path, "/icons/zelmo.png");
  EXPECT_FALSE(tray->menu_on_left_click);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"open", "Принтер удирдах / Printer settings"},
      {"open_pos", "POS нээх / Open POS"},
      {"open_order_monitor", "Дэлгэц 2 / Second monitor"},
      {"", ""},
      {"quit", "Гарах / Quit"},
  };
  ASSERT_EQ(tray->menu.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(tray->menu[i].id, expected[i].first);
    EXPECT_EQ(tray->menu[i].text, expected[i].second);
  }
  EXPECT_EQ(logged("tray icon ready; closing the window will hide it").size(), 1u);
  EXPECT_TRUE(logged("no default window icon").empty());
}

TEST_F(Tray, WithoutAnIconItIsBuiltBlankAndAFailingHostFailsIt) {
  build();
  EXPECT_EQ(
      logged("WARN zelmo_pos_lib::tray: no default window icon; the tray will render blank").size(),
      1u);
  EXPECT_EQ(fake.tray()->icon_path, "");

  host::FakeHost other;
  other.script_failure("create_tray", "no notification area");
  auto built = build_tray(Desktop{other, state, places.config_file});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, "no notification area");
}

TEST_F(Tray, OnlyALeftButtonReleaseShowsThePanel) {
  build();
  struct Case {
    TrayIconEvent event;
    bool shows;
  };
  const std::vector<Case> cases = {
      {{TrayEventKind::click, MouseButton::left, ButtonState::up}, true},
      {{TrayEventKind::click, MouseButton::left, ButtonState::down}, false},
      {{TrayEventKind::click, MouseButton::right, ButtonState::up}, false},
      {{TrayEventKind::click, MouseButton::middle, ButtonState::up}, false},
      {{TrayEventKind::double_click, MouseButton::left, ButtonState::up}, false},
      {{TrayEventKind::enter, MouseButton::left, ButtonState::up}, false},
      {{TrayEventKind::leave, MouseButton::left, ButtonState::up}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(fake.hide("main"));
    fake.clear_calls();
    fake.click_tray(cases[i].event);
    EXPECT_EQ(fake.window("main")->visible, cases[i].shows) << "case " << i;
    if (cases[i].shows) {
      EXPECT_EQ(fake.calls(),
                (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
    } else {
      EXPECT_TRUE(fake.calls().empty()) << "case " << i;
    }
  }
}

TEST_F(Tray, MenuItemsRunTheirActions) {
  save_settings([](AppConfig& c) { c.pos_url = "https://pos.example.test/till"; });
  build();

  ASSERT_TRUE(fake.hide("main"));
  fake.choose_menu("open");
  EXPECT_TRUE(fake.window("main")->visible);
  EXPECT_TRUE(fake.window("main")->focused);

  fake.choose_menu("open_pos");
  ASSERT_TRUE(fake.window("pos"));
  EXPECT_EQ(fake.window("pos")->address, "https://pos.example.test/till");
  EXPECT_EQ(logged("POS window opened").size(), 1u);

  fake.choose_menu("open_order_monitor");
  EXPECT_FALSE(fake.window("order_monitor"));
  EXPECT_EQ(logged("WARN zelmo_pos_lib::tray: could not open the order monitor from the tray "
                   "error=No second monitor detected.")
                .size(),
            1u)
      << sink->lines().back();

  fake.choose_menu("refresh");
  EXPECT_EQ(logged("WARN zelmo_pos_lib::tray: unknown tray menu item id=refresh").size(), 1u);
  EXPECT_FALSE(fake.exit_code());

  fake.choose_menu("quit");
  EXPECT_EQ(fake.exit_code(), 0);
}

TEST_F(Tray, OpeningThePosWithoutAnAddressIsLogged) {
  save_settings([](AppConfig& c) { c.pos_url = "  "; });
  build();
  fake.choose_menu("open_pos");
  EXPECT_FALSE(fake.window("pos"));
  EXPECT_EQ(logged("could not open the POS from the tray error=No POS URL set. Add one on the "
                   "Settings tab.")
                .size(),
            1u);
}

TEST_F(Tray, QuitWithoutAnAgentExitsWithoutStoppingOne) {
  build();
  fake.choose_menu("quit");
  EXPECT_TRUE(state.quitting.load());
  EXPECT_EQ(fake.exit_code(), 0);
  EXPECT_TRUE(logged("stopping the agent before exit").empty());
  EXPECT_EQ(logged("INFO zelmo_pos_lib::tray: exiting from the tray").size(), 1u);
}

TEST_F(Tray, QuitWithAPoisonedAgentLockStillExits) {
  try {
    auto held = state.agent.lock();
    throw std::runtime_error("a start failed inside");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(state.agent.is_poisoned());
  build();
  fake.choose_menu("quit");
  EXPECT_EQ(fake.exit_code(), 0);
  EXPECT_EQ(logged("WARN zelmo_pos_lib::tray: could not take the agent lock; exiting anyway "
                   "error=poisoned lock: another task failed inside")
                .size(),
            1u);
  EXPECT_EQ(logged("exiting from the tray").size(), 1u);
}

TEST_F(Tray, ClosingThePanelHidesItUntilQuitting) {
  EXPECT_FALSE(fake.request_close("main"));
  ASSERT_TRUE(fake.window("main"));
  EXPECT_FALSE(fake.window("main")->visible);
  EXPECT_EQ(logged("INFO zelmo_pos_lib::tray: window hidden; the agent is still printing").size(),
            1u);

  // Other windows close the host's default way.
  host::WindowSpec pos;
  pos.label = "pos";
  pos.url = "https://pos.example.test/";
  ASSERT_TRUE(fake.create_window(pos));
  EXPECT_TRUE(fake.request_close("pos"));
  EXPECT_FALSE(fake.window("pos"));

  state.quitting.store(true);
  EXPECT_TRUE(fake.request_close("main"));
  EXPECT_FALSE(fake.window("main"));
  EXPECT_EQ(logged("window hidden").size(), 1u);
}

TEST_F(Tray, ASecondLaunchHandsOnItsLinksAndBringsTheRightWindowForward) {
  std::vector<std::vector<std::string>> delivered;
  fake.set_link_handler([&](const std::vector<std::string>& links) { delivered.push_back(links); });
  fake.set_second_launch_handler(
      [this](const host::SecondLaunch& launch) { on_second_launch(fake, launch); });
  ASSERT_TRUE(fake.hide("main"));

  const std::string link = "zelmo-pos://activate?key=secret-till-key";
  fake.second_launch({{"--minimized", link}, "/home/till"});
  EXPECT_TRUE(fake.run_on_main([] {}));  // the posted links have been handed on
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], std::vector<std::string>{link});
  EXPECT_TRUE(fake.window("main")->visible);
  EXPECT_TRUE(fake.window("main")->focused);

  host::WindowSpec pos;
  pos.label = "pos";
  pos.url = "https://pos.example.test/";
  ASSERT_TRUE(fake.create_window(pos));
  ASSERT_TRUE(fake.hide("pos"));
  fake.set_focused("main", true);
  fake.second_launch({{}, "/"});
  EXPECT_TRUE(fake.window("pos")->visible);
  EXPECT_TRUE(fake.window("pos")->focused);
  EXPECT_FALSE(fake.window("main")->focused);

  EXPECT_EQ(logged("INFO zelmo_pos_lib: second launch handed to the running instance").size(), 2u);
  for (const auto& line : sink->lines()) {
    EXPECT_EQ(line.find("secret-till-key"), std::string::npos) << line;
    EXPECT_EQ(line.find("--minimized"), std::string::npos) << line;
  }
}

TEST_F(Tray, AutoHideLeavesThePanelWithoutAnAgent) {
  auto_hide_printer_panel(desktop, AutoHideTiming{std::chrono::milliseconds(1)});
  EXPECT_TRUE(fake.window("main")->visible);
  EXPECT_EQ(logged("INFO zelmo_pos_lib::tray: agent not running; leaving the printer panel visible")
                .size(),
            1u);
}

}  // namespace
}  // namespace zelmo::shell::testing
