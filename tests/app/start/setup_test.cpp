// Set-up on the fake desktop: the older service's takeover through the fake process runner,
// the agent against the fake back end and printers, launch at logon, the POS window and its
// auto-hide, the version label of the control-token request, and the control channel's slot.

#include "app/shell/start/setup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/system/legacy_service.hpp"
#include "core/api/graphql.hpp"
#include "core/base/files.hpp"
#include "tests/app/commands/agent_rig.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_process.hpp"

namespace zelmo::shell {
namespace {

using namespace std::chrono_literals;
using testing::AgentRig;

// The state number matters as well as the word: the 4 here comes back in the "(state 4)" of the
// error that RunningAndStaying expects.
constexpr const char* kServiceRunning =
    "\r\nSERVICE_NAME: ZelmoAgentSvc \r\n"
    "        STATE              : 4  RUNNING \r\n";
constexpr const char* kServiceStopped =
    "\r\nSERVICE_NAME: ZelmoAgentSvc \r\n"
    "        STATE              : 1  STOPPED \r\n";

platform::ProcessOutput output(int code, std::string out = {}) {
  return platform::ProcessOutput{code, std::move(out), {}};
}
// What the service controller answers for a service that does not exist.
platform::ProcessOutput not_installed() {
  return output(1060, "[SC] EnumQueryServicesStatus:OpenService FAILED 1060");
}

using zelmo::test::eventually;

// Runs the real takeover code over a scripted process runner and replaces the parts of set-up that
// would reach the system. Cases script the runner and save settings first, then call setup_app
// with facilities(), changed where needed.
struct SetupRig : AgentRig {
  test::FakeProcessRunner runner;
  // Each value set-up asks for, in order. Empty means that launch at logon was never touched,
  // which differs from being switched off.
  std::vector<bool> launch_wants;
  // The two flags have opposite senses: this one is true while work may go on, cleaner_stop
  // becomes true to end it. Both are shared pointers, so a worker holding a copy can still read
  // its flag after the rig is gone.
  std::shared_ptr<std::atomic<bool>> timer_running = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> cleaner_stop = std::make_shared<std::atomic<bool>>(false);

  SetupRig() { host.set_default_icon_path("/usr/share/zelmo/zelmo-logo.png"); }
  // This body runs before any member or the AgentRig base is destroyed, so background work is told
  // to end while what it uses still exists.
  ~SetupRig() override {
    timer_running->store(false);
    cleaner_stop->store(true);
  }

  // Holds a pointer to this rig's runner, so it must not outlive the rig. The resolver finds every
  // program under a fixed folder and never looks at the disk.
  ServiceControl control() {
    return ServiceControl{
        &runner, [](const std::string& name) {
          return std::optional<std::filesystem::path>("C:\\Windows\\System32\\" + name);
        }};
  }

  // The callbacks capture `this`, so the result is valid no longer than the rig. It is returned by
  // value, and a case can replace one callback without affecting another case.
  SetupFacilities facilities() {
    SetupFacilities f;
    f.query_legacy_service = [this] { return query_legacy_service(control()); };
    f.remove_legacy_service = [this] { return remove_legacy_service(control()); };
    f.set_launch_at_login = [this](bool want) -> Result<void, std::string> {
      launch_wants.push_back(want);
      return {};
    };
    f.start_control_channel = [](App&) -> std::optional<api::SubscriptionHandle> {
      return std::nullopt;
    };
    f.cleaner.config_file = places.config_file;
    f.cleaner.stop = cleaner_stop;
    f.web_cache.config_path = places.config_file;
    f.web_cache.running = timer_running;
    // Short enough that a hide that is due shows up quickly, and that a one-second watch is long
    // enough to notice one that is not.
    f.auto_hide.delay = 200ms;
    return f;
  }

  // A slot whose lock cannot be taken counts as not running. The lock is held until the return, so
  // the answer is consistent but may be out of date right after.
  bool agent_running() {
    auto slot = app->state.agent.lock();
    return slot && (*slot)->has_value();
  }

