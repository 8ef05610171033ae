// The local print interface against careless and hostile clients: names it does not answer
// to, heads it cannot read, floods of refused requests, more connections than it holds, and a
// heavy print beside a cheap request.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "core/http/descriptor_limit.hpp"
#include "core/http/server.hpp"
#include "core/http/warning_throttle.hpp"
#include "tests/core/http/http_rig.hpp"
#include "tests/support/fake_printer.hpp"

#ifdef __linux__
#include <sys/resource.h>
#endif

namespace zelmo {
namespace {

using namespace std::chrono_literals;
using test::http_request;
using test::raw_exchange;
using test::Reply;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Runs the print interface in this process and sends it requests over real loopback sockets,
// mostly as raw bytes so that malformed ones go out unchanged. A fixture owns the log capture, a
// fake printer, the service and the server; a test calls its start, sends to the port that
// returns, then judges the answer text, the captured log or the printer. Two tables feed the Host
// and bad-head cases through that path. The held-print tests stop a job at the service's gate and
// release it before they assert. The throttle and descriptor-limit tests need no server.
HttpConfig base_config() {
  HttpConfig config;
  config.enabled = true;
  config.port = 0;
  config.allow_raw = true;
  return config;
}

// "HTTP/1.1 421 Misdirected Request\r\n..." gives 421; 0 for no answer.
unsigned status_of(const std::string& answer) {
  // Twelve characters is the shortest text that holds a whole code: "HTTP/1.1 " fills positions 0
  // to 8 and the code 9 to 11. An empty answer leaves here with 0, before substr could throw on a
  // start past the end.
  if (answer.size() < 12 || !answer.starts_with("HTTP/1.")) {
    return 0;
  }
  return static_cast<unsigned>(std::stoul(answer.substr(9, 3)));
}

// Cuts after the first blank line, so with several answers on one connection the result also holds
// everything that follows the first head. An answer with no blank line has an empty body.
std::string body_of(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// Without a blank line find gives npos and the whole text comes back, so a head that was cut short
// can still be searched.
std::string head_of(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n\r\n"));
}

std::string with_port(std::string text, std::uint16_t port) {
  // Replaces each placeholder in turn; the loop ends because the digits put in never form a new
  // one. With port 8080, "localhost:{port}:{port}" becomes "localhost:8080:8080". The 6 is the
  // length of "{port}".
  for (auto at = text.find("{port}"); at != std::string::npos; at = text.find("{port}")) {
    text.replace(at, 6, std::to_string(port));
  }
  return text;
}

class HostileClientsTest : public ::testing::Test {
 protected:
  // Takes the port of kitchen_, which is already built at this point because it is declared before
  // service_.
  HostileClientsTest()
      : service_(std::make_shared<test::RigService>(
            std::vector<PrinterConfig>{test::socket_station("k1", "Kitchen", kitchen_.port())})) {}

  // Requests must go to the port returned here, since base_config asks for port 0 and leaves the
  // choice to the system. The server stays in server_ so that it outlives the call; a test that
  // changes limits passes its own settings.
  std::uint16_t start(LocalApiSettings settings = {}, HttpConfig config = base_config()) {
    auto server = start_local_api(config, service_, settings);
    EXPECT_TRUE(server) << (server ? "" : format_transport_error(server.error()));
    server_ = std::move(*server);
    return server_->port();
  }

  // Returns copies in the order they were logged, so a test can tell the first matching line from
  // a later one.
  std::vector<std::string> lines_with(std::string_view text) const {
    std::vector<std::string> found;
    for (auto& line : logs_.lines()) {
      if (line.find(text) != std::string::npos) {
        found.push_back(line);
      }
    }
    return found;
  }

  // The order of these members matters. They are destroyed from the last to the first, so the
  // server goes before the service, the printer and the log capture it works with, and the capture
  // is in place before anything else is built.
  test::LogCapture logs_;
  test::FakePrinter kitchen_;
  std::shared_ptr<test::RigService> service_;
  std::unique_ptr<LocalApiServer> server_;
};

// --- the Host header ---------------------------------------------------------------------------

struct HostCase {
  std::string name;
  std::string request;  // "{port}" stands for the interface's port
  unsigned status;
  std::string body;  // exact, or a prefix ending in "*"; empty: not checked
};

// gtest finds this by argument-dependent lookup and shows the case's name in a failure, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const HostCase& c, std::ostream* os) {
  *os << c.name;
}

// gtest builds a new fixture for each row, so every case meets a freshly started interface and no
// state passes from one to the next.
class HostTest : public HostileClientsTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostTest, OnlyLoopbackNamesAreServed) {
  const HostCase& c = GetParam();
  const auto port = start();
  // The port is known only after start, which is why the table carries a placeholder that is
  // filled in here.
  const std::string answer = raw_exchange(port, with_port(c.request, port), 5s);
  EXPECT_EQ(status_of(answer), c.status) << answer;
  // A trailing star turns the comparison into a prefix check: {"ok":true* accepts any body that
  // begins with {"ok":true. An empty expectation matches neither branch and leaves the body
  // unchecked.
  if (c.body.ends_with('*')) {
    EXPECT_TRUE(body_of(answer).starts_with(c.body.substr(0, c.body.size() - 1))) << answer;
  } else if (!c.body.empty()) {
    EXPECT_EQ(body_of(answer), c.body);
  }
  EXPECT_NE(head_of(answer).find("Content-Type: application/json"), std::string::npos);
  // A refused name gets no CORS headers, whatever its origin.
  if (c.status >= 400) {
    EXPECT_EQ(answer.find("Access-Control-Allow-Origin"), std::string::npos) << answer;
  }
}

// Each line in host_lines must bring its own line end; an empty text sends no Host at all.
// "Connection: close" lets raw_exchange return as soon as the answer is complete instead of
// waiting out its limit.
std::string get(std::string_view host_lines, std::string_view version = "HTTP/1.1") {
  return "GET /health " + std::string(version) + "\r\n" + std::string(host_lines) +
         "Connection: close\r\n\r\n";
}

// Expected with 421, when there is one Host header but its value is not accepted. kOneHost goes
// with 400, when the header is missing or repeated.
const std::string kMisdirected = R"({"error":"host not served here"})";
const std::string kOneHost = R"({"error":"a request needs exactly one Host header"})";

INSTANTIATE_TEST_SUITE_P(
    Table, HostTest,
    ::testing::Values(
        HostCase{"ipv4", get("Host: 127.0.0.1\r\n"), 200, R"({"ok":true*)"},
        HostCase{"ipv4_port", get("Host: 127.0.0.1:{port}\r\n"), 200, ""},
        HostCase{"localhost", get("Host: localhost\r\n"), 200, ""},
        HostCase{"localhost_port", get("Host: localhost:{port}\r\n"), 200, ""},
        HostCase{"localhost_capitals", get("Host: LocalHost:{port}\r\n"), 200, ""},
        HostCase{"ipv6", get("Host: [::1]\r\n"), 200, ""},
        HostCase{"ipv6_port", get("Host: [::1]:{port}\r\n"), 200, ""},
        HostCase{"http_1_0_without_host", get("", "HTTP/1.0"), 200, ""},
        // A page that had its own name resolved to the loopback.
        HostCase{"rebound_name", get("Host: rebind.evil.test:{port}\r\n"), 421, kMisdirected},
        HostCase{"rebound_name_allowed_origin",
                 get("Host: rebind.evil.test\r\nOrigin: http://localhost:3000\r\n"), 421,
                 kMisdirected},
        HostCase{"lookalike", get("Host: localhost.evil.test\r\n"), 421, kMisdirected},
        HostCase{"trailing_dot", get("Host: localhost.\r\n"), 421, kMisdirected},
        HostCase{"other_port", get("Host: 127.0.0.1:1\r\n"), 421, kMisdirected},
        HostCase{"port_and_more", get("Host: localhost:{port}:{port}\r\n"), 421, kMisdirected},
        HostCase{"other_loopback_address", get("Host: 127.0.0.2\r\n"), 421, kMisdirected},
        HostCase{"empty", get("Host: \r\n"), 421, kMisdirected},
        HostCase{"preflight_too",
                 "OPTIONS /print HTTP/1.1\r\nHost: evil.test\r\nOrigin: http://localhost\r\n"
                 "Connection: close\r\n\r\n",
                 421, kMisdirected},
        HostCase{"missing", get(""), 400, kOneHost},
        HostCase{"repeated", get("Host: localhost\r\nHost: evil.test\r\n"), 400, kOneHost}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return info.param.name; });

// Opening an IPv6 socket can work on a machine where ::1 is not configured, so the probe also
// binds to it. Port 0 avoids a clash with a port in use. A failed open skips the bind and keeps
// its error for the result.
bool has_ipv6_loopback() {
  asio::io_context io;
  tcp::acceptor probe(io);
  boost::system::error_code ec;
  probe.open(tcp::v6(), ec);
  if (!ec) {
    probe.bind({asio::ip::address_v6::loopback(), 0}, ec);
  }
  return !ec;
}

TEST_F(HostileClientsTest, TheIpv6LoopbackIsServedOnTheSamePort) {
  if (!has_ipv6_loopback()) {
    GTEST_SKIP() << "this machine has no IPv6 loopback";
  }
  const auto port = start();
  // The final argument sends the request to ::1, on the port number that start reported.
  const std::string answer =
      raw_exchange(port, get("Host: [::1]:" + std::to_string(port) + "\r\n"), 5s, true);
  EXPECT_EQ(status_of(answer), 200u) << answer;
  // Nobody else can take the "localhost" requests sent there.
  asio::io_context io;
  tcp::acceptor other(io);
  other.open(tcp::v6());
  // Keeps this acceptor to IPv6, so that a refused bind below points to the interface's IPv6
  // listener and not to its IPv4 one.
  other.set_option(asio::ip::v6_only(true));
  boost::system::error_code ec;
  other.bind({asio::ip::address_v6::loopback(), port}, ec);
  EXPECT_EQ(ec, asio::error::address_in_use) << ec.message();
}

// --- heads that cannot be read -----------------------------------------------------------------

struct HeadCase {
  std::string name;
  std::string request;
  unsigned status;
  // Has to be filled in for each row: unlike in HostCase, an empty text here means that the body
  // must be empty.
  std::string body;  // exact, or a prefix ending in "*"
};

void PrintTo(const HeadCase& c, std::ostream* os) {
  *os << c.name;
}

class BadHeadTest : public HostileClientsTest, public ::testing::WithParamInterface<HeadCase> {};

TEST_P(BadHeadTest, IsAnsweredAndClosed) {
  const HeadCase& c = GetParam();
  LocalApiSettings settings;
  // Only the interface's own close can end the exchange early.
  settings.idle_limit = 60s;
  settings.receive_limit = 60s;
  const auto port = start(settings);
  // Runs on its own thread so that the wait can be cut at 10 s, well before the exchange's 30 s
  // and the interface's 60 s. The lambda refers to port and c, which outlive it. If the assertion
  // below fails, the future's destructor still waits for the exchange to end, about 31 s at the
  // latest.
  auto exchange =
      std::async(std::launch::async, [&] { return raw_exchange(port, c.request, 30s); });
  ASSERT_EQ(exchange.wait_for(10s), std::future_status::ready) << "the connection stayed open";
  const std::string answer = exchange.get();
  EXPECT_EQ(status_of(answer), c.status) << answer;
  if (c.body.ends_with('*')) {
    EXPECT_TRUE(body_of(answer).starts_with(c.body.substr(0, c.body.size() - 1))) << answer;
  } else {
    EXPECT_EQ(body_of(answer), c.body);
  }
  EXPECT_NE(head_of(answer).find("Content-Type: application/json"), std::string::npos);
  // No request in the table asks for the close, so this header is the interface's own announcement
  // that it ends the connection.
  EXPECT_NE(head_of(answer).find("Connection: close"), std::string::npos);
  // The interface goes on serving.
  EXPECT_EQ(http_request(port, "GET", "/health", {}, {}, 5s).status, 200u);
}

// The star leaves everything after the colon unchecked, so the cases do not depend on the wording
// of the parser's reason.
const std::string kInvalidHead = R"({"error":"invalid request head: *)";

