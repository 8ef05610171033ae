/*
 * Runs a print service inside a test against fake printers and collects the events it emits. The
 * rig keeps its spool below its own folder; start launches the service and takes its event stream,
 * and the wait calls pull that stream into seen until a condition holds. Settings, stations, spool
 * and seen survive stop, so a second start works on what the first run left. The free functions
 * build stations, orders and jobs, and read back what a printer received.
 */
#include "tests/core/service/service_rig.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/queue/job.hpp"
#include "tests/support/builders.hpp"
#include "tests/support/station.hpp"

namespace zelmo::test {

QuickOpener::QuickOpener(SocketSettings settings) : settings_(std::move(settings)) {}

SocketSettings QuickOpener::quick() {
  SocketSettings s;
  s.connect_limit = 500ms;
  s.write_limit = 400ms;
  s.status_read_limit = 200ms;
  s.identity_read_limit = 100ms;
  return s;
}

Result<std::unique_ptr<TicketPrinter>, TransportError> QuickOpener::open(
    const Endpoint& endpoint) const {
  if (const auto* socket = std::get_if<SocketEndpoint>(&endpoint)) {
    return std::make_unique<SocketPrinter>(socket->host, socket->port, settings_);
  }
  // Endpoints other than sockets do not get settings_, so the short limits do not apply to them.
  return open_printer(endpoint);
}

PrinterConfig station(std::string id, const FakePrinter& printer) {
  return socket_station(std::move(id), printer.host(), printer.port());
}

OrderItem item(std::string name, int quantity, std::string category) {
  return test::item(std::move(name), quantity, std::vector<std::string>{std::move(category)});
}

Order order(std::string id, std::vector<OrderItem> items, std::string number) {
  Order o;
  o.id = std::move(id);
  // An empty number leaves the field as Order initialises it.
  if (!number.empty()) {
    o.number = std::move(number);
  }
  o.created_at = "2026-12-26T12:00:00Z";
  o.items = std::move(items);
  return o;
}

QueuedJob job_of(const PrinterConfig& station, std::uint64_t number, std::string bytes,
                 std::uint32_t attempts, UnixMillis128 queued_at_ms) {
  QueuedJob job;
  job.id = make_job_id(number, station.id, "ord" + std::to_string(number));
  job.order_id = "ord" + std::to_string(number);
  job.order_number = std::to_string(number);
  job.config_id = station.id;
  job.endpoint = station.endpoint;
  job.bytes = std::move(bytes);
  job.attempts = attempts;
  job.queued_at_ms = queued_at_ms;
  job.summary = "1x Soup";
  return job;
}

std::vector<std::string> tickets_of(const FakePrinter& printer) {
  const std::string status_query("\x10\x04\x02\x10\x04\x04", 6);
  std::vector<std::string> tickets;
  for (const auto& record : printer.records()) {
    // Drops a connection only if its bytes are exactly the query; any other ended one counts, even
    // a ticket cut short.
    if (record.ended && !record.bytes.empty() && record.bytes != status_query) {
      tickets.push_back(record.bytes);
    }
  }
  return tickets;
}

// Waits for at least count tickets: with count 1, two tickets also give true, so check the exact
// number separately.
bool wait_for_tickets(const FakePrinter& printer, std::size_t count,
                      std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (tickets_of(printer).size() < count) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

ServiceSettings quick_settings(const std::filesystem::path& spool_dir) {
  ServiceSettings s;
  s.spool_dir = spool_dir;
  s.retry_base_delay = 20ms;
  s.retry_max_delay = 200ms;
  s.max_ticket_age = 60s;
  s.job_wait = 20ms;
  s.retry_step = 10ms;
  return s;
}

// Initialising settings reads dir, so dir must be declared before it in the class.
ServiceRig::ServiceRig(std::vector<PrinterConfig> stations_)
    : settings(quick_settings(dir.path() / "spool")), stations(std::move(stations_)) {}

ServiceRig::~ServiceRig() {
  stop();
}

PrintService& ServiceRig::start(std::shared_ptr<const PrinterOpener> opener) {
  if (!opener) {
    opener = std::make_shared<QuickOpener>();
  }
  auto started = start_print_service(settings, stations, std::move(opener));
  if (!started) {
    // ADD_FAILURE does not leave the function, and there is no service to return a reference to,
    // hence the abort.
    ADD_FAILURE() << "start failed: " << format_transport_error(started.error());
    std::abort();
  }
  service = std::move(*started);
  events_ = take_event_stream(*service);
  return *service;
}

void ServiceRig::stop() {
  shutdown_print_service(std::move(service));
  // Collects events still unread in the stream, which the next start would replace.
  drain(0ms);
}

void ServiceRig::drain(std::chrono::milliseconds wait) {
  if (!events_) {
    return;
  }
  // Only the first receive waits; the rest take what is already there.
  auto next = events_->recv_for(wait);
  while (next) {
    seen.push_back(std::move(*next));
    next = events_->try_recv();
  }
}

bool ServiceRig::wait_events(const std::function<bool(const std::vector<PrintEvent>&)>& done,
                             std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Draining and testing come before the deadline check, so even a zero limit tests done once.
    drain(0ms);
    if (done(seen)) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    drain(10ms);
  }
}

// Searches seen from index from onwards. As seen keeps events of earlier runs, passing its current
// size skips those already collected.
std::optional<PrintEvent> ServiceRig::wait_kind(std::string_view kind, std::size_t from,
                                                std::chrono::milliseconds limit) {
  std::optional<PrintEvent> found;
  wait_events(
      [&](const std::vector<PrintEvent>& events) {
        for (std::size_t i = from; i < events.size(); ++i) {
          if (print_event_kind(events[i]) == kind) {
            found = events[i];
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

std::vector<std::string> ServiceRig::kinds() const {
  std::vector<std::string> out;
  for (const auto& e : seen) {
    out.emplace_back(print_event_kind(e));
  }
  return out;
}

}  // namespace zelmo::test
