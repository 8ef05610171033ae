#pragma once

// The realtime WebSocket client: one connection to a wss:// address over the verifying TLS of
// tls.hpp (or to a plain ws:// one on this machine), driven from the one thread that owns it
// (the subscription runner). Every operation is bounded in time: the connect (resolve, TCP,
// TLS, upgrade, redirects) by a limit and by a running flag read every 100 ms, each read by
// the limit its caller gives (a read that runs out of time stays pending and is picked up by
// the next call, so no frame is lost), each write by a limit after which the connection is
// given up.
//
// Plain ws:// is taken only for a loopback host (a back end on the till itself), and never
// after a redirect: the realtime address carries the credential in its query, which must not
// cross the network in the clear.
//
// Not thread-safe: one thread connects, reads, writes and destroys a client. Pings are
// answered by the library with a pong carrying the same bytes; a close from the server is
// answered as the WebSocket standard asks and reported as `closed`.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/net/https_client.hpp"
#include "core/base/result.hpp"

namespace zelmo::api::net {

struct WebSocketOptions {
  // PEM certificates that replace the system's roots (tests trust their own CA this way).
  std::optional<std::string> trusted_ca_pem;
  std::string subprotocol = "graphql-ws";
  std::chrono::milliseconds connect_limit{30000};
  std::chrono::milliseconds write_limit{10000};
  int max_redirects = 3;
};

struct ConnectFailure {
  bool stopped = false;      // the running flag was cleared while connecting
  bool unbuildable = false;  // the address cannot make an upgrade request
  std::string message;       // the library's or our own text, never the address's query
};

enum class ReadKind {
  text,    // data: the message
  binary,  // data: the message
  ping,    // answered already
  pong,
  time_limit,  // nothing arrived within the limit; the read stays pending
  closed,      // data: the close frame's debug form, "None" or "Some(code \"reason\")"
  error,       // data: the library's error text; the connection is unusable
};

struct ReadResult {
  ReadKind kind = ReadKind::time_limit;
  std::string data;
};

class WebSocketClient {
 public:
  // Connects and performs the upgrade with these headers, in this order: Sec-WebSocket-Protocol,
  // Sec-WebSocket-Version, Sec-WebSocket-Key, Connection, Upgrade, Host (host and port of
  // the address). A redirect is followed to its Location at most max_redirects times.
  static Result<std::unique_ptr<WebSocketClient>, ConnectFailure> connect(
      std::string_view url, const WebSocketOptions& options, const std::atomic<bool>& running);

  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // Waits up to limit for the next message or control frame.
  ReadResult read(std::chrono::milliseconds limit);

  // Sends one text message; an error (or the write limit) leaves the connection unusable.
  Result<void, NetError> send_text(std::string_view text);

  // Sends a close message without a status and waits up to limit for the server's answer;
  // failures are ignored. The connection is unusable afterwards.
  void close(std::chrono::milliseconds limit);

 private:
  struct Impl;
  explicit WebSocketClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelmo::api::net
