/*
 * Checks how the POS window and the order monitor window are opened on a fake host: the address
 * they get, the screen they land on, and what happens when the window already exists, the host
 * fails, a lock is poisoned or many threads ask at once. The last test checks which links from the
 * POS page are handed to the browser. Results are read from the returned value, the fake's windows
 * and call list, and the captured log. Table tests share one fixture across their cases, so they
 * destroy the window between cases; otherwise the next call would only reuse it.
 */
#include "app/shell/features/windows.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/features/shell_fixture.hpp"

namespace zelmo::shell::testing {
namespace {

using host::Monitor;

// Has the main window open before each test. The order monitor tests open it themselves, since one
// of them needs a host with no window at all.
class PosWindow : public ShellFixture {
 protected:
  void SetUp() override { open_main(); }
};

TEST_F(PosWindow, AddressesAndTokens) {
  struct Case {
    std::string url;
    std::optional<std::string> token;
    std::optional<std::string> answer;  // none: fails
    std::string error_or_address;       // the failure, or the window's address
  };
  // The returned address and the window's own differ once there is a token: it travels only in the
  // window's fragment. A query stays in front of it, and an existing fragment is replaced, so
  // "#old" becomes "#token=x-1.y_2.z" in the window while the answer still says "#old".
  const std::vector<Case> cases = {
      {"", {}, {}, "No POS URL set. Add one on the Settings tab."},
      {" \t\n", {}, {}, "No POS URL set. Add one on the Settings tab."},
      {"pos.example.test", {}, {}, "`pos.example.test` is not a valid URL: "},
      {"  https://pos.example.test/till  ",
       {},
       "https://pos.example.test/till",
       "https://pos.example.test/till"},
      {"https://pos.example.test/till?branch=3", "aaa.bbb.ccc",
       "https://pos.example.test/till?branch=3",
       "https://pos.example.test/till?branch=3#token=aaa.bbb.ccc"},
      {"https://pos.example.test/#old", "x-1.y_2.z", "https://pos.example.test/#old",
       "https://pos.example.test/#token=x-1.y_2.z"},
  };
  for (const auto& c : cases) {
    // A window left by the previous case would be brought forward with its old address, and this
    // case's address would never be applied.
    if (fake.window("pos")) {
      ASSERT_TRUE(fake.destroy_window("pos"));
    }
    auto opened = open_pos_window(fake, state, c.url, c.token);
    if (!c.answer) {
      ASSERT_FALSE(opened) << c.url;
      // Compares only the beginning, because the URL error goes on with a reason that the table
      // does not spell out.
      EXPECT_EQ(opened.error().substr(0, c.error_or_address.size()), c.error_or_address);
      EXPECT_FALSE(fake.window("pos"));
      continue;
    }
    ASSERT_TRUE(opened) << c.url << ": " << opened.error();
    EXPECT_EQ(*opened, *c.answer);
    const auto pos = fake.window("pos");
    ASSERT_TRUE(pos);
    EXPECT_EQ(pos->address, c.error_or_address);
    EXPECT_EQ(pos->spec.title, "Zelmo POS");
    EXPECT_TRUE(pos->spec.maximized);
    EXPECT_FALSE(pos->spec.file_drop);
    EXPECT_EQ(pos->spec.inner_size, (host::LogicalSize{1280, 860}));
    EXPECT_EQ(pos->spec.min_inner_size, (host::LogicalSize{900, 600}));
    EXPECT_TRUE(pos->spec.on_new_window);
  }
  // The token never reaches the log; the address does.
  EXPECT_EQ(
      logged("INFO zelmo_pos_lib: POS window opened url=https://pos.example.test/till?branch=3")
          .size(),
      1u);
  // Searches every captured line, so the token is caught in whichever message it turns up.
  for (const auto& line : sink->lines()) {
    EXPECT_EQ(line.find("aaa.bbb.ccc"), std::string::npos) << line;
  }
}

TEST_F(PosWindow, ASecondCallOnlyBringsItForward) {
  ASSERT_TRUE(open_pos_window(fake, state, "https://pos.example.test/"));
  ASSERT_TRUE(fake.hide("pos"));
  // Drops the calls of the first opening, so the exact list below holds the second call's work
  // alone.
  fake.clear_calls();
  auto again = open_pos_window(fake, state, " https://other.example.test/ ", "aaa.bbb.ccc");
  ASSERT_TRUE(again);
  // The answer is the trimmed address that was asked for, although the window stays on its first
  // page, as the address check below shows.
  EXPECT_EQ(*again, "https://other.example.test/");
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"unminimize pos", "show pos", "focus pos"}));
  EXPECT_EQ(fake.window("pos")->address, "https://pos.example.test/");
  EXPECT_TRUE(fake.window("pos")->visible);
}

