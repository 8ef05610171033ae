#include "core/api/subscription.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/api/protocol.hpp"
#include "core/json/json.hpp"
#include "core/logs/log.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/log_capture.hpp"

namespace zelmo::api {
namespace {

using json::Value;
using std::chrono::milliseconds;
using test::FakeBackend;
using test::RealtimeScript;
using test::RealtimeSessionRecord;
using test::ScriptedAnswer;
using SteadyClock = std::chrono::steady_clock;

// Upper bound for things that should happen; a passing test moves on as soon as they do.
constexpr auto kWait = std::chrono::seconds(5);

// The feed takes its branch from this token's claim. A different sub gives a different token for
// the same branch.
std::string device_token(std::string_view branch, std::string_view sub = "device-1") {
  return test::make_jwt(Value::object({{"sub", sub}, {"branch", branch}}));
}

ScriptedAnswer device_token_answer(const std::string& token) {
  return ScriptedAnswer::json(json::write_compact(Value::object(
      {{"data", Value::object({{"getDeviceToken", Value::object({{"token", token}})}})}})));
}

Value order_value(std::string_view id) {
  return Value::object(
      {{"id", id},
       {"createdAt", "2026-12-26T10:00:00Z"},
       {"items",
        Value::array({Value::object({{"name", "Soup"}, {"quantity", 1}, {"price", 9.5}})})}});
}

// Waits up to kWait for an event of type T and throws away other events on the way. So it says
// nothing about what came in between, and a skipped event is lost to later calls.
template <class T>
std::optional<T> next_of(Receiver<SubscriptionEvent>& events) {
  const auto deadline = SteadyClock::now() + kWait;
  while (SteadyClock::now() < deadline) {
    // Waiting in short slices lets the loop look at the deadline again.
    auto event = events.recv_for(milliseconds(50));
    if (!event) {
      continue;
    }
    if (auto* wanted = std::get_if<T>(&*event)) {
      return std::move(*wanted);
    }
  }
  return std::nullopt;
}

// Stops the handle and answers how long that took.
milliseconds timed_stop(SubscriptionHandle& handle) {
  const auto start = SteadyClock::now();
  // Tests read the log right after this call, so they count on it returning only when the worker
  // has finished.
  handle.stop_subscription();
  return std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start);
}

// Gives a test its own back end and catches the log. The logger's sink belongs to the whole
// process, so it is put in place and taken out again around each test.
class SubscriptionTest : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, although they are declared further down, so
  // the sink exists by now.
  SubscriptionTest() {
    log::set_sink(sink);
    // Debug lines are let through so that the searches for leaked tokens cover them too.
    log::set_filter(*log::Filter::parse("zelmo_core=debug"));
  }
  // This body runs before the members are destroyed, so the sink is detached before the back end
  // shuts down.
  ~SubscriptionTest() override { log::set_sink(nullptr); }

  // Shortens the waits so that reconnects fit in a test: 50 ms at first, at most 400 ms while
  // growing, then a steady 400 ms plus a jitter below 20 ms. The CA must be the back end's own, or
  // the TLS handshake would fail.
  SubscriptionSettings fast() const {
    SubscriptionSettings s;
    s.reconnect.initial_delay = milliseconds(50);
    s.reconnect.max_delay = milliseconds(400);
    s.reconnect.steady_delay = milliseconds(400);
    s.reconnect.jitter = milliseconds(20);
    s.trusted_ca_pem = backend.ca_pem();
    // Set outright, so that raw frames are logged just where a test turns them on.
    s.log_frames = false;
    return s;
  }

  ApiEndpoint endpoint() const { return {backend.url(), "till-key", "app-credential"}; }

  std::shared_ptr<test::CapturingSink> sink = std::make_shared<test::CapturingSink>();
  FakeBackend backend;
  // A reference into backend, so it must be declared after it.
  test::FakeRealtime& realtime = backend.realtime();
};

// A source that hands out fixed credentials, or fails, and counts its calls.
class FixedSource final : public SubscriptionSource {
 public:
  FixedSource(std::string address, std::optional<ConnectionParams> params,
              std::shared_ptr<std::atomic<int>> calls)
      : address_(std::move(address)), params_(std::move(params)), calls_(std::move(calls)) {}
  std::string address() const override { return address_; }
  Result<ConnectionParams, ApiError> connection_params() override {
    // Counted before the check below, so failed calls count as well.
    ++*calls_;
    // Without parameters the source fails on each call, which stands for a back end that cannot be
    // reached.
    if (!params_) {
      return fail(ApiError::network("back end unreachable"));
    }
    return *params_;
  }

 private:
  std::string address_;
  std::optional<ConnectionParams> params_;
  // Shared because the source is handed over to the subscription while the test keeps reading the
  // count, and atomic because the worker thread raises it.
  std::shared_ptr<std::atomic<int>> calls_;
};

// A handler that writes what it is told as text on a channel.
class TextHandler final : public SubscriptionHandler {
 public:
  explicit TextHandler(Sender<std::string> out) : out_(std::move(out)) {}
  Result<void, ApiError> on_message(const Value& item, std::string_view) override {
    (void)out_.send("message " + json::write_compact(item));
    return {};
  }
  void on_connected(std::string_view scope) override {
    (void)out_.send("connected " + std::string(scope));
  }
  void on_dropped(std::string reason) override { (void)out_.send("dropped " + reason); }
  void on_degraded(std::string reason, std::uint32_t attempt) override {
    (void)out_.send("degraded " + std::to_string(attempt) + " " + reason);
  }

