/*
 * Performs one HTTP request per call and turns what happens into a response or an error text.
 * post() and get() go through exchange(), which checks the address, and exchange_once(), which
 * builds the I/O context and the plain or TLS stream; run_timed() then runs the coroutine
 * run_exchange() against a timer. These steps share one Exchange object, where the coroutine
 * leaves its result. The context and the connection live only as long as the call, so calls on one
 * client share nothing but its constant options.
 */
#include "core/api/net/https_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http.hpp>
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
using tcp = asio::ip::tcp;
using boost::system::error_code;

using TlsStream = asio::ssl::stream<tcp::socket>;

Result<Target, NetError> parse_target(std::string_view url, bool plain_loopback) {
  // Credentials never travel in the clear, except to this machine itself.
  auto target = split_address(
      url,
      [plain_loopback](const boost::urls::url_view& u) {
        // Without plain_loopback only https passes, so Target::plain stays false and
        // exchange_once() takes the TLS branch.
        return plain_loopback ? tls_or_plain_loopback(u, "https", "http")
                              : u.scheme_id() == boost::urls::scheme::https;
      },
      "only https:// addresses are supported");
  if (!target) {
    return fail(NetError{std::move(target.error())});
  }
  return std::move(*target);
}

// What the coroutine works on. The target, headers, body, resolver and stream are only referred
// to; they stay valid because their owners are blocked in run_timed() while it runs.
template <class Stream>
struct Exchange {
  http::verb verb;
  const Target& target;
  const std::vector<HttpHeader>& headers;
  std::string_view body;
  std::size_t body_limit;
  tcp::resolver& resolver;
  Stream& stream;
  // Starts as an error, so an exchange that never sets it cannot pass for a success.
  Result<HttpResponse, NetError> result = fail(NetError{"no answer"});
};

template <class Stream>
asio::awaitable<void> run_exchange(Exchange<Stream>& x) {
  constexpr bool kTls = std::is_same_v<Stream, TlsStream>;
  error_code ec;
  // Each step awaited with this token writes its error into ec instead of throwing, so ec has to
  // be checked before the next step overwrites it.
  auto on = asio::redirect_error(asio::use_awaitable, ec);
  const auto resolved = co_await x.resolver.async_resolve(x.target.host, x.target.port, on);
  if (ec) {
    x.result = fail(NetError{"resolving " + x.target.host + ": " + ec.message()});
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
    x.result = fail(NetError{x.target.host + " does not resolve to a loopback address"});
    co_return;
  }
  ec = co_await connect_no_inherit(beast::get_lowest_layer(x.stream), endpoints);
  if (ec) {
    x.result = fail(NetError{"connecting to " + x.target.authority + ": " + ec.message()});
    co_return;
  }
  if constexpr (kTls) {
    co_await x.stream.async_handshake(asio::ssl::stream_base::client, on);
    if (ec) {
      x.result = fail(NetError{handshake_failure_text(x.stream, x.target.host, ec)});
      co_return;
    }
  }

  http::request<http::string_body> request{x.verb, x.target.path, 11};
  request.set(http::field::host, x.target.authority);
  // insert() keeps repeated names as separate fields in the given order, where set() would replace
  // the earlier one.
  for (const HttpHeader& h : x.headers) {
    request.insert(h.name, h.value);
  }
  // prepare_payload() derives Content-Length from the body, so the body is set first; a POST with
  // an empty body sends 0. A GET sends neither, and its body argument is dropped.
  if (x.verb != http::verb::get) {
    request.body() = std::string(x.body);
    request.prepare_payload();
  }
  co_await http::async_write(x.stream, request, on);
  if (ec) {
    x.result = fail(NetError{"sending the request to " + x.target.authority + ": " + ec.message()});
    co_return;
  }

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // The limit has to be set before reading: the parser then stops with body_limit instead of
  // collecting the rest, and that error gets its own text below.
  parser.body_limit(x.body_limit);
  co_await http::async_read(x.stream, buffer, parser, on);
  if (ec == http::error::body_limit) {
    x.result = fail(NetError{"the answer from " + x.target.authority + " is larger than " +
                             std::to_string(x.body_limit) + " bytes"});
    co_return;
  }
  if (ec) {
    x.result =
        fail(NetError{"reading the answer from " + x.target.authority + ": " + ec.message()});
    co_return;
  }
  HttpResponse response;
  response.status = parser.get().result_int();
  response.body = std::move(parser.get().body());
  x.result = std::move(response);
}