TEST_F(PosWindow, HostFailuresAndTheWebViewHook) {
  fake.script_failure("create_window", "out of windows", std::string("pos"));
  auto failed = open_pos_window(fake, state, "https://pos.example.test/");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not open the POS window: out of windows");
  fake.clear_failures();

  // This platform has no password store: the hook runs and its warning is logged.
  ASSERT_TRUE(open_pos_window(fake, state, "https://pos.example.test/"));
  // A missing password store costs only a warning; the opening itself has already been asserted to
  // succeed.
  EXPECT_EQ(logged("WARN zelmo_pos_lib: could not enable password saving in the POS window "
                   "error=password saving is not available on this platform")
                .size(),
            1u);

  // The hook runs when a window is built, so the old one has to go before its failure can be
  // provoked.
  ASSERT_TRUE(fake.destroy_window("pos"));
  fake.script_failure("with_webview", "the web view is gone");
  auto opened = open_pos_window(fake, state, "https://pos.example.test/");
  // By the time the web view turns out to be unreachable the window exists, so the call still
  // succeeds and the failure goes to the log.
  ASSERT_TRUE(opened);
  EXPECT_TRUE(fake.window("pos"));
  EXPECT_EQ(logged("WARN zelmo_pos_lib: could not reach the POS webview to enable password saving "
                   "error=the web view is gone")
                .size(),
            1u);
}

TEST_F(PosWindow, APoisonedLockFails) {
  try {
    // `held` must still be alive at the throw: the lock is poisoned by being released while the
    // exception unwinds.
    auto held = state.pos_window_lock.lock();
    throw std::runtime_error("failed while building");
  } catch (const std::runtime_error&) {
  }
  auto opened = open_pos_window(fake, state, "https://pos.example.test/");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "poisoned lock: another task failed inside");
  // The lock is checked before anything is built, so a poisoned one leaves no window behind.
  EXPECT_FALSE(fake.window("pos"));
}

// Command threads and the tray at once: the look-up-or-build runs on the main thread, so one
// window is built and nobody waits on a lock the main thread needs.
TEST_F(PosWindow, ManyThreadsAndTheTrayBuildOneWindow) {
  // The threads pass the address themselves, while the tray item is given none, so it needs one in
  // the saved settings.
  save_settings([](AppConfig& c) { c.pos_url = "https://pos.example.test/"; });
  ASSERT_TRUE(build_tray(desktop));
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (open_pos_window(fake, state, "https://pos.example.test/"))
        ++ok;
    });
  }
  // Chosen before the threads are joined, so the tray's request can overlap with theirs.
  fake.choose_menu("open_pos");
  for (auto& t : threads) {
    t.join();
  }
  // Every caller succeeds, the seven or more that found the window already built included.
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(count_calls("create_window pos"), 1u);
  // The menu choice returns no result here, so the log is where a failure of the tray's request
  // would show.
  EXPECT_TRUE(logged("could not open the POS").empty());
  // A caller that waited for the main thread while holding the lock would have run out of
  // time reaching the web view.
  EXPECT_TRUE(logged("could not reach the POS webview").empty());
}

class OrderMonitor : public ShellFixture {
 protected:
  // The configuration is handed straight to the call under test, so these tests write no settings
  // file.
  AppConfig config_with(std::string pos_url) {
    AppConfig c = default_config();
    c.pos_url = std::move(pos_url);
    return c;
  }
};