 private:
  Sender<std::string> out_;
};

// Takes what is queued at this moment and does not wait. Called after a stop, when the worker can
// add nothing more.
std::vector<std::string> drain(Receiver<std::string>& texts) {
  std::vector<std::string> out;
  while (auto text = texts.try_recv()) {
    out.push_back(std::move(*text));
  }
  return out;
}

TEST(ReconnectDelay, GrowsThenSteadiesWithJitterFromTheClock) {
  // The clock stands still, which fixes the jitter: it comes from the nanoseconds within the
  // second.
  const ManualClock clock(SystemTime(std::chrono::seconds(1'000'000'000)) +
                          std::chrono::nanoseconds(123'456'789));
  // Attempts 1 to 4 double from 2000 ms to 16000 ms. From attempt 5 on the delay is 60000 ms plus
  // the jitter, here 60000 + 6789 = 66789. The largest attempt number guards against a doubling
  // that overflows.
  const struct {
    std::uint32_t attempt;
    milliseconds delay;
  } cases[] = {
      {0, milliseconds(0)},
      {1, milliseconds(2000)},
      {2, milliseconds(4000)},
      {3, milliseconds(8000)},
      {4, milliseconds(16000)},
      // 123456789 % 30000 = 6789
      {5, milliseconds(66789)},
      {6, milliseconds(66789)},
      {UINT32_MAX, milliseconds(66789)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reconnect_delay(c.attempt, {}, clock), c.delay) << c.attempt;
  }
  const ManualClock before_1970(SystemTime(-std::chrono::seconds(5)));
  // With a clock before 1970 the jitter is 0, which leaves the plain 60000 ms.
  EXPECT_EQ(reconnect_delay(7, {}, before_1970), milliseconds(60000));
  // The largest possible fraction of a second: 999999999 % 30000 = 9999, so the delay is 69999 ms.
  const ManualClock late(SystemTime(std::chrono::seconds(1)) +
                         std::chrono::nanoseconds(999'999'999));
  EXPECT_EQ(reconnect_delay(5, {}, late), milliseconds(60000 + 999'999'999 % 30000));
}

TEST(SleepWhileRunning, SlicesAndStops) {
  std::atomic<bool> running{true};
  // True means that the whole time has passed, false that a stop cut it short.
  EXPECT_TRUE(sleep_while_running(milliseconds(0), running));
  EXPECT_TRUE(sleep_while_running(milliseconds(30), running, milliseconds(10)));
  running = false;
  const auto start = SteadyClock::now();
  // The flag is already down, so the ten seconds must end without even a first slice.
  EXPECT_FALSE(sleep_while_running(std::chrono::seconds(10), running));
  EXPECT_LT(SteadyClock::now() - start, milliseconds(50));
  // A wait of zero has nothing to cut short, so it is complete even after a stop.
  EXPECT_TRUE(sleep_while_running(milliseconds(0), running));
}

TEST(LogFramesSwitch, ValueTable) {
  // Only "1" and "true" in any case switch it on. Blanks are not trimmed, and a lone 0xff byte,
  // which is not valid UTF-8, is simply off.
  const struct {
    std::optional<std::string> value;
    bool on;
  } cases[] = {
      {"1", true},    {"true", true},   {"TRUE", true},  {"True", true},
      {" 1", false},  {"true ", false}, {"", false},     {std::nullopt, false},
      {"yes", false}, {"0", false},     {"\xff", false}, {"11", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_frames_value(c.value), c.on) << (c.value ? *c.value : "(unset)");
  }
}

TEST(DurationDebugText, UnitsAndFractions) {
  using std::chrono::nanoseconds;
  // The largest unit that leaves a whole part is used, and trailing zeros are dropped: 150500 ms
  // is 150.5s, but 500 ms stays in ms. A single nanosecond over 150 s keeps its nine digits.
  EXPECT_EQ(duration_debug_text(milliseconds(150500)), "150.5s");
  EXPECT_EQ(duration_debug_text(std::chrono::seconds(150)), "150s");
  EXPECT_EQ(duration_debug_text(nanoseconds(150'000'000'001)), "150.000000001s");
  EXPECT_EQ(duration_debug_text(milliseconds(500)), "500ms");
  EXPECT_EQ(duration_debug_text(nanoseconds(1'500'000)), "1.5ms");
  EXPECT_EQ(duration_debug_text(nanoseconds(12'000)), "12\u00b5s");
  EXPECT_EQ(duration_debug_text(nanoseconds(7)), "7ns");
}

TEST(MaskedFrame, CredentialsInsideFramesAndNestedJson) {
  // The token appears twice in the frame, once under Authorization and once under "echo", a name
  // that gives nothing away, so it has to be found by its value. newToken is a different secret
  // inside a JSON text within the JSON and has to be found by its name.
  const std::string token = "eyJhbGciOiJIUzI1NiJ9.secret-claims.signature";
  const std::string frame =
      R"({"id":"s1","payload":{"data":{"onDeviceCommand":{"payload":"{\"newToken\":\"rotated-secret\",\"x\":1}","type":"rotate"}},)"
      R"("extensions":{"authorization":{"Authorization":")" +
      token + R"(","host":"h"}}},"type":"data","echo":")" + token + R"("})";
  const std::string masked = masked_frame(frame, token);
  EXPECT_EQ(masked.find(token), std::string::npos) << masked;
  EXPECT_EQ(masked.find("rotated-secret"), std::string::npos) << masked;
  // The neighbours of a masked value stay readable, and the inner text keeps its escaping.
  EXPECT_NE(masked.find(R"(\"x\":1)"), std::string::npos) << masked;
  EXPECT_NE(masked.find(R"("type":"data")"), std::string::npos) << masked;
  // Text that is not JSON still loses the session's token.
  EXPECT_EQ(masked_frame("garbage " + token, token), "garbage [redacted]");
}

