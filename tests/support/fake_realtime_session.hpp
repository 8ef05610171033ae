#pragma once

// The serving side of FakeRealtime, shared with FakeBackend's connection loop only.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <deque>
#include <memory>

#include "tests/support/fake_realtime.hpp"

namespace zelmo::test {

enum class RealtimeActionKind { text, close, drop, stop_keepalives, ping };

struct RealtimeAction {
  RealtimeActionKind kind = RealtimeActionKind::text;
  std::string text;  // the frame, or the close reason
  std::uint16_t code = 1000;
  std::chrono::steady_clock::time_point due{};
};

struct RealtimeSessionState {
  RealtimeSessionRecord record;
  RealtimeScript script;
  std::deque<RealtimeAction> outbox;
};

struct FakeRealtime::State {
  using ActionKind = RealtimeActionKind;
  using Action = RealtimeAction;
  using Session = RealtimeSessionState;
  std::deque<RealtimeScript> scripts;
  std::vector<Session> sessions;
};

using FakeTlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// Plays one session on a connection whose upgrade request has been read.
boost::asio::awaitable<void> serve_realtime(
    std::shared_ptr<Guarded<FakeRealtime::State>> state, std::shared_ptr<FakeTlsStream> stream,
    boost::beast::http::request<boost::beast::http::string_body> request);

}  // namespace zelmo::test
