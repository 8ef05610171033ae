#include "core/api/subscription.hpp"

#include <array>
#include <limits>

#include "core/api/net/websocket_client.hpp"
#include "core/api/protocol.hpp"
#include "core/base/thread.hpp"
#include "core/base/unicode.hpp"
#include "core/base/utf8.hpp"
#include "core/json/json.hpp"
#include "core/logs/log.hpp"
#include "core/logs/log_query.hpp"
#include "core/platform/environment.hpp"

namespace zelmo::api {
namespace {

using json::Value;
using SteadyClock = std::chrono::steady_clock;

// Stop and close are courtesies to the server on the way out; they must not hold up a stop.
constexpr auto kCloseLimit = std::chrono::milliseconds(500);

// Stops at the largest value: wrapping to 0 would make reconnect_delay() return no delay at all.
std::uint32_t raised(std::uint32_t attempt) {
  return attempt == std::numeric_limits<std::uint32_t>::max() ? attempt : attempt + 1;
}

bool secret_key(std::string_view key) {
  const std::string lower = unicode::to_lower(key);
  return lower == "authorization" || lower.find("token") != std::string::npos ||
         lower.ends_with("key");
}

// A key rotation's payload is the new till key itself.
bool holds_new_key(const Value& object) {
  const Value* type = object.find("type");
  return type != nullptr && type->is_string() && type->as_string() == "SetApiKey";
}

// Declared ahead because mask_string() and mask_value() call each other, once for each level of
// JSON nested in strings.
bool mask_value(Value& value);

// A string holding JSON (the start frame's data, a command's payload) is masked inside.
bool mask_string(Value& value) {
  const std::string& text = value.as_string();
  // A cheap test that spares ordinary strings a parse. Text that starts with a bracket but does
  // not parse, or has nothing to mask, is left exactly as it was.
  if (text.empty() || (text.front() != '{' && text.front() != '[')) {
    return false;
  }
  auto inner = json::parse(text);
  if (!inner || !mask_value(*inner)) {
    return false;
  }
  // text refers into value, so it must not be used after this assignment.
  value = Value(json::write_compact(*inner));
  return true;
}

bool mask_value(Value& value) {
  bool changed = false;
  if (value.is_object()) {
    const bool rotation = holds_new_key(value);
    for (auto& [key, member] : value.as_object()) {
      if (secret_key(key) || (rotation && key == "payload" && !member.is_null())) {
        member = Value(logs::kRedacted);
        changed = true;
      } else {
        changed = mask_value(member) || changed;
      }
    }
  } else if (value.is_array()) {
    for (Value& element : value.as_array()) {
      changed = mask_value(element) || changed;
    }
  } else if (value.is_string()) {
    changed = mask_string(value);
  }
  return changed;
}

// The orderly end after the flag is cleared. Returning success is what tells run_subscription()
// not to reconnect. The stop frame is sent only after the server acknowledged the subscription.
Result<void, ApiError> stopped_session(net::WebSocketClient& socket, bool subscribed,
                                       std::string_view id) {
  if (subscribed) {
    (void)socket.send_text(stop_frame(id));
  }
  socket.close(kCloseLimit);
  return {};
}

net::HttpsOptions backend_options(const std::optional<std::string>& trusted_ca_pem) {
  net::HttpsOptions options;
  options.trusted_ca_pem = trusted_ca_pem;
  options.plain_loopback = true;
  return options;
}

class OrderFeedSource final : public SubscriptionSource {
 public:
  OrderFeedSource(ApiEndpoint endpoint, const std::optional<std::string>& trusted_ca_pem)
      : endpoint_(std::move(endpoint)), client_(backend_options(trusted_ca_pem)) {}
  std::string address() const override { return endpoint_.api_url; }
  Result<ConnectionParams, ApiError> connection_params() override {
    return order_feed_connection_params(endpoint_, CallContext{&client_});
  }

 private:
  ApiEndpoint endpoint_;
  // Lives as long as the source, so repeated authentication goes through one client instead of
  // building one per attempt.
  net::HttpsClient client_;
};

class OrderFeedHandler final : public SubscriptionHandler {
 public:
  explicit OrderFeedHandler(Sender<SubscriptionEvent> sender) : sender_(std::move(sender)) {}

