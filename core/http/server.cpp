#include "core/http/server.hpp"

#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/no_inherit.hpp"
#include "core/base/os_error.hpp"
#include "core/base/thread.hpp"
#include "core/http/listen_socket.hpp"
#include "core/http/request_pool.hpp"
#include "core/http/warning_throttle.hpp"
#include "core/logs/log.hpp"

namespace zelmo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using SteadyClock = std::chrono::steady_clock;

namespace {

class Session;

std::string error_text(const error_code& ec) {
  return os_error_text(std::error_code(ec));
}

// Waiting for the next connection again after a failed accept (too many open files, say)
// is delayed, so a persistent failure does not spin the thread.
constexpr std::chrono::milliseconds kAcceptRetry{100};

}  // namespace

struct LocalApiServer::Impl {
  HttpConfig config;
  std::shared_ptr<LocalApiService> service;
  LocalApiSettings settings;
  std::string address;  // 127.0.0.1:port as listened on
  WarningThrottle warnings;
  // The open connections, for the cap and the stop. Touched only on the server's thread;
  // declared before the io_context so that it outlives any connection the context still holds.
  std::set<Session*> sessions;
  bool stopping = false;  // server's thread only
  asio::io_context io{1};
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  asio::steady_timer warning_flush{io};
  std::uint16_t port = 0;
  std::atomic<bool> stop_requested{false};
  RequestPool pool;
  std::thread thread;

  explicit Impl(const LocalApiSettings& s) : settings(s), warnings(s.warning_interval) {}
};

