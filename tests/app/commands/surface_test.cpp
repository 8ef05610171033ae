/*
 * Checks the gate in front of the commands: which window and origin may call what, which pages
 * hear events, and how arguments are read before a body runs. The bodies are replaced by spies
 * that count their runs, so a test can tell a refused call from one that got through.
 * `AccessFixture` puts a plain spy on every row, while `ArgumentFixture` binds a few that also
 * record what they were given. In both, binding comes before `install`.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/app/commands/fixture.hpp"

namespace zelmo::shell {
namespace {

using testing::SurfaceFixture;
using Origin = host::CallerOrigin;

// The complete set open to the POS page. The first test collects the commands that were not
// refused and compares the two sets, so one too many fails as well as one too few.
const std::set<std::string> kPosCommands = {"agent_health_ipc", "log_ipc", "print_receipt_ipc",
                                            "show_agent_ui", "this_device"};

std::string https(std::string_view rest) {
  return "https://" + std::string(rest);
}

// Access is decided before any body runs, so every row gets a spy: the real bodies (which
// read settings, logs and the spool) have no place in these tests.
template <class... Rows>
void bind_spies_for_all(CommandSurface& surface, std::atomic<int>& runs, cmd::RowList<Rows...>) {
  (testing::bind_spy<Rows>(surface, runs), ...);
}

// Its spies cover every row of the table, so "not found" can only come from a wrong name here, not
// from a missing body.
struct AccessFixture : SurfaceFixture {
  std::atomic<int> spy_runs{0};
  void SetUp() override {
    bind_spies_for_all(surface, spy_runs, cmd::All{});
    install();
  }
  // Compares the whole text, so an argument error or "not found" does not count as a refusal.
  bool refused(const host::FakeHost::Answer& answer, const std::string& name) {
    return !answer.ok && answer.text == host::not_allowed_text(name);
  }
};

TEST_F(AccessFixture, ThePanelCallsEveryCommandAndThePosPageOnlyTheFive) {
  // Adding or removing a command breaks this count; `kPosCommands` has to be looked at in the same
  // change.
  ASSERT_EQ(command_rows().size(), 51u);
  std::set<std::string> open_to_pos;
  for (const auto& row : command_rows()) {
    const std::string name(row.name);
    // No arguments are given, so a command that needs some may still answer an error. Only refusal
    // and "not found" are ruled out.
    auto from_main = call("main", name);
    EXPECT_NE(from_main.text, host::not_allowed_text(name));
    EXPECT_NE(from_main.text, host::not_found_text(name));
    auto from_pos = call("pos", name);
    // Any answer but a refusal means that the access check was passed, even if the arguments then
    // failed.
    if (!refused(from_pos, name)) {
      open_to_pos.insert(name);
    }
    // The order monitor may call nothing, not even the five commands open to the POS page.
    EXPECT_TRUE(refused(call("order_monitor", name), name)) << name;
    // The label "main" alone is not enough: with a remote origin, even the POS host's own, the
    // call is refused.
    EXPECT_TRUE(refused(host.call_as("main", Origin{false, https(build::kPosOriginHost)}, name,
                                     json::Value::object()),
                        name))
        << name;
  }
  EXPECT_EQ(open_to_pos, kPosCommands);
}

TEST_F(AccessFixture, PosOriginsAreJudgedOnTheParsedAddress) {
  const std::string host_name = build::kPosOriginHost;
  const std::string domain = build::kPosOriginDomain;
  std::string upper_domain;
  for (char c : domain) {
    // `toupper` is undefined for negative values other than EOF, and a plain `char` may be
    // negative, hence the cast to unsigned.
    upper_domain += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Covers the exact host, the default port written out, subdomains at any depth, and a scheme and
  // host in upper case.
  std::vector<std::string> allowed = {
      https(host_name),       https(host_name + ":443"),      https("shop." + domain),
      https("a.b." + domain), "HTTPS://Shop." + upper_domain,
  };
  // The development server's origins: POS origins only in a development build.
  const std::vector<std::string> development = {
      "http://localhost:3000",
      "http://dev.localhost:3000",
      https("dev.localhost:3000"),
  };
  // Near misses, one difference each: plain http, another port, the bare domain, the domain as a
  // mere ending or beginning of another name, user info before the host, the domain only in the
  // path, and empty labels. A check by text search instead of parsing would let several of them
  // through.
  std::vector<std::string> refused_origins = {
      "http://" + host_name,
      https(host_name + ":8443"),
      https(domain),
      https("evil" + domain),
      https(domain + ".evil.example"),
      https("user@" + host_name),
      https(host_name + "@evil.example"),
      https("evil.example/." + domain + "/"),
      https("." + domain),
      https("a.." + domain),
      "http://localhost:3001",
      "http://localhost",
      https("localhost:3000"),
      "ws://localhost:3000",
      "",
      "not an address",
  };
  // A reference, not a copy: the development origins are added to whichever list fits the build
  // under test.
  auto& by_build = build::kDevelopmentBuild ? allowed : refused_origins;
  by_build.insert(by_build.end(), development.begin(), development.end());
  for (const auto& origin : development) {
    // The flag is passed by hand, so both rules are tested whatever the build.
    EXPECT_TRUE(is_pos_origin(origin, host_name, domain, true)) << origin;
    EXPECT_FALSE(is_pos_origin(origin, host_name, domain, false)) << origin;
  }
  for (const auto& origin : allowed) {
    const int before = spy_runs;
    auto answer = host.call_as("pos", Origin{false, origin}, "this_device", json::Value::object());
    EXPECT_TRUE(answer.ok) << origin << ": " << answer.text;
    // The count shows that the body ran exactly once, which a good answer alone would not prove.
    EXPECT_EQ(spy_runs, before + 1) << origin;
    // The POS page never reaches the panel's commands, whatever its origin.
    EXPECT_TRUE(
        refused(host.call_as("pos", Origin{false, origin}, "queue_clear", json::Value::object()),
                "queue_clear"))
        << origin;
    EXPECT_EQ(spy_runs, before + 1) << origin;
  }
  for (const auto& origin : refused_origins) {
    EXPECT_TRUE(refused(
        host.call_as("pos", Origin{false, origin}, "print_receipt_ipc", json::Value::object()),
        "print_receipt_ipc"))
        << origin;
  }
  // The program's own assets in "pos" count as local.
  auto local = host.call_as("pos", Origin{true, host::asset_address("index.html")}, "this_device",
                            json::Value::object());
  EXPECT_TRUE(local.ok) << local.text;
}

TEST_F(AccessFixture, EventsReachOnlyThePagesThatMayCallJudgedAtDelivery) {
  const std::string pos_site = https(build::kPosOriginHost) + "/sale";
  const std::string panel = host::asset_address("index.html");
  struct Case {
    std::string window;
    std::string address;
    // Whether both events below arrive or neither does.
    bool hears;
  };
  const std::vector<Case> cases = {
      {"main", panel, true},
      {"main", pos_site, false},
      {"pos", pos_site, true},
      {"pos", https("shop." + std::string(build::kPosOriginDomain)) + "/", true},
      {"pos", panel, true},
      {"pos", "https://sign-in.example.test/login", false},
      {"pos", "http://127.0.0.1:8000/", false},
      {"pos", "http://localhost:3000/", build::kDevelopmentBuild},
      {"order_monitor", panel, false},
      {"order_monitor", pos_site, false},
  };
  // The order monitor is created here so that the loop can navigate it and count what it received.
  host::WindowSpec monitor;
  monitor.label = "order_monitor";
  monitor.url = pos_site;
  ASSERT_TRUE(host.create_window(monitor));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window + " " + c.address);
    // The page went there on its own: navigation stays free, only what it hears changes.
    ASSERT_TRUE(host.navigate(c.window, c.address));
    // `received` grows over the cases that share a window, so only the difference counts.
    const auto before = host.window(c.window)->received.size();
    // The first event goes to every window, the second to this one by name. Both obey the same
    // rule, so a page that may hear gains 2 and any other gains 0.
    host.emit("zelmo://agent", R"({"kind":"order"})", std::nullopt);
    host.emit("zelmo://activation-key", "null", c.window);
    EXPECT_EQ(host.window(c.window)->received.size(), before + (c.hears ? 2 : 0));
  }
}

TEST_F(AccessFixture, NamesAreExactAndAccessComesBeforeArguments) {
  // One letter too many, a capital, a blank at the end, an empty name and a line feed after a real
  // name: names are neither trimmed nor folded to one case.
  for (const std::string name : {"agent_statuss", "Is_dev", "is_dev ", "", "queue_clear\n"}) {
    auto answer = call("main", name);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, host::not_found_text(name));
  }
  // queue_discard without its `id` from the POS page: refused, not an argument error.
  const int before = spy_runs;
  auto answer = call("pos", "queue_discard");
  EXPECT_EQ(answer.text, host::not_allowed_text("queue_discard"));
  EXPECT_EQ(spy_runs, before);
}

TEST_F(SurfaceFixture, CommandsNotBoundYetAreNotFoundButStillChecked) {
  install();
  EXPECT_TRUE(surface.bound("is_dev"));
  // Any row of the panel alone whose body has not landed yet.
  std::string unbound;
  for (const auto& row : command_rows()) {
    // The row must be for the panel alone, since the POS call below expects a refusal.
    if (!surface.bound(row.name) && row.callers == Callers::main) {
      unbound = row.name;
      break;
    }
  }
  if (unbound.empty()) {
    GTEST_SKIP() << "every command is bound";
  }
  auto from_main = call("main", unbound);
  // One command, two answers: the panel learns that it is not found, the POS page only that it is
  // not allowed. Access is decided before the body is looked up.
  EXPECT_EQ(from_main.text, host::not_found_text(unbound));
  auto from_pos = call("pos", unbound);
  EXPECT_EQ(from_pos.text, host::not_allowed_text(unbound));
  // An argument the command does not know is passed over, not an error.
  auto dev = call("main", "is_dev", R"({"ignored":[1,2]})");
  EXPECT_TRUE(dev.ok);
  EXPECT_EQ(dev.text, "false");
}

// What the spies of the commands with arguments saw.
struct ArgumentFixture : SurfaceFixture {
  std::atomic<int> spy_runs{0};
  // Guards `seen`, which a body writes and the test reads, in case the two run on different
  // threads.
  std::mutex seen_mutex;
  std::string seen;
  void saw(std::string text) {
    std::lock_guard lock(seen_mutex);
    seen = std::move(text);
  }
  void SetUp() override {
    surface.bind<cmd::TailLogs>([this](App&, cmd::TailLogs a) -> Result<std::string, std::string> {
      ++spy_runs;
      saw(a.lines ? std::to_string(*a.lines) : "none");
      return std::string("log text");
    });
    surface.bind<cmd::QueueDiscard>([this](App&, cmd::QueueDiscard a) -> Result<void, std::string> {
      ++spy_runs;
      saw(a.id + "/" + a.queueName.value_or("own queue"));
      return {};
    });
    surface.bind<cmd::OpenPos>([this](App&, cmd::OpenPos a) -> Result<std::string, std::string> {
      ++spy_runs;
      // Three outcomes, so a missing or null `reload` can be told from an explicit false.
      saw(a.reload ? (*a.reload ? "reload" : "no reload") : "none");
      return std::string("https://pos.example.test/");
    });
    surface.bind<cmd::SetKitchenPaused>(
        [this](App&, cmd::SetKitchenPaused a) -> Result<void, std::string> {
          ++spy_runs;
          saw(a.paused ? "paused" : "running");
          return {};
        });
    surface.bind<cmd::PrintReceiptIpc>(
        [this](App&, cmd::PrintReceiptIpc a) -> Result<std::string, std::string> {
          ++spy_runs;
          // Joins what arrived into one text. Order o1 with a config, extras and station "Bar"
          // gives "o1 receipt extras Bar"; with the order alone it is "o1 kitchen default".
          saw(a.order.id + (a.config ? " receipt" : " kitchen") + (a.extras ? " extras" : "") +
              " " + a.station.value_or("default"));
          return std::string("Bar");
        });
    install();
  }
};

TEST_F(ArgumentFixture, ArgumentsAreReadInTableOrderBeforeTheBody) {
  const std::string order = R"({"id":"o1","createdAt":"2026-12-26T10:00:00Z"})";
  struct Case {
    std::string name;
    std::string args;
    bool ok;
    std::string answer;  // the JSON answer, or the error text
    std::string seen;    // what the body saw; empty when it must not run
  };
  // The start that each failure for this key shares; the rows add the reason.
  const std::string tail = "invalid args `lines` for command `tail_logs`: ";
  const std::string receipt = "invalid args `config` for command `print_receipt_ipc`: ";
  const Case cases[] = {
      {"tail_logs", "{}", true, R"("log text")", "none"},
      {"tail_logs", R"({"lines":null})", true, R"("log text")", "none"},
      {"tail_logs", R"({"lines":200})", true, R"("log text")", "200"},
      {"tail_logs", R"({"lines":-1})", false, tail + "invalid value: integer `-1`, expected u64",
       ""},
      {"tail_logs", R"({"lines":2.5})", false,
       tail + "invalid type: floating point `2.5`, expected u64", ""},
      {"tail_logs", R"({"lines":"200"})", false,
       tail + "invalid type: string \"200\", expected u64", ""},
      {"queue_discard", R"({"id":"t1"})", true, "null", "t1/own queue"},
      {"queue_discard", R"({"id":"t1","queueName":null})", true, "null", "t1/own queue"},
      {"queue_discard", R"({"id":"t1","queueName":"Kitchen"})", true, "null", "t1/Kitchen"},
      {"open_pos", "{}", true, R"("https://pos.example.test/")", "none"},
      {"set_kitchen_paused", R"({"paused":true})", true, "null", "paused"},
      {"set_kitchen_paused", "{}", false,
       "invalid args `paused` for command `set_kitchen_paused`: command set_kitchen_paused "
       "missing required key paused",
       ""},
      {"print_receipt_ipc", R"({"order":)" + order + "}", true, R"("Bar")", "o1 kitchen default"},
      {"print_receipt_ipc", R"({"order":)" + order + R"(,"config":{},"extras":[],"station":"Bar"})",
       true, R"("Bar")", "o1 receipt extras Bar"},
      {"print_receipt_ipc", R"({"order":)" + order + R"(,"config":5})", false,
       receipt + "invalid type: integer `5`, expected struct ReceiptConfig", ""},
      // The first argument that fails is the one named.
      {"print_receipt_ipc", R"({"order":5,"config":5})", false,
       "invalid args `order` for command `print_receipt_ipc`: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args);
    // Clears the text of the row before, which could otherwise pass for this one's.
    saw("");
    const int before = spy_runs;
    auto answer = call("main", c.name, c.args);
    EXPECT_EQ(answer.ok, c.ok);
    // Failed receipt rows are compared by their start only, since the table does not spell out the
    // reason for `order`.
    if (c.name == "print_receipt_ipc" && !c.ok) {
      // The reader's own reason follows the key.
      EXPECT_TRUE(answer.text.starts_with(c.answer)) << answer.text;
    } else {
      EXPECT_EQ(answer.text, c.answer);
    }
    // An empty `seen` marks a row whose arguments fail, and there the body must not have run.
    EXPECT_EQ(spy_runs, before + (c.seen.empty() ? 0 : 1));
    std::lock_guard lock(seen_mutex);
    EXPECT_EQ(seen, c.seen);
  }
}

TEST_F(ArgumentFixture, ABytesPayloadFailsAtTheFirstKey) {
  const std::vector<std::uint8_t> bytes = {0x1B, 0x40};
  auto tail = host.call("main", "tail_logs", bytes);
  // `lines` may be left out of a JSON object, but a bytes payload has no keys at all, so even an
  // optional argument fails.
  EXPECT_EQ(tail.text,
            "invalid args `lines` for command `tail_logs`: command tail_logs expected a value for "
            "key lines but the IPC call used a bytes payload");
  auto receipt = host.call("main", "print_receipt_ipc", bytes);
  EXPECT_TRUE(receipt.text.starts_with("invalid args `order` for command `print_receipt_ipc`: "))
      << receipt.text;
  EXPECT_EQ(spy_runs, 0);
  // A command without arguments reads nothing, so the payload does not matter.
  auto dev = host.call("main", "is_dev", bytes);
  EXPECT_TRUE(dev.ok);
  EXPECT_EQ(dev.text, "false");
}

}  // namespace
}  // namespace zelmo::shell