TEST_F(OrderMonitor, ChoosesTheOtherScreen) {
  const Monitor first{0, 0, 1920, 1080, 1.0};
  const Monitor second{1920, 0, 2560, 1440, 2.0};
  const Monitor left{-1280, 0, 1280, 1024, 1.0};
  struct Case {
    std::string name;
    std::vector<Monitor> monitors;
    std::optional<Monitor> main_on;
    std::optional<Monitor> opens_on;  // none: "No second monitor detected."
  };
  // A single monitor is an error, while two at the same place as main's still give a window. With
  // main's monitor unknown and the list {second, first}, the window goes to the one at 1920,0,
  // which is listed first.
  const std::vector<Case> cases = {
      {"none", {}, {}, {}},
      {"one", {first}, first, {}},
      {"main on the first", {first, second}, first, second},
      {"main on the second", {first, second}, second, first},
      {"main nowhere known", {second, first}, {}, second},
      {"every monitor at main's place", {first, first}, first, first},
      {"left of the first", {first, left}, first, left},
  };
  for (const auto& c : cases) {
    if (fake.window("order_monitor")) {
      ASSERT_TRUE(fake.destroy_window("order_monitor"));
    }
    // Nothing in the loop closes "main", so this opens it on the first pass only.
    if (!fake.window("main")) {
      open_main();
    }
    fake.set_monitors(c.monitors);
    fake.set_current_monitor("main", c.main_on);
    auto opened = open_order_monitor_window(fake, config_with("https://pos.example.test"));
    if (!c.opens_on) {
      ASSERT_FALSE(opened) << c.name;
      EXPECT_EQ(opened.error(), "No second monitor detected.") << c.name;
      EXPECT_FALSE(fake.window("order_monitor")) << c.name;
      continue;
    }
    ASSERT_TRUE(opened) << c.name << ": " << opened.error();
    EXPECT_EQ(*opened, "https://pos.example.test/order");
    const auto w = fake.window("order_monitor");
    ASSERT_TRUE(w) << c.name;
    EXPECT_EQ(w->spec.title, "Zelmo — Order Monitor");
    EXPECT_FALSE(w->spec.file_drop);
    // A new window is placed in logical units, the monitor's physical ones divided by its scale.
    // For `second` that is 1920 / 2 = 960 for x and 1280x720 for the size; `left` has scale 1 and
    // keeps its negative x of -1280.
    const double scale = c.opens_on->scale;
    EXPECT_EQ(w->spec.position,
              (host::LogicalPosition{c.opens_on->x / scale, c.opens_on->y / scale}))
        << c.name;
    EXPECT_EQ(w->spec.inner_size,
              (host::LogicalSize{c.opens_on->width / scale, c.opens_on->height / scale}))
        << c.name;
  }
  // Seven cases less the two that find no second monitor.
  EXPECT_EQ(logged("INFO zelmo_pos_lib: order monitor window opened on the second display "
                   "url=https://pos.example.test/order")
                .size(),
            5u);
}

