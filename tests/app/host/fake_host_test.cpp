/*
 * Drives FakeHost from both sides, as the shell calling it and as the desktop acting on it, and
 * checks the answers and what it records. In the gate tests a command goes from a window through
 * the CommandTable to a handler on the host's own thread, and comes back through a Responder. The
 * last test needs no gate: it runs window, monitor, event and tray operations, injects closes,
 * links and clicks, then compares the whole call log. That log is cumulative, so an operation
 * added or moved in that test changes the final list.
 */
#include "app/shell/host/fake_host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "core/base/thread.hpp"

namespace zelmo::shell::host {
namespace {

WindowSpec spec_asset(std::string label, std::string asset) {
  WindowSpec spec;
  spec.label = std::move(label);
  spec.asset = std::move(asset);
  return spec;
}

WindowSpec spec_url(std::string label, std::string url) {
  WindowSpec spec;
  spec.label = std::move(label);
  spec.url = std::move(url);
  return spec;
}

// A table such as the command surface installs: "ping" for local pages of "main", "print"
// also for one remote origin of "pos".
class TestTable final : public CommandTable {
 public:
  // Takes no window, so a name missing here is "not found" for every caller, while a known name
  // the window may not use is "not allowed by ACL". Matching is exact: "Ping" is unknown.
  bool knows(std::string_view name) const override {
    return name == "ping" || name == "print" || name == "unbound";
  }
  bool allows(std::string_view name, std::string_view window,
              const CallerOrigin& origin) const override {
    if (window == "main")
      return origin.local;
    // Name and origin must both match, so "ping" from "pos" is denied even though its origin is
    // the right one.
    if (window == "pos")
      return name == "print" && origin.origin == "https://pos.example.test";
    return false;
  }
  // Wider than allows for "pos": a local page there may hear events, while its commands depend on
  // the remote origin text alone.
  bool hears_events(std::string_view window, const CallerOrigin& origin) const override {
    if (window == "main")
      return origin.local;
    return window == "pos" && (origin.local || origin.origin == "https://pos.example.test");
  }
};

struct GateFixture : ::testing::Test {
  FakeHost host;
  TestTable table;
  // Atomic because the handler increments it on the host's thread while the test thread reads it.
  std::atomic<int> handled{0};
  std::string handler_thread;

  void SetUp() override {
    host.set_command_gate(&table, [this](CommandCall& call, Responder& responder) {
      handler_thread = std::string(current_thread_name());
      // Returning false means the handler does not know the command. It happens before the count,
      // so "unbound" does not add to handled.
      if (call.name == "unbound")
        return false;
      ++handled;
      if (std::holds_alternative<std::vector<std::uint8_t>>(call.payload)) {
        responder.reject("bytes for " + call.name);
        return true;
      }
      // The first answer wins: the reject that follows must change neither ok nor the text the
      // caller gets.
      responder.resolve(json::Value::object({{"from", call.window}}));
      responder.reject("a second answer is ignored");
      return true;
    });
    ASSERT_TRUE(host.create_window(spec_asset("main", "index.html")));
    ASSERT_TRUE(host.create_window(spec_url("pos", "https://POS.example.test:443/x")));
    // Same origin as "pos" under another label, which shows that permission depends on the window
    // as well as on the origin.
    ASSERT_TRUE(host.create_window(spec_url("order_monitor", "https://pos.example.test/order")));
  }
};

TEST_F(GateFixture, CallsAreCheckedBeforeTheHandlerAndAnsweredOnce) {
  struct Case {
    std::string window;
    std::string name;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"main", "ping", true, R"({"from":"main"})"},
      {"pos", "print", true, R"({"from":"pos"})"},
      {"pos", "ping", false, "Command ping not allowed by ACL"},
      {"order_monitor", "print", false, "Command print not allowed by ACL"},
      {"main", "nosuch", false, "Command nosuch not found"},
      {"main", "Ping", false, "Command Ping not found"},
      // Named in the table but not bound by the handler: the host answers for it.
      {"main", "unbound", false, "Command unbound not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window + " " + c.name);
    auto answer = host.call(c.window, c.name, json::Value::object());
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.text, c.text);
  }
  // Of the seven cases only "main ping" and "pos print" reach the counter. The bytes call below
  // would make it 3, so it has to come after this check.
  EXPECT_EQ(handled.load(), 2);
  EXPECT_EQ(handler_thread, "zelmo-fake-main");

  auto bytes = host.call("main", "ping", std::vector<std::uint8_t>{1, 2, 3});
  EXPECT_EQ(bytes.text, "bytes for ping");
}

TEST_F(GateFixture, AResponderDroppedWithoutAnAnswerRejectsTheCall) {
  // Replaces the fixture's gate. Returning true claims the call, so when the unanswered Responder
  // goes away the host must reject in its place or the caller would get no result.
  host.set_command_gate(&table, [](CommandCall&, Responder&) { return true; });
  auto answer = host.call("main", "ping", json::Value::object());
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "command ping stopped without a result: its answer was dropped");

  // An exception leaving the handler ends the call the same way, with its what() text as the
  // reason.
  host.set_command_gate(&table,
                        [](CommandCall&, Responder&) -> bool { throw std::runtime_error("boom"); });
  answer = host.call("main", "ping", json::Value::object());
  EXPECT_EQ(answer.text, "command ping stopped without a result: boom");
}