// The conflicting lengths leave the end of the body undecided: by the first, the "!" of "hello!"
// would begin the next request; by the second, it belongs to the body. In "a\x01z" the escape
// stops before the z, which is no hex digit, so the value holds a single control byte between two
// letters.
INSTANTIATE_TEST_SUITE_P(
    Table, BadHeadTest,
    ::testing::Values(
        HeadCase{"too_large",
                 "GET /health HTTP/1.1\r\nHost: localhost\r\nX-Fill: " + std::string(9000, 'a') +
                     "\r\n\r\n",
                 431, R"({"error":"request head too large"})"},
        HeadCase{"not_http", "HELLO\r\n\r\n", 400, kInvalidHead},
        HeadCase{"space_in_target", "GET /he alth HTTP/1.1\r\nHost: localhost\r\n\r\n", 400,
                 kInvalidHead},
        HeadCase{"field_without_colon", "GET /health HTTP/1.1\r\nHost localhost\r\n\r\n", 400,
                 kInvalidHead},
        HeadCase{"control_byte_in_value",
                 "GET /health HTTP/1.1\r\nHost: localhost\r\nX-A: a\x01z\r\n\r\n", 400,
                 kInvalidHead},
        HeadCase{"conflicting_lengths",
                 "POST /log HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n"
                 "Content-Length: 6\r\n\r\nhello!",
                 400, kInvalidHead},
        HeadCase{"length_not_a_number",
                 "POST /log HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1x\r\n\r\n", 400,
                 kInvalidHead}),
    [](const ::testing::TestParamInfo<HeadCase>& info) { return info.param.name; });

