// The local print interface over real HTTP on loopback, with its stations on fake network
// printers.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/base/base64.hpp"
#include "core/escpos/raster.hpp"
#include "core/http/server.hpp"
#include "core/printers/receipt.hpp"
#include "core/printers/ticket.hpp"
#include "tests/core/http/http_rig.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/windows_skip.hpp"

namespace zelmo {
namespace {

using namespace std::chrono_literals;
using test::FakePrinter;
using test::Headers;
using test::http_request;
using test::raw_exchange;
using test::Reply;

// Written without the trailing slash that the entry in open_config has, so each use of it as an
// allowed origin also relies on that slash being ignored.
constexpr std::string_view kAllowed = "https://pos.example.test";
constexpr std::string_view kEvil = "https://evil.test";

// Port 0 lets the system choose a free port, so tests do not collide; start returns the one
// chosen. No token is set here, and tests that need one add it to the returned copy.
HttpConfig open_config() {
  HttpConfig config;
  config.enabled = true;
  config.port = 0;
  config.allowed_origins = {"https://pos.example.test/", "http://shop.test:8080"};
  config.allow_raw = true;
  return config;
}

// One header of the four is enough to count. Where no CORS is expected this catches a stray Vary
// as well; where it is expected, the table test goes on to compare the values.
bool has_cors(const Reply& reply) {
  return reply.headers.contains("Access-Control-Allow-Origin") ||
         reply.headers.contains("Access-Control-Allow-Methods") ||
         reply.headers.contains("Access-Control-Allow-Headers") || reply.headers.contains("Vary");
}

// Member order matters: the printers exist before the constructor asks for their ports, and on
// destruction the server goes first, then its service, then the printers, with the log capture
// last.
class LocalApiTest : public ::testing::Test {
 protected:
  LocalApiTest() {
    // kitchen (active), bar (inactive, receives receipts), front (active, no categories).
    std::vector<PrinterConfig> stations{
        test::socket_station("k1", "Kitchen", kitchen_.port()),
        test::socket_station("b1", "Bar", bar_.port(), false),
        test::socket_station("f1", "Front", front_.port()),
    };
    // The stations are adjusted before the service takes its own copy of the vector; a later
    // change to this local would not reach it.
    stations[0].collection_ids = {"hot"};
    stations[1].receives_receipts = true;
    service_ = std::make_shared<test::RigService>(stations);
  }

  // Hands over whatever service_ holds at this moment, so a test that wants other stations
  // replaces it first. The server is kept in the fixture for post and for the teardown.
  std::uint16_t start(HttpConfig config = open_config(), LocalApiSettings settings = {}) {
    auto server = start_local_api(config, service_, settings);
    EXPECT_TRUE(server) << (server ? "" : format_transport_error(server.error()));
    server_ = std::move(*server);
    return server_->port();
  }

  // emplace does not overwrite, so a Content-Type passed by the caller wins over the JSON default.
  Reply post(std::string_view target, std::string body, Headers headers = {}) {
    headers.emplace("Content-Type", "application/json");
    return http_request(server_->port(), "POST", target, headers, std::move(body));
  }