TEST(MaskedFrame, KeysAndTheNewTillKeyOfAKeyRotation) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // The rotation's payload is the new till key itself, a plain string.
      {R"({"payload":{"data":{"onDeviceCommand":{"id":"c1","payload":"till-key-new-0001",)"
       R"("type":"SetApiKey"}}},"type":"data"})",
       R"({"payload":{"data":{"onDeviceCommand":{"id":"c1","payload":"[redacted]",)"
       R"("type":"SetApiKey"}}},"type":"data"})"},
      // Members holding a key, in any spelling, also inside JSON held in a string.
      {R"({"apiKey":"k-1","adminKey":"k-2","api_key":"k-3","key":"k-4","keyboard":"qwerty"})",
       R"({"adminKey":"[redacted]","apiKey":"[redacted]","api_key":"[redacted]",)"
       R"("key":"[redacted]","keyboard":"qwerty"})"},
      {R"({"payload":"{\"DeviceKey\":\"k-5\",\"n\":1}","type":"GetConfig"})",
       R"({"payload":"{\"DeviceKey\":\"[redacted]\",\"n\":1}","type":"GetConfig"})"},
      // Other commands keep their payload.
      {R"({"payload":"2025-03-07","type":"TailLogs"})",
       R"({"payload":"2025-03-07","type":"TailLogs"})"},
  };
  for (const auto& [frame, expected] : cases) {
    EXPECT_EQ(masked_frame(frame, "session-token"), expected) << frame;
  }
}

TEST(Degradation, ReportedAtThreeToFiveThenEveryThirty) {
  auto [out, texts] = make_channel<std::string>();
  TextHandler handler(out);
  // The numbers next to the limits are included: 2 and 6 around the first three reports, 34 and 36
  // around 35, and 96 after 95. After attempt 5 a report is due 30 attempts later each time.
  for (std::uint32_t attempt : {1u, 2u, 3u, 4u, 5u, 6u, 34u, 35u, 36u, 65u, 95u, 96u}) {
    report_subscription_failure(handler, ApiError::network("down"), attempt, "zelmo-test");
  }
  EXPECT_EQ(drain(texts),
            (std::vector<std::string>{"degraded 3 network: down", "degraded 4 network: down",
                                      "degraded 5 network: down", "degraded 35 network: down",
                                      "degraded 65 network: down", "degraded 95 network: down"}));
}

