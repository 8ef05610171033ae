/*
 * Drives the commands that talk to the back end through the dispatcher, against a scripted local
 * back end, and compares answers, recorded requests and log lines with exact expectations. A test
 * usually saves settings, queues one scripted answer per request it expects, calls a command by
 * name and then reads what the back end recorded. Queued answers are used up in order and the
 * recorded requests add up over a whole test, so a later count includes the earlier calls. Secrets
 * are checked by searching answers and captured log lines for the key texts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/commands/backend_commands.hpp"
#include "core/config/settings.hpp"
#include "core/config/settings_file.hpp"
#include "core/json/json.hpp"
#include "tests/app/commands/settings_fixture.hpp"
#include "tests/support/builders.hpp"
#include "tests/support/test_tls.hpp"

namespace zelmo::shell::testing {
namespace {

namespace fs = std::filesystem;
using json::Value;
using test::ScriptedAnswer;

// Both keys are distinctive texts that share no run with normal messages, so finding one in an
// answer or a log line means it leaked.
constexpr std::string_view kKey = "till-key-0123456789";
constexpr std::string_view kAdminKey = "admin-key-ABCDEFGH12";

// The claims come back in different answers: `branch` is what test_connection answers, while
// `sub`, `name` and `branchName` fill the device part of this_device. The Cyrillic branch name
// also shows that text outside ASCII passes through unchanged.
std::string device_token(std::string_view sub = "device-1", std::string_view branch = "branch-7") {
  return test::make_jwt(Value::object(
      {{"sub", sub}, {"branch", branch}, {"name", "Till 1"}, {"branchName", "Центр"}}));
}

ScriptedAnswer device_token_answer(const std::string& token = device_token()) {
  return ScriptedAnswer::json(json::write_compact(Value::object(
      {{"data", Value::object({{"getDeviceToken", Value::object({{"token", token}})}})}})));
}

// Only `deviceId` shows up in the command's answer; the token value is a filler.
ScriptedAnswer control_token_answer(std::string_view device_id) {
  return ScriptedAnswer::json(json::write_compact(Value::object(
      {{"data", Value::object({{"getDeviceControlToken",
                                Value::object({{"deviceId", device_id}, {"token", "ctl"}})}})}})));
}

// this_device only counts these stations, so the active flag is what matters and the endpoint is
// just a valid one.
PrinterConfig station(std::string id, bool active) {
  return test::with_printer(test::station(std::move(id), active),
                            SocketEndpoint{"127.0.0.1", 9100});
}

// Both addresses lead to the same fake back end. The admin one has its own path, so a recorded
// request's target tells which of the two settings was used.
struct BackendCommands : SettingsFixture {
  AppConfig settings() const {
    AppConfig config = default_config();
    config.api_url = backend.url();
    config.api_key = std::string(kKey);
    config.admin_url = backend.url("/admin");
    config.admin_key = std::string(kAdminKey);
    return config;
  }
  // No answer, no log line holds a key.
  void expect_no_key_in(const std::string& text) {
    EXPECT_EQ(text.find(kKey), std::string::npos) << text;
    EXPECT_EQ(text.find(kAdminKey), std::string::npos) << text;
    // The built-in credential counts as a secret too: it travels in the Authorization header of
    // the device token request.
    EXPECT_EQ(text.find(build::kAppCredential), std::string::npos) << text;
  }
  // Looks only at the lines captured so far, so call it after the last command of a test.
  void expect_no_key_logged() {
    for (const auto& line : sink->lines()) {
      expect_no_key_in(line);
    }
  }
};

// --- what an echoing back end gets back ---------------------------------------------------

TEST_F(BackendCommands, AnEchoingBackEndPutsNoSecretInTheAnswersOrTheLog) {
  save(settings());
  const std::string token = device_token();
  // Atomic because the responder reads it and may run on another thread than the test that sets
  // it.
  std::atomic<bool> graphql_errors{false};
  // Answers every request with what it was sent, headers and body, and a long tail; the
  // device token itself is handed out so that the requests made with it are echoed too.
  backend.set_responder([&](const test::RecordedRequest& r) -> std::optional<ScriptedAnswer> {
    // Only a token request with the saved key, sent to /graphql, gets a real token. So in the HTTP
    // 500 round load_catalog gets past its token request and has the next one echoed with the
    // device token in it, while test_connection, with another key and path, is echoed at once. In
    // the GraphQL round no token is handed out at all.
    if (r.body.find("getDeviceToken") != std::string::npos &&
        r.header("Authorization") == std::string(build::kAppCredential) &&
        r.body.find(std::string(kKey)) != std::string::npos && r.target == "/graphql" &&
        !graphql_errors.load()) {
      return device_token_answer(token);
    }
    std::string echo = "you sent";
    for (const auto& [name, value] : r.headers) {
      echo += " " + name + ": " + value;
    }
    // The 4000 trailing characters make the length check below mean something: an answer that
    // quoted the whole body could not stay under 1000.
    echo += " " + r.body + std::string(4000, '~');
    // The same echo takes the second way an error text can arrive: as a message inside a
    // well-formed GraphQL answer instead of the body of an HTTP 500.
    if (graphql_errors.load()) {
      return ScriptedAnswer::json(json::write_compact(
          Value::object({{"errors", Value::array({Value::object({{"message", echo}})})}})));
    }
    return ScriptedAnswer::text(500, echo);
  });
  // This key is in no settings file, so redaction that knew only the saved keys would let it
  // through.
  const std::string unsaved = "unsaved-key-echoed-4242";
  struct Case {
    std::string command;
    std::string args;
  };
  const std::vector<Case> cases = {
      {"test_connection", json::write_compact(Value::object(
                              {{"apiUrl", backend.url("/other")}, {"apiKey", unsaved}}))},
      {"test_admin_connection", "{}"},
      {"load_catalog", "{}"},
  };
  for (const bool errors : {false, true}) {
    graphql_errors.store(errors);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.command + (errors ? " (GraphQL errors)" : " (HTTP 500)"));
      const std::size_t asked = backend.requests().size();
      auto answer = call(c.command, c.args);
      // Without a new request nothing was echoed, and the searches for secrets below would pass
      // without proving anything.
      ASSERT_GT(backend.requests().size(), asked);
      EXPECT_FALSE(answer.ok) << answer.text;
      expect_no_key_in(answer.text);
      EXPECT_EQ(answer.text.find(unsaved), std::string::npos) << answer.text;
      EXPECT_EQ(answer.text.find(token), std::string::npos) << answer.text;
      // Finding both texts shows that the server's words were quoted with the secret replaced. An
      // answer that dropped the server's text altogether would fail here.
      EXPECT_NE(answer.text.find("you sent"), std::string::npos) << answer.text;
      EXPECT_NE(answer.text.find("[redacted]"), std::string::npos) << answer.text;
      // Only a short prefix of what the server wrote.
      EXPECT_LT(answer.text.size(), 1000u) << answer.text;
    }
  }
  expect_no_key_logged();
  // expect_no_key_in does not know the unsaved key or the device token, so the log is searched for
  // them separately.
  for (const auto& line : sink->lines()) {
    EXPECT_EQ(line.find(unsaved), std::string::npos) << line;
    EXPECT_EQ(line.find(token), std::string::npos) << line;
  }
}

// --- test_connection ----------------------------------------------------------------------

TEST_F(BackendCommands, TestConnectionUsesTheArgumentsAsGivenAndNeverTheSettings) {
  // The blanks around the key are deliberate: this command sends the key untrimmed, as the body
  // check below shows, whereas this_device and test_admin_connection trim theirs.
  const std::string args = json::write_compact(
      Value::object({{"apiUrl", backend.url()}, {"apiKey", " unsaved-key-12345 "}}));
  backend.script(device_token_answer());
  auto answer = call("test_connection", args);
  ASSERT_TRUE(answer.ok) << answer.text;
  // The answer is the token's `branch` claim as a JSON string, hence the quotes.
  EXPECT_EQ(answer.text, R"("branch-7")");
  auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find(R"("token":" unsaved-key-12345 ")"), std::string::npos);
  EXPECT_EQ(requests[0].header("Authorization"), build::kAppCredential);

  backend.script(ScriptedAnswer::text(401, "no"));
  answer = call("test_connection", args);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "unauthorized — the device token was rejected");

  // A key of blanks only is refused before anything is sent, so the request count stays at the two
  // calls above.
  answer =
      call("test_connection",
           json::write_compact(Value::object({{"apiUrl", backend.url()}, {"apiKey", "  \t"}})));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "api configuration: no API key configured");
  EXPECT_EQ(backend.requests().size(), 2u);
  EXPECT_FALSE(fs::exists(dir.path() / "Zelmo"));
}

// --- test_admin_connection ----------------------------------------------------------------

TEST(ControlChannelGap, FirstMissingPartWins) {
  // Parts are looked at in the order address, device key, admin key, and a part made of blanks
  // counts as missing. With an address but both keys empty the answer is therefore kNoDeviceKey;
  // nullopt means nothing is missing.
  struct Case {
    api::AdminEndpoint endpoint;
    std::optional<std::string_view> reason;
  };
  const Case cases[] = {
      {{"", "", ""}, kNoAdminAddress},
      {{" \t", "key", "admin"}, kNoAdminAddress},
      {{"https://a/", " ", "admin"}, kNoDeviceKey},
      {{"https://a/", "", ""}, kNoDeviceKey},
      {{"https://a/", "key", "  "}, kNoAdminKey},
      {{"https://a/", "key", "admin"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(control_channel_gap(c.endpoint), c.reason) << c.endpoint.admin_url;
  }
}

TEST_F(BackendCommands, AdminCheckNamesWhatIsMissingWithoutARequest) {
  struct Case {
    std::string admin_url;
    std::string api_key;
    std::string admin_key;
    std::string_view reason;
  };
  // A blank admin key beside an address is filled with the built-in one on load, so the
  // third reason is not reachable from a settings file of this build.
  const Case cases[] = {
      {"  ", "", "", kNoAdminAddress},
      {"  ", std::string(kKey), std::string(kAdminKey), kNoAdminAddress},
      {backend.url("/admin"), " \t", std::string(kAdminKey), kNoDeviceKey},
      {backend.url("/admin"), "", "", kNoDeviceKey},
  };
  // Each row goes through the settings file, so what loading does to the values takes part in the
  // result. The last row lacks both keys and still names the device key.
  for (const auto& c : cases) {
    AppConfig config = settings();
    config.admin_url = c.admin_url;
    config.api_key = c.api_key;
    config.admin_key = c.admin_key;
    save(config);
    auto answer = call("test_admin_connection");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, std::string(c.reason) + " — the control channel stays closed.");
  }
  EXPECT_TRUE(backend.requests().empty());
}

TEST_F(BackendCommands, AdminCheckAnswersTheDeviceIdOrTheAddressAndTheError) {
  AppConfig config = settings();
  // The blanks around the address and before the key must be gone by the time of the request: the
  // target is exactly /admin and the quoted key in the body starts without a space.
  config.admin_url = "  " + backend.url("/admin") + " ";
  config.api_key = " " + std::string(kKey);
  save(config);

  backend.script(control_token_answer("dev-42"));
  auto answer = call("test_admin_connection");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, R"("dev-42")");
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/admin");
  EXPECT_NE(requests[0].body.find(std::string(R"("key":")") + std::string(kKey) + "\""),
            std::string::npos)
      << requests[0].body;

  backend.script(ScriptedAnswer::text(500, "boom"));
  answer = call("test_admin_connection");
  EXPECT_FALSE(answer.ok);
  // The address is quoted trimmed, then comes the error. A body as short as "boom" is kept whole.
  EXPECT_EQ(answer.text, backend.url("/admin") + " — server returned errors: HTTP 500: boom");

  // The check never opens the channel.
  auto slot = app->state.control_channel.lock();
  // Taking the lock can fail, so it is asserted before use; `*slot` is then the guard, and the
  // optional behind it must still be empty.
  ASSERT_TRUE(slot);
  EXPECT_FALSE((*slot)->has_value());
  expect_no_key_in(answer.text);
}

TEST_F(BackendCommands, BackEndChecksAnswerTheSettingsErrorOfABrokenFile) {
  fs::create_directories(settings_path().parent_path());
  // The temporary stream closes at the end of this statement, so the cut-off JSON is on disk
  // before the first command reads it.
  std::ofstream(settings_path()) << "[";
  // this_device belongs here as well: a failing back end only makes its device null, but
  // unreadable settings fail the whole call.
  for (const char* name : {"test_admin_connection", "load_catalog", "this_device"}) {
    auto answer = call(name, "{}", "main");
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_NE(answer.text.find(" is not valid config: "), std::string::npos) << answer.text;
  }
  EXPECT_TRUE(backend.requests().empty());
}

// --- load_catalog -------------------------------------------------------------------------

TEST_F(BackendCommands, CatalogNeedsAKeyAndKeepsTheBackEndsOrder) {
  AppConfig config = settings();
  config.api_key = "   ";
  save(config);
  auto answer = call("load_catalog");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Set the API key on the Settings tab first.");
  EXPECT_TRUE(backend.requests().empty());

  save(settings());
  // The answers fit only if the command asks for the token, then the categories, then the
  // channels.
  backend.script({
      device_token_answer(),
      ScriptedAnswer::json(
          R"({"data":{"getCategories":[{"id":"9","name":"Шөл"},{"id":"2","name":"Drinks"}]}})"),
      ScriptedAnswer::json(R"({"data":{"getChannels":[{"id":"w","name":"Web"},)"
                           R"({"id":"a","name":"App"}]}})"),
  });
  answer = call("load_catalog");
  ASSERT_TRUE(answer.ok) << answer.text;
  // Neither list is sorted by id or by name (9 before 2, Web before App), so any sorting on the
  // way would show.
  EXPECT_EQ(answer.text, R"({"categories":[{"id":"9","name":"Шөл"},{"id":"2","name":"Drinks"}],)"
                         R"("channels":[{"id":"w","name":"Web"},{"id":"a","name":"App"}]})");
  EXPECT_EQ(backend.requests().size(), 3u);

  backend.script(ScriptedAnswer::text(403, ""));
  answer = call("load_catalog");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "unauthorized — the device token was rejected");
}

// The wizard reads the catalogue with the key it checked and has not saved yet; the saved
// settings stay as they were.
TEST_F(BackendCommands, CatalogWithTheKeyGivenInsteadOfTheSavedOne) {
  AppConfig config = settings();
  config.api_key = "";
  const std::string api_url = config.api_url;
  // The .invalid domain never resolves, so the call can succeed only by using the address given in
  // the arguments.
  config.api_url = "https://unused.invalid/graphql";
  save(config);
  backend.script({
      device_token_answer(),
      ScriptedAnswer::json(R"({"data":{"getCategories":[{"id":"9","name":"Шөл"}]}})"),
      ScriptedAnswer::json(R"({"data":{"getChannels":[]}})"),
  });
  auto answer =
      call("load_catalog", R"({"apiUrl":" )" + api_url + R"( ","apiKey":" key-checked "})");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, R"({"categories":[{"id":"9","name":"Шөл"}],"channels":[]})");
  ASSERT_EQ(backend.requests().size(), 3u);
  EXPECT_NE(backend.requests()[0].body.find("key-checked"), std::string::npos);
  EXPECT_EQ(read_config_file(places.config_file).value().api_key, "");

  // A blank key given is no key: the saved one (none here) is asked for.
  answer = call("load_catalog", R"({"apiUrl":")" + api_url + R"(","apiKey":"  "})");
  // The given address does not help: the blank key falls back to the saved one, which is empty,
  // and nothing is sent.
  EXPECT_EQ(answer.text, "Set the API key on the Settings tab first.");
  EXPECT_EQ(backend.requests().size(), 3u);
}

// --- this_device --------------------------------------------------------------------------

constexpr std::string_view kKnown =
    R"({"device":{"branchName":"Центр","id":"device-1","name":"Till 1"},"onboarded":true,)"
    R"("printers":{"active":2,"total":3},"version":")";

TEST_F(BackendCommands, DeviceIsLookedUpOncePerKeyWithTheExactAnswer) {
  AppConfig config = settings();
  config.onboarded = true;
  config.printers = {station("a", true), station("b", false), station("c", true)};
  save(config);
  // kKnown stops inside the version string; the build's version and the closing characters
  // complete it. Its counts come from the three stations above, two of them active.
  const std::string known = std::string(kKnown) + build::kVersion + "\"}";

  backend.script(device_token_answer());
  auto first = call("this_device", "{}", "pos");
  ASSERT_TRUE(first.ok) << first.text;
  EXPECT_EQ(first.text, known);
  auto second = call("this_device");
  EXPECT_EQ(second.text, known);
  EXPECT_EQ(backend.requests().size(), 1u);

  // Another address, the same key (even with blanks around it): the cache answers.
  config.api_url = backend.url("/elsewhere");
  config.api_key = "  " + std::string(kKey) + "\n";
  save(config);
  // The cache goes by the trimmed key alone. Were the address or the raw key part of it, this call
  // would send a second request.
  EXPECT_EQ(call("this_device").text, known);
  EXPECT_EQ(backend.requests().size(), 1u);

  // A new key asks again, with that key trimmed, at the configured address.
  config.api_url = backend.url();
  config.api_key = " other-key-987654321 ";
  save(config);
  backend.script(device_token_answer(device_token("device-2")));
  auto changed = call("this_device");
  ASSERT_TRUE(changed.ok);
  EXPECT_NE(changed.text.find(R"("id":"device-2")"), std::string::npos) << changed.text;
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].body.find(R"("token":"other-key-987654321")"), std::string::npos);
  auto cache = app->state.device_cache.lock();
  ASSERT_TRUE(cache);
  ASSERT_TRUE((*cache)->has_value());
  // The cache holds one entry, which the new key's device replaced, and stores the key trimmed.
  // The stars go through the lock result, the guard and the optional.
  EXPECT_EQ(***cache, (DeviceCache{"other-key-987654321", "device-2", "Till 1", "Центр"}));
}

TEST_F(BackendCommands, DeviceIsNullWithoutAKeyOrWhenTheBackEndFails) {
  AppConfig config = settings();
  config.api_key = " ";
  config.printers = {station("a", false)};
  save(config);
  const std::string unknown = R"({"device":null,"onboarded":false,)"
                              R"("printers":{"active":0,"total":1},"version":")" +
                              std::string(build::kVersion) + "\"}";
  auto answer = call("this_device");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, unknown);
  EXPECT_TRUE(backend.requests().empty());

  config.api_key = std::string(kKey);
  save(config);
  // A connection closed at once gives the "network: " warning, and a token that is not a JWT gives
  // the "protocol: " one. The call itself still succeeds, with a null device.
  for (auto failure : {ScriptedAnswer::failing(ScriptedAnswer::Fault::close_at_once),
                       ScriptedAnswer::json(R"({"data":{"getDeviceToken":{"token":"opaque"}}})")}) {
    backend.script(failure);
    answer = call("this_device");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, unknown);
  }
  EXPECT_EQ(backend.requests().size(), 2u);
  const auto warnings =
      sink->holding(" WARN zelmo_pos_lib: could not look up which device this is error=");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("network: "), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("protocol: "), std::string::npos) << warnings[1];
  auto cache = app->state.device_cache.lock();
  ASSERT_TRUE(cache);
  // A failed lookup is not remembered, which is why the second round above sent a request of its
  // own.
  EXPECT_FALSE((*cache)->has_value());
  expect_no_key_logged();
}

// Shows that no lock is held during the lookup, so one slow answer does not block another page's
// call.
TEST_F(BackendCommands, TwoColdCallsBothAskWithoutWaitingForEachOther) {
  save(settings());
  auto held = device_token_answer();
  // Both requests must arrive within this delay. If the second caller waited for the first, its
  // request would come only after 1.5 s, when `answered` is already 1, and the check for 0 would
  // fail.
  held.delay = std::chrono::milliseconds(1500);
  backend.script({held, held});

  std::atomic<int> answered{0};
  // Sized up front so that each thread writes only its own element; the elements are read after
  // the joins.
  std::vector<host::FakeHost::Answer> answers(2);
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([&, i] {
      answers[i] = call("this_device");
      ++answered;
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (backend.requests().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // EXPECT rather than ASSERT: returning here would destroy threads not yet joined, which ends the
  // whole test program.
  EXPECT_EQ(backend.requests().size(), 2u);
  EXPECT_EQ(answered.load(), 0);
  for (auto& t : callers) {
    t.join();
  }
  for (const auto& a : answers) {
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_NE(a.text.find(R"("id":"device-1")"), std::string::npos) << a.text;
  }
}

}  // namespace
}  // namespace zelmo::shell::testing
