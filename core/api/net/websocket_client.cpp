/*
 * Keeps one WebSocket connection and drives its asynchronous operations from blocking calls.
 * connect() makes attempts, each on a new stream, until one is upgraded or the connect has failed;
 * read(), send_text() and close() then start an operation and run the I/O context until it ends or
 * its time is up. Handlers run only while such a call runs the context, so a read begun in one
 * call may complete during a later write, and Impl keeps its outcome for the next read(). Handlers
 * point into Impl, the stream and locals, so shut() drains a broken-off operation before these are
 * released.
 */
#include "core/api/net/websocket_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <exception>
#include <type_traits>
#include <vector>

#include "core/api/net/address.hpp"
#include "core/api/net/tls.hpp"
#include "core/base/no_inherit.hpp"

namespace zelmo::api::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using TlsWs = websocket::stream<asio::ssl::stream<tcp::socket>>;
using PlainWs = websocket::stream<tcp::socket>;

constexpr auto kFlagSlice = std::chrono::milliseconds(100);
// connect() compares the error with this text to tell a refused scheme from an address that cannot
// be used at all, so the refusal has to keep coming from this constant.
constexpr std::string_view kPlainRefused = "only wss:// addresses are supported";
constexpr auto kDrainLimit = std::chrono::seconds(2);

// wss://, or plain ws:// to this machine itself.
Result<Target, std::string> parse_target(std::string_view url) {
  return split_address(
      url, [](const boost::urls::url_view& u) { return tls_or_plain_loopback(u, "wss", "ws"); },
      kPlainRefused);
}

// A redirect may only lead to wss://, whatever the first address was: the rule for the
// address the back end was configured with is not the back end's to widen.
Result<Target, std::string> parse_redirect(std::string_view url) {
  return split_address(
      url, [](const boost::urls::url_view& u) { return u.scheme() == "wss"; }, kPlainRefused);
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string close_debug_text(const websocket::close_reason& reason) {
  // A close frame without a status has the code none. Code 1000 with the reason bye gives
  // Some(1000 "bye").
  if (reason.code == websocket::close_code::none) {
    return "None";
  }
  return "Some(" + std::to_string(reason.code) + " \"" + std::string(reason.reason.c_str()) + "\")";
}

}  // namespace

// Member order matters: io comes first and so is destroyed last, after the streams that run on it.
// The object stays in one place behind a unique_ptr, since handlers capture this.
struct WebSocketClient::Impl {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  // At most one of the two, by the address's scheme.
  std::optional<TlsWs> tls_ws;
  std::optional<PlainWs> plain_ws;
  std::string subprotocol;
  std::chrono::milliseconds write_limit{10000};

  // The one read that may be pending across calls of read().
  beast::flat_buffer buffer;
  // reading stays true from the start of a read until read() collects its outcome, since the
  // stream allows one read at a time; read_done says that read_ec and buffer hold that outcome.
  bool reading = false;
  bool read_done = false;
  error_code read_ec;
  std::deque<ReadKind> controls;

  ~Impl() { shut(); }

  // Tells whether a stream object exists, not whether the peer is still there: it stays true after
  // a read reports closed, until reset_ws().
  bool open() const { return tls_ws || plain_ws; }

  // Calls f with the open stream, whichever it is.
  template <class F>
  void with_ws(F&& f) {
    if (tls_ws) {
      f(*tls_ws);
    } else if (plain_ws) {
      f(*plain_ws);
    }
  }

  void reset_ws() {
    tls_ws.reset();
    plain_ws.reset();
  }

  // Ends the socket and lets every pending handler finish (with operation_aborted), so no
  // handler outlives the stream it points into.
  void shut() {
    with_ws([](auto& ws) {
      error_code ignored;
      beast::get_lowest_layer(ws).close(ignored);
    });
    // A context that ran out of work stays stopped and would run nothing until restarted.
    // run_for() returns early once no work is left.
    io.restart();
    io.run_for(kDrainLimit);
  }