  test::LogCapture logs_;
  FakePrinter kitchen_;
  FakePrinter bar_;
  FakePrinter front_;
  std::shared_ptr<test::RigService> service_;
  std::unique_ptr<LocalApiServer> server_;
};

// --- screening, routing and CORS as a table ----------------------------------------------------

struct EdgeCase {
  std::string name;
  // Changes the open_config of this row before the server starts; nullptr leaves it as it is.
  std::function<void(HttpConfig&)> configure;
  std::string method;
  std::string target;
  Headers headers;
  std::string body;
  unsigned status;
  // The star is a marker of the table and is cut off before comparing. It serves parser errors
  // whose ending, such as a position, is not pinned.
  std::string answer;  // exact body, or a prefix ending in "*"
  bool cors;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in messages instead
// of dumping the bytes of the struct.
void PrintTo(const EdgeCase& c, std::ostream* os) {
  *os << c.name;
}

class LocalApiEdgeTest : public LocalApiTest, public ::testing::WithParamInterface<EdgeCase> {};

// Each row gets a fresh fixture and server, so rows cannot influence each other. The status, the
// body, the content type and the CORS headers are all checked, also for answers with an empty body
// such as a preflight's 204.
TEST_P(LocalApiEdgeTest, AnswersAsTheTableSays) {
  const EdgeCase& c = GetParam();
  HttpConfig config = open_config();
  if (c.configure) {
    c.configure(config);
  }
  const auto port = start(config);
  Reply reply = http_request(port, c.method, c.target, c.headers, c.body);
  EXPECT_EQ(reply.status, c.status);
  // Both sides are cut to the length without the star. A reply shorter than that stays shorter
  // after substr and so fails to match.
  if (!c.answer.empty() && c.answer.back() == '*') {
    EXPECT_EQ(reply.body.substr(0, c.answer.size() - 1), c.answer.substr(0, c.answer.size() - 1))
        << reply.body;
  } else {
    EXPECT_EQ(reply.body, c.answer);
  }
  EXPECT_EQ(reply.headers["Content-Type"], "application/json");
  // has_cors has to come before the lookups below, because operator[] inserts an empty entry for a
  // missing header and contains would then find it.
  EXPECT_EQ(has_cors(reply), c.cors);
  if (c.cors) {
    // The answer repeats the request's own Origin rather than a wildcard or the configured entry.
    // A row with cors set must therefore send an Origin, or at() throws.
    EXPECT_EQ(reply.headers["Access-Control-Allow-Origin"], c.headers.at("Origin"));
    EXPECT_EQ(reply.headers["Access-Control-Allow-Methods"], "GET, POST, OPTIONS");
    EXPECT_EQ(reply.headers["Access-Control-Allow-Headers"], "Content-Type, Authorization");
    EXPECT_EQ(reply.headers["Vary"], "Origin");
  }
}

// These small edits of the configuration are named so that the table can pass them as its
// configure column.
auto token = [](HttpConfig& c) { c.token = "s3cret"; };
auto no_raw = [](HttpConfig& c) { c.allow_raw = false; };
auto no_origins = [](HttpConfig& c) { c.allowed_origins.clear(); };
Headers origin(std::string_view o) {
  return {{"Origin", std::string(o)}};
}
Headers with_auth(std::string_view o, std::string_view auth) {
  return {{"Origin", std::string(o)}, {"Authorization", std::string(auth)}};
}

// The stations appear in the order the fixture lists them, the inactive bar included. The
// categories come from collection_ids, which is why the kitchen alone has one, and queueDepth is
// the service's pending count, 0 by default.
const std::string kHealth =
    R"({"ok":true,"queueDepth":0,"stations":[{"id":"k1","name":"Kitchen","active":true,)"
    R"("categories":["hot"]},{"id":"b1","name":"Bar","active":false,"categories":[]},)"
    R"({"id":"f1","name":"Front","active":true,"categories":[]}]})";
const std::string kNotFound = R"({"error":"no such endpoint"})";
const std::string kRefused = R"({"error":"origin not allowed"})";
const std::string kUnauthorized = R"({"error":"unauthorized"})";

INSTANTIATE_TEST_SUITE_P(
    Table, LocalApiEdgeTest,
    ::testing::Values(
        // Preflight: always 204, CORS only for an allowed origin; token not asked.
        EdgeCase{"preflight_disallowed", token, "OPTIONS", "/print", origin(kEvil), "", 204, "",
                 false},
        EdgeCase{"preflight_allowed", token, "OPTIONS", "/anything", origin(kAllowed), "", 204, "",
                 true},
        // No Origin: allowed, no CORS headers.
        EdgeCase{"no_origin", nullptr, "GET", "/health", {}, "", 200, kHealth, false},
        EdgeCase{"root_is_health", nullptr, "GET", "/", {}, "", 200, kHealth, false},
        EdgeCase{"health_with_query", nullptr, "GET", "/health?x=1&y", {}, "", 200, kHealth, false},
        // Loopback hosts pass with any scheme and port, even with no allowed origins.
        EdgeCase{"localhost_port", no_origins, "GET", "/health", origin("http://localhost:3000"),
                 "", 200, kHealth, true},
        EdgeCase{"localhost_scheme", no_origins, "GET", "/health", origin("tauri://localhost"), "",
                 200, kHealth, true},
        EdgeCase{"dot_localhost", no_origins, "GET", "/health", origin("https://till.localhost"),
                 "", 200, kHealth, true},
        EdgeCase{"ipv4_loopback", no_origins, "GET", "/health", origin("http://127.0.0.1:9"), "",
                 200, kHealth, true},
        EdgeCase{"ipv6_loopback", no_origins, "GET", "/health", origin("http://[::1]:8080"), "",
                 200, kHealth, true},
        EdgeCase{"localhost_lookalike", no_origins, "GET", "/health",
                 origin("http://localhost.evil.test"), "", 403, kRefused, false},
        EdgeCase{"empty_port_is_not_a_port", no_origins, "GET", "/health",
                 origin("http://localhost:"), "", 403, kRefused, false},
        // An origin is scheme, host and port; a path, user or anything else names no host.
        EdgeCase{"localhost_in_a_path", no_origins, "GET", "/health",
                 origin("http://evil.com/.localhost"), "", 403, kRefused, false},
        EdgeCase{"loopback_address_as_a_prefix", no_origins, "GET", "/health",
                 origin("http://127.0.0.1.evil.test"), "", 403, kRefused, false},
        EdgeCase{"localhost_as_user", no_origins, "GET", "/health",
                 origin("http://localhost@evil.com"), "", 403, kRefused, false},
        EdgeCase{"localhost_with_a_slash", no_origins, "GET", "/health",
                 origin("http://localhost/"), "", 403, kRefused, false},
        EdgeCase{"localhost_with_a_query", no_origins, "GET", "/health",
                 origin("http://localhost?x"), "", 403, kRefused, false},
        EdgeCase{"port_not_digits", no_origins, "GET", "/health", origin("http://localhost:8o"), "",
                 403, kRefused, false},
        EdgeCase{"no_scheme", no_origins, "GET", "/health", origin("localhost"), "", 403, kRefused,
                 false},
        EdgeCase{"opaque_null", no_origins, "GET", "/health", origin("null"), "", 403, kRefused,
                 false},
        EdgeCase{"entry_host_in_a_path", nullptr, "GET", "/health",
                 origin("http://evil.test/shop.test:8080"), "", 403, kRefused, false},
        // Allowed entries: trailing slash ignored; same scheme and host on any port.
        EdgeCase{"entry_trailing_slash", nullptr, "GET", "/health", origin(kAllowed), "", 200,
                 kHealth, true},
        EdgeCase{"entry_other_port", nullptr, "GET", "/health", origin("http://shop.test:9999"), "",
                 200, kHealth, true},
        EdgeCase{"entry_no_port", nullptr, "GET", "/health", origin("http://shop.test"), "", 200,
                 kHealth, true},
        EdgeCase{"entry_other_scheme", nullptr, "GET", "/health", origin("https://shop.test:8080"),
                 "", 403, kRefused, false},
        EdgeCase{"disallowed", nullptr, "GET", "/health", origin(kEvil), "", 403, kRefused, false},
        // Token: exact "Bearer " and the token; without a token anything passes.
        EdgeCase{"token_right", token, "GET", "/health", with_auth(kAllowed, "Bearer s3cret"), "",
                 200, kHealth, true},
        EdgeCase{"token_scheme_lower_case", token, "GET", "/health",
                 with_auth(kAllowed, "bearer s3cret"), "", 401, kUnauthorized, true},
        EdgeCase{"token_two_spaces", token, "GET", "/health", with_auth(kAllowed, "Bearer  s3cret"),
                 "", 401, kUnauthorized, true},
        EdgeCase{"token_prefix_only", token, "GET", "/health", with_auth(kAllowed, "Bearer s3cre"),
                 "", 401, kUnauthorized, true},
        EdgeCase{"token_missing", token, "GET", "/health", origin(kAllowed), "", 401, kUnauthorized,
                 true},
        EdgeCase{"origin_checked_before_token", token, "GET", "/health",
                 with_auth(kEvil, "Bearer s3cret"), "", 403, kRefused, false},
        EdgeCase{"no_token_any_auth", nullptr, "GET", "/health", with_auth(kAllowed, "Basic eA=="),
                 "", 200, kHealth, true},
        // Methods and paths.
        EdgeCase{"post_health", nullptr, "POST", "/health", {}, "{}", 404, kNotFound, false},
        EdgeCase{"put_print", nullptr, "PUT", "/print", {}, "{}", 404, kNotFound, false},
        EdgeCase{"get_print", nullptr, "GET", "/print", {}, "", 404, kNotFound, false},
        EdgeCase{"unknown_path", nullptr, "GET", "/healthz", origin(kAllowed), "", 404, kNotFound,
                 true},
        // The raw refusal comes before the body is read and never carries CORS headers.
        EdgeCase{"raw_disabled_malformed", no_raw, "POST", "/print/raw", origin(kAllowed), "{nope",
                 403, R"({"error":"raw printing is disabled; enable allowRaw to use it"})", false},
        // Bodies that are not the route's record.
        EdgeCase{"log_not_json",
                 nullptr,
                 "POST",
                 "/log",
                 {},
                 "nope",
                 400,
                 R"({"error":"invalid log entry: *)",
                 false},
        EdgeCase{
            "log_short_array",
            nullptr,
            "POST",
            "/log",
            {},
            R"(["warn"])",
            400,
            R"({"error":"invalid log entry: invalid length 1, expected struct ClientLog with 2 elements*)",
            false},
        EdgeCase{"log_duplicate_key",
                 nullptr,
                 "POST",
                 "/log",
                 {},
                 R"({"message":"a","message":"b"})",
                 400,
                 R"({"error":"invalid log entry: duplicate field `message`*)",
                 false},
        EdgeCase{"log_missing_message",
                 nullptr,
                 "POST",
                 "/log",
                 {},
                 R"({"level":"warn"})",
                 400,
                 R"({"error":"invalid log entry: missing field `message`*)",
                 false},
        EdgeCase{"order_missing_id",
                 nullptr,
                 "POST",
                 "/print",
                 {},
                 R"({"createdAt":"x"})",
                 400,
                 R"({"error":"invalid order: missing field `id`*)",
                 false},
        EdgeCase{
            "raw_short_array",
            nullptr,
            "POST",
            "/print/raw",
            {},
            R"(["k1"])",
            400,
            R"({"error":"invalid request: invalid length 1, expected struct RawPrint with 2 elements*)",
            false},
        EdgeCase{"image_missing_data",
                 nullptr,
                 "POST",
                 "/print/image",
                 {},
                 R"({"width":8})",
                 400,
                 R"({"error":"invalid image: missing field `data`*)",
                 false},
        EdgeCase{
            "image_short_array",
            nullptr,
            "POST",
            "/print/image",
            {},
            R"([null,8])",
            400,
            R"({"error":"invalid image: invalid length 2, expected struct ImagePrint with 4 elements*)",
            false},
        EdgeCase{
            "receipt_empty_array",
            nullptr,
            "POST",
            "/print/receipt",
            {},
            "[]",
            400,
            R"({"error":"invalid receipt: invalid length 0, expected struct ReceiptPrint with 4 elements*)",
            false},
        // Print failures before any printer is opened.
        EdgeCase{"raw_not_base64",
                 nullptr,
                 "POST",
                 "/print/raw",
                 {},
                 R"({"station":"k1","data":"@@@@"})",
                 400,
                 R"({"error":"data is not valid base64: *)",
                 false},
        EdgeCase{"raw_empty",
                 nullptr,
                 "POST",
                 "/print/raw",
                 {},
                 R"({"station":"k1","data":"  "})",
                 400,
                 R"({"error":"no data to print"})",
                 false},
        EdgeCase{"raw_unknown_station",
                 nullptr,
                 "POST",
                 "/print/raw",
                 {},
                 R"({"station":"nope","data":"G0A="})",
                 400,
                 R"({"error":"no station called `nope`"})",
                 false},
        EdgeCase{"station_case_sensitive",
                 nullptr,
                 "POST",
                 "/print/raw",
                 {},
                 R"({"station":"kitchen","data":"G0A="})",
                 400,
                 R"({"error":"no station called `kitchen`"})",
                 false}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return info.param.name; });