TEST_F(HostileClientsTest, NoContentAnswersCarryNoLength) {
  const auto port = start();
  // Both requests go out in one write on one connection. The first does not ask for a close, so
  // the second can be answered only if the connection survives the first 204; the second then asks
  // for the close that ends the exchange. Its length of 15 is the exact size of {"message":"a"}.
  const std::string answer = raw_exchange(
      port,
      "OPTIONS /print HTTP/1.1\r\nHost: localhost\r\nOrigin: http://localhost:3000\r\n\r\n"
      "POST /log HTTP/1.1\r\nHost: localhost\r\nContent-Length: 15\r\nConnection: close\r\n\r\n"
      "{\"message\":\"a\"}",
      5s);
  // Starting at 1 passes over the status line at position 0, so a match here is a second answer.
  const auto second = answer.find("HTTP/1.1 204", 1);
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 204")) << answer;
  ASSERT_NE(second, std::string::npos) << "the connection goes on after a 204: " << answer;
  EXPECT_EQ(answer.find("Content-Length"), std::string::npos) << answer;
}

// --- floods ------------------------------------------------------------------------------------

TEST_F(HostileClientsTest, AFloodFromARefusedOriginLogsOneLineAMinuteWithItsCount) {
  const auto port = start();
  constexpr int kRequests = 2000;
  std::string requests;
  // Only the last request asks for the close, so all 2000 travel over one connection and the
  // exchange ends after the final answer.
  for (int i = 0; i < kRequests; ++i) {
    requests += "GET /health HTTP/1.1\r\nHost: localhost\r\nOrigin: https://evil.test\r\n";
    requests += i + 1 == kRequests ? "Connection: close\r\n\r\n" : "\r\n";
  }
  const std::string answers = raw_exchange(port, requests, 30s);
  std::size_t refused = 0;
  // Counts status lines by moving one character past each match. A total equal to kRequests shows
  // that the throttle drops log lines but no answers.
  for (auto at = answers.find("HTTP/1.1 403"); at != std::string::npos;
       at = answers.find("HTTP/1.1 403", at + 1)) {
    ++refused;
  }
  EXPECT_EQ(refused, std::size_t{kRequests});

  const auto lines = lines_with("rejected: origin not allowed");
  ASSERT_EQ(lines.size(), 1u);
  // The first refusal is logged at once and stands for itself, hence a count of 1 while the flood
  // is still being answered.
  EXPECT_NE(lines[0].find("origin=https://evil.test count=1"), std::string::npos) << lines[0];
  // Adds one byte a line for its line end and takes in all captured lines, not just the refusals.
  // The searched phrase alone has 28 characters, so a line for each request would come to at least
  // 56,000 bytes against the 1024 allowed.
  std::size_t logged = 0;
  for (const auto& line : logs_.lines()) {
    logged += line.size() + 1;
  }
  EXPECT_LT(logged, 1024u) << "bytes logged for " << kRequests << " refused requests";

  // The requests held back are written with their count when the interface stops.
  stop_local_api(std::move(server_));
  const auto after = lines_with("rejected: origin not allowed");
  ASSERT_EQ(after.size(), 2u);
  // The second line stands for the 1999 refusals held back, so the two counts add up to the 2000
  // sent.
  EXPECT_NE(after[1].find("origin=https://evil.test count=" + std::to_string(kRequests - 1)),
            std::string::npos)
      << after[1];
}

