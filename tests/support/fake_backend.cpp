/*
 * Serves HTTPS on one thread, with a coroutine for each connection on a single I/O context.
 * accept_loop starts serve for a new connection; serve does the handshake, then passes each
 * request to answer_http, or gives the connection over to serve_realtime on an upgrade. The test
 * thread and the server thread meet in the guarded Shared state, where record stores requests and
 * takes answers. start must finish wiring the Server before its thread runs, and the destructor
 * stops the context before joining.
 */
#include "tests/support/fake_backend.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstdio>
#include <cstdlib>

#include "core/base/no_inherit.hpp"
#include "core/base/thread.hpp"
#include "tests/support/fake_realtime_session.hpp"

namespace zelmo::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using TlsStream = asio::ssl::stream<tcp::socket>;

// Requests on one connection are bounded, so a client that loops cannot keep the thread.
constexpr int kRequestsPerConnection = 100;

}  // namespace

struct FakeBackend::Server {
  // The context outlives the I/O context, whose destruction ends the connections using it.
  std::unique_ptr<asio::ssl::context> tls;
  asio::io_context io;
  // Built on io, so it must stay declared after it.
  tcp::acceptor acceptor{io};
  std::shared_ptr<Guarded<Shared>> shared;
  std::shared_ptr<Guarded<FakeRealtime::State>> realtime;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      // Accepted close-on-exec, so a child a test starts holds none of the fake's sockets.
      error_code ec;
      tcp::socket socket{io};
#if defined(_WIN32)
      // Accepted sockets take the listener's not-inheritable flag; a wait for readiness on a
      // listener is not delivered by every Windows socket layer (Wine's is one).
      co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        co_return;  // closed by the destructor
      }
#else
      // Only waits for a pending connection; the accept itself is left to accept_no_inherit.
      co_await acceptor.async_wait(tcp::acceptor::wait_read,
                                   asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        co_return;  // closed by the destructor
      }
      ec = accept_no_inherit(acceptor, socket);
      // The pending connection can be gone by the time it is accepted. That is no reason to stop
      // serving, so the loop waits again.
      if (ec == asio::error::would_block) {
        continue;
      }
      if (ec) {
        co_return;
      }
#endif
      // Detached, so a delayed or never-answered connection does not hold up accepting others.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    auto stream = std::make_shared<TlsStream>(std::move(socket), *tls);
    error_code ec;
    // Failures land in ec instead of being thrown. Every await using this token overwrites ec, so
    // it has to be read before the next one.
    auto on = asio::redirect_error(asio::use_awaitable, ec);
    co_await stream->async_handshake(asio::ssl::stream_base::server, on);
    if (ec) {
      co_return;  // the client refused our certificate, as some tests want
    }
    // Shared by all reads on the connection: a read may take in the start of the next request,
    // which a fresh buffer each time would lose.
    beast::flat_buffer buffer;
    for (int n = 0; n < kRequestsPerConnection; ++n) {
      http::request<http::string_body> request;
      co_await http::async_read(*stream, buffer, request, on);
      if (ec) {
        co_return;
      }
      if (beast::websocket::is_upgrade(request)) {
        co_await serve_realtime(realtime, stream, std::move(request));
        co_return;
      }
      const bool keep_going = co_await answer_http(*stream, buffer, request);
      if (!keep_going || !request.keep_alive()) {
        co_return;
      }
    }
  }

  // Stores the request and picks its answer under one lock. The script goes first, then the
  // responder; a responder that returns nothing leads to the same 500 as having none.
  ScriptedAnswer record(const http::request<http::string_body>& request) {
    RecordedRequest r;
    r.method = std::string(request.method_string());
    r.target = std::string(request.target());
    for (const auto& field : request) {
      r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    r.body = request.body();
    auto guard = shared->lock_ignoring_poison();
    guard->requests.push_back(r);
    if (guard->script.empty()) {
      if (guard->responder) {
        if (auto answer = guard->responder(r)) {
          return std::move(*answer);
        }
      }
      return ScriptedAnswer::text(500, "no scripted answer");
    }
    ScriptedAnswer answer = std::move(guard->script.front());
    guard->script.pop_front();
    return answer;
  }

  // Answers one request; false ends the connection.
  asio::awaitable<bool> answer_http(TlsStream& stream, beast::flat_buffer& buffer,
                                    const http::request<http::string_body>& request) {
    // Recorded before any delay or fault, so requests() lists it even if no answer is ever sent.
    // The lock is released when record returns and is not held through the delay.
    const ScriptedAnswer answer = record(request);
    error_code ec;
    auto on = asio::redirect_error(asio::use_awaitable, ec);
    if (answer.delay.count() > 0) {
      asio::steady_timer timer(io, answer.delay);
      co_await timer.async_wait(on);
    }
    switch (answer.fault) {
      case ScriptedAnswer::Fault::close_at_once:
        co_return false;
      case ScriptedAnswer::Fault::never_answer: {
        // Wait for the client to give up (or the server to stop): its close ends the read.
        http::request<http::string_body> ignored;
        co_await http::async_read(stream, buffer, ignored, on);
        co_return false;
      }
      case ScriptedAnswer::Fault::close_mid_answer: {
        // Written by hand because the length must promise more than is sent: for a body of 11
        // bytes the head says 11 and 5 follow.
        const std::string head = "HTTP/1.1 " + std::to_string(answer.status) +
                                 " OK\r\nContent-Type: " + answer.content_type +
                                 "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                                 "\r\n\r\n" + answer.body.substr(0, answer.body.size() / 2);
        co_await asio::async_write(stream, asio::buffer(head), on);
        co_return false;
      }
      case ScriptedAnswer::Fault::none:
        break;
    }
    http::response<http::string_body> response{static_cast<http::status>(answer.status),
                                               request.version()};
    response.set(http::field::content_type, answer.content_type);
    response.body() = answer.body;
    // Derives Content-Length from the body, so it has to come after the body is set.
    response.prepare_payload();
    co_await http::async_write(stream, response, on);
    co_return !ec;
  }
};