// --- printing --------------------------------------------------------------------------------

TEST_F(LocalApiTest, RawBytesArriveAtTheNamedStation) {
  // The first body has two spaces before the base64 and the JSON escape for a newline after it, so
  // the decoded string really holds white space that has to be dropped. The second body is an
  // array, whose elements are the station and the data by position.
  start();
  const std::string bytes("\x1b@hello\n\x1dV\x00", 10);
  // By name, with white space around the base64.
  Reply reply =
      post("/print/raw", R"({"station":"Kitchen","data":"  )" + base64::encode(bytes) + "\\n\"}");
  EXPECT_EQ(reply.status, 202u);
  EXPECT_EQ(reply.body, R"({"queued":1})");
  // The 202 alone does not prove that the bytes arrived. Waiting for the printer's connection to
  // end makes received(0) complete, and ASSERT stops the test before it reads a connection that
  // never came.
  ASSERT_TRUE(kitchen_.wait_for_ended(1, 5s));
  EXPECT_EQ(kitchen_.received(0), bytes);
  // By id, on an inactive station; the array form.
  reply = post("/print/raw", R"(["b1",")" + base64::encode(std::string("\x1b@", 2)) + "\"]");
  EXPECT_EQ(reply.status, 202u);
  ASSERT_TRUE(bar_.wait_for_ended(1, 5s));
  // The inactive bar prints because it was named; being active matters when the interface has to
  // choose a station itself.
  EXPECT_EQ(bar_.received(0), std::string("\x1b@", 2));
}