  Result<void, ApiError> on_message(const Value& item, std::string_view) override {
    auto order = order_from_value(item, "order");
    if (!order) {
      return fail(ApiError::protocol(order.error().message));
    }
    log::info(kSubscriptionLog, "order received", {{"order", order->id}});
    // The receiving side may be gone while the agent stops; nothing is owed to it then.
    (void)sender_.send(FeedOrder{std::move(*order)});
    return {};
  }
  void on_connected(std::string_view scope) override {
    log::info(kSubscriptionLog, "subscribed to print orders", {{"branch", scope}});
    (void)sender_.send(FeedConnected{std::string(scope)});
  }
  void on_dropped(std::string reason) override {
    (void)sender_.send(FeedDisconnected{std::move(reason)});
  }
  void on_degraded(std::string reason, std::uint32_t attempt) override {
    (void)sender_.send(FeedDegraded{std::move(reason), attempt});
  }

 private:
  Sender<SubscriptionEvent> sender_;
};

// What the session does with one text frame; an error ends the session.
Result<void, ApiError> handle_frame(std::string_view text, net::WebSocketClient& socket,
                                    const ConnectionParams& params, std::string_view document,
                                    std::string_view field, std::string_view api_host,
                                    std::string_view id, bool& subscribed,
                                    AckTrackingHandler& handler) {
  auto message = parse_server_message(text);
  if (!message) {
    log::warn(kSubscriptionLog, "skipping unparseable frame",
              {{"error", api_error_text(message.error())}});
    return {};
  }
  if (std::holds_alternative<ConnectionAck>(*message)) {
    auto sent =
        socket.send_text(start_frame(id, document, params.variables, params.token, api_host));
    if (!sent) {
      return fail(ApiError::network("sending subscription: " + sent.error().message));
    }
  } else if (std::holds_alternative<StartAck>(*message)) {
    subscribed = true;
    handler.on_connected(params.scope);
  } else if (const auto* data = std::get_if<Data>(&*message)) {
    auto item = data_item(data->data, field);
    if (!item) {
      log::warn(kSubscriptionLog, "data frame missing its field",
                {{"error", api_error_text(item.error())}});
      return {};
    }
    const std::string_view item_text = data_item_text(text, field).value_or(std::string_view());
    if (auto taken = handler.on_message(item->get(), item_text); !taken) {
      log::warn(kSubscriptionLog, "skipping an item that would not decode",
                {{"error", api_error_text(taken.error())}});
    }
  } else if (const auto* error = std::get_if<Error>(&*message)) {
    if (error->unauthorized) {
      return fail(ApiError::unauthorized());
    }
    log::warn(kSubscriptionLog, "server reported a non-fatal error", {{"message", error->message}});
  } else if (const auto* unknown = std::get_if<Unknown>(&*message)) {
    log::debug(kSubscriptionLog, "ignoring unrecognised frame", {{"kind", unknown->type}});
  }
  // A keep-alive has already moved the clock.
  return {};
}

}  // namespace

SubscriptionHandle& SubscriptionHandle::operator=(SubscriptionHandle&& other) noexcept {
  if (this != &other) {
    // Assigning over a joinable std::thread would terminate the program. The old thread is
    // detached without its flag being cleared; it holds its own share of that flag, so replacing
    // running_ does not leave it a dangling reference.
    if (thread_ && thread_->joinable()) {
      thread_->detach();
    }
    running_ = std::move(other.running_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

SubscriptionHandle::~SubscriptionHandle() {
  // Dropping the handle does not stop the subscription: the thread runs on until its loop ends.
  // Call stop_subscription() first when it must be over.
  if (thread_ && thread_->joinable()) {
    thread_->detach();
  }
}

// Clears the flag, then waits for the thread, so the handler is not called after this returns.
// Must not be called from the subscription's own thread, which would be joining itself. A second
// call finds no thread and does nothing more.
void SubscriptionHandle::stop_subscription() {
  if (running_) {
    running_->exchange(false);
  }
  if (thread_) {
    std::thread thread = std::move(*thread_);
    thread_.reset();
    if (thread.joinable()) {
      thread.join();
    }
  }
}

SubscriptionHandle start_subscription(std::unique_ptr<SubscriptionSource> source,
                                      std::string document, std::string field,
                                      std::unique_ptr<SubscriptionHandler> handler,
                                      std::string stream, SubscriptionSettings settings) {
  auto running = std::make_shared<std::atomic<bool>>(true);
  // The body shares ownership of source and handler, so a thread that never starts releases
  // them here and one that runs releases them when it ends.
  auto state = std::make_shared<
      std::tuple<std::unique_ptr<SubscriptionSource>, std::unique_ptr<SubscriptionHandler>>>(
      std::move(source), std::move(handler));
  auto thread =
      spawn_named(stream, [state, running, document = std::move(document), field = std::move(field),
                           stream, settings = std::move(settings)]() mutable {
        auto& [own_source, own_handler] = *state;
        run_subscription(*own_source, document, field, *own_handler, stream, *running, settings);
        // Released on this thread before it ends, so once stop_subscription() has joined, both
        // objects are gone.
        own_source.reset();
        own_handler.reset();
      });
  if (!thread) {
    // The handle has a flag but no thread, so stopping it returns at once; the handler hears
    // nothing.
    return SubscriptionHandle(std::move(running), std::nullopt);
  }
  return SubscriptionHandle(std::move(running), std::move(*thread));
}

void run_subscription(SubscriptionSource& source, std::string_view document, std::string_view field,
                      SubscriptionHandler& handler, std::string_view stream,
                      const std::atomic<bool>& running, const SubscriptionSettings& settings) {
  const ReconnectPolicy& policy = settings.reconnect;
  // Failures in a row, raised before each report and wait, so the first failure is attempt 1.
  std::uint32_t attempt = 0;
  // Kept across network failures so that a reconnect does not authenticate again; cleared when the
  // server rejects the token.
  std::optional<ConnectionParams> cached;
  // Captures attempt by reference and so uses the value just raised. False means the flag was
  // cleared during the wait.
  const auto back_off = [&] {
    return sleep_while_running(reconnect_delay(attempt, policy, *settings.clock), running,
                               settings.sleep_slice);
  };
  while (running.load()) {
    const std::string url = source.address();
    if (!cached) {
      auto params = source.connection_params();
      if (!params) {
        attempt = raised(attempt);
        const std::string error = api_error_text(params.error());
        log::warn(kSubscriptionLog, "cannot authenticate; the stream is not connected",
                  {{"stream", stream}, {"url", url}, {"error", error}, {"attempt", attempt}});
        report_subscription_failure(handler, params.error(), attempt, stream, policy);
        if (!back_off()) {
          break;
        }
        continue;
      }
      log::info(kSubscriptionLog, "authenticated",
                {{"stream", stream}, {"url", url}, {"scope", params->scope}});
      cached = std::move(*params);
    }
    auto address = realtime_url(url, cached->token);
    if (!address) {
      const std::string error = api_error_text(address.error());
      log::error(kSubscriptionLog, "cannot build realtime URL; subscription stopped",
                 {{"stream", stream}, {"url", url}, {"error", error}});
      handler.on_dropped(error);
      // A bad address is a configuration error that waiting would not mend, so the loop ends
      // instead of retrying.
      break;
    }
    auto host = api_host(url);
    const std::string api_host_text = host ? *host : std::string();
    // New for each session, so that connected() speaks of this session and not an earlier one.
    AckTrackingHandler tracker(handler);
    auto session =
        run_session(*address, *cached, document, field, api_host_text, tracker, running, settings);
    // Success means the session was stopped on request; each way of losing the connection is an
    // error.
    if (session) {
      break;
    }
    // A session that got its acknowledgement starts the count afresh: after seven failures, a
    // connection that works and then drops gives attempt 1 and the shortest delay, not attempt 8.
    attempt = tracker.connected() ? 1 : raised(attempt);
    if (session.error().kind == ApiError::Kind::unauthorized) {
      log::warn(kSubscriptionLog, "token rejected; re-authenticating",
                {{"stream", stream}, {"url", url}});
      cached.reset();
    }
    // The drop is told before the possible degraded report, so the handler learns of the lost
    // connection first.
    handler.on_dropped(api_error_text(session.error()));
    report_subscription_failure(handler, session.error(), attempt, stream, policy);
    if (!back_off()) {
      break;
    }
  }
  log::info(kSubscriptionLog, "subscription stopped", {{"stream", stream}});
}

// Runs one connection from connect to loss. Returns success only for a stop, during the connect or
// later; other endings are errors whose kind decides whether the caller authenticates again.
Result<void, ApiError> run_session(std::string_view realtime_address,
                                   const ConnectionParams& params, std::string_view document,
                                   std::string_view field, std::string_view api_host,
                                   AckTrackingHandler& handler, const std::atomic<bool>& running,
                                   const SubscriptionSettings& settings) {
  net::WebSocketOptions options;
  options.trusted_ca_pem = settings.trusted_ca_pem;
  options.connect_limit = settings.connect_limit;
  auto connected = net::WebSocketClient::connect(realtime_address, options, running);
  if (!connected) {
    const net::ConnectFailure& failure = connected.error();
    if (failure.stopped) {
      // A stop during the connect: there is no socket to close, and it counts as success like any
      // other stop.
      return {};
    }
    if (failure.unbuildable) {
      return fail(ApiError::config("building handshake request: " + failure.message));
    }
    return fail(ApiError::network("websocket connect: " + failure.message));
  }
  net::WebSocketClient& socket = **connected;
  if (auto sent = socket.send_text(connection_init_frame()); !sent) {
    return fail(ApiError::network("sending connection_init: " + sent.error().message));
  }
  // A new id for each connection, used by both the start frame and the stop frame.
  const std::string id = next_subscription_id();
  const bool log_frames = settings.log_frames.value_or(log_frames_enabled());
  auto last_seen = SteadyClock::now();
  bool subscribed = false;
  for (;;) {
    if (!running.load()) {
      return stopped_session(socket, subscribed, id);
    }
    // Measured before each read, so a dead connection is noticed up to about one read_limit after
    // keepalive_timeout has passed. A long read_limit also delays the reaction to a stop.
    const auto quiet = SteadyClock::now() - last_seen;
    if (quiet > settings.keepalive_timeout) {
      return fail(ApiError::network("no keepalive for " + duration_debug_text(quiet) +
                                    "; assuming the connection is dead"));
    }
    net::ReadResult read = socket.read(settings.read_limit);
    switch (read.kind) {
      case net::ReadKind::time_limit:
        // Leaves last_seen alone, since silence is what the check above measures; the pending read
        // is picked up by the next call.
        continue;
      case net::ReadKind::error:
        return fail(ApiError::network(read.data));
      case net::ReadKind::closed:
        return fail(ApiError::network("server closed the connection: " + read.data));
      case net::ReadKind::ping:
      case net::ReadKind::pong:
      case net::ReadKind::binary:
        // These prove the peer is alive but carry nothing for the subscription; a binary message
        // is dropped here.
        last_seen = SteadyClock::now();
        continue;
      case net::ReadKind::text:
        break;
    }
    last_seen = SteadyClock::now();
    if (log_frames) {
      // The frame is masked before it reaches the log, and the work is skipped when frame logging
      // is off.
      const std::string frame = masked_frame(read.data, params.token);
      log::info(kSubscriptionLog, "raw subscription frame", {{"frame", frame}});
    }
    auto handled =
        handle_frame(read.data, socket, params, document, field, api_host, id, subscribed, handler);
    if (!handled) {
      return fail(handled.error());
    }
  }
}

void report_subscription_failure(SubscriptionHandler& handler, const ApiError& error,
                                 std::uint32_t attempt, std::string_view stream,
                                 const ReconnectPolicy& policy) {
  const std::string text = api_error_text(error);
  log::warn(kSubscriptionLog, "subscription failure",
            {{"stream", stream}, {"error", text}, {"attempt", attempt}});
  // Reports early failures one by one, then thins them out. With a threshold of 3 the handler
  // hears of attempts 3, 4 and 5, then 35, 65, 95 and so on, while the log line above is written
  // for each attempt.
  if (attempt >= policy.degraded_threshold && (attempt <= 5 || attempt % 30 == 5)) {
    handler.on_degraded(text, attempt);
  }
}

std::chrono::milliseconds reconnect_delay(std::uint32_t attempt, const ReconnectPolicy& policy,
                                          const Clock& clock) {
  using std::chrono::milliseconds;
  if (attempt == 0) {
    return milliseconds(0);
  }
  if (attempt <= 4) {
    // Doubles from the initial delay: with 1 s, attempts 1 to 4 wait 1, 2, 4 and 8 s, each cut to
    // max_delay. The branch keeps the shift at 3 or less, so a large attempt cannot overflow it.
    const milliseconds grown = policy.initial_delay * (std::int64_t{1} << (attempt - 1));
    return std::min(grown, policy.max_delay);
  }
  const auto since_epoch = clock.now().time_since_epoch();
  std::int64_t jitter = 0;
  // The remainder below needs a positive divisor, and a time before 1970 would give a negative
  // jitter; in both cases the delay is exactly steady_delay.
  if (since_epoch.count() > 0 && policy.jitter.count() > 0) {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // Takes the spread from the clock's fraction of a second, so that clients do not reconnect in
    // step. With a jitter of 5000 ms and a fraction of 123456789 ns the remainder is 1789, adding
    // 1789 ms; the result stays below policy.jitter.
    jitter = (nanos % 1'000'000'000) % policy.jitter.count();
  }
  return policy.steady_delay + milliseconds(jitter);
}

bool sleep_while_running(std::chrono::milliseconds duration, const std::atomic<bool>& running,
                         std::chrono::milliseconds slice) {
  // A slice of zero or less would never reduce left, and the loop would not end.
  if (slice.count() <= 0) {
    slice = std::chrono::milliseconds(1);
  }
  auto left = duration;
  while (left.count() > 0) {
    if (!running.load()) {
      return false;
    }
    // 250 ms in slices of 100 sleeps 100, 100 and 50. The flag is read before each slice, not
    // after the last, so a stop in the final slice returns true and is caught by the caller's
    // loop.
    const auto step = std::min(left, slice);
    std::this_thread::sleep_for(step);
    left -= step;
  }
  return true;
}

bool log_frames_value(const std::optional<std::string>& value) {
  // Text that is not valid UTF-8 counts as off, and is turned away before it reaches to_lower().
  if (!value || !utf8::is_valid(*value)) {
    return false;
  }
  return *value == "1" || unicode::to_lower(*value) == "true";
}

bool log_frames_enabled() {
  // Read once, at the first call, and kept for the life of the process; later changes to the
  // variable have no effect.
  static const bool enabled = log_frames_value(platform::env_var("ZELMO_LOG_FRAMES"));
  return enabled;
}

// Masks in two passes: first by key, also inside JSON held in strings, then by handing the token
// itself to redact_line() for copies under other keys or in a frame that does not parse.
std::string masked_frame(std::string_view frame, std::string_view token) {
  std::string text;
  if (auto parsed = json::parse(frame); parsed && mask_value(*parsed)) {
    text = json::write_compact(*parsed);
  } else {
    // Nothing was masked or the frame is not JSON, so the log shows the text as received instead
    // of a rewritten form.
    text = std::string(frame);
  }
  const std::array<std::string, 1> secrets{std::string(token)};
  return logs::redact_line(text, secrets);
}

std::string duration_debug_text(std::chrono::nanoseconds duration) {
  const std::int64_t ns = duration.count();
  const auto scaled = [](std::int64_t value, std::int64_t unit, std::string_view suffix) {
    std::string out = std::to_string(value / unit);
    // Adding unit puts a 1 in front, which substr cuts off again, so leading zeros survive. For
    // 61050000000 ns the remainder 50000000 becomes 1050000000, then 050000000, and after trimming
    // 05, giving 61.05s; plain to_string would have given 61.5s.
    std::string fraction = std::to_string(value % unit + unit).substr(1);
    while (!fraction.empty() && fraction.back() == '0') {
      fraction.pop_back();
    }
    if (!fraction.empty()) {
      out += "." + fraction;
    }
    return out + std::string(suffix);
  };
  // Picks the largest unit that gives at least 1; below 1000 ns, and for negative values, the
  // plain count is printed.
  if (ns >= 1'000'000'000) {
    return scaled(ns, 1'000'000'000, "s");
  }
  if (ns >= 1'000'000) {
    return scaled(ns, 1'000'000, "ms");
  }
  if (ns >= 1'000) {
    return scaled(ns, 1'000, "\u00b5s");
  }
  return std::to_string(ns) + "ns";
}

SubscriptionHandle start_order_feed(ApiEndpoint endpoint, Sender<SubscriptionEvent> sender,
                                    SubscriptionSettings settings) {
  // Reads trusted_ca_pem here, in a statement of its own, because settings is moved away in the
  // last call.
  auto source = std::make_unique<OrderFeedSource>(std::move(endpoint), settings.trusted_ca_pem);
  auto handler = std::make_unique<OrderFeedHandler>(std::move(sender));
  return start_subscription(std::move(source), std::string(document::kOrderFeed),
                            std::string(kOrderFeedField), std::move(handler),
                            std::string(kOrderFeedStream), std::move(settings));
}

}  // namespace zelmo::api
