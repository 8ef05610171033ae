#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace zelmo {

// Why bytes did not reach a printer, or why the print core could not get as far as trying.
// Each kind is its own alternative with the data its text needs; callers show the error with
// format_transport_error and decide on a retry with is_retryable, never by reading the fields.
// It is the print core's one error type: the settings file, the spool, discovery and the
// import return it as well as the printers, so it lives here and not with the transports
// (a lower layer cannot include a higher one).
struct TransportError {
  // The printer could not be connected to. `cause` is the operating system's message for the
  // error, as os_error_text writes it ("Connection refused (os error 111)").
  struct Unreachable {
    std::string address;
    std::string cause;
    bool operator==(const Unreachable&) const = default;
  };

  // The connection broke while the bytes were going out; `written` counts the bytes the
  // printer (or spooler) had taken before the failure.
  struct WriteFailed {
    std::uint64_t written = 0;
    std::string cause;
    std::string address;
    bool operator==(const WriteFailed&) const = default;
  };

  // The printer answered that it cannot print now (out of paper, cover open, offline).
  struct PrinterReports {
    std::string printer;
    std::string message;
    bool operator==(const PrinterReports&) const = default;
  };

  // A call of the OS print queue failed; `call` names it ("OpenPrinter", ...) and `code` is
  // the platform's last-error value right after it.
  struct Spooler {
    std::string call;
    std::string printer;
    std::uint32_t code = 0;
    bool operator==(const Spooler&) const = default;
  };

  // The transport does not exist on this platform.
  struct Unsupported {
    std::string transport;
    bool operator==(const Unsupported&) const = default;
  };

  // The settings (or the data imported into them, or an address in them) could not be used.
  struct Config {
    std::string message;
    bool operator==(const Config&) const = default;
  };

  // The spool folder could not keep or give back a job.
  struct Spool {
    std::string message;
    bool operator==(const Spool&) const = default;
  };

  // Kinds stand in the order of their texts; a new kind is added as an alternative here, a
  // case in format_transport_error and a decision in is_retryable.
  using Kind =
      std::variant<Unreachable, WriteFailed, PrinterReports, Spooler, Unsupported, Config, Spool>;

  Kind kind;

  static TransportError unreachable(std::string address, std::string cause) {
    return {Unreachable{std::move(address), std::move(cause)}};
  }
  static TransportError write_failed(std::uint64_t written, std::string cause,
                                     std::string address) {
    return {WriteFailed{written, std::move(cause), std::move(address)}};
  }
  static TransportError printer_reports(std::string printer, std::string message) {
    return {PrinterReports{std::move(printer), std::move(message)}};
  }
  static TransportError spooler(std::string call, std::string printer, std::uint32_t code) {
    return {Spooler{std::move(call), std::move(printer), code}};
  }
  static TransportError unsupported(std::string transport) {
    return {Unsupported{std::move(transport)}};
  }
  static TransportError config(std::string message) { return {Config{std::move(message)}}; }
  static TransportError spool(std::string message) { return {Spool{std::move(message)}}; }

  bool operator==(const TransportError&) const = default;
};

// The error's display text, used as it stands by every caller (logs, replies, events).
std::string format_transport_error(const TransportError& error);

// Whether trying the same bytes again can succeed: the printer could not be reached, said it
// was not ready, or broke off before taking a single byte. Once a byte was written a second
// try could print part of a ticket twice, so it is not retryable; nor is any other kind.
bool is_retryable(const TransportError& error);

}  // namespace zelmo