TEST_F(LocalApiTest, ImagePrintsOnTheReceiptStationOrTheNamedOne) {
  start();
  // 16 dots wide, 2 rows.
  const std::string bitmap = base64::encode(std::string("\xff\x00\x0f\xf0", 4));
  // The first request leaves out cut and any raster command, so comparing with a cut gs_v0 image
  // pins these as the defaults. At 16 dots a row takes two bytes, hence two rows from the four
  // bytes.
  auto expected = render_image(bitmap, 16, true, RasterCommand::gs_v0);
  ASSERT_TRUE(expected) << expected.error();
  // Without a station: the bar receives receipts but is inactive, the front has no categories.
  Reply reply = post("/print/image", R"({"width":16,"data":")" + bitmap + "\"}");
  EXPECT_EQ(reply.status, 202u);
  EXPECT_EQ(reply.body, R"({"queued":1,"rows":2,"station":"Front"})");
  ASSERT_TRUE(front_.wait_for_ended(1, 5s));
  EXPECT_EQ(front_.received(0), expected->bytes);
  EXPECT_NE(logs_.find("INFO zelmo_core::http: image printed over http station=Front rows=2"), "");

  // The same image without the cut gives different expected bytes, so ignoring the cut field in
  // the second request would show up here.
  auto uncut = render_image(bitmap, 16, false, RasterCommand::gs_v0);
  ASSERT_TRUE(uncut);
  reply =
      post("/print/image", R"({"station":"b1","width":16,"data":")" + bitmap + R"(","cut":false})");
  EXPECT_EQ(reply.body, R"({"queued":1,"rows":2,"station":"Bar"})");
  ASSERT_TRUE(bar_.wait_for_ended(1, 5s));
  EXPECT_EQ(bar_.received(0), uncut->bytes);
}

TEST_F(LocalApiTest, PrinterFailuresAnswer400WithTheTransportText) {
  start();
  // Refusing is switched on before the request, so the failure happens when the printer is opened,
  // after the body has been accepted as valid.
  ASSERT_TRUE(kitchen_.set_refusing(true));
  Reply reply = post("/print/raw", R"({"station":"k1","data":"G0A="})");
  EXPECT_EQ(reply.status, 400u);
  // The printer's address is all that is looked for, because the rest of the message depends on
  // the system's error text.
  EXPECT_NE(reply.body.find(kitchen_.address()), std::string::npos) << reply.body;
  // The interface goes on serving.
  EXPECT_EQ(http_request(server_->port(), "GET", "/health").status, 200u);
}