TEST_F(GateFixture, AnAnswerFromAnotherThreadArrives) {
  host.set_command_gate(&table, [](CommandCall&, Responder& responder) {
    // The Responder is moved out, so the one left behind in the handler must not reject when it is
    // dropped, and host.call has to wait past the handler's return for "42".
    std::thread([r = std::move(responder)]() mutable { r.resolve_json("42"); }).detach();
    return true;
  });
  auto answer = host.call("main", "ping", json::Value::object());
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "42");
}

TEST(FakeHost, RecordsOperationsAndInjectsTheDesktop) {
  FakeHost host;
  ASSERT_TRUE(host.create_window(spec_asset("main", "index.html")));
  // A label can be used once. The refused attempt is still logged, hence "create_window main"
  // twice in the final list.
  EXPECT_FALSE(host.create_window(spec_asset("main", "index.html")));
  EXPECT_EQ(host.window("main")->origin.local, true);

  // A close of "main" refused by the handler hides nothing by itself and keeps the window.
  std::set<std::string> seen;
  // One handler sees both stages: a close request, which it may refuse, then destroyed once the
  // window goes. "main" is refused, so it never reaches "gone".
  host.set_window_event_handler([&](std::string_view label, const WindowEvent& e) {
    seen.insert(std::string(label) + (e.kind == WindowEventKind::destroyed ? " gone" : " close"));
    return label == "main" ? EventDecision::refuse : EventDecision::proceed;
  });
  ASSERT_TRUE(host.create_window(spec_url("pos", "http://127.0.0.1:8000/")));
  EXPECT_FALSE(host.request_close("main"));
  EXPECT_TRUE(host.has_window("main"));
  EXPECT_TRUE(host.request_close("pos"));
  EXPECT_FALSE(host.has_window("pos"));
  EXPECT_EQ(seen, (std::set<std::string>{"main close", "pos close", "pos gone"}));

  // The failure is tied to one operation and one label: show fails with this message, while hide
  // on the same window still works.
  host.script_failure("show", "the desktop refused", "main");
  EXPECT_EQ(host.show("main").error().message, "the desktop refused");
  EXPECT_TRUE(host.hide("main"));
  EXPECT_FALSE(host.focus("nowhere"));

  host.set_monitors({{0, 0, 1920, 1080, 1.0}, {1920, 0, 2560, 1440, 2.0}});
  EXPECT_EQ(host.monitors("main")->size(), 2u);
  // The call succeeds but holds an empty optional: setting monitors does not by itself place a
  // window on one.
  EXPECT_EQ(*host.current_monitor("main"), std::nullopt);
  ASSERT_TRUE(host.move_to("main", 1920, 0));

  host.emit("zelmo://agent", R"({"source":"print"})", std::nullopt);
  host.emit("zelmo://activation-key", R"("k")", "main");
  ASSERT_EQ(host.events().size(), 2u);
  EXPECT_EQ(host.events()[1].only, "main");

  std::vector<std::string> links;
  SecondLaunch launched;
  host.set_link_handler([&](const std::vector<std::string>& l) { links = l; });
  host.set_second_launch_handler([&](const SecondLaunch& s) { launched = s; });
  host.open_links({"zelmo-pos://activate?key=k"});
  host.second_launch({{"--flag", "zelmo-pos://activate"}, "/tmp"});
  // Still the link from open_links: the second launch's arguments went to its own handler,
  // although one of them is a link.
  EXPECT_EQ(links, std::vector<std::string>{"zelmo-pos://activate?key=k"});
  EXPECT_EQ(launched.cwd, "/tmp");
  // The shell hands a second launch's arguments on; only the scheme's links arrive.
  host.deliver_links({"--flag", "ZELMO-POS://activate?key=2", "zelmo-posx://no", "zelmo-pos"});
  ASSERT_TRUE(host.run_on_main([] {}));
  EXPECT_EQ(links, std::vector<std::string>{"ZELMO-POS://activate?key=2"});

  std::string menu;
  int clicks = 0;
  TraySpec tray;
  tray.id = "zelmo";
  tray.menu = {{"open", "Open"}, TrayMenuItem::separator()};
  tray.on_menu = [&](const std::string& id) { menu = id; };
  tray.on_icon_event = [&](const TrayIconEvent&) { ++clicks; };
  ASSERT_TRUE(host.create_tray(tray));
  EXPECT_FALSE(host.create_tray(tray));
  host.choose_menu("open");
  host.click_tray(TrayIconEvent{});
  EXPECT_EQ(menu, "open");
  EXPECT_EQ(clicks, 1);

  host.exit(0);
  EXPECT_EQ(host.exit_code(), 0);
  // Failed operations are logged too. Actions injected from the desktop side, such as
  // request_close, open_links and click_tray, are not.
  EXPECT_EQ(host.calls(),
            (std::vector<std::string>{
                "create_window main", "create_window main", "create_window pos", "show main",
                "hide main", "focus nowhere", "monitors main", "current_monitor main",
                "move_to main 1920,0", "emit zelmo://agent", "emit zelmo://activation-key main",
                "deliver_links", "create_tray zelmo", "create_tray zelmo", "exit 0"}));
}

}  // namespace
}  // namespace zelmo::shell::host