namespace {

using Impl = LocalApiServer::Impl;

// Logs a per-request warning of the server, through the interval per reason and origin.
void throttled_warning(Impl& server, std::string_view reason, std::string_view origin,
                       const std::string& error) {
  if (auto count = server.warnings.admit(reason, origin)) {
    log::warn(kHttpTarget, reason, {{"error", error}, {"count", *count}});
  }
}

// The head's fields that decide the answer.
RequestHead head_of(const http::request_parser<http::string_body>& parser) {
  const auto& request = parser.get();
  RequestHead head;
  head.method = std::string(request.method_string());
  head.target = std::string(request.target());
  head.version = request.version();
  for (auto [it, end] = request.equal_range(http::field::host); it != end; ++it) {
    head.hosts.emplace_back(it->value());
  }
  if (auto it = request.find(http::field::origin); it != request.end()) {
    head.origin = std::string(it->value());
  }
  if (auto it = request.find(http::field::authorization); it != request.end()) {
    head.authorization = std::string(it->value());
  }
  if (auto length = parser.content_length()) {
    head.content_length = *length;
  }
  return head;
}

// Whether a failed head read is the client's malformed request (answered) rather than a
// connection that ended or timed out (nobody to answer).
bool is_malformed_head(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// One connection: wait for a request, read its head, screen it, read its body, answer, and
// again while the client keeps the connection. Every step but the printing runs under one
// deadline, whose expiry closes the socket and so ends the step with an error.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), deadline_(server.io) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { server_.sessions.erase(this); }

  void start() {
    server_.sessions.insert(this);
    touch();
    wait_for_request();
  }

  // Closes the socket, which ends whatever step is pending; the connection no longer counts
  // as open.
  void close() {
    server_.sessions.erase(this);
    error_code ignored;
    socket_.close(ignored);
    deadline_.cancel();
  }

  // A connection whose request is being printed is not closed to make room.
  bool busy() const { return busy_; }
  SteadyClock::time_point last_active() const { return last_active_; }

 private:
  void touch() { last_active_ = SteadyClock::now(); }

  // Replaces the running deadline: expires_after cancels the earlier wait, whose callback sees an
  // error and returns. The timer holds only a weak_ptr, so a waiting deadline does not keep a
  // finished session alive.
  void arm(std::chrono::milliseconds limit) {
    timed_out_ = false;
    deadline_.expires_after(limit);
    deadline_.async_wait([weak = weak_from_this()](const error_code& ec) {
      if (ec) {
        return;
      }
      if (auto self = weak.lock()) {
        self->timed_out_ = true;
        error_code ignored;
        self->socket_.close(ignored);
      }
    });
  }

  // The idle limit runs until the first byte of the next request.
  void wait_for_request() {
    parser_.reset();
    if (buffer_.size() > 0) {
      read_head();
      return;
    }
    arm(server_.settings.idle_limit);
    socket_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](const error_code& ec, std::size_t n) {
                              if (ec || self->server_.stopping) {
                                self->close();
                                return;
                              }
                              self->buffer_.commit(n);
                              self->touch();
                              self->read_head();
                            });
  }

  void read_head() {
    arm(server_.settings.receive_limit);
    head_ = RequestHead{};
    version_ = 11;
    parser_.emplace();
    // The declared length is judged after the head, with the interface's own answer; a
    // limit here would make the parser refuse the head itself.
    parser_->body_limit(boost::none);
    http::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](const error_code& ec, std::size_t) { self->on_head(ec); });
  }

  void on_head(const error_code& ec) {
    if (server_.stopping || timed_out_) {
      close();
      return;
    }
    if (ec) {
      if (is_malformed_head(ec)) {
        // Whatever follows cannot be framed; answer and close.
        respond(bad_head(ec == http::error::header_limit, ec.message()), true);
      } else {
        close();
      }
      return;
    }
    touch();
    const auto& request = parser_->get();
    version_ = request.version();
    keep_alive_ = request.keep_alive();
    head_ = head_of(*parser_);
    if (auto early = answer_before_body(head_, server_.config, server_.port, server_.warnings)) {
      respond(std::move(*early), !parser_->is_done() || !keep_alive_);
      return;
    }
    const bool expects_continue =
        beast::iequals(request[http::field::expect], "100-continue") && !parser_->is_done();
    if (!expects_continue) {
      read_body();
      return;
    }
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](const error_code& ec, std::size_t) {
                        if (ec || self->server_.stopping) {
                          self->close();
                          return;
                        }
                        self->read_body();
                      });
  }

  void read_body() {
    // Set now that the head is parsed; it also stops a chunked body, which declares no length, at
    // 8388608 bytes.
    parser_->body_limit(kMaxBodyBytes);
    http::async_read(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](const error_code& ec, std::size_t) { self->on_body(ec); });
  }

  void on_body(const error_code& ec) {
    if (server_.stopping || timed_out_) {
      close();
      return;
    }
    if (ec) {
      respond(body_read_failed(ec.message()), true);
      return;
    }
    touch();
    if (!is_heavy_route(head_)) {
      Answer answer = handle();
      parser_.reset();
      respond(std::move(answer), !keep_alive_);
      return;
    }
    // The printing is not the client's delay: no deadline while it runs, and the
    // connection is not closed to make room.
    busy_ = true;
    deadline_.cancel();
    server_.pool.post(
        [self = shared_from_this(), work = asio::make_work_guard(server_.io)]() mutable {
          // A request still queued when the interface stops is given up unprinted.
          std::optional<Answer> answer;
          if (!self->server_.stop_requested.load()) {
            answer = self->handle();
          }
          Impl& server = self->server_;
          // The session travels back whole, so it is only ever released on the server's thread.
          asio::post(server.io, [self = std::move(self), answer = std::move(answer)]() mutable {
            self->busy_ = false;
            self->on_handled(std::move(answer));
          });
          work.reset();
        });
  }

  Answer handle() {
    try {
      return handle_request(head_, parser_->get().body(), server_.config, *server_.service,
                            server_.warnings);
    } catch (const std::exception& e) {
      // Nothing a client sends should get here; the interface must go on serving others.
      log::error(kHttpTarget, "request handling failed", {{"error", e.what()}});
      return Answer{500, R"({"error":"internal error"})", {}};
    }
  }

  // A print that ran is answered even while the interface stops (the stop leaves busy
  // connections open for it), and the connection then closes.
  void on_handled(std::optional<Answer> answer) {
    parser_.reset();  // the body may be 8 MiB; it is not needed any longer
    if (!answer) {
      close();
      return;
    }
    touch();
    const bool stopping = server_.stopping || server_.stop_requested.load();
    respond(std::move(*answer), stopping || !keep_alive_);
  }

  void respond(Answer answer, bool close_after) {
    finish_answer(answer, head_, server_.config);
    response_.emplace();
    response_->version(version_);
    response_->result(answer.status);
    for (auto& [name, value] : answer.headers) {
      response_->set(name, value);
    }
    response_->body() = std::move(answer.body);
    // A 204 has no body, so it carries no length either.
    if (answer.status != 204) {
      response_->prepare_payload();
    }
    response_->keep_alive(!close_after);
    arm(server_.settings.write_limit);
    http::async_write(socket_, *response_,
                      [self = shared_from_this(), close_after](const error_code& ec, std::size_t) {
                        self->on_written(ec, close_after);
                      });
  }

  void on_written(const error_code& ec, bool close_after) {
    response_.reset();
    if (ec) {
      if (!server_.stopping) {
        const std::string why = timed_out_ ? "the answer was not taken in time" : error_text(ec);
        throttled_warning(server_, "request failed",
                          head_.origin ? std::string_view(*head_.origin) : std::string_view(), why);
      }
      close();
      return;
    }
    if (server_.stopping) {
      close();
      return;
    }
    touch();
    if (close_after) {
      linger();
      return;
    }
    wait_for_request();
  }

  // The client may still be sending the body it was refused; closing with unread bytes would
  // reset the connection and could take the answer with it.
  void linger() {
    error_code ignored;
    // Ends the sending side only: the client sees the end of the answer while its remaining bytes
    // are read and dropped.
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    arm(server_.settings.linger_limit);
    drain();
  }

  // Discards input until the client closes or the deadline set in linger ends it. That deadline is
  // not renewed per read, so a client that keeps sending is still cut off.
  void drain() {
    socket_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](const error_code& ec, std::size_t) {
                              if (ec || self->server_.stopping) {
                                self->close();
                                return;
                              }
                              self->drain();
                            });
  }

  Impl& server_;
  tcp::socket socket_;
  asio::steady_timer deadline_;
  bool timed_out_ = false;
  bool busy_ = false;
  SteadyClock::time_point last_active_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::string_body>> response_;
  RequestHead head_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  std::array<char, 16 * 1024> scratch_{};
};

