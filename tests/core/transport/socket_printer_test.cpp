#include "core/transport/socket_printer.hpp"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <winsock2.h>
#endif

#include <chrono>
#include <string>

#include "core/base/os_error.hpp"
#include "tests/support/escpos_raster.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/windows_skip.hpp"

namespace zelmo {
namespace {

// What the unacknowledged-bytes cases stand on: a printer that never acknowledges (a Linux
// socket filter in the fake) and the send queue's figures, which Wine 8 does not give
// (SIO_TCP_INFO).
[[maybe_unused]] constexpr const char* kNoAcknowledgementRig =
    "needs a printer that never acknowledges and SIO_TCP_INFO, which Wine 8 lacks";

// The system's own words for a refused connection: errno 111 here, Winsock's 10061 on Windows.
std::string refused_text() {
#if defined(_WIN32)
  return os_error_text(std::error_code(WSAECONNREFUSED, std::system_category()));
#else
  return "Connection refused (os error 111)";
#endif
}

using namespace std::chrono_literals;
using test::FakePrinter;
using Clock = std::chrono::steady_clock;

// Builds a ticket of exactly the given size: ESC @, then letters cycling from A to Z with a line
// feed after every 40. When a line feed follows the letter that reaches the size, the loop ends
// one byte over, so the final resize cuts it back. Size 3 gives ESC, @ and A.
std::string ticket_of(std::size_t size) {
  std::string bytes = "\x1b@";
  for (std::size_t i = 0; bytes.size() < size; ++i) {
    bytes.push_back(static_cast<char>('A' + i % 26));
    if (i % 40 == 39) {
      bytes.push_back('\n');
    }
  }
  bytes.resize(size);
  return bytes;
}

// Short read limits: the rows without an answer wait them out.
SocketSettings quick_reads() {
  SocketSettings s;
  s.status_read_limit = 150ms;
  s.identity_read_limit = 100ms;
  return s;
}

// Gives the write failure inside a result, or null when the send succeeded or failed in some other
// way. The pointer refers into the result, so the caller must keep that result alive while using
// it.
const TransportError::WriteFailed* write_failure(const Result<void, TransportError>& r) {
  return r ? nullptr : std::get_if<TransportError::WriteFailed>(&r.error().kind);
}

TEST(SocketPrinter, SendDeliversEveryByteOnItsOwnConnection) {
  FakePrinter printer;
  for (const std::size_t size : {std::size_t{3}, std::size_t{4096}, std::size_t{1} << 20}) {
    const auto ticket = ticket_of(size);
    // The count before the send is the zero-based index of the connection about to be made.
    // Waiting until index + 1 connections have ended makes sure the fake has taken everything
    // before its bytes are compared.
    const auto index = printer.connection_count();
    ASSERT_TRUE(send_over_socket(printer.host(), printer.port(), ticket)) << size;
    ASSERT_TRUE(printer.wait_for_ended(index + 1, 5s));
    EXPECT_EQ(printer.received(index), ticket) << size;
  }
  EXPECT_EQ(printer.connection_count(), 3u);
}

// Each row differs from the healthy 0x12 answers in what it sets: 0x16 adds one bit to 0x12 and
// turns only the cover flag on. A missing answer leaves its own fields unknown, but the printer
// still counts as online because the connection was made. The last row shows that the paper answer
// is used even when the offline answer never came.
TEST(SocketPrinter, StatusFromTheOfflineAndPaperBytes) {
  using S = PrinterStatus;
  struct Case {
    std::optional<std::uint8_t> offline;  // DLE EOT 2
    std::optional<std::uint8_t> paper;    // DLE EOT 4
    PrinterStatus expected;               // online, paper out, paper low, cover open
  };
  const Case cases[] = {
      {0x12, 0x12, S{true, false, false, false}},
      {0x08, 0x60, S{false, true, false, false}},
      {0x12, 0x0C, S{true, false, true, false}},
      {0x16, 0x12, S{true, false, false, true}},
      {0x12, 0x20, S{true, true, false, false}},
      {std::nullopt, std::nullopt, S{true, std::nullopt, std::nullopt, std::nullopt}},
      {std::nullopt, 0x60, S{true, true, false, std::nullopt}},
  };
  FakePrinter printer;
  for (const auto& c : cases) {
    printer.set_status(2, c.offline);
    printer.set_status(4, c.paper);
    const auto index = printer.connection_count();
    const auto status = read_printer_status(printer.host(), printer.port(), quick_reads());
    // The message after the assertion is evaluated only when it fails, so error() is not called on
    // a result that holds a status.
    ASSERT_TRUE(status) << format_transport_error(status.error());
    EXPECT_EQ(*status, c.expected) << test::hex(std::string(1, c.offline.value_or(0)));
    ASSERT_TRUE(printer.wait_for_ended(index + 1, 2s));
    // Both queries travel on one connection, and the second is sent even in the rows where the
    // first gets no answer.
    EXPECT_EQ(printer.received(index), std::string("\x10\x04\x02\x10\x04\x04", 6));
  }
}

// A printer that answers too late, or takes the connection and then nothing at all, is
// online with the rest unknown, within the read limits (the queries do not wait for the
// printer to acknowledge them, its answer is the proof).
TEST(SocketPrinter, StatusWithoutTimelyAnswersIsOnlineAndUnknown) {
  for (const auto& script :
       {FakePrinter::Connection::delayed(400ms), FakePrinter::Connection::vanish()}) {
    FakePrinter printer;
    // This answer would make the printer offline, as in the table above, so an online result shows
    // that the late byte was not used.
    printer.set_status(2, 0x08);
    printer.script({script});
    const auto started = Clock::now();
    const auto status = read_printer_status(printer.host(), printer.port(), quick_reads());
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (PrinterStatus{true, std::nullopt, std::nullopt, std::nullopt}));
    // The delayed answer comes after 400 ms, beyond the 150 ms read limit. The bound of one second
    // leaves room for a slow machine and still catches a call that waits without a limit.
    EXPECT_LT(Clock::now() - started, 1s);
  }
}

// An answer loses its leading underscore, its closing NUL, control and non-ASCII bytes, and outer
// spaces; inner spaces stay. If nothing is left, the field is empty rather than an empty string.
// The cap of 64 bytes counts the underscore too: 70 letters give 64, but an underscore followed by
// 70 letters gives 63.
TEST(SocketPrinter, IdentityAnswersAreCleaned) {
  const std::string seventy(70, 'Z');
  struct Case {
    std::optional<std::string> answer;
    std::optional<std::string> expected;
  };
  // Lengths are passed explicitly because a plain literal would end at its NUL. The row with A, B
  // and C is split into pieces because a hex escape takes every hex digit after it, and B and C
  // are hex digits.
  const Case cases[] = {
      {std::string("_ABC\0", 5), "ABC"},
      {std::string("TM-T20\0", 7), "TM-T20"},
      {std::string("_  Kitchen 2 \0", 14), "Kitchen 2"},
      {std::string("A\x01"
                   "B\xC3\xA9"
                   "C\0",
                   7),
       "ABC"},
      {seventy, std::string(64, 'Z')},
      {"_" + seventy, std::string(63, 'Z')},
      {std::string("\x01\x02\x1b\x7f\0", 5), std::nullopt},
      {std::string("_   \0", 5), std::nullopt},
      {std::string("\0", 1), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  FakePrinter printer;
  printer.set_identity(65, std::string("_1.04\0", 6));
  printer.set_identity(66, std::string("_MAKER\0", 7));
  printer.set_identity(67, std::string("_MODEL\0", 7));
  for (const auto& c : cases) {
    // The row's answer is the last query's, so bytes left unread cannot leak into another.
    printer.set_identity(68, c.answer);
    const auto identity = read_printer_identity(printer.host(), printer.port(), quick_reads());
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->firmware, "1.04");
    EXPECT_EQ(identity->maker, "MAKER");
    EXPECT_EQ(identity->model, "MODEL");
    EXPECT_EQ(identity->serial, c.expected) << test::hex(c.answer.value_or(""));
  }
  // The four identity queries go out in the order 65 to 68 on a single connection, three bytes
  // each, which makes the 12 bytes.
  EXPECT_EQ(printer.received(0), std::string("\x1dI\x41\x1dI\x42\x1dI\x43\x1dI\x44", 12));
}

TEST(SocketPrinter, OnlyTheFirstResolvedAddressIsTried) {
  FakePrinter printer;
  const std::string name = "kitchen-printer";
  const std::string address = name + ":" + std::to_string(printer.port());
  struct Case {
    Result<std::vector<std::string>, std::error_code> resolved;
    std::string error;
  };
  const Case cases[] = {
      // 127.0.0.2 has no listener on the port and refuses; 127.0.0.1 would answer.
      {std::vector<std::string>{"127.0.0.2", "127.0.0.1"},
       "printer `" + address + "` is unreachable: " + refused_text()},
      {std::vector<std::string>{}, "configuration error: `" + address + "` resolved to no address"},
      {fail(std::make_error_code(std::errc::host_unreachable)),
       "printer `" + address +
           "` is unreachable: " + os_error_text(std::make_error_code(std::errc::host_unreachable))},
  };
  for (const auto& c : cases) {
    SocketSettings settings;
    settings.resolve = [&](const std::string& host, std::uint16_t port) {
      EXPECT_EQ(host, name);
      EXPECT_EQ(port, printer.port());
      return c.resolved;
    };
    const auto sent = send_over_socket(name, printer.port(), "ticket", settings);
    ASSERT_FALSE(sent);
    EXPECT_EQ(format_transport_error(sent.error()), c.error);
    const auto status = read_printer_status(name, printer.port(), settings);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), sent.error());
  }
  EXPECT_EQ(printer.connection_count(), 0u);
}