// The CA is made first because both the PEM clients trust and the server's certificate come from
// it.
FakeBackend::FakeBackend() : own_ca_(std::make_unique<TestCa>()) {
  ca_pem_ = own_ca_->cert_pem();
  start(own_ca_->issue());
}

FakeBackend::FakeBackend(const TestCa& ca, const LeafOptions& leaf) : ca_pem_(ca.cert_pem()) {
  start(ca.issue(leaf));
}

// The listener is open before the constructor returns, so a client may connect at once; the system
// queues it until the server thread accepts. A setup failure aborts the test process.
void FakeBackend::start(const CertifiedKey& certificate) {
  shared_ = std::make_shared<Guarded<Shared>>();
  server_ = std::make_unique<Server>();
  server_->tls = server_tls_context(certificate);
  server_->shared = shared_;
  server_->realtime = realtime_.state();
  const tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
  if (open_no_inherit(server_->acceptor, loopback.protocol())) {
    std::fprintf(stderr, "fake back end: cannot open its listener\n");
    std::abort();
  }
  server_->acceptor.bind(loopback);
  server_->acceptor.listen();
  // Read back after bind, since the endpoint asked for port 0 and the real number is known only
  // now.
  port_ = server_->acceptor.local_endpoint().port();
  // Queued before the thread starts: io.run() returns when it has no work, so an empty context
  // would end the thread straight away.
  asio::co_spawn(server_->io, server_->accept_loop(), asio::detached);
  // The thread holds a plain pointer to the Server, which stays valid because the destructor joins
  // before server_ is destroyed.
  auto thread = spawn_named("zelmo-fake-backend", [server = server_.get()] { server->io.run(); });
  if (!thread) {
    std::fprintf(stderr, "fake back end: %s\n", thread.error().c_str());
    std::abort();
  }
  thread_ = std::move(*thread);
}

FakeBackend::~FakeBackend() {
  // Stopping the context drops every connection still open, never-answering ones included.
  server_->io.stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

std::string FakeBackend::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

api::net::HttpsOptions FakeBackend::client_options(std::chrono::milliseconds time_limit) const {
  api::net::HttpsOptions options;
  options.trusted_ca_pem = ca_pem_;
  options.time_limit = time_limit;
  return options;
}

void FakeBackend::script(ScriptedAnswer answer) {
  shared_->lock_ignoring_poison()->script.push_back(std::move(answer));
}

void FakeBackend::script(std::vector<ScriptedAnswer> answers) {
  // One lock for the whole batch, so a request arriving meanwhile cannot find it half added.
  auto guard = shared_->lock_ignoring_poison();
  for (ScriptedAnswer& a : answers) {
    guard->script.push_back(std::move(a));
  }
}

void FakeBackend::set_responder(Responder responder) {
  shared_->lock_ignoring_poison()->responder = std::move(responder);
}

std::vector<RecordedRequest> FakeBackend::requests() const {
  // Copies the list while the lock is held, so the caller's copy is unaffected by later requests.
  return shared_->lock_ignoring_poison()->requests;
}

}  // namespace zelmo::test
