/*
 * Turns an endpoint into a printer object for TCP, the OS queue or a process-wide bridge, and
 * wraps each send in log events and a timestamp. A caller opens a printer with open_printer, may
 * ask check_printer_ready first, then passes it to send_to_printer, which calls the printer's own
 * send. Three pieces of state outlive the printers: the last-send time, the bridge slot and the
 * spooler submission. The first two are atomics; the third is guarded by a mutex. The submission
 * must be installed before a spooler printer is opened, whereas the bridge is looked up at each
 * call.
 */
#include "core/transport/ticket_printer.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/logs/log.hpp"

namespace zelmo {
namespace {

constexpr std::string_view kTicketTarget = "zelmo_core::ticket";
constexpr std::string_view kNoBuiltinPrinter =
    "this device has no built-in printer. Sunmi tablets print on their own printer; on a PC, "
    "configure the printer by address and port instead.";

// Written by every sending thread and read by the shell without a lock.
std::atomic<std::uint64_t> g_last_send_millis{0};

// Write-once: readers see nothing or a fully built bridge, which then lives as long as the
// process does.
std::atomic<TicketPrinter*> g_builtin_bridge{nullptr};

// Guards the function object below, which cannot be replaced atomically. It is held just for the
// move or copy, not while a job is submitted.
std::mutex g_spooler_mutex;
SpoolerPrintRaw g_spooler_print_raw;

// A clock before the epoch gives 0, because casting a negative count to unsigned would wrap to a
// huge time: -5 becomes 0. since_last_print reads a stored 0 as no send yet.
std::uint64_t now_millis(const Clock& clock) {
  const auto ms = unix_millis(clock.now());
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Tells the log who holds the bytes after a success, which is not proof of printing. The last
// branch takes every endpoint type other than the two named, so a new type would get its label
// without a compile error.
std::string_view accepted_by(const Endpoint& endpoint) {
  return std::visit(
      [](const auto& e) -> std::string_view {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, SocketEndpoint>) {
          return "printer buffer";
        } else if constexpr (std::is_same_v<T, SpoolerEndpoint>) {
          return "os spooler";
        } else {
          return "device print service";
        }
      },
      endpoint);
}

}  // namespace

SocketPrinter::SocketPrinter(std::string host, std::uint16_t port, SocketSettings settings)
    : host_(std::move(host)), port_(port), settings_(std::move(settings)) {}

std::string SocketPrinter::describe() const {
  return host_ + ":" + std::to_string(port_);
}

Result<void, TransportError> SocketPrinter::send(std::string_view bytes) {
  return send_over_socket(host_, port_, bytes, settings_);
}

Result<PrinterStatus, TransportError> SocketPrinter::status() {
  return read_printer_status(host_, port_, settings_);
}

void set_spooler_print_raw(SpoolerPrintRaw submit) {
  std::lock_guard lock(g_spooler_mutex);
  g_spooler_print_raw = std::move(submit);
}

// Returns a copy, so the caller can run it without the lock and a later installation does not
// change it.
SpoolerPrintRaw installed_spooler_print_raw() {
  std::lock_guard lock(g_spooler_mutex);
  return g_spooler_print_raw;
}

// The default submission is fetched when the printer is constructed. A printer opened before
// set_spooler_print_raw therefore keeps its empty function and goes on failing.
SpoolerPrinter::SpoolerPrinter(std::string name, SpoolerPrintRaw submit)
    : name_(std::move(name)), submit_(std::move(submit)) {}

std::string SpoolerPrinter::describe() const {
  return name_;
}

Result<void, TransportError> SpoolerPrinter::send(std::string_view bytes) {
  // Calling an empty std::function would throw, so the missing submission is turned into an error
  // result here.
  if (!submit_) {
    return fail(TransportError::unsupported("spooler"));
  }
  return submit_(name_, std::string(kSpoolerDocumentName), bytes);
}

// A default status blocks nothing: not_ready_reason finds no reason in unknown fields, so
// check_printer_ready lets the send go on.
Result<PrinterStatus, TransportError> SpoolerPrinter::status() {
  return PrinterStatus{};
}

std::string BuiltinPrinter::describe() const {
  const auto* bridge = g_builtin_bridge.load(std::memory_order_acquire);
  return bridge != nullptr ? bridge->describe() : "built-in printer";
}

// The slot is read on every call, so a printer opened before the bridge was registered works once
// it is. The acquire load pairs with the exchange in register_builtin_printer, making the fully
// built bridge visible to this thread.
Result<void, TransportError> BuiltinPrinter::send(std::string_view bytes) {
  auto* bridge = g_builtin_bridge.load(std::memory_order_acquire);
  if (bridge == nullptr) {
    return fail(TransportError::config(std::string(kNoBuiltinPrinter)));
  }
  return bridge->send(bytes);
}

Result<PrinterStatus, TransportError> BuiltinPrinter::status() {
  auto* bridge = g_builtin_bridge.load(std::memory_order_acquire);
  if (bridge == nullptr) {
    return fail(TransportError::config(std::string(kNoBuiltinPrinter)));
  }
  return bridge->status();
}

// The exchange succeeds only on an empty slot, so of two threads registering at once one wins. The
// loser's bridge is destroyed with its unique_ptr on return; ownership is given up only after the
// exchange has succeeded.
bool register_builtin_printer(std::unique_ptr<TicketPrinter> bridge) {
  TicketPrinter* expected = nullptr;
  if (bridge == nullptr || !g_builtin_bridge.compare_exchange_strong(expected, bridge.get(),
                                                                     std::memory_order_acq_rel)) {
    return false;
  }
  // Kept for the life of the process: readers hold the raw pointer without a count.
  bridge.release();
  return true;
}

bool builtin_printer_present() {
  return g_builtin_bridge.load(std::memory_order_acquire) != nullptr;
}

Result<std::unique_ptr<TicketPrinter>, TransportError> open_printer(const Endpoint& endpoint) {
  // The lambda's explicit return type is needed because std::visit requires one type from all
  // branches, while each make_unique yields a different one.
  return std::visit(
      [](const auto& e) -> std::unique_ptr<TicketPrinter> {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, SocketEndpoint>) {
          return std::make_unique<SocketPrinter>(e.host, e.port);
        } else if constexpr (std::is_same_v<T, SpoolerEndpoint>) {
          return std::make_unique<SpoolerPrinter>(e.name);
        } else {
          return std::make_unique<BuiltinPrinter>();
        }
      },
      endpoint);
}