TEST_F(SubscriptionTest, OrdersArriveInOrderAndTheWireIsExact) {
  const std::string token = device_token("branch-7");
  backend.script(device_token_answer(token));
  RealtimeScript script;
  // Nothing follows start_ack by itself, so the orders come from the send_data calls below.
  script.after_start_ack = {};
  realtime.script(script);
  auto [sender, events] = make_channel<SubscriptionEvent>();
  SubscriptionHandle feed = start_order_feed(endpoint(), std::move(sender), fast());
  ASSERT_TRUE(feed.has_thread());

  auto connected = next_of<FeedConnected>(events);
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->branch, "branch-7");
  // The number is the session's index. The server must have its side of the subscription ready
  // before it can send data.
  ASSERT_TRUE(realtime.wait_subscribed(0, kWait));
  ASSERT_TRUE(realtime.send_data(kOrderFeedField, order_value("order-1")));
  ASSERT_TRUE(realtime.send_data(kOrderFeedField, order_value("order-2")));
  auto first = next_of<FeedOrder>(events);
  auto second = next_of<FeedOrder>(events);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->order.id, "order-1");
  EXPECT_EQ(second->order.id, "order-2");
  ASSERT_EQ(first->order.items.size(), 1u);
  EXPECT_EQ(first->order.items[0].name, "Soup");

  EXPECT_LT(timed_stop(feed), milliseconds(1200));
  // The server notes the end of a session on its own side, so wait for that before copying the
  // record, or the stop frame and the close could be missing.
  ASSERT_TRUE(realtime.wait_until([](const auto& s) { return !s.empty() && s[0].ended; }, kWait));
  const RealtimeSessionRecord session = realtime.sessions().at(0);

  const std::string host = "127.0.0.1:" + std::to_string(backend.port());
  EXPECT_EQ(session.upgrade.method, "GET");
  EXPECT_EQ(session.upgrade.header_names(),
            (std::vector<std::string>{"Sec-WebSocket-Protocol", "Sec-WebSocket-Version",
                                      "Sec-WebSocket-Key", "Connection", "Upgrade", "Host"}));
  EXPECT_EQ(session.upgrade.header("Sec-WebSocket-Protocol"), "graphql-ws");
  EXPECT_EQ(session.upgrade.header("Connection"), "Upgrade");
  EXPECT_EQ(session.upgrade.header("Host"), host);
  // The key is the base64 of 16 bytes, which gives 24 characters with padding.
  EXPECT_EQ(session.upgrade.header("Sec-WebSocket-Key")->size(), 24u);
  // The request line holds the realtime address without its scheme and host, so both are cut off
  // the expected text.
  EXPECT_EQ(session.upgrade.target,
            realtime_url(backend.url(), token)->substr(std::string("wss://").size() + host.size()));
  ASSERT_TRUE(session.header);
  // The header parameter as decoded by the server: the token and the host of the API address.
  EXPECT_EQ(*session.header, Value::object({{"Authorization", token}, {"host", host}}));

  const std::string id = session.subscription_id;
  EXPECT_TRUE(id.starts_with("zelmo-"));
  ASSERT_GE(session.frames.size(), 3u);
  EXPECT_EQ(session.frames[0], R"({"type":"connection_init"})");
  // The id is made at run time, so it is taken from the record and put into the expected frame.
  // The document is pasted in unescaped, so this comparison holds only while it has no quotes,
  // backslashes or line breaks. The branchId comes from the token's claim.
  EXPECT_EQ(
      session.frames[1],
      R"({"id":")" + id + R"(","payload":{"data":"{\"query\":\")" +
          std::string(document::kOrderFeed) +
          R"(\",\"variables\":{\"branchId\":\"branch-7\"}}","extensions":{"authorization":{"Authorization":")" +
          token + R"(","host":")" + host + R"("}}},"type":"start"})");
  EXPECT_EQ(session.frames[2], R"({"id":")" + id + R"(","type":"stop"})");
  EXPECT_TRUE(session.client_closed);
  EXPECT_EQ(sink->holding("subscription stopped").size(), 1u);
  EXPECT_EQ(sink->holding("order received").size(), 2u);
  // The address with the token in its query never reaches the log.
  for (const std::string& line : sink->lines()) {
    EXPECT_EQ(line.find(token), std::string::npos) << line;
  }
}

TEST_F(SubscriptionTest, AStopBeforeStartAckSendsOnlyTheClose) {
  backend.script(device_token_answer(device_token("branch-7")));
  RealtimeScript no_start_ack;
  // The server accepts the connection but never confirms the subscription.
  no_start_ack.start_ack = false;
  realtime.script(no_start_ack);
  auto [sender, events] = make_channel<SubscriptionEvent>();
  SubscriptionHandle feed = start_order_feed(endpoint(), std::move(sender), fast());
  // Two frames mean that connection_init and start have arrived, so the client is now waiting for
  // start_ack.
  ASSERT_TRUE(realtime.wait_until(
      [](const auto& s) { return !s.empty() && s[0].frames.size() == 2; }, kWait));
  EXPECT_LT(timed_stop(feed), milliseconds(1200));
  ASSERT_TRUE(realtime.wait_until([](const auto& s) { return s[0].ended; }, kWait));
  const RealtimeSessionRecord session = realtime.sessions().at(0);
  EXPECT_EQ(session.frames.size(), 2u);  // connection_init and start, no stop
  EXPECT_TRUE(session.client_closed);
  // Connected is reported on start_ack, so it must not be among the events left over.
  while (auto event = events.try_recv()) {
    EXPECT_FALSE(std::holds_alternative<FeedConnected>(*event));
  }
}

TEST_F(SubscriptionTest, SilenceEndsTheSessionAndTheStreamReconnectsWithTheSameToken) {
  const std::string token = device_token("branch-7");
  backend.script(device_token_answer(token));
  RealtimeScript silent;
  // Neither a connection_ack nor keepalives: after the upgrade the server says nothing at all.
  silent.ack = false;
  silent.keepalive_every.reset();
  // The script covers the first session; the second one finds none left and subscribes normally.
  realtime.script(silent);
  SubscriptionSettings settings = fast();
  settings.keepalive_timeout = milliseconds(700);
  auto [sender, events] = make_channel<SubscriptionEvent>();
  SubscriptionHandle feed = start_order_feed(endpoint(), std::move(sender), settings);

  auto dropped = next_of<FeedDisconnected>(events);
  ASSERT_TRUE(dropped);
  // The clock is looked at after each read slice, so the silence measured is a little longer.
  const std::string prefix = "network: no keepalive for ";
  const std::string suffix = "s; assuming the connection is dead";
  ASSERT_TRUE(dropped->reason.starts_with(prefix) && dropped->reason.ends_with(suffix))
      << dropped->reason;
  // Cuts out the number between the two fixed parts. It is the silence as measured, not the
  // setting of 700 ms, so it is only held between bounds.
  const std::string seconds =
      dropped->reason.substr(prefix.size(), dropped->reason.size() - prefix.size() - suffix.size());
  EXPECT_NE(seconds.find('.'), std::string::npos) << seconds;
  EXPECT_GT(std::stod(seconds), 0.7);
  EXPECT_LT(std::stod(seconds), 2.0);
  const auto dropped_at = SteadyClock::now();
  ASSERT_TRUE(next_of<FeedConnected>(events));
  // The delay is 50 ms, but it began before the test saw the event, so a little less is allowed.
  EXPECT_GE(SteadyClock::now() - dropped_at, milliseconds(40));
  EXPECT_LT(timed_stop(feed), milliseconds(1200));

  // One request means one token fetch: silence is no reason to ask for a new token.
  EXPECT_EQ(backend.requests().size(), 1u);
  const auto sessions = realtime.sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[1].header->find("Authorization")->as_string(), token);
  // A session that never reached start_ack counts as a first failed attempt.
  EXPECT_EQ(sink->holding("subscription failure").size(), 1u);
  EXPECT_NE(sink->holding("subscription failure")[0].find("attempt=1"), std::string::npos);
}