  template <class Ws>
  void prepare(Ws& ws, const Target& target) {
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) {
        controls.push_back(ReadKind::ping);
      } else if (kind == websocket::frame_type::pong) {
        controls.push_back(ReadKind::pong);
      }
    });
    // The library writes its own header order; the back end is given ours.
    ws.set_option(websocket::stream_base::decorator(
        [protocol = subprotocol, host = target.authority](websocket::request_type& req) {
          // The key is copied before the fields are erased, since the library checks the server's
          // answer against the key it generated. Fields go out in the order they were added, so
          // all are erased before any is set; User-Agent is not set again.
          const std::string key(req[http::field::sec_websocket_key]);
          for (const http::field f :
               {http::field::host, http::field::upgrade, http::field::connection,
                http::field::sec_websocket_key, http::field::sec_websocket_version,
                http::field::sec_websocket_protocol, http::field::user_agent}) {
            req.erase(f);
          }
          req.set(http::field::sec_websocket_protocol, protocol);
          req.set(http::field::sec_websocket_version, "13");
          req.set(http::field::sec_websocket_key, key);
          req.set(http::field::connection, "Upgrade");
          req.set(http::field::upgrade, "websocket");
          req.set(http::field::host, host);
        }));
  }

  void fresh_stream(const Target& target) {
    reset_ws();
    if (target.plain) {
      prepare(plain_ws.emplace(io), target);
    } else {
      prepare(tls_ws.emplace(io, tls), target);
    }
  }

  // What one attempt came to: an empty failure means upgraded, a failure with status 0 ends the
  // connect, and a failure with a redirect status, say 302, has connect() look at location.
  struct Attempt {
    bool done = false;
    std::string failure;  // empty when upgraded
    unsigned status = 0;
    std::string location;
  };

  template <class Ws>
  asio::awaitable<void> run_attempt(Ws& ws, const Target& target, tcp::resolver& resolver,
                                    Attempt& attempt) {
    constexpr bool kTls = std::is_same_v<Ws, TlsWs>;
    error_code ec;
    auto on = asio::redirect_error(asio::use_awaitable, ec);
    const auto resolved = co_await resolver.async_resolve(target.host, target.port, on);
    if (ec) {
      attempt.failure = "resolving " + target.host + ": " + ec.message();
      co_return;
    }
    std::vector<tcp::resolver::results_type::value_type> endpoints;
    for (const auto& entry : resolved) {
      // A plain connection is only ever made to this machine, whatever the name resolves to.
      if (kTls || entry.endpoint().address().is_loopback()) {
        endpoints.push_back(entry);
      }
    }
    if (endpoints.empty()) {
      attempt.failure = target.host + " does not resolve to a loopback address";
      co_return;
    }
    ec = co_await connect_no_inherit(beast::get_lowest_layer(ws), endpoints);
    if (ec) {
      attempt.failure = "connecting to " + target.authority + ": " + ec.message();
      co_return;
    }
    if constexpr (kTls) {
      co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, on);
      if (ec) {
        attempt.failure = handshake_failure_text(ws.next_layer(), target.host, ec);
        co_return;
      }
    }
    websocket::response_type response;
    co_await ws.async_handshake(response, target.authority, target.path, on);
    if (ec) {
      // A declined upgrade still fills response, so a redirect shows up here as an error with its
      // status. Other statuses become 0: a 401 makes connect() give up, a 307 does not.
      attempt.status = response.result_int();
      attempt.location = std::string(response[http::field::location]);
      attempt.failure = ec.message();
      if (!is_redirect(attempt.status)) {
        attempt.status = 0;
      }
    }
  }

  // One connect and upgrade, bounded by the deadline and the running flag.
  Result<Attempt, ConnectFailure> attempt(const Target& target, Clock::time_point deadline,
                                          std::chrono::milliseconds limit,
                                          const std::atomic<bool>& running) {
    fresh_stream(target);
    if (tls_ws) {
      if (auto peer = expect_peer(tls_ws->next_layer(), target.host); !peer) {
        return fail(ConnectFailure{false, false, peer.error().message});
      }
    }
    tcp::resolver resolver(io);
    Attempt result;
    std::exception_ptr failure;
    // The attempt is queued here and runs in the loop below. It refers to resolver, result and
    // failure, so this function has to end it before returning.
    with_ws([&](auto& ws) {
      asio::co_spawn(io, run_attempt(ws, target, resolver, result), [&](std::exception_ptr e) {
        failure = e;
        result.done = true;
      });
    });
    io.restart();
    bool stopped = false;
    while (!result.done) {
      if (!running.load()) {
        stopped = true;
        break;
      }
      if (Clock::now() >= deadline) {
        break;
      }
      // Waits for one handler, but at most 100 ms, or less near the deadline: with 30 ms left it
      // waits 30 ms. This bounds how late a cleared running flag is noticed.
      io.run_one_until(std::min(deadline, Clock::now() + kFlagSlice));
      if (io.stopped()) {
        io.restart();
      }
    }
    if (!result.done) {
      // Cancelling the lookup and closing the socket let the coroutine end inside shut(), while
      // the locals it refers to still exist.
      resolver.cancel();
      shut();
      if (stopped) {
        return fail(ConnectFailure{true, false, "stopped"});
      }
      return fail(ConnectFailure{false, false, "no connection within " + limit_text(limit)});
    }
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        return fail(ConnectFailure{false, false, e.what()});
      } catch (...) {
        return fail(ConnectFailure{false, false, "connection failed"});
      }
    }
    return result;
  }

  void start_read() {
    reading = true;
    read_done = false;
    with_ws([this](auto& ws) {
      ws.async_read(buffer, [this](const error_code& ec, std::size_t) {
        read_ec = ec;
        read_done = true;
      });
    });
  }

  // Runs handlers until done() or the deadline.
  template <class Done>
  void run_until(Clock::time_point deadline, Done done) {
    io.restart();
    // done() is asked first, so an outcome that is already there is returned even with no time
    // left; a limit of zero runs no handler.
    while (!done() && Clock::now() < deadline) {
      io.run_one_until(deadline);
      if (io.stopped()) {
        io.restart();
      }
    }
  }
};

WebSocketClient::WebSocketClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebSocketClient::~WebSocketClient() = default;

