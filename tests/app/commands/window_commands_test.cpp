/*
 * Checks the commands that open, reload and bring forward the POS, order monitor and panel
 * windows. A test writes settings or leaves them broken, calls a command by name, and compares the
 * answer with the fake host's ordered list of window operations and the captured log. That list is
 * exact, so tests clear it after their own set-up and before the call they judge. The session
 * token is put straight into the app's shared slot, from which the command takes it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/shell/host/origin.hpp"
#include "core/config/settings.hpp"
#include "core/config/settings_file.hpp"
#include "tests/app/commands/fixture.hpp"
#include "tests/app/commands/log_capture.hpp"

namespace zelmo::shell {
namespace {

using Calls = std::vector<std::string>;

const std::string kNoPosUrl = "No POS URL set. Add one on the Settings tab.";
const std::string kPos = "https://pos.example.test/";

// Adds quotes but escapes nothing, so it suits only texts without quotes or backslashes.
std::string as_json(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// The real dispatcher with every bound command on the fake desktop, the panel open in "main"
// and no POS window yet; every log line kept.
struct WindowCommands : testing::SurfaceFixture {
  testing::LogCapture logs;

  void SetUp() override {
    install();
    // The POS window is closed because these tests build it themselves, and the list of calls is
    // then emptied so that it holds only what a test causes.
    ASSERT_TRUE(host.destroy_window("pos"));
    host.clear_calls();
  }

  void settings(std::string pos_url) {
    AppConfig config = default_config();
    config.pos_url = std::move(pos_url);
    ASSERT_TRUE(write_config_file(config, places.config_file));
  }
  void break_settings() {
    // No settings may have been saved yet, in which case the folder is missing and the stream
    // could not open the file.
    std::filesystem::create_directories(places.config_file.parent_path());
    std::ofstream(places.config_file) << "{\"posUrl\": ";
  }
  // The guard is a temporary: the lock is released at the end of the statement, so the command
  // called next can take it.
  void place_token(std::string token) { **app->pending_key.token.lock() = std::move(token); }
  std::optional<std::string> pending_token() { return **app->pending_key.token.lock(); }

  std::size_t logged(std::string_view text) const { return logs.count({text}); }
};

// The read error of a broken settings file, as every window command answers it.
void expect_read_error(const std::filesystem::path& config_file,
                       const host::FakeHost::Answer& answer) {
  EXPECT_FALSE(answer.ok);
  const std::string start = config_file.string() + " is not valid config: ";
  const std::string end = ". Fix or delete it; it has not been overwritten.";
  EXPECT_EQ(answer.text.substr(0, start.size()), start) << answer.text;
  // Must stop here if the answer is too short: the sizes are unsigned, so the subtraction below
  // would wrap round and `substr` would throw.
  ASSERT_GE(answer.text.size(), end.size()) << answer.text;
  EXPECT_EQ(answer.text.substr(answer.text.size() - end.size()), end) << answer.text;
}

TEST_F(WindowCommands, OpenPosBuildsTheWindowAtTheTrimmedAddressOrSaysWhyNot) {
  struct Case {
    std::string pos_url;
    bool ok;
    // For the bad address only the start is fixed; the parser's reason follows.
    std::string text;  // the answer, or the start of the failure
  };
  const std::vector<Case> cases = {
      {"   ", false, kNoPosUrl},
      {"", false, kNoPosUrl},
      {" https://pos.example.test/ ", true, as_json(kPos)},
      {"pos.example.test", false, "`pos.example.test` is not a valid URL: "},
  };
  for (const auto& c : cases) {
    // A window left by the case before would only be brought forward, and the new address would go
    // untested.
    if (host.window("pos")) {
      ASSERT_TRUE(host.destroy_window("pos"));
    }
    settings(c.pos_url);
    auto answer = call("main", "open_pos");
    EXPECT_EQ(answer.ok, c.ok) << c.pos_url << ": " << answer.text;
    if (c.ok) {
      EXPECT_EQ(answer.text, c.text);
      ASSERT_TRUE(host.window("pos")) << c.pos_url;
      EXPECT_EQ(host.window("pos")->address, kPos);
      continue;
    }
    EXPECT_FALSE(host.window("pos")) << c.pos_url;
    EXPECT_EQ(answer.text.substr(0, c.text.size()), c.text);
    if (c.text != kNoPosUrl) {
      EXPECT_GT(answer.text.size(), c.text.size()) << "the parser's reason follows";
    }
  }
  // Just one of the four cases opens a window, so there is one such line.
  EXPECT_EQ(logged("INFO zelmo_pos_lib: POS window opened url=https://pos.example.test/"), 1u);

  break_settings();
  expect_read_error(places.config_file, call("main", "open_pos"));
}

TEST_F(WindowCommands, OpenPosAgainOnlyBringsTheWindowForwardAndReloadLoadsTheAddress) {
  settings(" https://pos.example.test/ ");
  ASSERT_EQ(call("main", "open_pos").text, as_json(kPos));
  const Calls forward = {"unminimize pos", "show pos", "focus pos"};
  struct Case {
    std::string args;
    Calls calls;
  };
  const std::vector<Case> cases = {
      {"{}", forward},
      {R"({"reload":false})", forward},
      {R"({"reload":null})", forward},
      {R"({"reload":true})",
       {"navigate pos https://pos.example.test/", "unminimize pos", "show pos", "focus pos"}},
  };
  for (const auto& c : cases) {
    // Moves the page away and hides the window, so that a reload can be told from merely bringing
    // it forward.
    ASSERT_TRUE(host.navigate("pos", "https://pos.example.test/elsewhere"));
    ASSERT_TRUE(host.hide("pos"));
    // Drops the two calls made just above from the list to be compared.
    host.clear_calls();
    auto answer = call("main", "open_pos", c.args);
    EXPECT_EQ(answer.text, as_json(kPos)) << c.args;
    EXPECT_EQ(host.calls(), c.calls) << c.args;
    const auto pos = host.window("pos");
    ASSERT_TRUE(pos);
    EXPECT_TRUE(pos->visible && pos->focused) << c.args;
    // Four calls mean the reload row, which navigates first and ends at the set address. The other
    // rows make three and leave the page where it was.
    EXPECT_EQ(pos->address, c.calls.size() == 4 ? kPos : "https://pos.example.test/elsewhere");
  }
  // One reload among the four rows gives one "reopened" line; the "opened" line is from the first
  // call of the test.
  EXPECT_EQ(logged("INFO zelmo_pos_lib: POS window reopened url=https://pos.example.test/"), 1u);
  EXPECT_EQ(logged("POS window opened"), 1u);
}

TEST_F(WindowCommands, OpenPosCalledAtOnceFromSeveralPagesBuildsOneWindow) {
  settings(kPos);
  constexpr int kCallers = 6;
  // Sized before the threads start: each writes only its own element and nothing is reallocated,
  // so no lock is needed.
  std::vector<host::FakeHost::Answer> answers(kCallers);
  {
    // The inner block ends the life of the threads, and a `jthread` joins when destroyed, so all
    // answers are in before they are read.
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back(
          [&, i] { answers[i] = call("main", i % 2 == 0 ? "open_pos" : "open_pos_with_session"); });
    }
  }
  for (int i = 0; i < kCallers; ++i) {
    // No token is waiting, so the odd callers get "false". The three even ones all get the
    // address, though only one of them built the window.
    EXPECT_EQ(answers[i].text, i % 2 == 0 ? as_json(kPos) : "false") << i;
  }
  std::size_t built = 0;
  for (const auto& line : host.calls()) {
    built += line == "create_window pos" ? 1 : 0;
  }
  EXPECT_EQ(built, 1u);
}

TEST_F(WindowCommands, ReloadFailuresAndIgnoredStepsOfTheOpenWindow) {
  // The same text refused without a window (the builder) and with one (the reload).
  settings("pos.example.test");
  // With no window open, `reload` has nothing to reload and the call goes to the builder.
  auto built = call("main", "open_pos", R"({"reload":true})");
  ASSERT_FALSE(built.ok);
  settings(kPos);
  ASSERT_TRUE(call("main", "open_pos").ok);
  settings("pos.example.test");
  auto reloaded = call("main", "open_pos", R"({"reload":true})");
  ASSERT_FALSE(reloaded.ok);
  EXPECT_EQ(reloaded.text, built.text);
  // `rfind` with position 0 can only match at the start, so a result of 0 means "starts with".
  EXPECT_EQ(reloaded.text.rfind("`pos.example.test` is not a valid URL: ", 0), 0u) << reloaded.text;

  // On the reload path blanks are no address to parse, not a missing one.
  settings("   ");
  auto blank = call("main", "open_pos", R"({"reload":true})");
  // The address is trimmed to nothing and still goes to the parser. Without a window the same
  // blanks answer `kNoPosUrl`.
  EXPECT_EQ(blank.text.rfind("`` is not a valid URL: ", 0), 0u) << blank.text;

  settings(kPos);
  host.script_failure("navigate", "the page would not load", std::string("pos"));
  host.clear_calls();
  auto refused = call("main", "open_pos", R"({"reload":true})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "could not reopen the POS: the page would not load");
  // A failed navigation ends the command: the window is not brought forward.
  EXPECT_EQ(host.calls(), (Calls{"navigate pos"}));
  host.clear_failures();

  // Un-minimise, show and focus failing are passed over, without a word in the log.
  for (const char* op : {"unminimize", "show", "focus"}) {
    host.script_failure(op, "the desktop said no");
  }
  // Counted first, so that warnings already logged by the steps above do not matter.
  const std::size_t warnings = logged("WARN");
  for (const char* args : {"{}", R"({"reload":true})"}) {
    EXPECT_EQ(call("main", "open_pos", args).text, as_json(kPos)) << args;
  }
  EXPECT_EQ(logged("WARN"), warnings);
  EXPECT_EQ(logged("the desktop said no"), 0u);
}

TEST_F(WindowCommands, TheSessionTokenOpensThePosOnceAndIsNeverLogged) {
  const std::string token = "aaa.bbb.ccc";
  settings(kPos);
  EXPECT_EQ(call("main", "open_pos_with_session").text, "false");
  EXPECT_FALSE(host.window("pos"));

  place_token(token);
  EXPECT_EQ(call("main", "open_pos_with_session").text, "true");
  ASSERT_TRUE(host.window("pos"));
  // The token travels in the fragment of the address, after "#".
  EXPECT_EQ(host.window("pos")->address, kPos + "#token=" + token);
  EXPECT_EQ(logged("INFO zelmo_pos_lib::activation: opened the POS with the session from the "
                   "install page"),
            1u);
  // The first successful call used the token up.
  EXPECT_EQ(call("main", "open_pos_with_session").text, "false");

  // An open POS window is only brought forward; its page keeps the session it has.
  place_token("ddd.eee.fff");
  host.clear_calls();
  // The answer is "true" and the token is consumed, although the open page never receives it.
  EXPECT_EQ(call("main", "open_pos_with_session").text, "true");
  EXPECT_EQ(host.calls(), (Calls{"unminimize pos", "show pos", "focus pos"}));
  EXPECT_EQ(host.window("pos")->address, kPos + "#token=" + token);
  EXPECT_FALSE(pending_token());

  // A token is gone once taken, whatever failed after.
  ASSERT_TRUE(host.destroy_window("pos"));
  settings("   ");
  place_token("ggg.hhh.iii");
  // The token is taken before the address is checked, so this failure does not leave it for a
  // later call.
  EXPECT_EQ(call("main", "open_pos_with_session").text, kNoPosUrl);
  EXPECT_FALSE(pending_token());
  break_settings();
  place_token("jjj.kkk.lll");
  expect_read_error(places.config_file, call("main", "open_pos_with_session"));
  EXPECT_FALSE(pending_token());
  EXPECT_FALSE(host.window("pos"));

  for (const auto& line : logs.lines()) {
    // Only the first two parts of each token are searched for, so a line with a shortened token is
    // caught too.
    for (const char* secret : {"aaa.bbb", "ddd.eee", "ggg.hhh", "jjj.kkk"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST_F(WindowCommands, APoisonedTokenLockAnswersSo) {
  try {
    // The guard is destroyed while the exception unwinds the stack, and that marks the lock as
    // poisoned.
    auto held = app->pending_key.token.lock();
    throw std::runtime_error("failed while holding the token");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(call("main", "open_pos_with_session").text,
            "poisoned lock: another task failed inside");
}

TEST_F(WindowCommands, OpenOrderMonitorOnTheSecondScreen) {
  // The second screen begins at physical x 1920 with a scale of 2.0, so the logical position
  // expected below is 1920 / 2.0 = 960.
  host.set_monitors({{0, 0, 1920, 1080, 1.0}, {1920, 0, 2560, 1440, 2.0}});
  host.set_current_monitor("main", host::Monitor{0, 0, 1920, 1080, 1.0});
  settings(" https://pos.example.test// ");
  // Blanks and both trailing slashes are removed before "/order" is added.
  EXPECT_EQ(call("main", "open_order_monitor").text, as_json("https://pos.example.test/order"));
  const auto monitor = host.window("order_monitor");
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->address, "https://pos.example.test/order");
  EXPECT_EQ(monitor->spec.position, (host::LogicalPosition{960, 0}));

  ASSERT_TRUE(host.destroy_window("order_monitor"));
  host.set_monitors({{0, 0, 1920, 1080, 1.0}});
  auto one = call("main", "open_order_monitor");
  EXPECT_FALSE(one.ok);
  EXPECT_EQ(one.text, "No second monitor detected.");

  // There is still only one screen, yet the answer is about the address: the settings are read
  // before the screens are counted.
  settings("");
  EXPECT_EQ(call("main", "open_order_monitor").text, kNoPosUrl);
  break_settings();
  expect_read_error(places.config_file, call("main", "open_order_monitor"));
  EXPECT_FALSE(host.window("order_monitor"));
}

TEST_F(WindowCommands, ShowAgentUiBringsThePanelForwardAndAnswersItsAddress) {
  const std::string panel = host::asset_address("index.html");
  const std::string pos_origin = std::string("https://") + build::kPosOriginHost;
  host::WindowSpec pos;
  pos.label = "pos";
  // The window needs a POS origin, or its call to `show_agent_ui` would be refused.
  pos.url = pos_origin + "/sale";
  ASSERT_TRUE(host.create_window(pos));
  // The fragment shows that the answer is the panel's current address, not the fixed address of
  // its start page.
  ASSERT_TRUE(host.navigate("main", panel + "#printers"));
  for (const char* window : {"main", "pos"}) {
    ASSERT_TRUE(host.hide("main"));
    host.clear_calls();
    auto answer = call(window, "show_agent_ui");
    EXPECT_EQ(answer.text, as_json(panel + "#printers")) << window;
    EXPECT_EQ(host.calls(),
              (Calls{"unminimize main", "show main", "focus main", "webview_address main"}))
        << window;
    EXPECT_TRUE(host.window("main")->visible && host.window("main")->focused) << window;
  }

  // Reading the address is the last step, and its failure text becomes the answer.
  host.script_failure("webview_address", "the web view is busy");
  EXPECT_EQ(call("main", "show_agent_ui").text, "the web view is busy");
  host.clear_failures();

  ASSERT_TRUE(host.destroy_window("main"));
  // The panel is gone, so the call has to come from the POS page.
  auto none = call("pos", "show_agent_ui");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.text, "no main window");
  EXPECT_EQ(logged("WARN zelmo_pos_lib::tray: no main window to show"), 1u);
}

}  // namespace
}  // namespace zelmo::shell