TEST_F(SubscriptionTest, PingsKeepTheSessionAliveAndAreAnswered) {
  backend.script(device_token_answer(device_token("branch-7")));
  RealtimeScript pings_only;
  // Without keepalive frames the pings below are what keeps the session from falling silent.
  pings_only.keepalive_every.reset();
  realtime.script(pings_only);
  SubscriptionSettings settings = fast();
  settings.keepalive_timeout = milliseconds(700);
  auto [sender, events] = make_channel<SubscriptionEvent>();
  SubscriptionHandle feed = start_order_feed(endpoint(), std::move(sender), settings);
  ASSERT_TRUE(realtime.wait_subscribed(0, kWait));
  // Eight pings 200 ms apart take 1600 ms, more than twice the limit of 700 ms, while no single
  // gap comes near it. The session survives only if a ping counts as a sign of life.
  for (int n = 0; n < 8; ++n) {
    ASSERT_TRUE(realtime.send_ping("beat-" + std::to_string(n)));
    std::this_thread::sleep_for(milliseconds(200));
  }
  EXPECT_LT(timed_stop(feed), milliseconds(1200));
  const auto sessions = realtime.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  ASSERT_EQ(sessions[0].pongs.size(), 8u);
  // A pong must carry the payload of its ping.
  EXPECT_EQ(sessions[0].pongs[7], "beat-7");
  EXPECT_TRUE(sink->holding("subscription failure").empty());
}

TEST_F(SubscriptionTest, RejectedCredentialFetchesOneFreshTokenAndA401KeepsIt) {
  const std::string first = device_token("branch-7", "device-a");
  const std::string second = device_token("branch-7", "device-b");
  // Two tokens that differ in sub, so the sessions show which one was used.
  backend.script({device_token_answer(first), device_token_answer(second)});
  RealtimeScript reject;
  reject.reject_credentials = true;
  RealtimeScript refuse_upgrade;
  refuse_upgrade.upgrade_status = 401;
  // The first session is told that its credentials are rejected, the second is refused at the
  // upgrade with a 401, and the third has no script and succeeds.
  realtime.script(reject);
  realtime.script(refuse_upgrade);
  auto [sender, events] = make_channel<SubscriptionEvent>();
  SubscriptionHandle feed = start_order_feed(endpoint(), std::move(sender), fast());

  auto unauthorized = next_of<FeedDisconnected>(events);
  ASSERT_TRUE(unauthorized);
  EXPECT_EQ(unauthorized->reason, "unauthorized \u2014 the device token was rejected");
  // A 401 on the upgrade counts as a network error and not as a rejected token, so the next
  // attempt uses the same token again.
  auto refused = next_of<FeedDisconnected>(events);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->reason.starts_with("network: websocket connect: ")) << refused->reason;
  ASSERT_TRUE(next_of<FeedConnected>(events));
  EXPECT_LT(timed_stop(feed), milliseconds(1200));

  EXPECT_EQ(backend.requests().size(), 2u);
  const auto sessions = realtime.sessions();
  ASSERT_EQ(sessions.size(), 3u);
  // Refused upgrades are recorded as sessions too, so the three attempts can be compared by the
  // token they carried.
  const auto authorization = [&](std::size_t n) {
    return sessions[n].header->find("Authorization")->as_string();
  };
  EXPECT_EQ(authorization(0), first);
  EXPECT_EQ(authorization(1), second);
  EXPECT_EQ(authorization(2), second);
  EXPECT_EQ(sink->holding("token rejected; re-authenticating").size(), 1u);
  EXPECT_EQ(sink->holding("INFO zelmo_core::api::subscription: authenticated").size(), 2u);
}

