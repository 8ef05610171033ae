#pragma once

// The realtime half of the fake back end: WebSocket upgrade requests that reach FakeBackend's
// port (same TLS certificate, same CA) are served here in the back end's realtime dialect:
// subprotocol "graphql-ws", credentials in the "header" query parameter, connection_init ->
// connection_ack, start -> start_ack, data, ka, error, connection_error, complete on stop.
//
// Each upgrade request opens one session. A session plays the next RealtimeScript the test
// queued (the default script when none is left: acknowledge, keep-alives every 100 ms), and
// takes live actions from the test while it runs (send an order or any frame, close, drop).
// Every frame the client sends is recorded per session, with the upgrade request's headers in
// the order received and the decoded header parameter.
//
// Typical use, with the order feed pointed at FakeBackend::url():
//   backend.script(ScriptedAnswer::json(<getDeviceToken answer>));
//   settings.trusted_ca_pem = backend.ca_pem();
//   auto feed = api::start_order_feed({backend.url(), key, credential}, sender, settings);
//   backend.realtime().wait_subscribed(0, 5s);
//   backend.realtime().send_data("onPrintOrder", order_value);  // arrives as FeedOrder
//
// Thread safety: every operation may be called from the test thread while the server thread
// serves; all state sits behind one lock. Live actions go to the newest session that has not
// ended and are sent by the server thread within about 10 ms; with no open session they are
// dropped (send_* answers false).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/guarded.hpp"
#include "core/json/value.hpp"
#include "tests/support/recorded_request.hpp"

namespace zelmo::test {

struct RealtimeSessionState;

// How the fake plays one session.
struct RealtimeScript {
  // 101 accepts the upgrade; any other status refuses it with that answer (401, 302, ...).
  unsigned upgrade_status = 101;
  std::string location;  // the Location header of a refused upgrade, when not empty
  bool ack = true;       // answer connection_init with connection_ack
  std::chrono::milliseconds ack_delay{0};
  bool start_ack = true;  // answer start with start_ack
  // Answer start with an error frame naming UnauthorizedException instead.
  bool reject_credentials = false;
  // Keep-alive frames from the acknowledgement on; none: never.
  std::optional<std::chrono::milliseconds> keepalive_every = std::chrono::milliseconds(100);
  // Sent right after start_ack, in order (orders, bad frames, errors).
  std::vector<std::string> after_start_ack;
};

struct RealtimeSessionRecord {
  RecordedRequest upgrade;            // the upgrade request as received
  std::optional<json::Value> header;  // the decoded "header" parameter; none when unreadable
  std::vector<std::string> frames;    // every text message received, in order
  std::vector<std::string> pongs;     // the payload of every pong received
  std::string subscription_id;        // the id of the last start frame
  bool acknowledged = false;          // connection_ack sent
  bool subscribed = false;            // start_ack sent
  bool client_closed = false;         // the client sent a close message
  bool ended = false;                 // the connection is gone
  // When the writing of each data frame began, in order; for latency measurements.
  std::vector<std::chrono::steady_clock::time_point> data_written;
};

class FakeRealtime {
 public:
  FakeRealtime();
  ~FakeRealtime();
  FakeRealtime(const FakeRealtime&) = delete;
  FakeRealtime& operator=(const FakeRealtime&) = delete;

  // Queues the script of a later session; sessions take scripts in order.
  void script(RealtimeScript script);

  std::vector<RealtimeSessionRecord> sessions() const;
  // Polls the sessions every 5 ms until the predicate holds (true) or the timeout (false).
  bool wait_until(const std::function<bool(const std::vector<RealtimeSessionRecord>&)>& ready,
                  std::chrono::milliseconds timeout) const;
  // Waits for session n (counted from 0) to have sent start_ack.
  bool wait_subscribed(std::size_t n, std::chrono::milliseconds timeout) const;

  // Live actions on the newest open session.
  bool send_frame(std::string text);
  // {"id":<the subscription's id>,"payload":{"data":{field:item}},"type":"data"}
  bool send_data(std::string_view field, const json::Value& item);
  bool send_keepalive();
  bool send_ping(std::string payload);  // a WebSocket ping (at most 125 bytes)
  bool stop_keepalives();
  bool close(std::uint16_t code, std::string reason);  // a WebSocket close message
  bool drop();                                         // the TCP connection ends, no close

  // For FakeBackend's connection loop: the state a server coroutine plays a session from.
  struct State;
  std::shared_ptr<Guarded<State>> state() const { return state_; }

 private:
  bool act(const std::function<void(RealtimeSessionState&)>& action);
  std::shared_ptr<Guarded<State>> state_;
};

}  // namespace zelmo::test