TEST_F(LocalApiTest, NoActiveStationIsReported) {
  // The service is replaced before start, which passes it to the server. The station left is
  // inactive, and an image request that names no station must not fall back to it.
  service_ = std::make_shared<test::RigService>(
      std::vector<PrinterConfig>{test::socket_station("b1", "Bar", bar_.port(), false)});
  start();
  // The data decodes to the single byte 0xff, one full row of 8 dots. The image is therefore
  // valid, and the missing station is what fails.
  Reply reply = post("/print/image", R"({"width":8,"data":"/w=="})");
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(reply.body, R"({"error":"no active station configured"})");
}

// Has to agree with kOrderJson field for field: the tests render the expected bytes from this
// object while the interface parses the JSON. A change to one without the other breaks the
// comparisons.
Order sample_order() {
  Order order;
  order.id = "order-20250307-000123";
  order.number = "20250307000123";
  order.created_at = "2025-03-07T08:30:00Z";
  OrderItem soup;
  soup.name = "Soup";
  soup.quantity = 2;
  soup.price = 5000.0;
  order.items.push_back(soup);
  return order;
}

// The same order as sample_order in wire form, with createdAt in camel case. It has no closing
// newline or wrapper, so tests can set it inside a larger object.
const std::string kOrderJson =
    R"({"id":"order-20250307-000123","number":"20250307000123","createdAt":"2025-03-07T08:30:00Z",)"
    R"("items":[{"name":"Soup","quantity":2,"price":5000}]})";

TEST_F(LocalApiTest, ReceiptWithoutConfigIsTheKitchenTicketAndStopsWhilePaused) {
  start();
  // A copy, taken so that the expected ticket is rendered from the same station record the service
  // gives the interface.
  const auto stations = service_->stations();
  // The kitchen lists the category hot and the soup is given none, yet the full item list is
  // passed: a named station prints the whole order here, without filtering by category.
  const std::string expected =
      render_ticket(sample_order(), stations[0], sample_order().items).bytes;

  Reply reply = post("/print/receipt", R"({"station":"k1","order":)" + kOrderJson + "}");
  EXPECT_EQ(reply.status, 202u);
  EXPECT_EQ(reply.body, R"({"queued":1,"station":"Kitchen"})");
  ASSERT_TRUE(kitchen_.wait_for_ended(1, 5s));
  EXPECT_EQ(kitchen_.received(0), expected);
  EXPECT_NE(logs_.find("receipt printed over http order=order-20250307-000123 station=Kitchen"),
            "");
  EXPECT_NE(logs_.find("kind=kitchen"), "") << "the send is labelled as a kitchen ticket";

  // The flag is atomic and read through kitchen_paused, so it can be flipped while the server
  // runs. The second body says config null, which must count as no config and so still be a
  // kitchen ticket.
  service_->paused = true;
  reply = post("/print/receipt", R"({"station":"k1","order":)" + kOrderJson + ",\"config\":null}");
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(reply.body, R"({"error":"kitchen printing is paused"})");
  EXPECT_NE(logs_.find("WARN zelmo_core::http: receipt over http did not print "
                       "order=order-20250307-000123 error=kitchen printing is paused"),
            "");
  // Still the one connection of the first print: the pause is noticed before the printer is
  // opened.
  EXPECT_EQ(kitchen_.connection_count(), 1u);
}

TEST_F(LocalApiTest, ReceiptWithConfigRendersTheReceiptEvenWhilePaused) {
  start();
  service_->paused = true;
  ReceiptConfig config;
  ReceiptExtras extras;
  extras.branch_name = "Central";
  // The request sends an empty config object, so the expected bytes come from a default
  // ReceiptConfig. 203 dpi and gs_v0 are thereby pinned as what a station without other settings
  // gets.
  auto expected = render_receipt(sample_order(), config, extras, Dpi::dpi203, RasterCommand::gs_v0);
  Reply reply = post("/print/receipt", R"({"order":)" + kOrderJson +
                                           R"(,"config":{},"extras":{"branchName":"Central"}})");
  // Rendering needs a font from the machine. The test renders first and lets that result decide
  // which answer to expect, so it holds with or without one.
  if (!expected) {
    // No font on this machine: the renderer's text is the answer.
    EXPECT_EQ(reply.status, 400u);
    EXPECT_NE(reply.body.find(expected.error()), std::string::npos) << reply.body;
    return;
  }
  EXPECT_EQ(reply.status, 202u) << reply.body;
  // No station was named, so this follows the image rule: the bar is inactive, and the front is
  // taken because it is active and has no categories.
  EXPECT_EQ(reply.body, R"({"queued":1,"station":"Front"})");
  ASSERT_TRUE(front_.wait_for_ended(1, 10s));
  EXPECT_EQ(front_.received(0), *expected);
  EXPECT_NE(logs_.find("kind=receipt"), "");
  // The job is named after the order id with http- in front, which ties the log of the send to the
  // order.
  EXPECT_NE(logs_.find("job=http-order-20250307-000123"), "");
}

