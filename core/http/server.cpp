#include "core/http/server.hpp"

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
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
#include "core/logs/log.hpp"

namespace zelmo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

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
  // The open connections, for the stop. Touched only on the server's thread; declared before
  // the io_context so that it outlives any connection the context still holds.
  std::set<Session*> sessions;
  bool stopping = false;  // server's thread only
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_retry{io};
  std::uint16_t port = 0;
  std::atomic<bool> stop_requested{false};
  std::thread thread;
};

namespace {

using Impl = LocalApiServer::Impl;

// One connection: wait for a request, read its head, screen it, read its body, answer, and
// again while the client keeps the connection. Every step runs under one deadline, whose
// expiry closes the socket and so ends the step with an error.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), deadline_(server.io) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { server_.sessions.erase(this); }

  void start() {
    server_.sessions.insert(this);
    wait_for_request();
  }

  void close() {
    error_code ignored;
    socket_.close(ignored);
    deadline_.cancel();
  }

 private:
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
                              self->read_head();
                            });
  }

  void read_head() {
    arm(server_.settings.receive_limit);
    parser_.emplace();
    // The declared length is judged after the head, with the interface's own answer; a
    // limit here would make the parser refuse the head itself.
    parser_->body_limit(boost::none);
    http::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](const error_code& ec, std::size_t) { self->on_head(ec); });
  }

  void on_head(const error_code& ec) {
    if (ec || server_.stopping) {
      // A closed, timed-out or unreadable head: there is nobody to answer.
      close();
      return;
    }
    const auto& request = parser_->get();
    version_ = request.version();
    keep_alive_ = request.keep_alive();
    head_ = RequestHead{};
    head_.method = std::string(request.method_string());
    head_.target = std::string(request.target());
    if (auto it = request.find(http::field::origin); it != request.end()) {
      head_.origin = std::string(it->value());
    }
    if (auto it = request.find(http::field::authorization); it != request.end()) {
      head_.authorization = std::string(it->value());
    }
    if (auto length = parser_->content_length()) {
      head_.content_length = *length;
    }
    if (auto early = answer_before_body(head_, server_.config)) {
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
    Answer answer;
    try {
      answer = handle_request(head_, parser_->get().body(), server_.config, *server_.service);
    } catch (const std::exception& e) {
      // Nothing a client sends should get here; the thread must go on serving others.
      log::error(kHttpTarget, "request handling failed", {{"error", e.what()}});
      answer = Answer{500, R"({"error":"internal error"})", {}};
    }
    parser_.reset();  // the body may be 8 MiB; it is not needed any longer
    respond(std::move(answer), !keep_alive_);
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
    response_->keep_alive(!close_after);
    response_->prepare_payload();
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
        log::warn(kHttpTarget, "request failed", {{"error", why}});
      }
      close();
      return;
    }
    if (server_.stopping) {
      close();
      return;
    }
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
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    arm(server_.settings.linger_limit);
    drain();
  }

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
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::string_body>> response_;
  RequestHead head_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  std::array<char, 16 * 1024> scratch_{};
};

void accept_next(Impl& server) {
  server.acceptor.async_wait(tcp::acceptor::wait_read, [&server](error_code ec) {
    if (server.stopping || ec == asio::error::operation_aborted) {
      return;
    }
    tcp::socket socket{server.io};
    if (!ec) {
      ec = accept_no_inherit(server.acceptor, socket);
      if (ec == asio::error::would_block) {
        accept_next(server);
        return;
      }
    }
    if (ec) {
      log::warn(kHttpTarget, "accepting a connection failed", {{"error", error_text(ec)}});
      server.accept_retry.expires_after(kAcceptRetry);
      server.accept_retry.async_wait([&server](const error_code& wait_ec) {
        if (!wait_ec && !server.stopping) {
          accept_next(server);
        }
      });
      return;
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<Session>(server, std::move(socket))->start();
    accept_next(server);
  });
}

// The thread body.
void serve_local_api(Impl& server) {
  log::info(kHttpTarget, "local print API listening", {{"address", server.address}});
  accept_next(server);
  // Returns once the stop has closed the listener and every connection.
  server.io.run();
  log::info(kHttpTarget, "local print API stopped");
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
      server->acceptor.close(ignored);
      server->accept_retry.cancel();
      const std::vector<Session*> open(server->sessions.begin(), server->sessions.end());
      for (Session* session : open) {
        session->close();
      }
    });
  }
  if (impl_->thread.joinable() && impl_->thread.get_id() != std::this_thread::get_id()) {
    impl_->thread.join();
  }
}

Result<std::unique_ptr<LocalApiServer>, TransportError> start_local_api(
    const HttpConfig& config, std::shared_ptr<LocalApiService> service,
    const LocalApiSettings& settings) {
  auto impl = std::make_unique<Impl>();
  impl->config = config;
  impl->service = std::move(service);
  impl->settings = settings;
  const std::string wanted = "127.0.0.1:" + std::to_string(config.port);
  auto cannot_listen = [&](const std::error_code& ec) {
    return TransportError::config("cannot listen on " + wanted + ": " + os_error_text(ec));
  };
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), config.port);
  error_code ec;
  ec = open_no_inherit(impl->acceptor, endpoint.protocol());
  if (ec) {
    return fail(cannot_listen(ec));
  }
  if (auto prepared =
          prepare_listen_socket(static_cast<std::intptr_t>(impl->acceptor.native_handle()));
      !prepared) {
    return fail(cannot_listen(prepared.error()));
  }
  impl->acceptor.bind(endpoint, ec);
  if (!ec) {
    impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    return fail(cannot_listen(ec));
  }
  impl->port = impl->acceptor.local_endpoint(ec).port();
  impl->address = "127.0.0.1:" + std::to_string(impl->port);
  auto thread = spawn_named("zelmo-http", [server = impl.get()] { serve_local_api(*server); });
  if (!thread) {
    return fail(TransportError::config("spawning http thread: " + thread.error()));
  }
  impl->thread = std::move(*thread);
  return std::unique_ptr<LocalApiServer>(new LocalApiServer(std::move(impl)));
}

void stop_local_api(std::unique_ptr<LocalApiServer> server) {
  if (server) {
    server->stop();
  }
}

}  // namespace zelmo