TEST_F(SubscriptionTest, BadFramesAreLoggedAndSurvived) {
  backend.script(device_token_answer(device_token("branch-7")));
  RealtimeScript script;
  // Seven frames that yield no order, then a good one. The first two are unparseable or lack data,
  // the third lacks the field, the next two do not decode as orders, then come a non-fatal error
  // and an unrecognised type. The log counts at the end add up from these.
  script.after_start_ack = {
      "not json",
      R"({"type":"data","payload":{}})",
      R"({"type":"data","payload":{"data":{"other":1}}})",
      R"({"type":"data","payload":{"data":{"onPrintOrder":null}}})",
      R"({"type":"data","payload":{"data":{"onPrintOrder":{"id":"no-date"}}}})",
      R"({"type":"error","payload":{"errors":[{"message":"throttled"}]}})",
      R"({"type":"complete"})",
      R"({"type":"data","payload":{"data":{"onPrintOrder":{"id":"good","createdAt":"t"}}}})",
  };
  realtime.script(script);
  auto [sender, events] = make_channel<SubscriptionEvent>();
  SubscriptionHandle feed = start_order_feed(endpoint(), std::move(sender), fast());

  ASSERT_TRUE(next_of<FeedConnected>(events));
  auto order = next_of<FeedOrder>(events);
  ASSERT_TRUE(order);
  EXPECT_EQ(order->order.id, "good");
  EXPECT_LT(timed_stop(feed), milliseconds(1200));
  // Whatever came after the good order would turn up here.
  while (auto event = events.try_recv()) {
    ADD_FAILURE() << "unexpected event " << event->index();
  }
  // next_of throws away other events in passing, so a disconnect could have gone unseen; the
  // single session shows that there was none.
  EXPECT_EQ(realtime.sessions().size(), 1u);
  // Plain text and the data frame without data.
  EXPECT_EQ(sink->holding("skipping unparseable frame").size(), 2u);
  // This is one of the two lines counted above, not a further one.
  EXPECT_EQ(sink->holding("data frame has no `data`").size(), 1u);
  EXPECT_EQ(sink->holding("data frame missing its field").size(), 1u);
  // The error may be logged with or without quotes; the sum accepts either form but requires
  // exactly one line.
  EXPECT_EQ(sink->holding("error=\"protocol: data frame has no `onPrintOrder`\"").size() +
                sink->holding("error=protocol: data frame has no `onPrintOrder`").size(),
            1u);
  EXPECT_EQ(sink->holding("skipping an item that would not decode").size(), 2u);
  EXPECT_EQ(sink->holding("undecodable order: ").size(), 2u);
  EXPECT_EQ(sink->holding("server reported a non-fatal error").size(), 1u);
  EXPECT_EQ(sink->holding("ignoring unrecognised frame").size(), 1u);
}

TEST_F(SubscriptionTest, DropsAfterSubscribingRestartAtTheFirstDelay) {
  backend.script(device_token_answer(device_token("branch-7")));
  auto [sender, events] = make_channel<SubscriptionEvent>();
  SubscriptionHandle feed = start_order_feed(endpoint(), std::move(sender), fast());

  ASSERT_TRUE(next_of<FeedConnected>(events));
  // The server can close a session only once it has it, so wait for its side as well as for the
  // event.
  ASSERT_TRUE(realtime.wait_subscribed(0, kWait));
  ASSERT_TRUE(realtime.close(4000, "going away"));
  auto closed = next_of<FeedDisconnected>(events);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->reason, "network: server closed the connection: Some(4000 \"going away\")");
  ASSERT_TRUE(next_of<FeedConnected>(events));
  ASSERT_TRUE(realtime.wait_subscribed(1, kWait));
  // This cuts the connection without a close frame, so the reason depends on the network layer and
  // only its prefix is checked.
  ASSERT_TRUE(realtime.drop());
  auto dropped = next_of<FeedDisconnected>(events);
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(dropped->reason.starts_with("network: ")) << dropped->reason;
  ASSERT_TRUE(next_of<FeedConnected>(events));
  EXPECT_LT(timed_stop(feed), milliseconds(1200));

  // Each failure came after a start_ack: attempt 1, never degraded.
  const auto failures = sink->holding("subscription failure");
  // A session that got as far as start_ack sets the count back, so the second failure is attempt 1
  // again, with the shortest delay.
  ASSERT_EQ(failures.size(), 2u);
  for (const std::string& line : failures) {
    EXPECT_NE(line.find("attempt=1"), std::string::npos) << line;
  }
  EXPECT_EQ(backend.requests().size(), 1u);
  const auto sessions = realtime.sessions();
  ASSERT_EQ(sessions.size(), 3u);
  // A session that failed sends neither stop nor close; the stopped one sends both.
  EXPECT_EQ(sessions[0].frames.size(), 2u);
  // connection_init and start, plus the stop frame of an orderly end.
  EXPECT_EQ(sessions[2].frames.size(), 3u);
}

TEST_F(SubscriptionTest, AuthenticationFailuresBackOffAndDegradeButNeverDrop) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto [out, texts] = make_channel<std::string>();
  SubscriptionSettings settings = fast();
  // Shorter than in fast() to get through the growing delays quickly; the steady delay stays at
  // 400 ms.
  settings.reconnect.initial_delay = milliseconds(10);
  settings.reconnect.max_delay = milliseconds(40);
  SubscriptionHandle handle = start_subscription(
      std::make_unique<FixedSource>(backend.url(), std::nullopt, calls), "subscription {}", "field",
      std::make_unique<TextHandler>(out), "zelmo-test", settings);
  // Attempts 1 to 4 wait 10 + 20 + 40 + 40 ms; the fifth failure comes soon after.
  const auto deadline = SteadyClock::now() + kWait;
  // Polls the source's own counter, since the first two failures reach the handler with no text.
  while (calls->load() < 5 && SteadyClock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_GE(calls->load(), 5);
  // Now in the steady back-off (400 ms and more): a stop returns at the next slice.
  std::this_thread::sleep_for(milliseconds(50));
  // The steady delay has at least 400 ms less the 50 just slept to go, so returning within 300 ms
  // means that the sleep was cut short.
  EXPECT_LT(timed_stop(handle), milliseconds(300));

  // There is no "dropped" text, as the stream was never connected. The count rises before the
  // fifth failure is reported, and the 50 ms above cover that gap.
  EXPECT_EQ(drain(texts), (std::vector<std::string>{"degraded 3 network: back end unreachable",
                                                    "degraded 4 network: back end unreachable",
                                                    "degraded 5 network: back end unreachable"}));
  const auto lines = sink->holding("cannot authenticate; the stream is not connected");
  // Five lines and no sixth, because the stop came during the steady delay.
  ASSERT_EQ(lines.size(), 5u);
  for (int n = 0; n < 5; ++n) {
    EXPECT_NE(lines[n].find("attempt=" + std::to_string(n + 1)), std::string::npos) << lines[n];
    EXPECT_NE(lines[n].find("stream=zelmo-test"), std::string::npos) << lines[n];
  }
  EXPECT_EQ(sink->holding("subscription stopped").size(), 1u);
}