TEST_F(OrderMonitor, WithoutAnyWindowNoMonitorIsKnown) {
  // Two monitors are present, but there is no window to ask about them, so the answer is the same
  // as for a single screen.
  fake.set_monitors({{0, 0, 1920, 1080, 1.0}, {1920, 0, 1920, 1080, 1.0}});
  auto opened = open_order_monitor_window(fake, config_with("https://pos.example.test"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "No second monitor detected.");
}

TEST_F(OrderMonitor, AnExistingWindowIsMovedInPhysicalPixels) {
  open_main();
  const Monitor first{0, 0, 1920, 1080, 1.0};
  const Monitor second{1920, 0, 2560, 1440, 2.0};
  fake.set_monitors({first, second});
  fake.set_current_monitor("main", first);
  ASSERT_TRUE(open_order_monitor_window(fake, config_with("https://pos.example.test")));
  // Hidden so that the second call also has to show it again.
  ASSERT_TRUE(fake.hide("order_monitor"));
  // The panel moved to the second screen: the monitor window goes to the first.
  fake.set_current_monitor("main", second);
  fake.clear_calls();
  auto again = open_order_monitor_window(fake, config_with("https://pos.example.test"));
  ASSERT_TRUE(again);
  // The list has no create_window, so the window is reused. It is moved and resized before it is
  // shown, which keeps it from appearing at its old place first.
  EXPECT_EQ(fake.calls(),
            (std::vector<std::string>{
                "monitors order_monitor", "current_monitor main", "move_to order_monitor 0,0",
                "resize_to order_monitor 1920x1080", "show order_monitor", "focus order_monitor"}));
  EXPECT_TRUE(fake.window("order_monitor")->visible);
}

TEST_F(OrderMonitor, AddressesAndFailures) {
  open_main();
  fake.set_monitors({{0, 0, 1920, 1080, 1.0}, {1920, 0, 1920, 1080, 1.0}});
  struct Case {
    std::string pos_url;
    std::string answer;  // starts with
    bool ok;
  };
  // Outer spaces and all trailing slashes go before "/order" is added, so "till/" gives
  // "till/order". The invalid address is reported with "/order" already on it, which shows that
  // joining comes before the URL check.
  const std::vector<Case> cases = {
      {"https://pos.example.test//", "https://pos.example.test/order", true},
      {"  https://pos.example.test/till/  ", "https://pos.example.test/till/order", true},
      {"", "No POS URL set. Add one on the Settings tab.", false},
      {"   ", "No POS URL set. Add one on the Settings tab.", false},
      {"pos.example.test", "`pos.example.test/order` is not a valid URL: ", false},
  };
  for (const auto& c : cases) {
    if (fake.window("order_monitor")) {
      ASSERT_TRUE(fake.destroy_window("order_monitor"));
    }
    auto opened = open_order_monitor_window(fake, config_with(c.pos_url));
    // Has to stop the test on a mismatch, because the next line reads the value or the error
    // according to `c.ok`.
    ASSERT_EQ(opened.has_value(), c.ok) << c.pos_url;
    const std::string text = c.ok ? *opened : opened.error();
    EXPECT_EQ(text.substr(0, c.answer.size()), c.answer) << c.pos_url;
    if (c.ok) {
      EXPECT_EQ(fake.window("order_monitor")->address, c.answer);
    }
  }
  // No window is left at this point: the third case destroyed the last one opened and the cases
  // from there on fail. The call therefore reaches create_window.
  fake.script_failure("create_window", "no room", std::string("order_monitor"));
  auto failed = open_order_monitor_window(fake, config_with("https://pos.example.test"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not open the order monitor window: no room");
}

class NewWindow : public ShellFixture {};

TEST_F(NewWindow, OnlyWebAddressesReachTheBrowser) {
  // Link requests are answered by the hook set when this window is built, so it must exist first.
  ASSERT_TRUE(open_pos_window(fake, state, "https://pos.example.test/"));
  struct Case {
    std::string url;
    bool opened;
  };
  const std::vector<Case> cases = {
      {"https://bank.example.test/pay?session=s3cr3t", true},
      {"HTTP://help.example.test/", true},
      {"file:///etc/passwd", false},
      {"zelmo-pos://activate?key=k", false},
      {"javascript:alert(1)", false},
      {"ms-settings:printers", false},
      {"https:///no-host", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    fake.clear_calls();
    fake.request_new_window("pos", c.url);
    // The browser gets the address exactly as the page gave it, query and upper-case scheme
    // included.
    EXPECT_EQ(count_calls("open_external " + c.url), c.opened ? 1u : 0u) << c.url;
  }
  fake.script_failure("open_external", "no browser");
  fake.request_new_window("pos", "https://bank.example.test/pay?session=s3cr3t");
  // The log gets only scheme and host, so "/pay?session=s3cr3t" is cut off although the browser
  // was asked for the full address.
  EXPECT_EQ(logged("WARN zelmo_pos_lib: could not open link in the browser "
                   "url=https://bank.example.test error=no browser")
                .size(),
            1u);
  // For a refused link just the scheme is expected in the log, so the path of the file link must
  // not appear in the lines searched below.
  EXPECT_EQ(logged("refused to open a link that is not a web address url=file:").size(), 1u);
  for (const auto& line : sink->lines()) {
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    EXPECT_EQ(line.find("passwd"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace zelmo::shell::testing