TEST(SocketPrinter, RefusedWhileTheFakeRefusesThenPrints) {
  FakePrinter printer;
  ASSERT_TRUE(printer.set_refusing(true));
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto sent = send_over_socket(printer.host(), printer.port(), "ticket");
    ASSERT_FALSE(sent);
    EXPECT_EQ(format_transport_error(sent.error()),
              "printer `" + printer.address() + "` is unreachable: " + refused_text());
    EXPECT_TRUE(is_retryable(sent.error()));
  }
  ASSERT_TRUE(printer.set_refusing(false));
  ASSERT_TRUE(send_over_socket(printer.host(), printer.port(), "ticket"));
  ASSERT_TRUE(printer.wait_for_ended(1, 2s));
  EXPECT_EQ(printer.received(0), "ticket");
}

// A printer that takes nothing, or closes before taking anything, leaves the ticket safe to
// send again; one that took part of it does not. No case may end as accepted, and none may
// raise SIGPIPE, which would end this test program.
TEST(SocketPrinter, BrokenConnectionsAreWriteFailures) {
  ZELMO_SKIP_ON_WINDOWS(kNoAcknowledgementRig);
  const auto large = ticket_of(256 * 1024);
  struct Case {
    const char* name;
    FakePrinter::Connection script;
    std::size_t min_written;
    std::size_t max_written;
  };
  const Case cases[] = {
      {"close before any byte", FakePrinter::Connection::close_after(0), 0, 0},
      {"reset before any byte", FakePrinter::Connection::reset_after(0), 0, 0},
      {"vanish after the connect", FakePrinter::Connection::vanish(), 0, 0},
      {"close after 1000 bytes", FakePrinter::Connection::close_after(1000), 1000,
       large.size() - 1},
      {"reset after 1000 bytes", FakePrinter::Connection::reset_after(1000), 1000,
       large.size() - 1},
  };
  for (const auto& c : cases) {
    FakePrinter printer;
    printer.script({c.script});
    SocketSettings settings;
    settings.write_limit = 1s;
    const auto sent = send_over_socket(printer.host(), printer.port(), large, settings);
    ASSERT_FALSE(sent) << c.name << ": accepted";
    const auto* failure = write_failure(sent);
    if (failure == nullptr && c.max_written == 0) {
      // On a loaded machine the reset can overtake the connect's own completion, and the
      // printer then reads as unreachable: just as safe to send again, nothing printed.
      EXPECT_TRUE(is_retryable(sent.error()))
          << c.name << ": " << format_transport_error(sent.error());
      continue;
    }
    ASSERT_NE(failure, nullptr) << c.name << ": " << format_transport_error(sent.error());
    EXPECT_GE(failure->written, c.min_written) << c.name;
    EXPECT_LE(failure->written, c.max_written) << c.name;
    EXPECT_EQ(failure->address, printer.address());
    EXPECT_EQ(is_retryable(sent.error()), failure->written == 0) << c.name;
    EXPECT_EQ(format_transport_error(sent.error()),
              "write to `" + printer.address() + "` failed after " +
                  std::to_string(failure->written) + " bytes: " + failure->cause)
        << c.name;
  }
}