// At the cap, the connection idle longest makes room; false when every one is printing.
bool make_room(Impl& server) {
  if (server.sessions.size() < server.settings.max_connections) {
    return true;
  }
  Session* oldest = nullptr;
  for (Session* session : server.sessions) {
    if (!session->busy() && (oldest == nullptr || session->last_active() < oldest->last_active())) {
      oldest = session;
    }
  }
  if (oldest == nullptr) {
    return false;
  }
  oldest->close();
  return true;
}

void accept_next(Impl& server, tcp::acceptor& acceptor);

void on_accepted(Impl& server, tcp::acceptor& acceptor, error_code ec, tcp::socket socket) {
  if (server.stopping || ec == asio::error::operation_aborted) {
    return;
  }
  if (ec) {
    throttled_warning(server, "accepting a connection failed", "", error_text(ec));
    // A persistent failure (too many open files, say) must not spin the thread.
    auto retry = std::make_shared<asio::steady_timer>(server.io, kAcceptRetry);
    retry->async_wait([&server, &acceptor, retry](const error_code& wait_ec) {
      if (!wait_ec && !server.stopping) {
        accept_next(server, acceptor);
      }
    });
    return;
  }
  if (make_room(server)) {
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<Session>(server, std::move(socket))->start();
  }
  accept_next(server, acceptor);
}

void accept_next(Impl& server, tcp::acceptor& acceptor) {
#if defined(_WIN32)
  // Accepted sockets take the listener's not-inheritable flag; a wait for readiness on a
  // listener is not delivered by every Windows socket layer (Wine's is one), so accept directly.
  acceptor.async_accept([&server, &acceptor](error_code ec, tcp::socket socket) {
    on_accepted(server, acceptor, ec, std::move(socket));
  });
#else
  acceptor.async_wait(tcp::acceptor::wait_read, [&server, &acceptor](error_code ec) {
    tcp::socket socket{server.io};
    if (!ec && !server.stopping) {
      ec = accept_no_inherit(acceptor, socket);
      if (ec == asio::error::would_block) {
        accept_next(server, acceptor);
        return;
      }
    }
    on_accepted(server, acceptor, ec, std::move(socket));
  });
#endif
}

void flush_warnings_later(Impl& server) {
  server.warning_flush.expires_after(server.warnings.interval());
  server.warning_flush.async_wait([&server](const error_code& ec) {
    if (ec || server.stopping) {
      return;
    }
    server.warnings.flush();
    flush_warnings_later(server);
  });
}

