// A back end on the till itself (a development or test server) may be reached without TLS:
// plain http:// and ws:// are taken for loopback hosts and for nothing else.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/api/net/https_client.hpp"
#include "core/api/net/websocket_client.hpp"
#include "core/api/subscription.hpp"
#include "core/base/channel.hpp"
#include "core/json/value.hpp"

namespace zelmo::api {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A plain back end on 127.0.0.1: GraphQL requests get {"data":{"ok":true}}; a WebSocket
// upgrade is accepted with "graphql-ws", connection_init is acknowledged and so is start.
// Serves on its own thread for at most 30 s.
class PlainPeer {
 public:
  // Port 0 lets the system choose a free port, which port() reports. The acceptor already listens
  // when the constructor returns, so a client may connect at once. The accept loop is spawned
  // before the thread starts because run_for returns immediately when the context has no work.
  PlainPeer() : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run_for(30s); });
  }
  // Stopping first makes run_for return even while a coroutine waits for a read. The join must
  // come before the members go, since the thread uses the context, the acceptor and the list.
  ~PlainPeer() {
    io_.stop();
    thread_.join();
  }
  PlainPeer(const PlainPeer&) = delete;
  PlainPeer& operator=(const PlainPeer&) = delete;

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // Returns a copy made under the lock, because the serving thread may append while the test looks
  // at the list.
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void record(std::string what) {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(what));
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
      // Each connection gets its own coroutine on the one thread, so a WebSocket that stays open
      // does not keep later connections from being accepted.
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }

  // Handles one connection: a single HTTP request, or a WebSocket until it closes. A failed read
  // or write throws, which ends this coroutine alone; asio::detached drops the exception.
  asio::awaitable<void> serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    co_await http::async_read(socket, buffer, request, asio::use_awaitable);
    // Recorded before anything is answered, so a client that has its answer can rely on finding
    // its request in seen().
    record(std::string(request.method_string()) + " " + std::string(request.target()));
    if (!websocket::is_upgrade(request)) {
      // Beast writes the HTTP version as a number, so 11 is HTTP/1.1.
      http::response<http::string_body> answer{http::status::ok, 11};
      answer.set(http::field::content_type, "application/json");
      answer.body() = R"({"data":{"ok":true}})";
      answer.prepare_payload();
      co_await http::async_write(socket, answer, asio::use_awaitable);
      co_return;
    }
    // The stream takes over the socket. The upgrade request has been read from it already, so it
    // is handed to async_accept, which would otherwise wait for a second one.
    websocket::stream<tcp::socket> ws(std::move(socket));
    // Has to be set before async_accept, which sends the handshake response that this decorator
    // fills in.
    ws.set_option(websocket::stream_base::decorator([](websocket::response_type& answer) {
      answer.set(http::field::sec_websocket_protocol, "graphql-ws");
    }));
    co_await ws.async_accept(request, asio::use_awaitable);
    ws.text(true);
    for (;;) {
      beast::flat_buffer frame;
      co_await ws.async_read(frame, asio::use_awaitable);
      const std::string text = beast::buffers_to_string(frame.data());
      record(text);
      // Stays empty for a frame that is neither connection_init nor start; such a frame is
      // recorded but not answered.
      std::string reply;
      if (text.find(R"("type":"connection_init")") != std::string::npos) {
        reply = R"({"type":"connection_ack"})";
      } else if (text.find(R"("type":"start")") != std::string::npos) {
        // The id is fixed and not the one from the start frame, so the subscription under test
        // must get by without matching it.
        reply = R"({"type":"start_ack","id":"x"})";
      }
      if (!reply.empty()) {
        co_await ws.async_write(asio::buffer(reply), asio::use_awaitable);
      }
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
  // Started only in the constructor's body, when the context, the mutex and the list already
  // exist.
  std::thread thread_;
};

net::HttpsOptions backend_options() {
  net::HttpsOptions options;
  options.time_limit = 5s;
  options.plain_loopback = true;
  return options;
}

TEST(PlainLoopback, GraphqlRequestsReachABackEndOnTheTill) {
  PlainPeer peer;
  const net::HttpsClient client(backend_options());
  const std::string port = std::to_string(peer.port());
  // The upper-case name shows that the host is compared without regard to case. The three posts
  // leave three equal entries in the peer's list, as the host does not appear in the target.
  for (const std::string host : {"127.0.0.1", "localhost", "LOCALHOST"}) {
    auto answer = client.post("http://" + host + ":" + port + "/graphql", {}, "{}");
    ASSERT_TRUE(answer) << host << ": " << answer.error().message;
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(answer->body, R"({"data":{"ok":true}})");
  }
  EXPECT_EQ(peer.seen(), (std::vector<std::string>(3, "POST /graphql")));
}