// A printer that stops reading mid-ticket and resets has had its TCP stack acknowledge bytes
// it never printed: whether the reset comes while the bytes go out (a ticket larger than
// what the stacks buffer) or only after the last one was acknowledged (a small ticket, or the
// tail of a large one), the send fails with the bytes written and is not sent again.
TEST(SocketPrinter, ATicketCutShortByAResetIsAWriteFailure) {
  ZELMO_SKIP_ON_WINDOWS(
      "Wine 8's server takes a reset's pending error (SO_ERROR) itself when it polls the socket, "
      "so the sender's read and SO_ERROR often see an orderly close instead of the reset");
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t reset_after;
  };
  const Case cases[] = {
      {"300 bytes, reset after 150", 300, 150},
      {"20 KB, reset after 12 KB", 20 * 1024, 12 * 1024},
      {"20 KB, reset 100 bytes before the end", 20 * 1024, 20 * 1024 - 100},
  };
  for (const auto& c : cases) {
    FakePrinter printer;
    printer.script({FakePrinter::Connection::reset_after(c.reset_after)});
    SocketSettings settings;
    settings.write_limit = 1s;
    const auto sent = send_over_socket(printer.host(), printer.port(), ticket_of(c.size), settings);
    const auto* failure = write_failure(sent);
    ASSERT_NE(failure, nullptr) << c.name << ": "
                                << (sent ? "accepted" : format_transport_error(sent.error()));
    EXPECT_GE(failure->written, c.reset_after) << c.name;
    EXPECT_LE(failure->written, c.size) << c.name;
    EXPECT_FALSE(is_retryable(sent.error())) << c.name;
    EXPECT_EQ(printer.received(0).size(), c.reset_after) << c.name;
  }
}