// The thread body.
void serve_local_api(Impl& server) {
  log::info(kHttpTarget, "local print API listening", {{"address", server.address}});
  for (auto& acceptor : server.acceptors) {
    accept_next(server, *acceptor);
  }
  flush_warnings_later(server);
  // Returns once the stop has closed the listeners and every connection, and the requests
  // being printed have come back.
  server.io.run();
  server.warnings.flush(WarningThrottle::Clock::now(), true);
  log::info(kHttpTarget, "local print API stopped");
}

// Opens, prepares, binds and listens; the error of the step that failed.
error_code listen_on(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  error_code ec = open_no_inherit(acceptor, endpoint.protocol());
  if (ec) {
    return ec;
  }
  if (endpoint.address().is_v6()) {
    acceptor.set_option(asio::ip::v6_only(true), ec);
    if (ec) {
      return ec;
    }
  }
  if (auto prepared = prepare_listen_socket(static_cast<std::intptr_t>(acceptor.native_handle()));
      !prepared) {
    return error_code(prepared.error().value(), boost::system::system_category());
  }
  acceptor.bind(endpoint, ec);
  if (!ec) {
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  return ec;
}

// [::1] on the port 127.0.0.1 got. Quietly nothing where the system has no IPv6.
void listen_on_ipv6_loopback(Impl& server) {
  auto acceptor = std::make_unique<tcp::acceptor>(server.io);
  const error_code ec =
      listen_on(*acceptor, tcp::endpoint(asio::ip::address_v6::loopback(), server.port));
  if (!ec) {
    server.acceptors.push_back(std::move(acceptor));
    return;
  }
  if (ec == asio::error::address_family_not_supported ||
      ec == boost::system::errc::address_not_available) {
    return;
  }
  log::warn(kHttpTarget, "local print API not listening on the IPv6 loopback",
            {{"address", "[::1]:" + std::to_string(server.port)}, {"error", error_text(ec)}});
}

}  // namespace

LocalApiServer::LocalApiServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LocalApiServer::~LocalApiServer() {
  stop();
}

std::uint16_t LocalApiServer::port() const {
  return impl_->port;
}

void LocalApiServer::stop() {
  if (!impl_->stop_requested.exchange(true)) {
    asio::post(impl_->io, [server = impl_.get()] {
      server->stopping = true;
      error_code ignored;
      for (auto& acceptor : server->acceptors) {
        acceptor->close(ignored);
      }
      server->warning_flush.cancel();
      const std::vector<Session*> open(server->sessions.begin(), server->sessions.end());
      for (Session* session : open) {
        if (!session->busy()) {
          session->close();
        }
      }
    });
  }
  // Requests being printed finish; queued ones are given up and their connections closed.
  impl_->pool.stop();
  if (impl_->thread.joinable() && impl_->thread.get_id() != std::this_thread::get_id()) {
    impl_->thread.join();
  }
}

Result<std::unique_ptr<LocalApiServer>, TransportError> start_local_api(
    const HttpConfig& config, std::shared_ptr<LocalApiService> service,
    const LocalApiSettings& settings) {
  auto impl = std::make_unique<Impl>(settings);
  impl->config = config;
  impl->service = std::move(service);
  const std::string wanted = "127.0.0.1:" + std::to_string(config.port);
  auto& v4 = impl->acceptors.emplace_back(std::make_unique<tcp::acceptor>(impl->io));
  if (const error_code ec =
          listen_on(*v4, tcp::endpoint(asio::ip::address_v4::loopback(), config.port))) {
    return fail(TransportError::config("cannot listen on " + wanted + ": " + error_text(ec)));
  }
  error_code ec;
  impl->port = v4->local_endpoint(ec).port();
  impl->address = "127.0.0.1:" + std::to_string(impl->port);
  listen_on_ipv6_loopback(*impl);
  if (auto pool = impl->pool.start(settings.print_threads); !pool) {
    return fail(TransportError::config("spawning http thread: " + pool.error()));
  }
  auto thread = spawn_named("zelmo-http", [server = impl.get()] { serve_local_api(*server); });
  if (!thread) {
    impl->pool.stop();
    return fail(TransportError::config("spawning http thread: " + thread.error()));
  }
  impl->thread = std::move(*thread);
  return std::unique_ptr<LocalApiServer>(new LocalApiServer(std::move(impl)));
}

// Accepts null, and takes ownership: the server is destroyed on return.
void stop_local_api(std::unique_ptr<LocalApiServer> server) {
  if (server) {
    server->stop();
  }
}

}  // namespace zelmo