Result<std::unique_ptr<TicketPrinter>, TransportError> SystemPrinterOpener::open(
    const Endpoint& endpoint) const {
  return open_printer(endpoint);
}

Result<void, TransportError> send_to_printer(TicketPrinter& printer, const SendContext& context,
                                             const Endpoint& endpoint, std::string_view bytes,
                                             const Clock& clock) {
  // Stored before the send, whatever its outcome: the update gate must not restart the
  // program while a ticket may be on its way.
  g_last_send_millis.store(now_millis(clock), std::memory_order_relaxed);
  // Taken once, so both events of a send carry the same printer text.
  const std::string printer_text = printer.describe();
  log::info(kTicketTarget, "ticket sending",
            {{"kind", context.kind},
             {"job", context.job},
             {"order", context.order},
             {"station", context.station},
             {"via", endpoint_kind(endpoint)},
             {"printer", printer_text},
             {"bytes", bytes.size()}});
  // The duration uses the steady clock, so a change of the wall clock during a send cannot distort
  // it; the clock passed in serves only the last-send time.
  const auto started = std::chrono::steady_clock::now();
  auto result = printer.send(bytes);
  const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  if (result) {
    log::info(kTicketTarget, "ticket accepted",
              {{"kind", context.kind},
               {"job", context.job},
               {"order", context.order},
               {"station", context.station},
               {"printer", printer_text},
               {"took_ms", took_ms},
               {"accepted_by", accepted_by(endpoint)}});
  } else {
    const std::string error_text = format_transport_error(result.error());
    log::warn(kTicketTarget, "ticket send failed",
              {{"kind", context.kind},
               {"job", context.job},
               {"order", context.order},
               {"station", context.station},
               {"printer", printer_text},
               {"took_ms", took_ms},
               {"retryable", is_retryable(result.error())},
               {"error", error_text}});
  }
  return result;
}

std::optional<std::chrono::milliseconds> since_last_print(const Clock& clock) {
  // Relaxed order is enough because the number stands alone and publishes no other data.
  const auto last = g_last_send_millis.load(std::memory_order_relaxed);
  if (last == 0) {
    return std::nullopt;
  }
  const auto now = now_millis(clock);
  // The comparison keeps the unsigned subtraction from wrapping: last 5000 and now 7500 give 2500,
  // while now 4000 gives 0.
  return std::chrono::milliseconds(now > last ? now - last : 0);
}

// Comparing with true or false lets an unknown field pass, since it equals neither. A printer that
// is both out of paper and offline is reported as "out of paper".
std::optional<std::string_view> not_ready_reason(const PrinterStatus& status) {
  if (status.paper_out == true) {
    return "out of paper";
  }
  if (status.cover_open == true) {
    return "cover open";
  }
  if (status.online == false) {
    return "offline";
  }
  return std::nullopt;
}

Result<void, TransportError> check_printer_ready(TicketPrinter& printer) {
  auto status = printer.status();
  // The failure is left for the send to report: a built-in printer without a bridge passes here,
  // and its send then returns the config error.
  if (!status) {
    return {};
  }
  if (const auto reason = not_ready_reason(*status)) {
    return fail(TransportError::printer_reports(printer.describe(), std::string(*reason)));
  }
  return {};
}

}  // namespace zelmo
