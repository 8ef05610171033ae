#pragma once

// The realtime subscriptions to the back end (the order feed and the remote control channel)
// and the one machinery both run on: a runner thread per stream that authenticates through a
// SubscriptionSource, holds one WebSocket session at a time in the realtime dialect of
// protocol.hpp, hands what arrives to a SubscriptionHandler, and after any failure reconnects
// with growing delays, authenticating afresh only when the back end rejected the credential,
// until it is told to stop.
//
// Concurrency: each runner thread owns its source, handler, socket and session state; the
// handler is called on that thread only, one call at a time, and blocks the stream while it
// runs. The only shared datum is the running flag. stop_subscription may be called from any
// one thread; it returns once the runner has noticed the flag: within 100 ms in back-off,
// about 500 ms in a session, at most the connect limit's flag slice (100 ms) while connecting,
// and as long as a connection_params call takes (its HTTP time limit) while authenticating.
//
// Log lines have the target zelmo_core::api::subscription. The realtime address carries the
// token in its query and is never logged; frame logging (ZELMO_LOG_FRAMES) masks credentials.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "core/api/api_error.hpp"
#include "core/api/connection_params.hpp"
#include "core/api/graphql.hpp"
#include "core/base/channel.hpp"
#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/json/value.hpp"
#include "core/order/order.hpp"

namespace zelmo::api {

inline constexpr std::string_view kSubscriptionLog = "zelmo_core::api::subscription";
inline constexpr std::string_view kOrderFeedStream = "zelmo-subscription";
inline constexpr std::string_view kOrderFeedField = "onPrintOrder";

// Where a subscription gets its address and its credentials. Owned by the runner and called
// on its thread only.
class SubscriptionSource {
 public:
  virtual ~SubscriptionSource() = default;
  // The HTTP GraphQL address the realtime address is derived from.
  virtual std::string address() const = 0;
  // Authenticates; may block on HTTP requests.
  virtual Result<ConnectionParams, ApiError> connection_params() = 0;
};

// What a subscription does with what arrives. Owned by the runner; every call comes from the
// runner thread.
class SubscriptionHandler {
 public:
  virtual ~SubscriptionHandler() = default;
  // One data frame's item, parsed and as it stood in the frame's text (empty when it could
  // not be found there); an error is only logged by the session.
  virtual Result<void, ApiError> on_message(const json::Value& item, std::string_view text) = 0;
  // The server acknowledged the subscription (start_ack).
  virtual void on_connected(std::string_view scope) = 0;
  // A session ended with an error, or the realtime address cannot be built.
  virtual void on_dropped(std::string reason) = 0;
  // Failures keep repeating (see report_subscription_failure).
  virtual void on_degraded(std::string reason, std::uint32_t attempt) = 0;
};

// The runner's wrapper around the caller's handler for one session: it remembers whether the
// session reached start_ack.
class AckTrackingHandler final : public SubscriptionHandler {
 public:
  explicit AckTrackingHandler(SubscriptionHandler& inner) : inner_(inner) {}
  Result<void, ApiError> on_message(const json::Value& item, std::string_view text) override {
    return inner_.on_message(item, text);
  }
  void on_connected(std::string_view scope) override {
    connected_ = true;
    inner_.on_connected(scope);
  }
  void on_dropped(std::string reason) override { inner_.on_dropped(std::move(reason)); }
  void on_degraded(std::string reason, std::uint32_t attempt) override {
    inner_.on_degraded(std::move(reason), attempt);
  }
  bool connected() const { return connected_; }

 private:
  SubscriptionHandler& inner_;
  bool connected_ = false;
};

// The runner's delays: 2 s doubled up to 60 s, degraded from the third attempt, then 60 s
// plus up to 30 s of jitter.
struct ReconnectPolicy {
  std::chrono::milliseconds initial_delay{2000};
  std::chrono::milliseconds max_delay{60000};
  std::uint32_t degraded_threshold = 3;
  std::chrono::milliseconds steady_delay{60000};
  std::chrono::milliseconds jitter{30000};
};

// Everything a runner uses besides its source and handler; tests shorten the times and trust
// their own CA.
struct SubscriptionSettings {
  ReconnectPolicy reconnect{};
  std::chrono::milliseconds keepalive_timeout{150000};
  std::chrono::milliseconds read_limit{500};
  std::chrono::milliseconds sleep_slice{100};
  // Connect, TLS and upgrade together; the running flag is read throughout.
  std::chrono::milliseconds connect_limit{30000};
  // PEM certificates that replace the system's roots, for the WebSocket and, in the order
  // feed's source, the HTTP requests.
  std::optional<std::string> trusted_ca_pem{};
  // Whether received frames are logged; the process's ZELMO_LOG_FRAMES when not given.
  std::optional<bool> log_frames{};
  // The wall clock the jitter is read from.
  const Clock* clock = &system_clock();
};

// The running flag and thread of one runner. Not copyable; stop_subscription may be called
// from one thread at a time. Dropping a handle does not stop its runner (the thread is
// detached): call stop_subscription first.
class SubscriptionHandle {
 public:
  SubscriptionHandle(std::shared_ptr<std::atomic<bool>> running, std::optional<std::thread> thread)
      : running_(std::move(running)), thread_(std::move(thread)) {}
  SubscriptionHandle(SubscriptionHandle&&) noexcept = default;
  SubscriptionHandle& operator=(SubscriptionHandle&&) noexcept;
  SubscriptionHandle(const SubscriptionHandle&) = delete;
  SubscriptionHandle& operator=(const SubscriptionHandle&) = delete;
  ~SubscriptionHandle();

