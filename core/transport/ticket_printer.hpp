#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/base/transport_error.hpp"
#include "core/config/endpoint.hpp"
#include "core/transport/printer_status.hpp"
#include "core/transport/socket_printer.hpp"

// The one place where ticket bytes leave the program. An Endpoint is opened into a
// TicketPrinter (raw TCP, the OS print queue, or the device's built-in printer), and every
// printing path sends through send_to_printer, which logs the ticket events and records the
// time of the last send.
//
// Thread safety: a TicketPrinter is used by one thread at a time and shares nothing with other
// printers; any thread may open its own. The process-wide pieces (the built-in bridge, the
// spooler submission, the last-send time) are safe to read from any thread.
namespace zelmo {

// An opened printer, owned by whoever opened it and dropped after use.
class TicketPrinter {
 public:
  TicketPrinter() = default;
  TicketPrinter(const TicketPrinter&) = delete;
  TicketPrinter& operator=(const TicketPrinter&) = delete;
  virtual ~TicketPrinter() = default;

  // Names the printer in logs and messages.
  virtual std::string describe() const = 0;
  // Delivers the bytes; success means the printer (or the OS print queue) has all of them.
  virtual Result<void, TransportError> send(std::string_view bytes) = 0;
  virtual Result<PrinterStatus, TransportError> status() = 0;
};

// A network printer over raw TCP: describe is host:port.
class SocketPrinter final : public TicketPrinter {
 public:
  SocketPrinter(std::string host, std::uint16_t port, SocketSettings settings = {});
  std::string describe() const override;
  Result<void, TransportError> send(std::string_view bytes) override;
  Result<PrinterStatus, TransportError> status() override;

 private:
  std::string host_;
  std::uint16_t port_;
  SocketSettings settings_;
};

// Submits bytes to the OS print queue as one RAW job: printer name, document name, bytes.
// The platform layer provides it; it may be called from any thread.
using SpoolerPrintRaw = std::function<Result<void, TransportError>(
    const std::string& printer, const std::string& document, std::string_view bytes)>;

// The document name of every job the agent submits.
inline constexpr std::string_view kSpoolerDocumentName = "Zelmo ticket";

// Installs the submission spooler printers opened from now on use (at start-up, before
// printing begins). Until one is installed their send fails with the unsupported kind.
void set_spooler_print_raw(SpoolerPrintRaw submit);
SpoolerPrintRaw installed_spooler_print_raw();

// A printer of the OS print queue, by its name. Its status is never asked: the queue does
// not know the printer's paper or cover, so every field is unknown.
class SpoolerPrinter final : public TicketPrinter {
 public:
  explicit SpoolerPrinter(std::string name, SpoolerPrintRaw submit = installed_spooler_print_raw());
  std::string describe() const override;
  Result<void, TransportError> send(std::string_view bytes) override;
  Result<PrinterStatus, TransportError> status() override;

 private:
  std::string name_;
  SpoolerPrintRaw submit_;
};

// The device's own printer, through the bridge a host with such a printer registers.
class BuiltinPrinter final : public TicketPrinter {
 public:
  std::string describe() const override;
  Result<void, TransportError> send(std::string_view bytes) override;
  Result<PrinterStatus, TransportError> status() override;
};

// Fills the process-wide built-in bridge slot, once: false (and the bridge dropped) when it
// was filled already. The bridge is kept for the life of the process and is called from any
// thread, so it must be safe for concurrent use.
bool register_builtin_printer(std::unique_ptr<TicketPrinter> bridge);
bool builtin_printer_present();

// Opens no connection; the result type leaves room for a transport that could fail here.
Result<std::unique_ptr<TicketPrinter>, TransportError> open_printer(const Endpoint& endpoint);

// How the print service opens each ticket's printer. Shared by every worker thread, so an
// implementation keeps no state between calls.
class PrinterOpener {
 public:
  PrinterOpener() = default;
  PrinterOpener(const PrinterOpener&) = delete;
  PrinterOpener& operator=(const PrinterOpener&) = delete;
  virtual ~PrinterOpener() = default;
  virtual Result<std::unique_ptr<TicketPrinter>, TransportError> open(
      const Endpoint& endpoint) const = 0;
};

// The program's opener: open_printer.
class SystemPrinterOpener final : public PrinterOpener {
 public:
  Result<std::unique_ptr<TicketPrinter>, TransportError> open(
      const Endpoint& endpoint) const override;
};

// The labels of one send in the ticket log events.
struct SendContext {
  std::string kind;     // what is printed: "kitchen", "receipt", "raw", "image", ...
  std::string job;      // job identity
  std::string order;    // order label, may be empty
  std::string station;  // station id
};

// Records the send's start as the last-send time, logs "ticket sending", sends, and logs
// "ticket accepted" or "ticket send failed" (target zelmo_core::ticket). The endpoint only
// labels the events. The result is the printer's, unchanged.
Result<void, TransportError> send_to_printer(TicketPrinter& printer, const SendContext& context,
                                             const Endpoint& endpoint, std::string_view bytes,
                                             const Clock& clock = system_clock());

// Why a printer that answered its status must not be sent to now: "out of paper", "cover
// open" or "offline", the first that holds in that order; none when it may print.
std::optional<std::string_view> not_ready_reason(const PrinterStatus& status);

// The status check of a send outside the print workers: a printer whose status says it
// cannot print gives the printer-reports error with its text and the reason. A printer that
// cannot tell its status may be sent to, so a failed query gives success.
Result<void, TransportError> check_printer_ready(TicketPrinter& printer);

// Time since the start of the last send_to_printer, in whole milliseconds (0 when the clock
// went back); none before the first.
std::optional<std::chrono::milliseconds> since_last_print(const Clock& clock = system_clock());

}  // namespace zelmo