Result<std::unique_ptr<WebSocketClient>, ConnectFailure> WebSocketClient::connect(
    std::string_view url, const WebSocketOptions& options, const std::atomic<bool>& running) {
  auto target = parse_target(url);
  if (!target) {
    ConnectFailure failure{false, false, target.error()};
    failure.unbuildable = target.error() != kPlainRefused;
    return fail(failure);
  }
  try {
    auto impl = std::make_unique<Impl>();
    impl->subprotocol = options.subprotocol;
    impl->write_limit = options.write_limit;
    if (auto ready = prepare_client_context(impl->tls, options.trusted_ca_pem); !ready) {
      return fail(ConnectFailure{false, false, ready.error().message});
    }
    // One deadline covers all attempts: with the default 30000 ms, a redirect that arrives after
    // 20 s leaves 10 s for what follows.
    const auto deadline = Clock::now() + options.connect_limit;
    for (int redirects = 0;; ++redirects) {
      auto outcome = impl->attempt(*target, deadline, options.connect_limit, running);
      if (!outcome) {
        return fail(outcome.error());
      }
      if (outcome->failure.empty()) {
        break;
      }
      if (outcome->status == 0) {
        return fail(ConnectFailure{false, false, outcome->failure});
      }
      if (outcome->location.empty()) {
        return fail(ConnectFailure{false, false, "redirect without a Location"});
      }
      // redirects counts those already followed: with the default 3, the fourth attempt may still
      // connect, but a redirect answered to it fails.
      if (redirects >= options.max_redirects) {
        return fail(ConnectFailure{false, false, "too many redirects"});
      }
      auto next = parse_redirect(outcome->location);
      if (!next) {
        // The address holds the credential: a move to plain ws:// would send it in the clear.
        return fail(ConnectFailure{false, false, "redirect refused: " + next.error()});
      }
      impl->shut();
      target = std::move(next);
    }
    impl->with_ws([](auto& ws) { ws.text(true); });
    return std::unique_ptr<WebSocketClient>(new WebSocketClient(std::move(impl)));
  } catch (const std::exception& e) {
    // The TLS context and sockets report set-up failures by throwing.
    return fail(ConnectFailure{false, false, e.what()});
  }
}

ReadResult WebSocketClient::read(std::chrono::milliseconds limit) {
  Impl& x = *impl_;
  if (!x.open()) {
    return {ReadKind::error, "the connection is closed"};
  }
  if (!x.reading) {
    x.start_read();
  }
  x.run_until(Clock::now() + limit, [&] { return x.read_done || !x.controls.empty(); });
  // Control frames go first. When a ping and a message came in during the same wait, this call
  // returns the ping; the next one finds read_done still set and returns the message without
  // starting a new read.
  if (!x.controls.empty()) {
    const ReadKind kind = x.controls.front();
    x.controls.pop_front();
    return {kind, {}};
  }
  if (!x.read_done) {
    return {ReadKind::time_limit, {}};
  }
  x.reading = false;
  x.read_done = false;
  ReadResult result;
  x.with_ws([&](auto& ws) {
    if (x.read_ec == websocket::error::closed) {
      result = {ReadKind::closed, close_debug_text(ws.reason())};
    } else if (x.read_ec) {
      result = {ReadKind::error, x.read_ec.message()};
    } else {
      result = {ws.got_text() ? ReadKind::text : ReadKind::binary,
                beast::buffers_to_string(x.buffer.data())};
      // async_read() appends to the buffer, so without this the next message would begin with the
      // current one.
      x.buffer.consume(x.buffer.size());
    }
  });
  return result;
}

Result<void, NetError> WebSocketClient::send_text(std::string_view text) {
  Impl& x = *impl_;
  if (!x.open()) {
    return fail(NetError{"the connection is closed"});
  }
  bool done = false;
  error_code result;
  x.with_ws([&](auto& ws) {
    // The write refers to the caller's text without copying it. That holds because this call does
    // not return before the write has ended or shut() has closed the socket and drained its
    // handlers.
    ws.async_write(asio::buffer(text), [&](const error_code& ec, std::size_t) {
      result = ec;
      done = true;
    });
  });
  x.run_until(Clock::now() + x.write_limit, [&] { return done; });
  // Part of a frame may already be out, so no other message can follow it. After reset_ws() open()
  // is false, and later calls return at once.
  if (!done) {
    x.shut();
    x.reset_ws();
    return fail(NetError{"no progress writing within the time limit"});
  }
  if (result) {
    return fail(NetError{result.message()});
  }
  return {};
}

void WebSocketClient::close(std::chrono::milliseconds limit) {
  Impl& x = *impl_;
  if (!x.open()) {
    return;
  }
  bool done = false;
  x.with_ws([&](auto& ws) {
    ws.async_close(websocket::close_reason{}, [&](const error_code&) { done = true; });
  });
  x.run_until(Clock::now() + limit, [&] { return done; });
  // Answered or not, the socket is closed and a pending read ended before the stream goes; the
  // reverse order would leave handlers pointing into a destroyed stream. The drain can add up to 2
  // s to the caller's limit.
  x.shut();
  x.reset_ws();
}

}  // namespace zelmo::api::net