  void open_main() {
    host::WindowSpec main;
    main.label = "main";
    main.asset = "index.html";
    ASSERT_TRUE(host.create_window(main));
  }
};

// One takeover: `state_before` answers the first query, `after_removal` the query that follows the
// removal, and `line` is the log text that marks the end.
struct TakeoverCase {
  const char* name;
  const char* state_before;
  platform::ProcessOutput after_removal;
  bool agent_starts;
  const char* line;
};

void PrintTo(const TakeoverCase& c, std::ostream* os) {
  *os << c.name;
}

struct Takeover : SetupRig, ::testing::WithParamInterface<TakeoverCase> {};

TEST_P(Takeover, TheAgentStartsOnlyAfterTheOlderServiceIsGone) {
  const auto& c = GetParam();
  // Consumed in call order: the state query, the removal, then the check that the service is gone.
  // For RunningAndStaying the last still reports state 4, so the agent must stay stopped.
  runner.answers = {output(0, c.state_before), output(0), c.after_removal};
  save(settings());

  std::atomic<bool> release{false};
  // Starts as true so that the check below fails if the removal callback never ran, instead of
  // passing by default.
  std::atomic<bool> running_at_removal{true};
  auto f = facilities();
  // Holds the removal back until the case sets `release`, which happens after setup_app returns;
  // set-up must therefore not wait for it. The callback uses locals by reference, so the case
  // waits for the final log line before going on.
  f.remove_legacy_service = [&] {
    running_at_removal = agent_running();
    (void)eventually([&] { return release.load(); });
    return remove_legacy_service(control());
  };
  ASSERT_TRUE(setup_app(*app, f));
  // Set-up itself never starts the agent while the older service may print.
  EXPECT_FALSE(agent_running());
  release = true;
  ASSERT_TRUE(eventually([&] { return logs->count(c.line) == 1; })) << logs->all();
  EXPECT_FALSE(running_at_removal);
  // A start that is due gets up to ten seconds. That no start happens can only be watched for a
  // while, so that case looks for 300 ms.
  EXPECT_EQ(eventually([&] { return agent_running(); }, c.agent_starts ? 10s : 300ms),
            c.agent_starts);
  // Exactly one call for each scripted answer; the middle one, the removal, goes through
  // PowerShell.
  ASSERT_EQ(runner.calls.size(), 3u);
  EXPECT_NE(runner.calls[1].program.string().find("powershell.exe"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    OlderService, Takeover,
    ::testing::Values(TakeoverCase{"RunningRemoved", kServiceRunning, not_installed(), true,
                                   "old Zelmo agent service stopped and removed"},
                      TakeoverCase{"StoppedRemoved", kServiceStopped, not_installed(), true,
                                   "old Zelmo agent service stopped and removed"},
                      TakeoverCase{
                          "RunningAndStaying", kServiceRunning, output(0, kServiceRunning), false,
                          "old Zelmo agent service is still running; not auto-starting to avoid "
                          "double printing error=ZelmoAgentSvc is still running (state 4)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A till paired while the older service is being removed (the panel's save) does not start a
// second agent beside it; it starts once the older service is gone.
TEST_F(SetupRig, APairingDuringTheTakeoverWaitsForTheOlderServiceToGo) {
  runner.answers = {output(0, kServiceRunning), output(0), not_installed()};
  // With no key and not onboarded, set-up has no paired till to start, so a later start can be put
  // down to the save.
  AppConfig unpaired = settings();
  unpaired.api_key = "";
  unpaired.onboarded = false;
  save(unpaired);

  std::atomic<bool> release{false};
  auto f = facilities();
  f.remove_legacy_service = [&] {
    (void)eventually([&] { return release.load(); });
    return remove_legacy_service(control());
  };
  install();
  ASSERT_TRUE(setup_app(*app, f));
  AppConfig paired = settings();
  paired.onboarded = true;
  // The save must succeed although the agent cannot start yet: the pairing is kept and the start
  // is put off.
  ASSERT_TRUE(
      call("main", "save_config", R"({"config":)" + serialize_app_config_compact(paired) + "}").ok);
  EXPECT_FALSE(agent_running());
  EXPECT_EQ(logs->count("the agent waits for the old Zelmo agent service"), 1u) << logs->all();
  release = true;
  EXPECT_TRUE(eventually([&] { return agent_running(); }));
}

TEST_F(SetupRig, StartsTheAgentAtOnceWithoutTheOlderService) {
  runner.answer = not_installed();
  save(settings());
  ASSERT_TRUE(setup_app(*app, facilities()));
  // Checked without waiting: with no older service, the agent is started before setup_app returns.
  EXPECT_TRUE(agent_running());
  EXPECT_EQ(logs->count("could not auto-start the agent"), 0u);
}

struct BrokenCase {
  const char* name;
  const char* text;
  const char* reason;  // part of the logged error; empty: nothing logged
};

void PrintTo(const BrokenCase& c, std::ostream* os) {
  *os << c.name;
}

struct BrokenSettings : SetupRig, ::testing::WithParamInterface<BrokenCase> {};

// A broken file is no reason for silence: the agent cannot start, and the log names the file
// and why; the file stays as it is. A missing file (a new till) says nothing.
TEST_P(BrokenSettings, AreNamedInTheLogAndLeftAlone) {
  const auto& c = GetParam();
  runner.answer = not_installed();
  // The folder is made for the Missing case too, so there the file alone is absent.
  ASSERT_TRUE(create_private_directories(places.config_file.parent_path()));
  if (*c.text) {
    ASSERT_TRUE(
        write_file_atomically(places.config_file, places.config_file.string() + ".tmp", c.text));
  }
  ASSERT_TRUE(setup_app(*app, facilities()));
  EXPECT_FALSE(agent_running());
  const std::string line =
      "ERROR zelmo_pos_lib: settings file could not be read; the agent "
      "stays stopped path=" +
      places.config_file.string() + " error=";
  EXPECT_EQ(logs->count({line, c.reason}), *c.reason ? 1u : 0u) << logs->all();
  // Counts every error line, so a second complaint about the same file would fail the case as
  // well.
  EXPECT_EQ(logs->count(" ERROR "), *c.reason ? 1u : 0u) << logs->all();
  EXPECT_EQ(logs->count(" WARN "), 0u) << logs->all();
  // A file that cannot be read becomes "", which equals the text of the Missing case; there this
  // also shows that no settings with content were written.
  EXPECT_EQ(read_file(places.config_file).value_or(""), c.text);  // never written over
  EXPECT_TRUE(launch_wants.empty());
  EXPECT_FALSE(host.has_window("pos"));
}

INSTANTIATE_TEST_SUITE_P(
    Start, BrokenSettings,
    ::testing::Values(
        BrokenCase{"CutShort", R"({"apiUrl":"https://api.zelmo.invalid","printers":[{"id")", "EOF"},
        BrokenCase{"WrongShape", R"({"printers":"kitchen"})", "expected a sequence"},
        BrokenCase{"NoKeyAtAll", R"({})", "missing field `apiUrl`"}, BrokenCase{"Missing", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct Pairing : SetupRig, ::testing::WithParamInterface<bool> {};

TEST_P(Pairing, OnlyAPairedTillGetsLaunchAtLogonAndThePos) {
  const bool onboarded = GetParam();
  runner.answer = not_installed();
  AppConfig config = default_config();
  config.onboarded = onboarded;
  // False on purpose: a paired till must record {false}, which proves the saved choice was passed
  // on, while an unpaired one records nothing at all.
  config.auto_start = false;
  config.auto_open_pos = true;
  config.pos_url = "https://pos.zelmo.invalid/sale";
  save(config);
  ASSERT_TRUE(setup_app(*app, facilities()));
  EXPECT_EQ(launch_wants, onboarded ? std::vector<bool>{false} : std::vector<bool>{});
  EXPECT_EQ(host.has_window("pos"), onboarded);
}

INSTANTIATE_TEST_SUITE_P(Onboarded, Pairing, ::testing::Bool());

struct AutoHideCase {
  const char* name;
  const char* pos_url;
  bool hides;
};

void PrintTo(const AutoHideCase& c, std::ostream* os) {
  *os << c.name;
}

struct AutoHide : SetupRig, ::testing::WithParamInterface<AutoHideCase> {};

TEST_P(AutoHide, ThePanelHidesOnlyAfterThePosOpened) {
  const auto& c = GetParam();
  runner.answer = not_installed();
  // The panel must exist before set-up, or there would be no window to hide and its visibility
  // could not be read at the end.
  open_main();
  AppConfig config = settings();
  config.onboarded = true;
  config.auto_open_pos = true;
  config.pos_url = c.pos_url;
  save(config);
  ASSERT_TRUE(setup_app(*app, facilities()));
  ASSERT_TRUE(agent_running());
  // "not an address" cannot be opened, so exactly one warning is logged and the panel stays
  // visible, leaving the user a window.
  EXPECT_EQ(logs->count("could not auto-open the POS"), c.hides ? 0u : 1u);
  EXPECT_EQ(
      eventually([&] { return logs->count("printer panel auto-hidden") == 1; }, c.hides ? 10s : 1s),
      c.hides)
      << logs->all();
  EXPECT_EQ(host.window("main")->visible, !c.hides);
}

INSTANTIATE_TEST_SUITE_P(Pos, AutoHide,
                         ::testing::Values(AutoHideCase{"Opened", "https://pos.zelmo.invalid/",
                                                        true},
                                           AutoHideCase{"Failing", "not an address", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupRig, TheFirstControlTokenRequestCarriesTheVersionLabel) {
  runner.answer = not_installed();
  const api::net::HttpsClient client(backend.client_options());
  auto f = facilities();
  // Makes the token request inside the start callback, the moment a real channel would. Its result
  // is dropped because the case looks at what was sent, and no handle is returned, so no channel
  // is stored.
  f.start_control_channel = [&](App&) -> std::optional<api::SubscriptionHandle> {
    api::CallContext context;
    context.client = &client;
    (void)api::fetch_control_token(
        api::AdminEndpoint{backend.url(), "till-key", std::string(build::kDefaultAdminKey)},
        context);
    return std::nullopt;
  };
  ASSERT_TRUE(setup_app(*app, f));
  // Read without waiting, so the request must be made before setup_app returns. The front one is
  // checked: the label has to be in place before the first request, not from a later one on.
  const auto requests = backend.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests.front().body.find(R"("appVersion":"0.1.55 windows")"), std::string::npos)
      << requests.front().body;
}

TEST_F(SetupRig, AFailingTrayFailsSetUpBeforeAnythingElse) {
  runner.answer = not_installed();
  save(settings());
  host.script_failure("create_tray", "the desktop has no notification area");
  auto set_up = setup_app(*app, facilities());
  ASSERT_FALSE(set_up);
  EXPECT_EQ(set_up.error(), "the desktop has no notification area");
  EXPECT_FALSE(agent_running());
  // Not even the query for the older service ran, so a failed set-up leaves that service as it
  // was.
  EXPECT_TRUE(runner.calls.empty());
}

// A handle whose runner only waits for its flag to clear.
api::SubscriptionHandle waiting_handle(std::shared_ptr<std::atomic<bool>> running) {
  // The thread has its own copy of the flag pointer, so moving `running` into the handle below is
  // harmless. The loop is bounded at 2000 rounds of 5 ms, about ten seconds, so a handle that is
  // never stopped cannot hang the tests.
  std::thread runner([running] {
    for (int i = 0; i < 2000 && running->load(); ++i) {
      std::this_thread::sleep_for(5ms);
    }
  });
  return api::SubscriptionHandle(std::move(running), std::move(runner));
}

TEST(ControlChannelSlot, KeepsTheFirstHandleAndStopsOneItCannotStore) {
  AppState state;
  auto first = std::make_shared<std::atomic<bool>>(true);
  EXPECT_TRUE(store_control_channel(state, waiting_handle(first)));

  // A channel already in the slot (opened on demand meanwhile) stays; the new one stops.
  auto second = std::make_shared<std::atomic<bool>>(true);
  EXPECT_FALSE(store_control_channel(state, waiting_handle(second)));
  // The refused handle was moved into the call, so nobody else could stop it; its cleared flag
  // shows that the store did, while the first flag stays set.
  EXPECT_FALSE(second->load());
  EXPECT_TRUE(first->load());

  // A poisoned slot cannot take it either.
  AppState poisoned;
  // The exception leaves while the guard is held, and unwinding through the guard is what poisons
  // the slot. The catch is empty because the poisoning is all that is wanted.
  try {
    auto guard = poisoned.control_channel.lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  auto third = std::make_shared<std::atomic<bool>>(true);
  EXPECT_FALSE(store_control_channel(poisoned, waiting_handle(third)));
  EXPECT_FALSE(third->load());

  (*state.control_channel.lock())->get()->stop_subscription();
  // Stopping through the slot clears the first flag, which proves that the stored handle is still
  // the first one.
  EXPECT_FALSE(first->load());
}

}  // namespace
}  // namespace zelmo::shell