TEST_F(SubscriptionTest, AnAddressWithoutARealtimeFormEndsTheStreamForGood) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto [out, texts] = make_channel<std::string>();
  // The parameters are good, so the address is the one thing that can fail.
  const ConnectionParams params{"token-0123456789", "scope-1", Value::object()};
  SubscriptionHandle handle = start_subscription(
      std::make_unique<FixedSource>("ftp://host/graphql", params, calls), "subscription {}",
      "field", std::make_unique<TextHandler>(out), "zelmo-test", fast());
  // Borrowed as a timed wait: the condition ignores the sessions and looks at the log.
  ASSERT_TRUE(realtime.wait_until(
      [&](const auto&) { return !sink->holding("subscription stopped").empty(); }, kWait));
  // The worker has already ended by itself, so there is nothing left to interrupt.
  EXPECT_LT(timed_stop(handle), milliseconds(100));
  EXPECT_EQ(
      drain(texts),
      (std::vector<std::string>{
          "dropped api configuration: `ftp://host/graphql` must start with http:// or https://"}));
  // One call shows that an address error is not retried: it would fail the same way each time.
  EXPECT_EQ(calls->load(), 1);
  const auto lines = sink->holding("cannot build realtime URL; subscription stopped");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].find(" ERROR ") != std::string::npos) << lines[0];
}

