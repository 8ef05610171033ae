// The local print interface in front of the real print service: orders posted to /print come
// through the station workers to fake network printers.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/http/server.hpp"
#include "core/http/service_api.hpp"
#include "core/service.hpp"
#include "tests/core/http/http_rig.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo {
namespace {

using namespace std::chrono_literals;
using test::http_request;

// True once a connection to the printer carried the text (status queries come on their own).
bool wait_for_text(const test::FakePrinter& printer, std::string_view text,
                   std::chrono::milliseconds limit) {
  // The steady clock keeps the limit true even if the wall clock is set while the test runs.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // The records are asked for afresh on each pass, so a connection that arrives during the wait
    // is seen on the next one.
    for (const auto& record : printer.records()) {
      if (record.bytes.find(text) != std::string::npos) {
        return true;
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  // Nothing is looked at after the last sleep, and a limit of zero gives false without reading any
  // record.
  return false;
}

// The item carries the category "food", which the station in SetUp also lists, so posting this
// order queues one ticket.
const std::string kOrder =
    R"({"id":"o-77","createdAt":"2025-03-07T08:30:00Z",)"
    R"("items":[{"name":"Dumplings","quantity":3,"price":4500,"categories":["food"]}]})";

// Runs the service with one station whose printer is the fake one, and puts the HTTP interface in
// front of it. Both are started anew for each test.
class LocalApiServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto station = test::socket_station("k1", "Kitchen", printer_.port());
    station.collection_ids = {"food"};
    ServiceSettings settings;
    settings.spool_dir = dir_.path() / "spool";
    // Short delays let a failed print be retried several times within a test.
    settings.retry_base_delay = 50ms;
    settings.retry_max_delay = 100ms;
    auto opener = std::make_shared<SystemPrinterOpener>();
    auto service = start_print_service(settings, {station}, opener);
    // A failed ASSERT here ends SetUp and skips the test body, but TearDown still runs.
    ASSERT_TRUE(service) << format_transport_error(service.error());
    service_ = std::move(*service);
    HttpConfig config;
    config.enabled = true;
    // The interface is built on *service_, so the started service has to be moved into the member
    // before this line.
    auto server = start_local_api(config, std::make_shared<PrintServiceApi>(*service_, opener));
    ASSERT_TRUE(server) << format_transport_error(server.error());
    server_ = std::move(*server);
  }

  void TearDown() override {
    // The agent's order: the interface first, then the service.
    stop_local_api(std::move(server_));
    // The pointer is still null when the service failed to start in SetUp.
    if (service_) {
      shutdown_print_service(std::move(service_));
    }
  }

  test::Reply post(std::string_view target, std::string body) {
    return http_request(server_->port(), "POST", target, {{"Content-Type", "application/json"}},
                        std::move(body));
  }

  // Members are destroyed in reverse order, so the printer and the spool directory outlast the
  // service and the server.
  test::LogCapture logs_;
  test::TempDir dir_;
  test::FakePrinter printer_;
  std::unique_ptr<PrintService> service_;
  std::unique_ptr<LocalApiServer> server_;
};

TEST_F(LocalApiServiceTest, OrdersPrintThroughTheWorkersAndARepeatQueuesNothing) {
  test::Reply reply = post("/print", kOrder);
  EXPECT_EQ(reply.status, 202u);
  EXPECT_EQ(reply.body, R"({"queued":1,"orderId":"o-77"})");
  // The 202 reply tells only that the ticket was queued. A worker prints it later, hence the wait.
  EXPECT_TRUE(wait_for_text(printer_, "Dumplings", 10s));

  // Already printed: accepted, nothing queued.
  reply = post("/print", kOrder);
  EXPECT_EQ(reply.status, 202u);
  EXPECT_EQ(reply.body, R"({"queued":0,"orderId":"o-77"})");

  // Once the worker has removed the printed ticket from the spool, nothing is pending.
  const auto until = std::chrono::steady_clock::now() + 5s;
  // The loop body runs before the test of the condition, so the reply checked below comes from
  // /health and not from the POST above.
  do {
    reply = http_request(server_->port(), "GET", "/health");
  } while (reply.body.find(R"("queueDepth":0)") == std::string::npos &&
           std::chrono::steady_clock::now() < until);
  EXPECT_EQ(reply.status, 200u);
  // The first 27 characters end just after the quote that opens the next key, which leaves the
  // station list out of the comparison.
  EXPECT_EQ(reply.body.substr(0, 27), R"({"ok":true,"queueDepth":0,")");
}

TEST_F(LocalApiServiceTest, TheKitchenPauseHoldsOrdersAndTicketsButNotReceipts) {
  service_->set_kitchen_paused(true);
  test::Reply reply = post("/print", kOrder);
  EXPECT_EQ(reply.status, 202u);
  // A paused order is still accepted with 202, and only the count of 0 shows that it was held.
  EXPECT_EQ(reply.body, R"({"queued":0,"orderId":"o-77"})");
  // Unlike /print, this route answers the pause with an error, so the caller learns that nothing
  // will come out.
  reply = post("/print/receipt", R"({"order":)" + kOrder + "}");
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(reply.body, R"({"error":"kitchen printing is paused"})");
  // The wait gives a ticket queued by mistake time to reach the printer, as absence can't be
  // waited for. The check looks for the item's text because the printer may have records of status
  // queries.
  std::this_thread::sleep_for(200ms);
  for (const auto& record : printer_.records()) {
    EXPECT_EQ(record.bytes.find("Dumplings"), std::string::npos);
  }
}

TEST_F(LocalApiServiceTest, HealthCountsTheTicketsWaitingInTheSpool) {
  // The printer refuses, so the ticket stays pending while the worker retries.
  ASSERT_TRUE(printer_.set_refusing(true));
  EXPECT_EQ(post("/print", kOrder).status, 202u);
  test::Reply reply = http_request(server_->port(), "GET", "/health");
  EXPECT_EQ(reply.body,
            R"({"ok":true,"queueDepth":1,"stations":[{"id":"k1","name":"Kitchen","active":true,)"
            R"("categories":["food"]}]})");
}

// A ticket that cannot be spooled over the HTTP road: it prints from memory, the order is
// answered as accepted (a 500 would have the page resend it), and the log says what happened
// once, at error level, rather than only in the answer.
TEST_F(LocalApiServiceTest, AnOrderThatCannotBeSpooledPrintsAndIsLoggedOnce) {
  std::filesystem::create_directories(dir_.path() / "spool" / "pending" /
                                      "000000000001-k1-o-77.json.tmp" / "inside");
  test::Reply reply = post("/print", kOrder);
  EXPECT_EQ(reply.status, 202u);
  EXPECT_EQ(reply.body, R"({"queued":1,"orderId":"o-77"})");
  EXPECT_TRUE(wait_for_text(printer_, "Dumplings", 10s));
  const auto lines = logs_.lines();
  const auto errors = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find(" ERROR ") != std::string::npos;
  });
  EXPECT_EQ(errors, 2) << ::testing::PrintToString(lines);  // the order, and its one ticket
  const std::string order_line = logs_.find("order could not be spooled");
  EXPECT_NE(order_line.find("order_id=o-77"), std::string::npos) << order_line;
  EXPECT_NE(order_line.find("error=spool queue: writing 000000000001-k1-o-77"), std::string::npos)
      << order_line;
  EXPECT_NE(logs_.find("ERROR zelmo_core::ticket: ticket printing without a spool copy"), "");
  // Resent by a page that did not trust the answer: a duplicate, not a second ticket.
  EXPECT_EQ(post("/print", kOrder).body, R"({"queued":0,"orderId":"o-77"})");
}

}  // namespace
}  // namespace zelmo
