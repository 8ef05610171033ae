#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/transport/spooler.hpp"
#include "core/transport/ticket_printer.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/private_cupsd.hpp"

namespace zelmo {
namespace {

using namespace std::chrono_literals;

// One scheduler for the whole suite: libcups keeps its server and connection per thread.
class CupsSpooler : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cupsd_ = test::PrivateCupsd::start(why_not_, unavailable_).release();
  }
  static void TearDownTestSuite() {
    delete cupsd_;
    cupsd_ = nullptr;
  }
  void SetUp() override {
    if (cupsd_ == nullptr && unavailable_)
      GTEST_SKIP() << why_not_;
    ASSERT_NE(cupsd_, nullptr) << why_not_;
  }

  // A fresh queue name per test, so tests sharing the scheduler never see each other's jobs.
  std::string queue(const char* base) {
    return std::string(base) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  static test::PrivateCupsd* cupsd_;
  static std::string why_not_;
  static bool unavailable_;
};
test::PrivateCupsd* CupsSpooler::cupsd_ = nullptr;
std::string CupsSpooler::why_not_;
bool CupsSpooler::unavailable_ = false;

std::string ticket_bytes() {
  std::string bytes = "\x1B\x40\x1B\x74\x11";
  for (int i = 0; i < 256; ++i)
    bytes.push_back(static_cast<char>(i));
  const std::string text = "Table 4\n2 x Khuushuur\n\n\n";
  bytes += text;
  bytes += std::string("\x1D\x56\x41\x00", 4);
  return bytes;
}

TEST_F(CupsSpooler, TicketThroughASpoolerPrinterArrivesByteForByteAtThePrinter) {
  test::FakePrinter printer;
  const std::string name = queue("Kitchen");
  ASSERT_EQ(cupsd_->add_raw_queue(name, printer.port()), "");
  install_spooler_print_raw();
  const Endpoint endpoint = SpoolerEndpoint{name};
  auto opened = open_printer(endpoint);
  ASSERT_TRUE(opened.has_value());

  // A text ticket, and a raster-sized one that goes to the scheduler in several pieces.
  std::string raster("\x1D\x76\x30\x00", 4);
  for (std::size_t i = 0; i < 300 * 1024; ++i)
    raster.push_back(static_cast<char>((i * 7919) >> 3));
  const std::vector<std::string> tickets = {ticket_bytes(), raster};
  std::size_t index = 0;
  for (const auto& ticket : tickets) {
    auto sent = send_to_printer(**opened, {"kitchen", "job-" + std::to_string(index), "4", "hot"},
                                endpoint, ticket);
    ASSERT_TRUE(sent.has_value()) << format_transport_error(sent.error());
    ASSERT_TRUE(printer.wait_for_ended(index + 1, 10s)) << cupsd_->error_log();
    EXPECT_EQ(printer.received(index), ticket);
    ++index;
  }
  EXPECT_EQ(printer.connection_count(), 2u);
  set_spooler_print_raw(nullptr);
}

TEST_F(CupsSpooler, HeldJobsAreListedCancelledClearedAndPurgedByAge) {
  const std::string name = queue("Bar");
  ASSERT_EQ(cupsd_->add_raw_queue(name, 9), "");
  ASSERT_EQ(cupsd_->stop_queue(name), "");

  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string bytes = "x\n";
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(spooler_print_raw(name, kSpoolerDocumentName, bytes).has_value());

  auto jobs = list_spooler_jobs(name);
  ASSERT_TRUE(jobs.has_value()) << format_transport_error(jobs.error());
  ASSERT_EQ(jobs->size(), 5u);
  for (const auto& job : *jobs) {
    ASSERT_TRUE(job.submitted_at.has_value()) << job.submitted;
    EXPECT_GE(*job.submitted_at, before.time_since_epoch().count() - 1);
    EXPECT_LE(*job.submitted_at, before.time_since_epoch().count() + 60);
    EXPECT_EQ(job.submitted.size(), 16u) << job.submitted;
  }

  ASSERT_TRUE(cancel_spooler_job(name, "+" + (*jobs)[0].id).has_value());
  auto after_cancel = list_spooler_jobs(name);
  ASSERT_TRUE(after_cancel.has_value());
  ASSERT_EQ(after_cancel->size(), 4u);
  EXPECT_EQ(after_cancel->front().id, (*jobs)[1].id);

  // Seen from an hour later, a 2-hour limit keeps every job and a 30-minute one purges all.
  const ManualClock later{std::chrono::system_clock::now() + 1h};
  auto kept = purge_stale_spooler_jobs(name, 2h, platform::system_spooler(), later);
  ASSERT_TRUE(kept.has_value()) << format_transport_error(kept.error());
  EXPECT_EQ(*kept, 0u);
  ASSERT_TRUE(cancel_spooler_job(name, (*jobs)[1].id).has_value());
  auto purged = purge_stale_spooler_jobs(name, 30min, platform::system_spooler(), later);
  ASSERT_TRUE(purged.has_value()) << format_transport_error(purged.error());
  EXPECT_EQ(*purged, 3u);
  EXPECT_TRUE(list_spooler_jobs(name)->empty());

  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(spooler_print_raw(name, kSpoolerDocumentName, bytes).has_value());
  ASSERT_TRUE(clear_spooler_queue(name).has_value());
  EXPECT_TRUE(list_spooler_jobs(name)->empty());
}

TEST_F(CupsSpooler, PrintersAreListedAndUnknownOnesFailWithTheSchedulersCode) {
  const std::string a = queue("Front");
  const std::string b = queue("Microsoft-Print-to-PDF");
  ASSERT_EQ(cupsd_->add_raw_queue(a, 9), "");
  ASSERT_EQ(cupsd_->add_raw_queue(b, 9), "");
  auto printers = enumerate_spooler_printers();
  ASSERT_TRUE(printers.has_value()) << format_transport_error(printers.error());
  EXPECT_NE(std::find(printers->begin(), printers->end(), a), printers->end());
  EXPECT_NE(std::find(printers->begin(), printers->end(), b), printers->end());
  EXPECT_TRUE(is_virtual_printer(b));

  // 1030 is IPP's client-error-not-found. A name that cannot be a queue (a path, a query)
  // fails the same way without reaching the scheduler as anything else.
  const std::string bytes = "x";
  for (const std::string name : {"No-Such-Queue", "../admin", "a?b", "has space", ""}) {
    auto listed = list_spooler_jobs(name);
    ASSERT_FALSE(listed.has_value()) << name;
    EXPECT_EQ(format_transport_error(listed.error()),
              "spooler call `OpenPrinter` failed for `" + name + "` (code 1030)");
    auto sent = spooler_print_raw(name, kSpoolerDocumentName, bytes);
    ASSERT_FALSE(sent.has_value()) << name;
    EXPECT_EQ(format_transport_error(sent.error()),
              "spooler call `OpenPrinter` failed for `" + name + "` (code 1030)");
  }

  // Ids CUPS would read as "the current job" or "every job" never reach it as such.
  for (const char* id : {"0", "4294967295", "99999"}) {
    auto cancelled = cancel_spooler_job(a, id);
    ASSERT_FALSE(cancelled.has_value()) << id;
    EXPECT_EQ(format_transport_error(cancelled.error()),
              "spooler call `SetJob` failed for `" + a + "` (code 1030)");
  }
}

}  // namespace
}  // namespace zelmo

