#pragma once

// Shared pieces of the print service tests: a print service on a temporary spool whose
// stations print to fake network printers on loopback, with every duration in milliseconds,
// its events collected and its log lines captured.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/logs/log.hpp"
#include "core/service.hpp"
#include "core/transport/socket_printer.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo::test {

using namespace std::chrono_literals;

// The real socket transport with the short time limits of a test.
class QuickOpener final : public PrinterOpener {
 public:
  explicit QuickOpener(SocketSettings settings = quick());
  Result<std::unique_ptr<TicketPrinter>, TransportError> open(
      const Endpoint& endpoint) const override;
  static SocketSettings quick();

 private:
  SocketSettings settings_;
};

// Every log line of the test, from zelmo_core at debug level, without its time stamp.
class LogCapture : public CapturedLog {
 public:
  LogCapture() : CapturedLog("zelmo_core=debug", LineForm::untimed) {}
};

// A station printing every item of category "food" to the printer.
PrinterConfig station(std::string id, const FakePrinter& printer);
OrderItem item(std::string name, int quantity, std::string category = "food");
Order order(std::string id, std::vector<OrderItem> items, std::string number = "");

// A spooled ticket of a station, with bytes of its own.
QueuedJob job_of(const PrinterConfig& station, std::uint64_t number, std::string bytes,
                 std::uint32_t attempts = 0, UnixMillis128 queued_at_ms = 0);

// The tickets a printer received: every connection except the status queries.
std::vector<std::string> tickets_of(const FakePrinter& printer);

// Waits until the printer received `count` tickets; false at the limit.
bool wait_for_tickets(const FakePrinter& printer, std::size_t count,
                      std::chrono::milliseconds limit = 5s);

// Settings with millisecond durations on `spool_dir`.
ServiceSettings quick_settings(const std::filesystem::path& spool_dir);

class ServiceRig {
 public:
  explicit ServiceRig(std::vector<PrinterConfig> stations = {});
  ~ServiceRig();

  // Starts the service (failing the test when it does not) and takes its event stream.
  PrintService& start(std::shared_ptr<const PrinterOpener> opener = nullptr);
  void stop();

  // Waits until `done` holds for the events seen so far; false at the limit.
  bool wait_events(const std::function<bool(const std::vector<PrintEvent>&)>& done,
                   std::chrono::milliseconds limit = 5s);
  // Waits for the first event of kind `kind` whose index is at least `from`.
  std::optional<PrintEvent> wait_kind(std::string_view kind, std::size_t from = 0,
                                      std::chrono::milliseconds limit = 5s);
  // The kinds seen so far, in order.
  std::vector<std::string> kinds() const;

  TempDir dir;
  ServiceSettings settings;
  std::vector<PrinterConfig> stations;
  std::unique_ptr<PrintService> service;
  std::vector<PrintEvent> seen;

 private:
  void drain(std::chrono::milliseconds wait);
  std::optional<Receiver<PrintEvent>> events_;
};

}  // namespace zelmo::test