// The end of a ticket is confirmed by the printer closing in turn, or by its silence for the
// grace: neither is a failure, and silence costs no more than the grace.
TEST(SocketPrinter, AnOrderlyCloseOrSilenceAfterTheLastByteIsPrinted) {
  struct Case {
    const char* name;
    FakePrinter::Connection script;
    std::chrono::milliseconds at_least;
  };
  const Case cases[] = {
      {"closes in turn", FakePrinter::Connection::normal(), 0ms},
      {"keeps the connection open", FakePrinter::Connection::keep_open(), 250ms},
  };
  for (const auto& c : cases) {
    FakePrinter printer;
    printer.script({c.script});
    SocketSettings settings;
    settings.close_grace = 300ms;
    const auto ticket = ticket_of(20 * 1024);
    const auto started = Clock::now();
    const auto sent = send_over_socket(printer.host(), printer.port(), ticket, settings);
    const auto took = Clock::now() - started;
    ASSERT_TRUE(sent) << c.name << ": " << format_transport_error(sent.error());
    EXPECT_GE(took, c.at_least) << c.name;
    EXPECT_LT(took, 300ms + 2s) << c.name;
    ASSERT_TRUE(printer.wait_for_ended(1, 2s)) << c.name;
    EXPECT_EQ(printer.received(0), ticket) << c.name;
  }
}

TEST(SocketPrinter, SmallTicketToAVanishedPrinterIsNotAccepted) {
  ZELMO_SKIP_ON_WINDOWS(kNoAcknowledgementRig);
  FakePrinter printer;
  printer.script({FakePrinter::Connection::vanish()});
  SocketSettings settings;
  settings.write_limit = 500ms;
  const auto sent = send_over_socket(printer.host(), printer.port(), ticket_of(600), settings);
  const auto* failure = write_failure(sent);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->written, 0u);
  EXPECT_EQ(failure->cause, "Connection timed out (os error 110)");
}

TEST(SocketPrinter, APrinterThatNeverReadsHitsTheWriteLimit) {
  ZELMO_SKIP_ON_WINDOWS(kNoAcknowledgementRig);
  FakePrinter printer;
  printer.script({FakePrinter::Connection::never_read()});
  const auto started = Clock::now();
  const auto sent = send_over_socket(printer.host(), printer.port(), ticket_of(1 << 20));
  const auto took = Clock::now() - started;
  const auto* failure = write_failure(sent);
  ASSERT_NE(failure, nullptr);
  EXPECT_GT(failure->written, 0u);
  EXPECT_LT(failure->written, std::uint64_t{1} << 20);
  EXPECT_FALSE(is_retryable(sent.error()));
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 8s);
  // The sender gave up and left; the fake saw the connection end.
  EXPECT_TRUE(printer.wait_for_ended(1, 2s));
}

}  // namespace
}  // namespace zelmo