TEST_F(SubscriptionTest, StopDuringConnectReturnsPromptly) {
  // A listener that never accepts: TCP connects, TLS never answers.
  boost::asio::io_context io;
  // Port 0 lets the system pick a free one. The kernel completes TCP connections for a listening
  // socket even if nobody accepts them, so the client gets as far as its TLS handshake and waits
  // there.
  boost::asio::ip::tcp::acceptor dead(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string address =
      "https://127.0.0.1:" + std::to_string(dead.local_endpoint().port()) + "/graphql";
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto [out, texts] = make_channel<std::string>();
  ConnectionParams params{"token-0123456789", "scope-1", Value::object()};
  SubscriptionHandle handle =
      start_subscription(std::make_unique<FixedSource>(address, params, calls), "subscription {}",
                         "field", std::make_unique<TextHandler>(out), "zelmo-test", fast());
  // At most 1000 rounds of 5 ms, so about five seconds.
  for (int n = 0; n < 1000 && calls->load() < 1; ++n) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_EQ(calls->load(), 1);
  // Well inside the connect: TCP is up and the TLS handshake is waiting.
  std::this_thread::sleep_for(milliseconds(300));
  // The stop has to break into the waiting handshake.
  EXPECT_LT(timed_stop(handle), milliseconds(1000));
  // Ending a connect by a stop is not a failure, so the handler hears nothing.
  EXPECT_TRUE(drain(texts).empty());
  EXPECT_EQ(sink->holding("subscription stopped").size(), 1u);
}

TEST_F(SubscriptionTest, ConnectLimitEndsADeadHandshake) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor dead(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  // run_session takes a finished realtime address, unlike the subscriptions above, which build
  // theirs from the API address.
  const std::string address =
      "wss://127.0.0.1:" + std::to_string(dead.local_endpoint().port()) + "/realtime?header=x";
  SubscriptionSettings settings = fast();
  settings.connect_limit = milliseconds(300);
  // Stays true throughout, so nothing but the connect limit can end the session.
  std::atomic<bool> running{true};
  auto [out, texts] = make_channel<std::string>();
  TextHandler inner(out);
  AckTrackingHandler tracker(inner);
  const ConnectionParams params{"token-0123456789", "scope", Value::object()};
  auto result = run_session(address, params, "q", "f", "127.0.0.1", tracker, running, settings);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(api_error_text(result.error()),
            "network: websocket connect: no connection within 300 ms");
}

TEST_F(SubscriptionTest, PlainAddressesAndDowngradingRedirectsAreRefused) {
  std::atomic<bool> running{true};
  auto [out, texts] = make_channel<std::string>();
  TextHandler inner(out);
  AckTrackingHandler tracker(inner);
  const ConnectionParams params{"token-0123456789", "scope", Value::object()};
  const std::string port = std::to_string(backend.port());
  const auto session = [&](std::string_view address) {
    auto result = run_session(address, params, "q", "f", "h", tracker, running, fast());
    return result ? std::string("ok") : api_error_text(result.error());
  };
  // Plain ws:// is taken for the loopback only (see plain_loopback_test.cpp).
  EXPECT_EQ(session("ws://192.0.2.1:" + port + "/graphql/realtime?header=e30%3D"),
            "network: websocket connect: only wss:// addresses are supported");
  EXPECT_EQ(session("wss://[bad/realtime"),
            "api configuration: building handshake request: not a valid address");

  RealtimeScript downgrade;
  downgrade.upgrade_status = 302;
  downgrade.location = "ws://127.0.0.1:" + port + "/graphql/realtime?header=e30%3D";
  realtime.script(downgrade);
  EXPECT_EQ(session("wss://127.0.0.1:" + port + "/graphql/realtime?header=e30%3D"),
            "network: websocket connect: redirect refused: only wss:// addresses are supported");

  RealtimeScript no_location;
  no_location.upgrade_status = 307;
  realtime.script(no_location);
  EXPECT_EQ(session("wss://127.0.0.1:" + port + "/graphql/realtime"),
            "network: websocket connect: redirect without a Location");

  // Redirects within wss are followed, at most three times.
  RealtimeScript onwards;
  onwards.upgrade_status = 301;
  onwards.location = "wss://127.0.0.1:" + port + "/moved/realtime";
  for (int n = 0; n < 4; ++n) {
    realtime.script(onwards);
  }
  EXPECT_EQ(session("wss://127.0.0.1:" + port + "/graphql/realtime"),
            "network: websocket connect: too many redirects");
}

TEST_F(SubscriptionTest, FollowedRedirectReachesTheSubscription) {
  const std::string port = std::to_string(backend.port());
  RealtimeScript onwards;
  onwards.upgrade_status = 308;
  onwards.location = "wss://localhost:" + port + "/moved/realtime?header=e30%3D";
  realtime.script(onwards);
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto [out, texts] = make_channel<std::string>();
  const ConnectionParams params{"token-0123456789", "scope-9",
                                Value::object({{"deviceId", "d-1"}})};
  SubscriptionHandle handle = start_subscription(
      std::make_unique<FixedSource>(backend.url(), params, calls), "subscription {}", "field",
      std::make_unique<TextHandler>(out), "zelmo-test", fast());
  // Index 1, because the redirected handshake was recorded as session 0.
  ASSERT_TRUE(realtime.wait_subscribed(1, kWait));
  ASSERT_TRUE(realtime.send_data("field", Value::object({{"n", 1}})));
  // A null item is still an item and reaches the handler.
  ASSERT_TRUE(realtime.send_data("field", Value()));
  std::vector<std::string> seen;
  const auto deadline = SteadyClock::now() + kWait;
  // Collects texts until the three expected ones are there or the time is up. The stop comes after
  // this, so it cannot cut off an item on its way.
  while (seen.size() < 3 && SteadyClock::now() < deadline) {
    if (auto text = texts.recv_for(milliseconds(50))) {
      seen.push_back(*text);
    }
  }
  EXPECT_LT(timed_stop(handle), milliseconds(1200));
  EXPECT_EQ(seen,
            (std::vector<std::string>{"connected scope-9", R"(message {"n":1})", "message null"}));
  const auto sessions = realtime.sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_TRUE(sessions[1].upgrade.target.starts_with("/moved/realtime?"))
      << sessions[1].upgrade.target;
  // After the redirect, Host names the new target and not the original address.
  EXPECT_EQ(sessions[1].upgrade.header("Host"), "localhost:" + port);
}

TEST_F(SubscriptionTest, FrameLogLinesMaskSecrets) {
  const std::string token = device_token("branch-7");
  backend.script(device_token_answer(token));
  RealtimeScript script;
  // Keepalive frames would be logged too and would make the count below depend on timing.
  script.keepalive_every.reset();
  // The value under "token" is not the session's own token, so it can be masked only by its field
  // name.
  script.after_start_ack = {
      R"({"type":"data","payload":{"data":{"onPrintOrder":{"id":"o-1","createdAt":"t","token":"hidden-value-1"}}}})"};
  realtime.script(script);
  SubscriptionSettings settings = fast();
  settings.log_frames = true;
  auto [sender, events] = make_channel<SubscriptionEvent>();
  SubscriptionHandle feed = start_order_feed(endpoint(), std::move(sender), settings);
  ASSERT_TRUE(next_of<FeedOrder>(events));
  EXPECT_LT(timed_stop(feed), milliseconds(1200));

  const auto frames = sink->holding("raw subscription frame");
  // Frames from the server are logged, while the client's connection_init, start and stop are not,
  // so three is the full count.
  ASSERT_EQ(frames.size(), 3u);  // connection_ack, start_ack, data
  EXPECT_NE(frames[0].find("INFO zelmo_core::api::subscription: raw subscription frame frame="),
            std::string::npos)
      << frames[0];
  EXPECT_NE(frames[2].find(R"("token":"[redacted]")"), std::string::npos) << frames[2];
  // The whole log is searched, not just the frame lines, for both the hidden value and the
  // session's token.
  for (const std::string& line : sink->lines()) {
    EXPECT_EQ(line.find("hidden-value-1"), std::string::npos) << line;
    EXPECT_EQ(line.find(token), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace zelmo::api
