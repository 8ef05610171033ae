#pragma once

// The local print interface's HTTP/1.1 server: listening sockets on 127.0.0.1 and, where the
// system has IPv6, on [::1] (so that no other program can take the "localhost" requests that
// browsers send there first), and one io_context run by the thread "zelmo-http". Reading and
// writing are asynchronous, so many connections may be open at once. Cheap requests (health,
// log lines, refusals) are answered on that thread; rendering and printing run on a small
// pool of threads (request_pool.hpp), so a heavy receipt never holds up a /health.
//
//   auto server = start_local_api(config.http, service);   // binds, starts the thread
//   ... server->port() ...
//   stop_local_api(std::move(*server));                     // closes everything, joins
//
// Every connection has deadlines (the start of a request, the whole request, the answer), so a
// client that connects and sends nothing, or reads nothing, cannot hold the interface; and
// their number is capped: a new connection at the cap closes the one that has been idle
// longest (never one whose request is being printed), so a good client is always served.
// A head the server cannot read is answered 400 (431 when too large) before the close.
//
// Thread safety: start and stop belong to one owner (the agent); port() may be called from any
// thread. The handle is not copyable; dropping it stops the server.

#include <chrono>
#include <cstdint>
#include <memory>

#include "core/base/result.hpp"
#include "core/base/transport_error.hpp"
#include "core/config/settings.hpp"
#include "core/http/handler.hpp"

namespace zelmo {

// Per-connection deadlines; fields so that tests can shrink them.
struct LocalApiSettings {
  // From the connection's start, or the end of its last answer, to the first byte of a request.
  std::chrono::milliseconds idle_limit{5'000};
  // From the first byte of a request to the end of its body.
  std::chrono::milliseconds receive_limit{10'000};
  // To write one answer.
  std::chrono::milliseconds write_limit{10'000};
  // After an answer to a request whose body was left unread, how long the rest is read and
  // dropped before the connection closes, so the client sees the answer rather than a reset.
  std::chrono::milliseconds linger_limit{1'000};
  // Open connections at most.
  std::size_t max_connections = 256;
  // Threads that render and print.
  std::size_t print_threads = 4;
  // A per-request warning is logged at most once in this interval for each reason and origin.
  std::chrono::milliseconds warning_interval{60'000};
};

class LocalApiServer {
 public:
  LocalApiServer(const LocalApiServer&) = delete;
  LocalApiServer& operator=(const LocalApiServer&) = delete;
  ~LocalApiServer();

  // The port listened on (the one chosen by the OS when the settings ask for 0).
  std::uint16_t port() const;

  // Closes the listening sockets and every open connection, then joins the threads. Prints
  // in progress finish and are answered first; prints still queued are given up unprinted.
  // Idempotent.
  void stop();

  struct Impl;

 private:
  explicit LocalApiServer(std::unique_ptr<Impl> impl);
  friend Result<std::unique_ptr<LocalApiServer>, TransportError> start_local_api(
      const HttpConfig& config, std::shared_ptr<LocalApiService> service,
      const LocalApiSettings& settings);

  std::unique_ptr<Impl> impl_;
};

// Binds 127.0.0.1:port and then [::1] on the same port (each exclusively on Windows, so no other
// program can listen on the same port beside it) and starts "zelmo-http" and the print pool.
// Fails with the config kind: "cannot listen on 127.0.0.1:{port}: {reason}" or "spawning http
// thread: {reason}". A system without IPv6 is served on 127.0.0.1 alone; when [::1] is taken
// by another program the start goes on without it and says so in the log. The configuration
// is copied; a change of the settings takes effect at the next start.
Result<std::unique_ptr<LocalApiServer>, TransportError> start_local_api(
    const HttpConfig& config, std::shared_ptr<LocalApiService> service,
    const LocalApiSettings& settings = {});

// The agent's stop: stop() and drop the handle.
void stop_local_api(std::unique_ptr<LocalApiServer> server);

}  // namespace zelmo
