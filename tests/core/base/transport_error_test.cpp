/*
 * Pins the message text and the retry decision for errors built by the TransportError factories.
 * Texts are compared in full, so a change of wording or punctuation fails here.
 */
#include "core/base/transport_error.hpp"

#include <gtest/gtest.h>

namespace zelmo {
namespace {

TEST(TransportError, ConfigKindShowsItsMessageBehindThePrefix) {
  const auto error = TransportError::config("cannot read /x/config.json: Is a directory");
  EXPECT_EQ(format_transport_error(error),
            "configuration error: cannot read /x/config.json: Is a directory");
  EXPECT_EQ(error, TransportError::config("cannot read /x/config.json: Is a directory"));
  // Equality covers the message as well as the kind.
  EXPECT_NE(error, TransportError::config("other"));
}

TEST(TransportError, EveryKindHasItsTextAndRetryDecision) {
  struct Case {
    TransportError error;
    const char* text;
    bool retryable;
  };
  // The same kind can go either way: a failed write is retryable after 0 bytes but not after 512,
  // when a retry would send the start of the data again. Note the argument order: write_failed
  // takes the address last, while unreachable and printer_reports take it first. For spooler
  // errors the code appears as a bare number, and the unsupported text does not quote its
  // argument.
  const Case cases[] = {
      {TransportError::unreachable("10.0.0.5:9100", "Connection refused (os error 111)"),
       "printer `10.0.0.5:9100` is unreachable: Connection refused (os error 111)", true},
      {TransportError::write_failed(0, "printer closed the connection", "10.0.0.5:9100"),
       "write to `10.0.0.5:9100` failed after 0 bytes: printer closed the connection", true},
      {TransportError::write_failed(512, "Connection reset by peer (os error 104)",
                                    "10.0.0.5:9100"),
       "write to `10.0.0.5:9100` failed after 512 bytes: Connection reset by peer (os error 104)",
       false},
      {TransportError::printer_reports("10.0.0.5:9100", "paper out"),
       "printer `10.0.0.5:9100` reports: paper out", true},
      {TransportError::spooler("OpenPrinter", "Kitchen", 1801),
       "spooler call `OpenPrinter` failed for `Kitchen` (code 1801)", false},
      {TransportError::unsupported("spooler"),
       "spooler transport is not available on this platform", false},
      {TransportError::config("`nowhere:9100` resolved to no address"),
       "configuration error: `nowhere:9100` resolved to no address", false},
      {TransportError::spool("cannot write job 7: No space left on device (os error 28)"),
       "spool queue: cannot write job 7: No space left on device (os error 28)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_transport_error(c.error), c.text);
    // The expected text names the failing row, since the loop reports the same source line for
    // each case.
    EXPECT_EQ(is_retryable(c.error), c.retryable) << c.text;
  }
}

}  // namespace
}  // namespace zelmo