// Counts, with explicit times, as the interface's warnings see them.
TEST(WarningThrottle, OneLineAnIntervalPerReasonAndOriginWithTheCountItStandsFor) {
  test::LogCapture logs;
  WarningThrottle throttle(60s);
  // Times are passed in, so minutes go by without waiting. An hour past the epoch keeps t0 apart
  // from a default time point.
  const auto t0 = WarningThrottle::Clock::time_point{} + 1h;
  // admit gives the number of events the line to be written stands for, or nullopt when the event
  // is held back and merely counted.
  EXPECT_EQ(throttle.admit("refused", "https://a.test", t0), 1u);
  EXPECT_EQ(throttle.admit("refused", "https://a.test", t0 + 1s), std::nullopt);
  EXPECT_EQ(throttle.admit("refused", "https://a.test", t0 + 59s), std::nullopt);
  // Another origin, and another reason, are lines of their own.
  EXPECT_EQ(throttle.admit("refused", "https://b.test", t0 + 2s), 1u);
  EXPECT_EQ(throttle.admit("failed", "https://a.test", t0 + 2s), 1u);
  // After the interval the next line stands for itself and the two held back.
  EXPECT_EQ(throttle.admit("refused", "https://a.test", t0 + 60s), 3u);
  EXPECT_EQ(throttle.admit("refused", "https://a.test", t0 + 61s), std::nullopt);
  // A flush writes only what is due: the one held back once its interval has passed.
  throttle.flush(t0 + 100s);
  // The empty result shows three things: admit writes no line itself, b.test writes nothing
  // although its interval has passed, as it has nothing held back, and a.test is not due yet. Its
  // last line was at 60 s, so the event held at 61 s is due at 120 s.
  EXPECT_EQ(logs.find("WARN zelmo_core::http: refused"), "");
  throttle.flush(t0 + 121s);
  EXPECT_NE(logs.find("WARN zelmo_core::http: refused origin=https://a.test count=1"), "");

  // Origins are the sender's to choose: past the tracked pairs they share one line.
  WarningThrottle crowded(60s);
  // Fills the table with distinct origins, each admitted as the first of its pair.
  for (std::size_t i = 0; i < WarningThrottle::kMaxPairs; ++i) {
    EXPECT_EQ(crowded.admit("refused", "https://" + std::to_string(i) + ".test", t0), 1u);
  }
  // The first origin past the table opens the shared line and is admitted; the next two fall under
  // that same entry and are held back, which gives the count of 2 below.
  EXPECT_EQ(crowded.admit("refused", "https://new-1.test", t0), 1u);
  EXPECT_EQ(crowded.admit("refused", "https://new-2.test", t0), std::nullopt);
  EXPECT_EQ(crowded.admit("refused", "https://new-3.test", t0), std::nullopt);
  // With true, the flush also writes what is not yet due: no time has passed since t0.
  crowded.flush(t0, true);
  EXPECT_NE(logs.find("refused origin=(other origins) count=2"), "");
}