TEST(PlainLoopback, TheRealtimeSubscriptionRunsOverPlainWebSocket) {
  PlainPeer peer;
  // The trailing slash is deliberate: the peer must see /graphql/realtime, with no doubled slash.
  const std::string address = "http://localhost:" + std::to_string(peer.port()) + "/graphql/";

  // A source with fixed credentials, a handler that reports the subscription.
  class Source final : public SubscriptionSource {
   public:
    explicit Source(std::string address) : address_(std::move(address)) {}
    std::string address() const override { return address_; }
    Result<ConnectionParams, ApiError> connection_params() override {
      // The second value comes back as the scope in on_connected, which is how the test gets
      // "connected branch-7".
      return ConnectionParams{"plain-token", "branch-7", json::Value::object()};
    }

   private:
    std::string address_;
  };
  class Handler final : public SubscriptionHandler {
   public:
    explicit Handler(Sender<std::string> out) : out_(std::move(out)) {}
    // Accepts any message and reports nothing, so the events in the channel are only connects and
    // drops.
    Result<void, ApiError> on_message(const json::Value&, std::string_view) override { return {}; }
    void on_connected(std::string_view scope) override {
      (void)out_.send("connected " + std::string(scope));
    }
    void on_dropped(std::string reason) override { (void)out_.send("dropped " + reason); }
    void on_degraded(std::string, std::uint32_t) override {}

   private:
    Sender<std::string> out_;
  };

  // The handler's calls reach the test as strings through this channel. A drop is reported too, so
  // if the connection fails first, the comparison shows the reason instead of just running out of
  // time.
  auto [sender, events] = make_channel<std::string>();
  SubscriptionSettings settings;
  settings.log_frames = false;
  SubscriptionHandle handle =
      start_subscription(std::make_unique<Source>(address), "subscription { x }", "x",
                         std::make_unique<Handler>(std::move(sender)), "zelmo-test", settings);
  auto first = events.recv_for(10s);
  // Stopped before the first assertion, because a failed ASSERT leaves the test at once and would
  // skip it.
  handle.stop_subscription();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "connected branch-7");
  const auto seen = peer.seen();
  // At least three: the upgrade request, connection_init and start. The count is not exact because
  // stopping may send more.
  ASSERT_GE(seen.size(), 3u);
  // Only the start of the target is compared, as the rest is the encoded header with the token.
  EXPECT_TRUE(seen[0].starts_with("GET /graphql/realtime?header=")) << seen[0];
  EXPECT_EQ(seen[1], R"({"type":"connection_init"})");
}

TEST(PlainLoopback, EveryOtherPlainAddressIsRefusedBeforeAnyConnection) {
  const net::HttpsClient client(backend_options());
  // Kept true throughout, so that a failed connect comes from the address and not from a shutdown.
  const std::atomic<bool> running{true};
  // The parser reads "127.0.0.1.example.test" as the address 127.0.0.1 and a path; such an
  // address is refused as invalid rather than taken for the loopback.
  const std::vector<std::pair<std::string, bool>> hosts = {
      {"example.test", true},
      {"10.1.2.3", true},
      {"192.168.0.10", true},
      {"localhost.example.test", true},
      {"[::2]", true},
      {"[::ffff:10.0.0.1]", true},
      {"127.0.0.1.example.test", false},
      {"127.0.0.1.example.test:80", false},
  };
  // The exact message matters: if a connection had been tried, the error would speak of the
  // network. "localhost.example.test" checks that the whole host is compared and not its
  // beginning, and the mapped IPv6 address that the IPv4 address inside it does not pass for a
  // loopback.
  for (const auto& [host, plain_refusal] : hosts) {
    auto answer = client.post("http://" + host + "/graphql", {}, "{}");
    ASSERT_FALSE(answer) << host;
    EXPECT_EQ(answer.error().message,
              plain_refusal ? "only https:// addresses are supported" : "not a valid address")
        << host;

    // The same hosts go through the WebSocket client, so that the two clients cannot drift apart
    // on what counts as loopback.
    auto socket = net::WebSocketClient::connect("ws://" + host + "/graphql/realtime", {}, running);
    ASSERT_FALSE(socket) << host;
    EXPECT_EQ(socket.error().message,
              plain_refusal ? "only wss:// addresses are supported" : "not a valid address")
        << host;
  }
  // Without the back end's switch (the updater's client) the loopback is refused too.
  EXPECT_EQ(net::HttpsClient().post("http://127.0.0.1:9/graphql", {}, "{}").error().message,
            "only https:// addresses are supported");
}

}  // namespace
}  // namespace zelmo::api