TEST_F(LocalApiTest, RejectedReceiptBodyIsLoggedCutAndReadable) {
  start();
  // Invalid UTF-8 early on, then far more than the logged 1200 characters.
  std::string body = "{\"order\":\xff\xfe";
  body += std::string(3000, 'x');
  Reply reply = post("/print/receipt", body);
  EXPECT_EQ(reply.status, 400u);
  const std::string line = logs_.find("receipt payload rejected");
  ASSERT_NE(line, "");
  // The expected text comes from the same function the rejection log is measured against, so the
  // next check pins its start by hand: nine bytes of JSON, then two replacement characters of
  // three bytes each, 15 in all.
  const std::string logged = lossy_prefix(body, 1200);
  EXPECT_EQ(logged.substr(0, 15), "{\"order\":\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_NE(line.find(logged), std::string::npos);
  // Together with the check above this fixes the cut exactly. The 1200 characters are the nine,
  // the two replacements and 1189 of the x letters; one more x would mean that the cut came later.
  EXPECT_EQ(line.find(logged + "x"), std::string::npos);
}

// The limit counts characters of the result, not bytes of the input, and each case shows one way
// in which the two differ.
TEST(LossyPrefix, CutsWholeCharactersAndReplacesInvalidBytes) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  // Three two-byte letters cut at 2 leave four bytes. A three-byte sequence that lacks its last
  // byte becomes one replacement, not two. The literal with 0xff is split in two because the
  // letter a would otherwise be read as another hex digit.
  const std::vector<Case> cases{
      {"abc", 2, "ab"},
      {"\xd0\x91\xd0\x91\xd0\x91", 2, "\xd0\x91\xd0\x91"},  // two-byte letters kept whole
      {"a\xe2\x82", 5, "a\xef\xbf\xbd"},                    // cut sequence at the end
      {"\xff"
       "a",
       1, "\xef\xbf\xbd"},  // an invalid byte is one character
      {"", 3, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_prefix(c.text, c.max), c.expected) << c.text;
  }
}

// --- /print ----------------------------------------------------------------------------------

TEST_F(LocalApiTest, OrdersGoToTheServiceAndItsAnswerIsPassedOn) {
  start();
  // on_submit is empty at first, so the service answers its default of one ticket.
  Reply reply = post("/print", kOrderJson);
  EXPECT_EQ(reply.status, 202u);
  EXPECT_EQ(reply.body, R"({"queued":1,"orderId":"order-20250307-000123"})");
  // The id is recorded once, which shows that the request reached the service a single time.
  EXPECT_EQ(service_->submitted(), std::vector<std::string>{"order-20250307-000123"});
  EXPECT_NE(logs_.find("order accepted over http order=order-20250307-000123 queued=1"), "");

  // on_submit is replaced between requests, when no order is being handled, because submit_order
  // reads it without the lock.
  service_->on_submit = [](const Order&) { return std::size_t{0}; };
  reply = post("/print", kOrderJson);
  // An order that yields no ticket is still accepted: zero queued is an answer, not an error.
  EXPECT_EQ(reply.status, 202u);
  EXPECT_EQ(reply.body, R"({"queued":0,"orderId":"order-20250307-000123"})");

  service_->on_submit = [](const Order&) -> Result<std::size_t, TransportError> {
    return fail(TransportError::spool("writing pending ticket: disk full"));
  };
  reply = post("/print", kOrderJson);
  // A failure of the service is a 500, unlike the printer failures of the other print routes,
  // which answer 400.
  EXPECT_EQ(reply.status, 500u);
  EXPECT_EQ(reply.body,
            "{\"error\":\"" +
                format_transport_error(TransportError::spool("writing pending ticket: disk full")) +
                "\"}");
}

// --- /log ------------------------------------------------------------------------------------

TEST_F(LocalApiTest, ClientLinesAreLoggedAtTheirExactLevelAndCut) {
  start();
  struct Case {
    std::string level;
    std::string expected;
  };
  // Levels are matched in exact lower case. An upper-case WARN and an empty level are not refused
  // but logged as INFO.
  const std::vector<Case> cases{
      {"error", "ERROR zelmo_core::client: from page error"},
      {"warn", "WARN zelmo_core::client: from page warn"},
      {"WARN", "INFO zelmo_core::client: from page WARN"},
      {"", "INFO zelmo_core::client: from page "},
  };
  for (const auto& c : cases) {
    Reply reply =
        post("/log", R"({"level":")" + c.level + R"(","message":"from page )" + c.level + "\"}");
    EXPECT_EQ(reply.status, 204u);
    EXPECT_EQ(reply.body, "");
    EXPECT_NE(logs_.find(c.expected), "") << c.expected;
  }
  // 2500 two-byte letters: 2000 are kept.
  std::string letters;
  for (int i = 0; i < 2500; ++i) {
    letters += "\xd0\x91";
  }
  // The array form puts the level first and the message second. Two-byte letters tell a limit in
  // characters from one in bytes.
  EXPECT_EQ(post("/log", R"(["info",")" + letters + "\"]").status, 204u);
  const std::string line = logs_.find("\xd0\x91\xd0\x91");
  // 2000 letters of two bytes are 4000 bytes. The line must hold these and must not go on with one
  // more letter.
  const std::string kept = letters.substr(0, 4000);
  EXPECT_NE(line.find(kept), std::string::npos);
  EXPECT_EQ(line.find(kept + "\xd0\x91"), std::string::npos);
}