// --- connections -------------------------------------------------------------------------------

#ifdef __linux__
std::size_t open_descriptors() {
  // Reading the directory takes a descriptor of its own, which appears in the listing, so the
  // result is one higher than the number open before the call.
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

// Lowers the process's soft descriptor limit while it lives.
class SoftLimit {
 public:
  explicit SoftLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    // setrlimit refuses a soft limit above the hard one, so the request is capped. The hard limit
    // stays as it was, because an unprivileged process could not raise it again afterwards.
    lowered.rlim_cur = std::min<rlim_t>(soft, saved_.rlim_max);
    ok_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~SoftLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  // A copy would put the saved limit back a second time, possibly while another object still
  // relies on the lowered one.
  SoftLimit(const SoftLimit&) = delete;
  SoftLimit& operator=(const SoftLimit&) = delete;
  // To be checked before a test relies on the limit: false means that the old one is still in
  // force.
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};
#endif

TEST_F(HostileClientsTest, IdleConnectionsPastTheCapMakeRoomForAGoodRequest) {
#ifndef __linux__
  GTEST_SKIP() << "descriptors are counted through /proc";
#else
  constexpr std::size_t kCap = 32;
  // Client and server ends live in this one process, so 96 connections held at both ends would
  // need 192 descriptors. The limit set below leaves 96 + 32 + 16 = 144.
  constexpr std::size_t kIdle = 96;
  LocalApiSettings settings;
  settings.max_connections = kCap;
  // Both limits are far longer than the 5 s the good request may take, so room for it has to come
  // from the cap and not from connections timing out.
  settings.idle_limit = 60s;
  settings.receive_limit = 60s;
  const auto port = start(settings);
  // Room for the idle connections' client ends, the cap and a little more: without the cap
  // the interface would take every descriptor left and the good request would wait behind
  // idle connections until their idle limit.
  SoftLimit limit(open_descriptors() + kIdle + kCap + 16);
  ASSERT_TRUE(limit.ok());
  asio::io_context io;
  // Keeps the client ends open: a socket that left scope would close and free its place by itself.
  std::vector<tcp::socket> idle;
  for (std::size_t i = 0; i < kIdle; ++i) {
    tcp::socket socket(io);
    boost::system::error_code ec;
    // The system can complete a connect before the interface accepts it, so success here does not
    // mean that the interface already holds the connection.
    socket.connect({asio::ip::address_v4::loopback(), port}, ec);
    ASSERT_FALSE(ec) << i << ": " << ec.message();
    idle.push_back(std::move(socket));
  }
  Reply reply = http_request(port, "GET", "/health", {}, {}, 5s);
  EXPECT_EQ(reply.status, 200u);
  // The longest idle were closed to make room: the first client end reads the end.
  char byte = 0;
  boost::system::error_code ec;
  // Blocks until the interface closes this oldest connection. An orderly close reads as eof,
  // whereas a reset would give another error and fail the check.
  idle.front().read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof) << ec.message();
#endif
}

