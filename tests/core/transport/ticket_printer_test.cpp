/*
 * Covers the layer that picks a transport for an endpoint and the logged send built on top of it.
 * Spooler printers are tested with a lambda as their queue, socket printers with a fake on a real
 * port, and the built-in printer with a small bridge class. The log sink, the bridge slot and the
 * last-send time belong to the whole process, so the tests that touch them depend on order or on
 * cleaning up.
 */
#include "core/transport/ticket_printer.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/logs/log.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/log_capture.hpp"

namespace zelmo {
namespace {

using namespace std::chrono_literals;
using test::FakePrinter;

// Sends the log to a capturing sink under the default filter for one test, then removes the sink
// so that later tests do not write into it. The sink is a member with its own initializer, so it
// already exists when the constructor body installs it. Lines are captured without their time,
// which lets them be compared as exact text.
class TicketLog : public ::testing::Test {
 protected:
  TicketLog() {
    log::set_sink(sink_);
    log::set_filter(*log::Filter::parse(log::kDefaultFilter));
  }
  ~TicketLog() override { log::set_sink(nullptr); }
  std::shared_ptr<test::CapturingSink> sink_ =
      std::make_shared<test::CapturingSink>(test::LineForm::untimed);
};

TEST(OpenPrinter, EachEndpointKindOpensItsTransport) {
  struct Case {
    Endpoint endpoint;
    std::string describe;
  };
  const Case cases[] = {
      {SocketEndpoint{"192.168.1.40", 9100}, "192.168.1.40:9100"},
      {SpoolerEndpoint{"Kitchen Epson"}, "Kitchen Epson"},
      {BuiltinEndpoint{}, "built-in printer"},
  };
  // Opening must succeed for each kind with no printer behind it; a printer that cannot be reached
  // is reported only by a later call.
  const SystemPrinterOpener opener;
  for (const auto& c : cases) {
    auto printer = opener.open(c.endpoint);
    ASSERT_TRUE(printer);
    EXPECT_EQ((*printer)->describe(), c.describe);
  }
}

TEST(SpoolerPrinter, SendsOneRawJobAndNeverAsksForStatus) {
  struct Job {
    std::string printer, document, bytes;
  };
  std::vector<Job> jobs;
  Result<void, TransportError> answer{};
  // The queue is a lambda that records each job before it returns the current answer. It holds
  // that answer by reference, so the test can switch from success to failure between two sends on
  // the same printer.
  SpoolerPrinter printer(
      "Bar", [&](const std::string& name, const std::string& document, std::string_view bytes) {
        jobs.push_back({name, document, std::string(bytes)});
        return answer;
      });
  ASSERT_TRUE(printer.send("\x1b@hello"));
  answer = fail(TransportError::spooler("OpenPrinter", "Bar", 1801));
  const auto failed = printer.send("x");
  ASSERT_FALSE(failed);
  // The queue's error comes back unchanged, without wrapping.
  EXPECT_EQ(failed.error(), TransportError::spooler("OpenPrinter", "Bar", 1801));
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].printer, "Bar");
  EXPECT_EQ(jobs[0].document, "Zelmo ticket");
  EXPECT_EQ(jobs[0].bytes, "\x1b@hello");

  const auto status = printer.status();
  ASSERT_TRUE(status);
  // The status is a default one that claims no knowledge, and the job count below stays at 2, so
  // asking for it submitted nothing.
  EXPECT_EQ(*status, PrinterStatus{});
  EXPECT_EQ(jobs.size(), 2u);
}

TEST(SpoolerPrinter, WithoutAnInstalledQueueTheTransportIsUnavailable) {
  SpoolerPrinter printer("Bar", nullptr);
  const auto sent = printer.send("x");
  ASSERT_FALSE(sent);
  EXPECT_EQ(format_transport_error(sent.error()),
            "spooler transport is not available on this platform");
}

// The bridge slot is process-wide and filled at most once, so the empty and the filled slot
// are seen in one test, in that order.
TEST(BuiltinPrinter, ConfigErrorUntilABridgeIsRegisteredThenTheBridge) {
  const std::string text =
      "configuration error: this device has no built-in printer. Sunmi tablets print on their "
      "own printer; on a PC, configure the printer by address and port instead.";
  // Made before a bridge exists and used again after the registration below, which shows that the
  // bridge is looked up on each call and not once at construction.
  BuiltinPrinter printer;
  // Holds only if nothing earlier in this process has registered a bridge, as the slot cannot be
  // emptied again.
  ASSERT_FALSE(builtin_printer_present());
  EXPECT_EQ(printer.describe(), "built-in printer");
  const auto sent = printer.send("x");
  ASSERT_FALSE(sent);
  EXPECT_EQ(format_transport_error(sent.error()), text);
  const auto status = printer.status();
  ASSERT_FALSE(status);
  EXPECT_EQ(format_transport_error(status.error()), text);

  class Bridge final : public TicketPrinter {
   public:
    std::string describe() const override { return "tablet printer"; }
    Result<void, TransportError> send(std::string_view) override { return {}; }
    Result<PrinterStatus, TransportError> status() override {
      return PrinterStatus{true, false, true, false};
    }
  };
  ASSERT_TRUE(register_builtin_printer(std::make_unique<Bridge>()));
  // A second registration is refused, and the return value is the only sign of it.
  EXPECT_FALSE(register_builtin_printer(std::make_unique<Bridge>()));
  EXPECT_TRUE(builtin_printer_present());
  EXPECT_EQ(printer.describe(), "tablet printer");
  EXPECT_TRUE(printer.send("x"));
  EXPECT_EQ(printer.status(), (PrinterStatus{true, false, true, false}));
}