  // Clears the flag and waits for the runner; a second call only clears the flag again.
  void stop_subscription();
  bool has_thread() const { return thread_.has_value(); }

 private:
  std::shared_ptr<std::atomic<bool>> running_;
  std::optional<std::thread> thread_;
};

// Starts a runner thread named after the stream. When the thread cannot be started nothing
// is logged, the source and handler are released and the handle has no thread.
SubscriptionHandle start_subscription(std::unique_ptr<SubscriptionSource> source,
                                      std::string document, std::string field,
                                      std::unique_ptr<SubscriptionHandler> handler,
                                      std::string stream, SubscriptionSettings settings = {});

// The runner thread's body; returns when the flag is cleared or the realtime address cannot
// be built.
void run_subscription(SubscriptionSource& source, std::string_view document, std::string_view field,
                      SubscriptionHandler& handler, std::string_view stream,
                      const std::atomic<bool>& running, const SubscriptionSettings& settings = {});

// One WebSocket session: success only when it saw the stop, else why it ended.
Result<void, ApiError> run_session(std::string_view realtime_address,
                                   const ConnectionParams& params, std::string_view document,
                                   std::string_view field, std::string_view api_host,
                                   AckTrackingHandler& handler, const std::atomic<bool>& running,
                                   const SubscriptionSettings& settings = {});

// Logs "subscription failure" and calls on_degraded at attempts 3, 4, 5, 35, 65, ...
void report_subscription_failure(SubscriptionHandler& handler, const ApiError& error,
                                 std::uint32_t attempt, std::string_view stream,
                                 const ReconnectPolicy& policy = {});

// 0 for attempt 0; 2, 4, 8, 16 s for attempts 1 to 4; then 60 s plus J ms, J the
// sub-second nanoseconds of the clock modulo the jitter's milliseconds.
std::chrono::milliseconds reconnect_delay(std::uint32_t attempt, const ReconnectPolicy& policy = {},
                                          const Clock& clock = system_clock());

// Sleeps in slices, reading the flag before each; false as soon as it reads cleared.
bool sleep_while_running(std::chrono::milliseconds duration, const std::atomic<bool>& running,
                         std::chrono::milliseconds slice = std::chrono::milliseconds(100));

// ZELMO_LOG_FRAMES, read once per process: exactly "1" or "true" in any letter case.
bool log_frames_enabled();
// The rule on one value (none: unset).
bool log_frames_value(const std::optional<std::string>& value);

// A received frame as it may be logged: the values of members named authorization, holding
// "token" or ending in "key" (any case, also inside JSON held in strings), the payload of a
// SetApiKey command (the new till key) and every occurrence of the session's token replaced
// by "[redacted]".
std::string masked_frame(std::string_view frame, std::string_view token);

// A duration as "150.5s", "500ms", "12µs" or "7ns".
std::string duration_debug_text(std::chrono::nanoseconds duration);

// What the order feed puts on the order channel.
struct FeedConnected {
  std::string branch;
  friend bool operator==(const FeedConnected&, const FeedConnected&) = default;
};
struct FeedOrder {
  Order order;
  friend bool operator==(const FeedOrder&, const FeedOrder&) = default;
};
struct FeedDisconnected {
  std::string reason;
  friend bool operator==(const FeedDisconnected&, const FeedDisconnected&) = default;
};
struct FeedDegraded {
  std::string reason;
  std::uint32_t attempt = 0;
  friend bool operator==(const FeedDegraded&, const FeedDegraded&) = default;
};
// Connected, Order, Disconnected, Degraded.
using SubscriptionEvent = std::variant<FeedConnected, FeedOrder, FeedDisconnected, FeedDegraded>;

// The order feed on the stream "zelmo-subscription": authenticated with the device token of
// the endpoint, each order read and sent on the channel with the stream's other events.
SubscriptionHandle start_order_feed(ApiEndpoint endpoint, Sender<SubscriptionEvent> sender,
                                    SubscriptionSettings settings = {});

}  // namespace zelmo::api