#ifdef __linux__
TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // With a hard limit of at least 512, the 256 below is sure to lie under it, so there is
  // something to raise.
  if (saved.rlim_max < 512) {
    GTEST_SKIP() << "the hard limit leaves no room to lower the soft one";
  }
  {
    // The block bounds the lowered limit's life: at its end the destructor restores the limits
    // found at the start.
    SoftLimit lowered(256);
    ASSERT_TRUE(lowered.ok());
    auto raised = raise_descriptor_limit();
    ASSERT_TRUE(raised) << raised.error();
    EXPECT_EQ(raised->before, 256u);
    EXPECT_EQ(raised->now, saved.rlim_max);
    // Asks the system again, so the value the call reports is compared with the limit really in
    // force.
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  }
  // Already at the hard limit: nothing to do.
  auto again = raise_descriptor_limit();
  ASSERT_TRUE(again);
}
#endif

// --- a heavy print beside a cheap request ------------------------------------------------------

TEST_F(HostileClientsTest, AHeavyReceiptDoesNotHoldUpHealth) {
  const auto port = start();
  std::string items;
  // Builds a body of just under 1.9 MB, with a comma before each item but the first.
  for (int i = 0; i < 40'000; ++i) {
    items += (i == 0 ? "" : ",");
    items += R"({"name":"Item )" + std::to_string(i) + R"(","quantity":1,"price":100})";
  }
  const std::string body =
      R"({"station":"k1","order":{"id":"big","number":"1","createdAt":"2025-03-07T08:30:00Z",)"
      R"("items":[)" +
      items + "]}}";
  // The receipt is held once rendered, at the opening of its printer.
  service_->gate().hold();
  auto receipt = std::async(std::launch::async, [&] {
    return http_request(port, "POST", "/print/receipt", {{"Content-Type", "application/json"}},
                        body, 60s);
  });
  // The results are kept and asserted after the release. An assertion that failed earlier would
  // leave the test with the gate shut, and the receipt's future would then hold up its end until
  // the gate's own 20 s ran out.
  const bool held = service_->gate().wait_held(30s);
  // A health request stuck behind the receipt would run into the 2 s limit and come back with
  // status 0.
  Reply health = http_request(port, "GET", "/health", {}, {}, 2s);
  // A wait of zero merely polls: the receipt must still be unanswered after the health reply, or
  // the two did not overlap.
  const bool receipt_pending = receipt.wait_for(0s) != std::future_status::ready;
  service_->gate().release();
  ASSERT_TRUE(held);
  EXPECT_EQ(health.status, 200u);
  EXPECT_TRUE(receipt_pending);
  EXPECT_EQ(receipt.get().status, 202u);
  EXPECT_TRUE(kitchen_.wait_for_ended(1, 10s));
}

TEST_F(HostileClientsTest, APrintInProgressWhenTheInterfaceStopsIsStillAnswered) {
  const auto port = start();
  service_->gate().hold();
  auto printed = std::async(std::launch::async, [&] {
    return http_request(port, "POST", "/print/raw", {{"Content-Type", "application/json"}},
                        R"({"station":"k1","data":"G0A="})", 30s);
  });
  // The print must have reached the gate before the stop begins; otherwise the stop could come
  // first and there would be no print in progress to wait for.
  const bool held = service_->gate().wait_held(10s);
  // Runs on another thread because the stop is expected to block until the release, which this
  // thread has to make.
  auto stopped = std::async(std::launch::async, [&] { stop_local_api(std::move(server_)); });
  // The stop waits for the print.
  const bool stop_waited = stopped.wait_for(300ms) == std::future_status::timeout;
  service_->gate().release();
  ASSERT_TRUE(held);
  EXPECT_TRUE(stop_waited);
  EXPECT_EQ(printed.get().status, 202u);
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(kitchen_.wait_for_ended(1, 5s));
}

}  // namespace
}  // namespace zelmo