namespace zelmo {
namespace {

// A till whose scheduler is not running: every operation fails with the spooler kind, at once,
// with IPP's server-error-service-unavailable (1282).
// libcups keeps its server per thread, so a fresh thread reads the changed CUPS_SERVER.
TEST(CupsSpoolerWithoutScheduler, FailsWithTheSpoolerKind) {
  test::TempDir dir;
  test::ScopedEnv server("CUPS_SERVER", (dir.path() / "no-cupsd.sock").string());
  std::optional<TransportError> printers_error;
  std::optional<TransportError> print_error;
  std::thread caller([&] {
    if (auto printers = enumerate_spooler_printers(); !printers)
      printers_error = printers.error();
    const std::string bytes = "x";
    if (auto sent = spooler_print_raw("Kitchen", kSpoolerDocumentName, bytes); !sent)
      print_error = sent.error();
  });
  caller.join();
  ASSERT_TRUE(printers_error.has_value());
  EXPECT_EQ(format_transport_error(*printers_error),
            "spooler call `EnumPrinters` failed for `local` (code 1282)");
  ASSERT_TRUE(print_error.has_value());
  EXPECT_EQ(format_transport_error(*print_error),
            "spooler call `OpenPrinter` failed for `Kitchen` (code 1282)");
}

}  // namespace
}  // namespace zelmo