// --- limits ----------------------------------------------------------------------------------

TEST_F(LocalApiTest, DeclaredLengthOfExactly8MiBIsReadAndOneMoreIsRefusedBeforeTheBody) {
  const auto port = start();
  std::string body = R"({"message":")";
  body += std::string(kMaxBodyBytes - body.size() - 2, 'a');
  body += "\"}";
  ASSERT_EQ(body.size(), 8'388'608u);
  Reply reply = post("/log", body);
  EXPECT_EQ(reply.status, 204u);

  // Only the head is sent: the answer comes without a byte of the body.
  const std::string answer =
      raw_exchange(port,
                   "POST /log HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                   "Content-Length: 8388609\r\n\r\n",
                   5s);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 413");
  EXPECT_NE(answer.find(R"x({"error":"body too large (8388609 bytes)"})x"), std::string::npos)
      << answer;
}

TEST_F(LocalApiTest, ChunkedBodyIsReadAndStopsAt8MiB) {
  const auto port = start();
  const std::string json = R"({"message":"chunked"})";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", json.size());
  std::string answer =
      raw_exchange(port,
                   "POST /log HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n"
                   "Connection: close\r\n\r\n" +
                       std::string(size) + "\r\n" + json + "\r\n0\r\n\r\n",
                   5s);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 204") << answer;
  EXPECT_NE(logs_.find("zelmo_core::client: chunked"), "");

  // One chunk past the limit, no declared length.
  std::string big = "POST /log HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::snprintf(size, sizeof size, "%llx", static_cast<unsigned long long>(kMaxBodyBytes + 1));
  big += std::string(size) + "\r\n" + std::string(kMaxBodyBytes + 1, 'a') + "\r\n0\r\n\r\n";
  answer = raw_exchange(port, big, 10s);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 413") << answer.substr(0, 200);
  EXPECT_NE(answer.find(R"({"error":"could not read body: body limit exceeded"})"),
            std::string::npos);
}

TEST_F(LocalApiTest, ContinueIsSentOnlyAfterTheRequestPassedScreening) {
  HttpConfig config = open_config();
  config.token = "s3cret";
  const auto port = start(config);
  const std::string head =
      "POST /log HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 17\r\n";
  // Refused: the final answer at once, no interim one.
  std::string answer = raw_exchange(port, head + "\r\n", 5s);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 401") << answer;
  // Passed: 100 Continue while the body has not been sent.
  answer = raw_exchange(port, head + "Authorization: Bearer s3cret\r\n\r\n", 1s);
  EXPECT_EQ(answer, "HTTP/1.1 100 Continue\r\n\r\n");
}

// --- connections -----------------------------------------------------------------------------

TEST_F(LocalApiTest, SilentClientsDoNotHoldUpOthersAndAreClosedAtTheirLimit) {
  LocalApiSettings settings;
  // Both limits are set far below the 5 s waits further down, so a connection that is still open
  // by then means a deadline did not work.
  settings.idle_limit = 500ms;
  settings.receive_limit = 800ms;
  const auto port = start(open_config(), settings);
  // One connects and sends nothing, one sends half a head; both stay open meanwhile.
  auto silent = std::async(std::launch::async, [&] { return raw_exchange(port, "", 10s); });
  auto half = std::async(std::launch::async,
                         [&] { return raw_exchange(port, "GET /health HTTP/1.1\r\nHo", 10s); });
  // Gives both clients time to connect, so that the next request really competes with them.
  std::this_thread::sleep_for(100ms);
  Reply reply = http_request(port, "GET", "/health", {}, {}, 2s);
  EXPECT_EQ(reply.status, 200u);
  // Each is closed by its deadline, well before the client's own 10 s, without an answer.
  ASSERT_EQ(silent.wait_for(5s), std::future_status::ready);
  // ASSERT guards the get calls below, which would otherwise block until the client's own limit.
  ASSERT_EQ(half.wait_for(5s), std::future_status::ready);
  // raw_exchange keeps any byte it receives, so an empty string means the connection ended without
  // even an error answer.
  EXPECT_EQ(silent.get(), "");
  EXPECT_EQ(half.get(), "");
}

