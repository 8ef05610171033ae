#include "core/base/transport_error.hpp"

#include "core/base/overloaded.hpp"

namespace zelmo {
namespace {

std::string quoted(const std::string& text) {
  return "`" + text + "`";
}

}  // namespace

std::string format_transport_error(const TransportError& error) {
  using E = TransportError;
  return std::visit(Overloaded{
                        [](const E::Unreachable& e) {
                          return "printer " + quoted(e.address) + " is unreachable: " + e.cause;
                        },
                        [](const E::WriteFailed& e) {
                          return "write to " + quoted(e.address) + " failed after " +
                                 std::to_string(e.written) + " bytes: " + e.cause;
                        },
                        [](const E::PrinterReports& e) {
                          return "printer " + quoted(e.printer) + " reports: " + e.message;
                        },
                        [](const E::Spooler& e) {
                          return "spooler call " + quoted(e.call) + " failed for " +
                                 quoted(e.printer) + " (code " + std::to_string(e.code) + ")";
                        },
                        [](const E::Unsupported& e) {
                          return e.transport + " transport is not available on this platform";
                        },
                        [](const E::Config& e) { return "configuration error: " + e.message; },
                        [](const E::Spool& e) { return "spool queue: " + e.message; },
                    },
                    error.kind);
}

bool is_retryable(const TransportError& error) {
  using E = TransportError;
  return std::visit(Overloaded{
                        [](const E::Unreachable&) { return true; },
                        [](const E::PrinterReports&) { return true; },
                        [](const E::WriteFailed& e) { return e.written == 0; },
                        [](const auto&) { return false; },
                    },
                    error.kind);
}

}  // namespace zelmo