TEST_F(TicketLog, AcceptedSendLogsSendingAndAccepted) {
  FakePrinter fake;
  SocketPrinter printer(fake.host(), fake.port());
  const SendContext context{"kitchen", "42", "#17", "grill"};
  const Endpoint endpoint = SocketEndpoint{fake.host(), fake.port()};
  ASSERT_TRUE(send_to_printer(printer, context, endpoint, "ticket bytes"));
  const auto lines = sink_->take();
  // One line is written before the send and one after it, so a send that hangs still leaves a
  // trace of what was being sent.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "  INFO zelmo_core::ticket: ticket sending kind=kitchen job=42 order=#17 "
            "station=grill via=socket printer=" +
                fake.address() + " bytes=12\n");
  // The time taken varies from run to run, so the line is compared up to took_ms= and then by its
  // ending.
  const std::string accepted =
      "  INFO zelmo_core::ticket: ticket accepted kind=kitchen job=42 "
      "order=#17 station=grill printer=" +
      fake.address() + " took_ms=";
  EXPECT_EQ(lines[1].substr(0, accepted.size()), accepted);
  EXPECT_TRUE(lines[1].ends_with(" accepted_by=printer buffer\n")) << lines[1];
}

// The two rows show both values of retryable: a failed spooler call is not, a write that moved
// zero bytes is. The failure is logged as a warning, and the caller still gets the original error.
TEST_F(TicketLog, FailedSendLogsTheErrorAndWhetherItIsRetryable) {
  struct Case {
    Endpoint endpoint;
    Result<void, TransportError> answer;
    std::string tail;
  };
  const Case cases[] = {
      {SpoolerEndpoint{"Bar"}, fail(TransportError::spooler("StartDocPrinter", "Bar", 5)),
       " retryable=false error=spooler call `StartDocPrinter` failed for `Bar` (code 5)\n"},
      {SpoolerEndpoint{"Bar"},
       fail(TransportError::write_failed(0, "spooler accepted no bytes", "Bar")),
       " retryable=true error=write to `Bar` failed after 0 bytes: spooler accepted no bytes\n"},
  };
  for (const auto& c : cases) {
    SpoolerPrinter printer(
        "Bar", [&](const std::string&, const std::string&, std::string_view) { return c.answer; });
    const auto sent = send_to_printer(printer, {"receipt", "http-9", "", "bar"}, c.endpoint, "abc");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), c.answer.error());
    const auto lines = sink_->take();
    // Taking the lines also empties the sink, so the second row again sees exactly two. The order
    // number is empty here, and its key is still written with nothing after it.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "  INFO zelmo_core::ticket: ticket sending kind=receipt job=http-9 order= "
              "station=bar via=spooler printer=Bar bytes=3\n");
    const std::string head =
        "  WARN zelmo_core::ticket: ticket send failed kind=receipt "
        "job=http-9 order= station=bar printer=Bar took_ms=";
    EXPECT_EQ(lines[1].substr(0, head.size()), head);
    EXPECT_TRUE(lines[1].ends_with(c.tail)) << lines[1];
  }
}

// The last-send time is process-wide; a fresh process shows the state before any send.
TEST(SinceLastPrint, NoneBeforeTheFirstSendThenTimeSinceItsStart) {
  // In this style the child process runs the test program anew instead of continuing from a fork,
  // so sends by earlier tests leave no time in it. The child runs this test from its start, so the
  // check must come before any send here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(since_last_print() ? 1 : 0), ::testing::ExitedWithCode(0), "");

  FakePrinter fake;
  ASSERT_TRUE(fake.set_refusing(true));
  ManualClock clock(from_unix_millis(1'767'000'000'000));
  SocketPrinter printer(fake.host(), fake.port());
  const auto sent = send_to_printer(printer, {"kitchen", "1", "", "grill"},
                                    SocketEndpoint{fake.host(), fake.port()}, "x", clock);
  ASSERT_FALSE(sent);
  // Stored before the send, so a failed send counts too.
  EXPECT_EQ(since_last_print(clock), 0ms);
  clock.advance(1500ms);
  EXPECT_EQ(since_last_print(clock), 1500ms);
  // The clock now stands before the stored send time, as after a clock correction. The result is
  // held at zero instead of going negative.
  clock.set(from_unix_millis(1'766'000'000'000));
  EXPECT_EQ(since_last_print(clock), 0ms);
}

}  // namespace
}  // namespace zelmo