// One exchange over the stream, under the options' time limit.
template <class Stream>
Result<HttpResponse, NetError> run_timed(asio::io_context& io, Exchange<Stream>& exchange,
                                         const HttpsOptions& options) {
  // The handlers below refer to these locals and run only inside run_for(), on this thread, so the
  // flags need no lock.
  bool timed_out = false;
  bool finished = false;
  asio::steady_timer timer(io);
  timer.expires_after(options.time_limit);
  timer.async_wait([&](const error_code& ec) {
    // The end of the exchange cancels the timer, but a timer that had already expired may still
    // deliver its handler without an error; finished keeps that from turning a complete answer
    // into a timeout.
    if (ec || finished) {
      return;
    }
    // Closing the socket ends whichever step is pending with operation_aborted.
    timed_out = true;
    // A pending lookup does not use the socket, so it is cancelled separately.
    exchange.resolver.cancel();
    error_code ignored;
    beast::get_lowest_layer(exchange.stream).close(ignored);
  });
  std::exception_ptr failure;
  // Only an exception that leaves the coroutine arrives as e; ordinary failures are in
  // exchange.result, with e null.
  asio::co_spawn(io, run_exchange(exchange), [&](std::exception_ptr e) {
    failure = e;
    finished = true;
    timer.cancel();
  });
  // The timer ends the exchange; the extra margin only guards against a step that ignores the
  // closed socket.
  io.run_for(options.time_limit + std::chrono::seconds(2));
  const Target& target = exchange.target;
  // Tested before the result, because closing the socket leaves an operation_aborted error there
  // that would hide the real cause. With the default 15000 ms the text says "within 15 s", and
  // run_for() gives up after 17 s at the latest.
  if (timed_out || !finished) {
    return fail(NetError{"no answer from " + target.authority + " within " +
                         limit_text(options.time_limit)});
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      return fail(NetError{std::string("request to ") + target.authority + " failed: " + e.what()});
    } catch (...) {
      return fail(NetError{"request to " + target.authority + " failed"});
    }
  }
  return std::move(exchange.result);
}

Result<HttpResponse, NetError> exchange_once(http::verb verb, const HttpsOptions& options,
                                             const Target& target,
                                             const std::vector<HttpHeader>& headers,
                                             std::string_view body) {
  asio::io_context io;
  tcp::resolver resolver(io);
  if (target.plain) {
    tcp::socket socket(io);
    Exchange<tcp::socket> exchange{verb,     target, headers, body, options.body_limit,
                                   resolver, socket};
    return run_timed(io, exchange, options);
  }
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  // Roots and the expected peer are set before run_timed() starts the handshake that relies on
  // them; a failure of either ends the call before anything is sent.
  if (auto roots = prepare_client_context(ctx, options.trusted_ca_pem); !roots) {
    return fail(roots.error());
  }
  TlsStream stream(io, ctx);
  if (auto peer = expect_peer(stream, target.host); !peer) {
    return fail(peer.error());
  }
  Exchange<TlsStream> exchange{verb, target, headers, body, options.body_limit, resolver, stream};
  return run_timed(io, exchange, options);
}

Result<HttpResponse, NetError> exchange(http::verb verb, const HttpsOptions& options,
                                        std::string_view url,
                                        const std::vector<HttpHeader>& headers,
                                        std::string_view body) {
  auto target = parse_target(url, options.plain_loopback);
  if (!target) {
    return fail(target.error());
  }
  try {
    return exchange_once(verb, options, *target, headers, body);
  } catch (const std::exception& e) {
    // The TLS context and sockets report set-up failures by throwing.
    return fail(NetError{"request to " + target->authority + " failed: " + e.what()});
  }
}

}  // namespace

Result<HttpResponse, NetError> HttpsClient::post(std::string_view url,
                                                 const std::vector<HttpHeader>& headers,
                                                 std::string_view body) const {
  return exchange(http::verb::post, options_, url, headers, body);
}

Result<HttpResponse, NetError> HttpsClient::get(std::string_view url,
                                                const std::vector<HttpHeader>& headers) const {
  return exchange(http::verb::get, options_, url, headers, {});
}

const HttpsClient& default_https_client() {
  // Initialised once, on the first call, even when several threads arrive together; later calls
  // return the same client.
  static const HttpsClient client = [] {
    HttpsOptions options;
    options.plain_loopback = true;
    return HttpsClient(std::move(options));
  }();
  return client;
}

}  // namespace zelmo::api::net
