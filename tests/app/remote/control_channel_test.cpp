/*
 * Checks the remote control channel against fake back ends: how command events are decoded, when
 * the channel opens, and how commands run, get reported and restart the program. Commands enter
 * either as frames on the fake's realtime socket once it is subscribed, or by a direct call to the
 * handler or to `device_command_thread`. Outcomes are read back from the requests the fakes
 * received, the reports and the log. The channel takes its settings from the file and its answers
 * from a script, so a test saves and scripts before it triggers anything.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/api/graphql.hpp"
#include "tests/app/remote/remote_fixture.hpp"

namespace zelmo::shell::testing {
namespace {

using json::Value;

// --- decoding -----------------------------------------------------------------------------

TEST(DeviceCommandDecoding, ObjectsAndArraysAndWhatIsRefused) {
  // When `expected` is set the text must decode to exactly that command and `error` stays empty;
  // otherwise the text must be refused.
  struct Case {
    std::string text;
    std::optional<DeviceCommand> expected;
    std::string error;  // a part of the reader's error when refused
  };
  // An array is read by position as id, type and payload, so `["c3","ClearCache"]` has no payload.
  // An object is read by key, and extra keys such as `deviceId` are ignored. A null payload and a
  // missing one both give nullopt. Type names are case-sensitive, which is why `taillogs` is
  // refused although `TailLogs` exists.
  const Case cases[] = {
      {R"({"id":"c1","type":"TailLogs","payload":"2026-12-25","deviceId":"dev-42",)"
       R"("issuedAt":"2026-12-26T10:00:00Z","issuedBy":"ops"})",
       DeviceCommand{"c1", DeviceCommandType::TailLogs, "2026-12-25"},
       {}},
      {R"(["c2","SetApiKey","new-key"])",
       DeviceCommand{"c2", DeviceCommandType::SetApiKey, "new-key"},
       {}},
      {R"(["c3","ClearCache"])",
       DeviceCommand{"c3", DeviceCommandType::ClearCache, std::nullopt},
       {}},
      {R"({"id":"c4","type":"GetConfig","payload":null})",
       DeviceCommand{"c4", DeviceCommandType::GetConfig, std::nullopt},
       {}},
      {R"({"id":"c5","type":"SystemStatus"})",
       DeviceCommand{"c5", DeviceCommandType::SystemStatus, std::nullopt},
       {}},
      {R"({"id":"c6","type":"taillogs"})", std::nullopt,
       "unknown variant `taillogs`, expected one of `TailLogs`, `SpoolerStatus`"},
      {R"({"id":"c7","type":"Reboot"})", std::nullopt, "unknown variant `Reboot`"},
      {R"({"id":"c8","id":"c9","type":"GetConfig"})", std::nullopt, "duplicate field `id`"},
      {R"({"type":"GetConfig","payload":"x"})", std::nullopt, "missing field `id`"},
      {R"({"id":"c10"})", std::nullopt, "missing field `type`"},
  };
  for (const auto& c : cases) {
    auto read = read_device_command_text(c.text);
    if (c.expected) {
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      // A substring match, so a case can give just the start of a long message: c6 stops after the
      // second name of the variant list.
      EXPECT_NE(read.error().find(c.error), std::string::npos) << c.text << ": " << read.error();
    }
  }
  // The names, in the back end's order.
  EXPECT_EQ(device_command_type_name(DeviceCommandType::TailLogs), "TailLogs");
  EXPECT_EQ(device_command_type_name(DeviceCommandType::SetApiKey), "SetApiKey");
}

TEST_F(RemoteFixture, AnUndecodableEventGoesBackToTheRunnerAndNothingRuns) {
  // Built by hand, without a subscription, so a request at the admin end could come only from
  // handling these events.
  ControlChannelHandler handler(app, admin.url("/admin"));
  // Parsing keeps the last of a repeated key; the item's text still shows it.
  for (const char* text :
       {R"({"id":"c1","type":"taillogs"})", R"({"type":"GetConfig"})", R"("GetConfig")",
        R"(["c1"])", R"({"id":"c1","type":"TailLogs","type":"StopAgent"})",
        R"({"id":"c1","id":"c2","type":"GetConfig"})"}) {
    // The value and its text go in together. From the value alone the fifth item would pass as a
    // valid StopAgent command with id c1, so its refusal has to come from the text.
    auto taken = handler.on_message(json::parse(text).value(), text);
    ASSERT_FALSE(taken) << text;
    EXPECT_EQ(taken.error().kind, api::ApiError::Kind::protocol) << text;
    EXPECT_TRUE(taken.error().text.starts_with("undecodable device command: "))
        << taken.error().text;
  }
  // An accepted command writes this line, as the subscription test below shows, so a count of zero
  // means each item was refused before that point.
  EXPECT_EQ(logs->count({"remote command received"}), 0u);
  EXPECT_TRUE(admin.requests().empty());
}

// --- opening the channel ------------------------------------------------------------------

TEST_F(RemoteFixture, WithoutAnAdminAddressOrATillKeyNoChannelOpens) {
  // A blank admin key next to an address is filled with the built-in one when the settings
  // load, so from a file only these two blanks leave remote control unconfigured.
  const std::vector<std::function<void(AppConfig&)>> blanks = {
      [](AppConfig& c) { c.admin_url = "  "; },
      [](AppConfig& c) { c.api_key = ""; },
  };
  // Each round blanks a fresh copy of the settings, so the two gaps are tested apart. An address
  // of spaces counts as no address.
  for (const auto& blank : blanks) {
    AppConfig config = settings();
    blank(config);
    save(config);
    EXPECT_FALSE(start_control_channel(app));
  }
  // The log gathers over both rounds: two blanks, one line each.
  EXPECT_EQ(
      logs->count({"INFO zelmo_pos_lib::remote: remote control is not configured; not opening "
                   "the control channel"}),
      2u);
  EXPECT_TRUE(admin.requests().empty());
  EXPECT_TRUE(admin.realtime().sessions().empty());
}

TEST_F(RemoteFixture, TheChannelSubscribesByDeviceRunsACommandAndReauthenticatesFromTheFile) {
  save(settings());
  // Opening the channel takes one request, for the control token, and a reported command takes
  // two, a token and the report. One command runs here, so three answers are needed.
  admin.script({admin_answer(), admin_answer(), admin_answer()});
  auto opened = ensure_control_channel(*app);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(*opened);
  ASSERT_TRUE(admin.realtime().wait_subscribed(0, 10s));
  EXPECT_EQ(logs->count({"INFO zelmo_pos_lib::remote: opening the control channel",
                         "url=" + admin.url("/admin")}),
            1u);

  const auto session = admin.realtime().sessions().at(0);
  const std::string host = "127.0.0.1:" + std::to_string(admin.port());
  // Fatal on purpose: the subscription's start frame is read at index 1 next.
  ASSERT_GE(session.frames.size(), 2u);
  // Compared as text, so key order and escaping count too. `data` is itself a JSON document inside
  // a string, hence the escaped quotes. The subscription id differs per session and is taken from
  // what the fake saw.
  EXPECT_EQ(session.frames[1],
            R"({"id":")" + session.subscription_id + R"(","payload":{"data":"{\"query\":\")" +
                std::string(api::document::kControlChannel) +
                R"(\",\"variables\":{\"deviceId\":\")" + std::string(kDeviceId) +
                R"(\"}}","extensions":{"authorization":{"Authorization":"ctl-token","host":")" +
                host + R"("}}},"type":"start"})");
  // The control token was asked for with the till key and the admin key of the settings.
  ASSERT_FALSE(admin.requests().empty());
  const auto token_request = admin.requests().at(0);
  EXPECT_NE(token_request.body.find(kTillKey), std::string::npos) << token_request.body;
  // Searches the values of all headers, so the test does not depend on which header carries the
  // admin key.
  bool admin_key_sent = false;
  for (const auto& [name, value] : token_request.headers) {
    admin_key_sent = admin_key_sent || value.find(kAdminKey) != std::string::npos;
  }
  EXPECT_TRUE(admin_key_sent);
  ASSERT_TRUE(wait_for_log(
      {"INFO zelmo_pos_lib::remote: listening for control commands", "device=dev-42"}));

  // A command arrives, runs on its own thread and is reported.
  ASSERT_TRUE(admin.realtime().send_data(
      kControlField,
      Value::object({{"id", "cmd-1"}, {"type", "GetConfig"}, {"deviceId", "dev-42"}})));
  // The command runs on another thread, so the report must be awaited before `reports()[0]` may be
  // read.
  ASSERT_TRUE(wait_for_reports(1));
  EXPECT_EQ(reports()[0].id, "cmd-1");
  EXPECT_TRUE(reports()[0].ok);
  EXPECT_EQ(reports()[0].output, serialize_app_config_redacted(saved()));
  // A report seen at the fake does not prove that this line is written yet, so it is awaited
  // before the counts below.
  ASSERT_TRUE(wait_for_log({"remote command done", "id=cmd-1"}));
  EXPECT_EQ(logs->count({"INFO zelmo_pos_lib::remote: remote command received", "id=cmd-1",
                         "kind=GetConfig"}),
            1u);
  EXPECT_EQ(logs->count(
                {"INFO zelmo_pos_lib::remote: remote command done", "id=cmd-1", "kind=GetConfig"}),
            1u);

  // An event the decoder refuses is logged by the runner and never reported; so is one whose
  // frame gives a key twice, which parsing alone would have run as its last value.
  ASSERT_TRUE(admin.realtime().send_data(kControlField,
                                         Value::object({{"id", "cmd-2"}, {"type", "getconfig"}})));
  // Sent as raw text so that both `type` keys reach the program.
  ASSERT_TRUE(
      admin.realtime().send_frame(R"({"type":"data","id":"x","payload":{"data":{"onDeviceCommand":)"
                                  R"({"id":"cmd-3","type":"GetConfig","type":"StopAgent"}}}})"));
  ASSERT_TRUE(wait_for_log({"undecodable device command: duplicate field `type`"}));

  // A second call finds the channel open.
  auto again = ensure_control_channel(*app);
  ASSERT_TRUE(again);
  // False here means that nothing new was opened, not that the call failed.
  EXPECT_FALSE(*again);

  // Without the till key the next authentication fails with the control token's
  // configuration error, before any request.
  AppConfig keyless = settings();
  keyless.api_key = "";
  save(keyless);
  // Taken before the error frame, so an equal count afterwards shows that the failed
  // authentication sent nothing.
  const auto requests_before = admin.requests().size();
  // This error makes the runner authenticate again, and it reads the settings file when it does.
  // The keyless settings must therefore be saved before the frame goes out.
  ASSERT_TRUE(admin.realtime().send_frame(
      R"({"type":"error","payload":{"errors":[{"errorType":"UnauthorizedException"}]}})"));
  ASSERT_TRUE(
      wait_for_log({"cannot authenticate", "api configuration: remote control is not configured"}));
  EXPECT_EQ(logs->count({"cannot authenticate", "stream=zelmo-control",
                         "api configuration: remote control is not configured"}),
            1u);
  EXPECT_EQ(admin.requests().size(), requests_before);
  EXPECT_GE(logs->count({"undecodable device command: unknown variant `getconfig`"}), 1u);
  // Still the single report of cmd-1: neither cmd-2 nor cmd-3 produced one.
  EXPECT_EQ(reports().size(), 1u);
  EXPECT_GE(logs->count({"WARN zelmo_pos_lib::remote: control channel dropped", "reason="}), 1u);
}

TEST_F(RemoteFixture, EnsureOpensTheChannelOnceAndNeverWhenUnconfigured) {
  // Unconfigured: false each time, the slot stays empty.
  for (int i = 0; i < 2; ++i) {
    auto opened = ensure_control_channel(*app);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(*opened);
  }
  // The slot itself is checked because the call also returns false when a channel is already open.
  EXPECT_FALSE(app->state.control_channel.lock().value()->has_value());

  // Two calls at once through the command surface: one subscription at the fake.
  save(settings());
  // One answer is enough for one channel. The spare lets a wrongly opened second one get its token
  // and show up in the counts below.
  admin.script({admin_answer(), admin_answer()});
  surface.install(host);
  host::WindowSpec main;
  main.label = "main";
  main.asset = "index.html";
  ASSERT_TRUE(host.create_window(main));
  auto first = std::async(std::launch::async, [&] {
    return host.call("main", "ensure_control_channel", Value::object());
  });
  auto second = std::async(std::launch::async, [&] {
    return host.call("main", "ensure_control_channel", Value::object());
  });
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a.ok && b.ok) << a.text << " / " << b.text;
  // Either call may win the race, so both orders pass, but exactly one call may report that it
  // opened the channel.
  EXPECT_EQ(
      std::vector<std::string>({a.text, b.text}) == std::vector<std::string>({"true", "false"}) ||
          std::vector<std::string>({a.text, b.text}) == std::vector<std::string>({"false", "true"}),
      true)
      << a.text << " / " << b.text;
  ASSERT_TRUE(admin.realtime().wait_subscribed(0, 10s));
  EXPECT_EQ(admin.realtime().sessions().size(), 1u);
  EXPECT_EQ(admin.requests().size(), 1u);
}

// --- reports ------------------------------------------------------------------------------

TEST_F(RemoteFixture, AReportThatFailsIsLoggedAndNotRetried) {
  save(settings());
  admin.script({admin_answer(), test::ScriptedAnswer::text(500, "down")});
  // Called directly rather than through the channel, so the report attempt is over when it returns
  // and nothing needs awaiting.
  device_command_thread(app, DeviceCommand{"cmd-9", DeviceCommandType::GetConfig, std::nullopt},
                        admin.url("/admin"));
  // The token request and the one failed report; a retry would make it three.
  EXPECT_EQ(admin.requests().size(), 2u);
  EXPECT_EQ(logs->count(
                {"WARN zelmo_pos_lib::remote: could not report the result", "id=cmd-9", "error="}),
            1u);
}

TEST_F(RemoteFixture, TwoHeldCommandsRunSideBySideAndBothAreReported) {
  AppConfig config = settings();
  save(config);
  // One request opens the channel and each of the two commands takes two: 1 + 2 * 2 = 5.
  admin.script({admin_answer(), admin_answer(), admin_answer(), admin_answer(), admin_answer()});
  // Each test of the connection is held at the main API for a while.
  auto held = test::ScriptedAnswer::json(device_token_answer());
  // The hold makes overlap visible. Run in turn, the first report would come after about 1500 ms
  // with one request at the main API; run side by side, both requests are already there.
  held.delay = 1500ms;
  api.script({held, held});
  auto opened = ensure_control_channel(*app);
  ASSERT_TRUE(opened && *opened);
  ASSERT_TRUE(admin.realtime().wait_subscribed(0, 10s));
  for (const char* id : {"t1", "t2"}) {
    ASSERT_TRUE(admin.realtime().send_data(
        kControlField, Value::object({{"id", id}, {"type", "TestConnection"}})));
  }
  ASSERT_TRUE(wait_for_reports(1));
  // The second command reached the main API before the first one's report: they ran at once.
  EXPECT_EQ(api.requests().size(), 2u);
  ASSERT_TRUE(wait_for_reports(2));
  std::vector<std::string> ids;
  for (const auto& report : reports()) {
    EXPECT_TRUE(report.ok);
    EXPECT_EQ(report.output, "authenticated, branch branch-7");
    ids.push_back(report.id);
  }
  // Which command finishes first is not fixed, so the ids are sorted before comparing.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"t1", "t2"}));
}

// --- the restart --------------------------------------------------------------------------

TEST_F(RemoteFixture, TheRestartComesAfterItsReportAndEndsTheProcessThroughTheHost) {
  save(settings());
  const Report report = run_frame(R"({"id":"r1","type":"RestartAgent"})");
  EXPECT_TRUE(report.ok);
  EXPECT_EQ(report.output, "restarting in 2 seconds");
  // The report arrives before the restart does, so the threads must finish before restarts are
  // counted.
  wait_for_command_threads();
  EXPECT_EQ(host.restarts(), 1);
  EXPECT_EQ(process_ends.load(), 1);
  // One report was already in when the restart happened, which proves the order and not just that
  // both took place.
  EXPECT_EQ(reports_at_restart.load(), 1u);
  EXPECT_EQ(logs->count({"INFO zelmo_pos_lib::remote: restarting on a remote command"}), 1u);
  EXPECT_EQ(logs->count({"not reported in time"}), 0u);
}

TEST_F(RemoteFixture, AHeldReportDelaysTheRestartAndANeverAnsweringOneOnlyUntilTheBound) {
  save(settings());
  struct Case {
    // How long the fake holds back its answer to the report.
    std::chrono::milliseconds hold;
    // True when the hold ends before the latest restart time: 1500 ms is under 3 s, 5000 ms is
    // over it.
    bool waited_for_report;
  };
  // The fixture's restart: 300 ms at the soonest, 3 s at the latest.
  for (const Case c : {Case{1500ms, true}, Case{5000ms, false}}) {
    // The host's count runs on over both rounds, so each round compares with its own starting
    // value.
    const int restarts = host.restarts();
    // The token is answered at once; only the report's answer is held.
    admin.script({admin_answer(), admin_answer(c.hold)});
    const auto started = std::chrono::steady_clock::now();
    // On its own thread, because the restart must be timed while the report may still be waiting
    // for its answer.
    std::thread command([this] {
      device_command_thread(app, DeviceCommand{"r2", DeviceCommandType::RestartAgent, std::nullopt},
                            admin.url("/admin"));
    });
    const auto deadline = started + 20s;
    // The deadline turns a restart that never comes into a failed assertion instead of a hang.
    while (host.restarts() == restarts && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    const auto restarted_after = std::chrono::steady_clock::now() - started;
    // Joined before the fatal assertion below: leaving the test with a joinable std::thread would
    // terminate the whole test process.
    command.join();
    ASSERT_EQ(host.restarts(), restarts + 1);
    if (c.waited_for_report) {
      // Not before the report's answer came back.
      EXPECT_GE(restarted_after, c.hold);
      // The log is shared by both rounds, so this zero holds only because the case that waits runs
      // first.
      EXPECT_EQ(logs->count({"not reported in time"}), 0u);
    } else {
      EXPECT_EQ(logs->count({"WARN zelmo_pos_lib::remote: the result was not reported in time; "
                             "restarting anyway"}),
                1u);
    }
  }
  wait_for_command_threads();
  // One report per round: the one held past the bound still reached the fake.
  EXPECT_EQ(reports().size(), 2u);
}

TEST_F(RemoteFixture, ARestartThreadThatCannotStartFailsTheCommand) {
  save(settings());
  // Makes the app's thread starter refuse; its error text becomes the tail of the command's output
  // below.
  refuse_threads = true;
  const Report report = run_frame(R"({"id":"r3","type":"RestartAgent"})");
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.output, "cannot spawn the restart thread: Resource temporarily unavailable");
  // The failure is reported like any other result, and the program keeps running.
  EXPECT_EQ(host.restarts(), 0);
  EXPECT_EQ(logs->count({"WARN zelmo_pos_lib::remote: remote command failed", "id=r3",
                         "kind=RestartAgent", "cannot spawn the restart thread"}),
            1u);
}

}  // namespace
}  // namespace zelmo::shell::testing