TEST_F(LocalApiTest, AClientThatReadsNothingIsClosedAtTheWriteLimit) {
  ZELMO_SKIP_ON_WINDOWS(
      "Wine 8's server takes the reset's pending error (SO_ERROR) itself when it polls the "
      "socket, and the stalled client's pending write then never ends, nor does its io_context");
  LocalApiSettings settings;
  settings.write_limit = 300ms;
  const auto port = start(open_config(), settings);
  // Thousands of pipelined requests whose answers are never read: the answers fill the
  // socket buffers and the interface's write stalls.
  std::string requests;
  for (int i = 0; i < 300000; ++i) {
    requests += "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n";
  }
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket stalled(io);
  stalled.open(boost::asio::ip::tcp::v4());
  stalled.set_option(boost::asio::socket_base::receive_buffer_size(4096));
  stalled.connect({boost::asio::ip::address_v4::loopback(), port});
  std::promise<boost::system::error_code> write_ended;
  boost::asio::async_write(
      stalled, boost::asio::buffer(requests),
      [&](const boost::system::error_code& ec, std::size_t) { write_ended.set_value(ec); });
  std::thread client([&] { io.run_for(30s); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(http_request(port, "GET", "/health", {}, {}, 2s).status, 200u);
  // The interface gives up on it: the client's own writes then fail.
  auto ended = write_ended.get_future();
  // Slow builds (sanitizers) take seconds to fill the buffers first.
  const bool ended_in_time = ended.wait_for(25s) == std::future_status::ready;
  if (!ended_in_time) {
    io.stop();
  }
  client.join();
  ASSERT_TRUE(ended_in_time);
  EXPECT_TRUE(ended.get());
  EXPECT_NE(logs_.wait_for(
                "WARN zelmo_core::http: request failed error=the answer was not taken in time", 5s),
            "");
}

TEST_F(LocalApiTest, KeepAliveServesRequestsInOrderOnOneConnection) {
  const auto port = start();
  const std::string answer = raw_exchange(
      port,
      "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n"
      "POST /log HTTP/1.1\r\nHost: localhost\r\nContent-Length: 15\r\n\r\n{\"message\":\"a\"}"
      "GET /nope HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
      5s);
  const auto first = answer.find("HTTP/1.1 200");
  const auto second = answer.find("HTTP/1.1 204");
  const auto third = answer.find("HTTP/1.1 404");
  ASSERT_NE(first, std::string::npos) << answer;
  ASSERT_NE(second, std::string::npos) << answer;
  ASSERT_NE(third, std::string::npos) << answer;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
}

TEST_F(LocalApiTest, StopClosesOpenConnectionsAndLogsTheLifecycle) {
  LocalApiSettings settings;
  // The idle limit is far above the 5 s waits, so it is the stop that closes the silent
  // connection, not this deadline.
  settings.idle_limit = 60s;
  const auto port = start(open_config(), settings);
  auto silent = std::async(std::launch::async, [&] { return raw_exchange(port, "", 20s); });
  std::this_thread::sleep_for(100ms);
  // Stopping runs on another thread so that its duration can be bounded. That thread moves server_
  // out of the fixture, which is why the test must not touch it afterwards.
  auto stopped = std::async(std::launch::async, [&] { stop_local_api(std::move(server_)); });
  ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(silent.wait_for(5s), std::future_status::ready);
  EXPECT_NE(logs_.find("INFO zelmo_core::http: local print API listening address=127.0.0.1:" +
                       std::to_string(port)),
            "");
  EXPECT_NE(logs_.find("INFO zelmo_core::http: local print API stopped"), "");
  // The port is free again.
  HttpConfig again = open_config();
  // Asking for the same fixed port proves that the listening socket was released; port 0 would
  // succeed either way.
  again.port = port;
  auto restarted = start_local_api(again, service_);
  EXPECT_TRUE(restarted);
}

TEST_F(LocalApiTest, APortInUseIsAConfigError) {
  const auto port = start();
  HttpConfig second = open_config();
  // The first server still holds this port, so the second start has to fail when it binds, and it
  // returns an error instead of a server.
  second.port = port;
  auto other = start_local_api(second, service_);
  ASSERT_FALSE(other);
  // The kind is checked before std::get, which throws when the variant holds another alternative.
  ASSERT_TRUE(std::holds_alternative<TransportError::Config>(other.error().kind));
  const std::string text = std::get<TransportError::Config>(other.error().kind).message;
  // rfind from position 0 is a test for a prefix. What follows the colon is the system's own text
  // and is not compared.
  EXPECT_EQ(text.rfind("cannot listen on 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u) << text;
}

TEST_F(LocalApiTest, RejectedOriginIsLoggedAndAuthorizationNeverIs) {
  HttpConfig config = open_config();
  config.token = "s3cret";
  const auto port = start(config);
  // The replies are dropped because the log is what counts here. The first request has the right
  // token but a refused origin, the second an allowed origin but a wrong token, so both rejections
  // happen with credentials in the head.
  http_request(port, "GET", "/health", with_auth(kEvil, "Bearer s3cret"));
  http_request(port, "GET", "/health", with_auth(kAllowed, "Bearer wrong-guess"));
  EXPECT_NE(logs_.find("WARN zelmo_core::http: rejected: origin not allowed origin=" +
                       std::string(kEvil)),
            "");
  // All captured lines are searched, not just the rejections, and for both values: a wrong guess
  // may be nearly right and belongs in the log as little as the real token.
  for (const auto& line : logs_.lines()) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.find("wrong-guess"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace zelmo
