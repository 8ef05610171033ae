// The Win32 spooler road end to end, run under Wine: Wine's winspool hands the jobs to the
// private cupsd that tools/windows/test starts, whose raw queue sends them to this program's
// fake printer. The Linux build tests the CUPS road directly (cups_spooler_test.cpp).
#if defined(_WIN32)

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/platform/spooler.hpp"
#include "core/transport/spooler.hpp"
#include "core/transport/ticket_printer.hpp"
#include "tests/support/fake_printer.hpp"

namespace zelmo {
namespace {

using namespace std::chrono_literals;

// The queue the scheduler sends to 127.0.0.1:port, and one it holds (disabled), from the run.
struct Queues {
  std::string sending;
  std::string held;
  std::uint16_t port = 0;
};

std::optional<Queues> queues_of_the_run() {
  const char* sending = std::getenv("ZELMO_WINDOWS_CUPS_QUEUE");
  const char* held = std::getenv("ZELMO_WINDOWS_CUPS_HELD");
  const char* port = std::getenv("ZELMO_WINDOWS_CUPS_PORT");
  if (sending == nullptr || held == nullptr || port == nullptr) {
    return std::nullopt;
  }
  return Queues{sending, held, static_cast<std::uint16_t>(std::atoi(port))};
}

class WindowsSpooler : public ::testing::Test {
 protected:
  void SetUp() override {
    auto q = queues_of_the_run();
    if (!q) {
      GTEST_SKIP() << "no private cupsd: tools/windows/test starts one (as root) and names "
                      "its queues in ZELMO_WINDOWS_CUPS_*";
    }
    queues_ = *q;
  }
  Queues queues_;
};

TEST_F(WindowsSpooler, ATicketGoesRawThroughWinspoolToThePrinterByteForByte) {
  test::FakePrinter::Options options;
  options.port = queues_.port;
  test::FakePrinter printer(options);
  // Wine's spooler takes the scheduler's queues in when it starts, which may still be going on.
  auto printers = enumerate_spooler_printers();
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (printers.has_value() &&
         std::find(printers->begin(), printers->end(), queues_.held) == printers->end() &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100ms);
    printers = enumerate_spooler_printers();
  }
  ASSERT_TRUE(printers.has_value()) << format_transport_error(printers.error());
  EXPECT_NE(std::find(printers->begin(), printers->end(), queues_.sending), printers->end());
  EXPECT_NE(std::find(printers->begin(), printers->end(), queues_.held), printers->end());

  install_spooler_print_raw();
  const Endpoint endpoint = SpoolerEndpoint{queues_.sending};
  auto opened = open_printer(endpoint);
  ASSERT_TRUE(opened.has_value());
  std::string ticket = "\x1B\x40\x1B\x74\x11";
  for (int i = 0; i < 256; ++i) {
    ticket.push_back(static_cast<char>(i));
  }
  ticket += "Table 4\n2 x Khuushuur\n\n\n";
  ticket += std::string("\x1D\x56\x41\x00", 4);
  auto sent = send_to_printer(**opened, {"kitchen", "job-1", "4", "hot"}, endpoint, ticket);
  ASSERT_TRUE(sent.has_value()) << format_transport_error(sent.error());
  ASSERT_TRUE(printer.wait_for_ended(1, 20s));
  EXPECT_EQ(printer.received(0), ticket);
  set_spooler_print_raw(nullptr);
}

TEST_F(WindowsSpooler, JobsOfAHeldQueueAreListedAndCleared) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(spooler_print_raw(queues_.held, kSpoolerDocumentName, "x\n").has_value());
  }
  auto jobs = list_spooler_jobs(queues_.held);
  ASSERT_TRUE(jobs.has_value()) << format_transport_error(jobs.error());
  if (jobs->empty()) {
    // Wine's EnumJobs lists the jobs still in its own spool only; each was handed to the
    // scheduler when its document ended. On Windows the spooler's own jobs are listed.
    GTEST_SKIP() << "under Wine the spooler lists none of the scheduler's held jobs (EnumJobs)";
  }
  EXPECT_EQ(jobs->size(), 3u);
  ASSERT_TRUE(clear_spooler_queue(queues_.held).has_value());
  auto after = list_spooler_jobs(queues_.held);
  ASSERT_TRUE(after.has_value()) << format_transport_error(after.error());
  EXPECT_TRUE(after->empty());
}

}  // namespace
}  // namespace zelmo

#endif
