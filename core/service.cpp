#include "core/service.hpp"

#include <algorithm>
#include <charconv>
#include <span>
#include <system_error>
#include <utility>

#include "core/logs/log.hpp"
#include "core/printers/ticket.hpp"
#include "core/text.hpp"
#include "core/worker.hpp"

namespace zelmo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTicket = "zelmo_core::ticket";
constexpr std::string_view kService = "zelmo_core::service";
constexpr std::string_view kReturnPrintType = "RETURN_ITEM";

// 64-bit FNV-1a, as published.
class Fnv1a {
 public:
  void add(std::string_view bytes) {
    for (const char c : bytes) {
      hash_ ^= static_cast<unsigned char>(c);
      hash_ *= 0x100000001b3ULL;
    }
  }
  void add_byte(char c) { add(std::string_view(&c, 1)); }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// The largest sequence number among the file names of a folder: it also counts files that do
// not parse, and a ticket's own number must never be taken by a new one.
std::uint64_t largest_number_in_names(const fs::path& folder) {
  std::uint64_t largest = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // Bounded by the folder's entries; a listing error ends the scan.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (const auto number = job_sequence_number(name)) {
      largest = std::max(largest, *number);
    }
  }
  return largest;
}

// Which parts of which orders the spool holds, from the tickets that carry their order's
// fingerprint.
void collect_spooled_parts(const std::vector<QueuedJob>& jobs,
                           std::map<std::string, std::set<std::uint32_t>, std::less<>>& parts) {
  for (const auto& job : jobs) {
    if (job.fingerprint && job.part) {
      parts[*job.fingerprint].insert(*job.part);
    }
  }
}

// One more than the largest job number any ticket on disk holds, in pending/ or failed/: a new
// ticket taking a failed ticket's id would overwrite the file a reprint needs.
std::uint64_t first_free_job_number(const Spool& spool, const std::vector<QueuedJob>& pending) {
  std::uint64_t largest = 0;
  for (const auto& job : pending) {
    largest = std::max(largest, job_sequence_number(job.id).value_or(0));
  }
  if (auto failed = list_failed_jobs(spool)) {
    for (const auto& job : *failed) {
      largest = std::max(largest, job_sequence_number(job.id).value_or(0));
    }
  }
  largest = std::max(largest, largest_number_in_names(spool.pending));
  largest = std::max(largest, largest_number_in_names(spool.failed));
  return largest + 1;
}

void log_order_event(std::string_view message, const Order& order) {
  const std::string number = short_order_number(order);
  log::info(kTicket, message, {{"order", number}, {"order_id", order.id}});
}

// Every ticket of the order, station by station; `takers` gets the stations that took part.
std::vector<StationTicket> render_for_stations(PrintService& service, const Order& order,
                                               std::vector<std::string>& takers) {
  const bool is_return = order.print_type && *order.print_type == kReturnPrintType;
  std::vector<StationTicket> tickets;
  for (const auto& station : service.stations()) {
    std::optional<Order> addition;
    if (station.mark_additions && !is_return &&
        service.printed().is_recorded(printed_station_key(order.id, station.id))) {
      addition = order;
      addition->addition = true;
    }
    auto own = render_station_tickets(addition ? *addition : order,
                                      std::span<const PrinterConfig>(&station, 1));
    if (!own.empty()) {
      takers.push_back(station.id);
      std::move(own.begin(), own.end(), std::back_inserter(tickets));
    }
  }
  return tickets;
}

// "ticket queued" only for a ticket that is on disk; one that is not says so at error level.
void log_handed(const WorkerJob& held, std::size_t byte_count) {
  const QueuedJob& job = held.job;
  const std::string printer = describe_endpoint(job.endpoint);
  log::event(held.spooled ? log::Level::info : log::Level::error, kTicket,
             held.spooled ? "ticket queued" : "ticket printing without a spool copy",
             {{"kind", "kitchen"},
              {"job", job.id},
              {"order", job.order_number},
              {"order_id", job.order_id},
              {"station", job.config_id},
              {"via", endpoint_kind(job.endpoint)},
              {"printer", printer},
              {"bytes", byte_count},
              {"summary", job.summary}});
}

}  // namespace

std::string order_fingerprint(const Order& order) {
  Fnv1a hash;
  for (std::size_t i = 0; i < order.items.size(); ++i) {
    const OrderItem& item = order.items[i];
    if (i > 0) {
      hash.add_byte('\x1d');
    }
    hash.add(item.name);
    hash.add_byte('\x1f');
    hash.add(std::to_string(item.quantity));
    hash.add_byte('\x1f');
    for (std::size_t k = 0; k < item.options.size(); ++k) {
      if (k > 0) {
        hash.add_byte('\x1e');
      }
      hash.add(item.options[k]);
    }
    hash.add_byte('\x1f');
    hash.add(item.comment.value_or(""));
  }
  char hex[17];
  constexpr char digits[] = "0123456789abcdef";
  std::uint64_t value = hash.value();
  for (int i = 15; i >= 0; --i) {
    hex[i] = digits[value & 0xF];
    value >>= 4;
  }
  hex[16] = '\0';
  std::string out = order.id;
  out.append("|").append(order.created_at).append("|");
  out.append(order.print_type.value_or("")).append("|").append(hex);
  return out;
}

std::optional<std::uint64_t> job_sequence_number(std::string_view id) {
  std::string_view digits = id.substr(0, id.find('-'));
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

PrintService::~PrintService() {
  stop_and_join();
}

void PrintService::stop_and_join() {
  running_->store(false);
  workers_.clear();
  for (auto& thread : worker_threads_) {
    if (thread.joinable()) {
      thread.join();
    }
  }
  worker_threads_.clear();
}

// Sends a pending ticket to its station's worker; false (the ticket left in the spool) when
// the station has no worker.
bool PrintService::hand_to_worker(QueuedJob job, std::string_view message) {
  if (printed_->is_recorded(printed_job_key(job.id))) {
    // It printed, but its file could not be removed then; removing it now is worth a try.
    log::info(kTicket, "ticket already printed, not replayed",
              {{"job", job.id}, {"order", job.order_number}, {"station", job.config_id}});
    if (remove_pending_job(spool_, job.id)) {
      printed_->forget_key(printed_job_key(job.id));
    }
    return false;
  }
  const auto worker = workers_.find(job.config_id);
  if (worker == workers_.end()) {
    log::warn(kTicket, "ticket stuck, its station is gone or inactive; left in spool",
              {{"job", job.id}, {"order", job.order_number}, {"station", job.config_id}});
    return false;
  }
  log::info(kTicket, message,
            {{"job", job.id},
             {"order", job.order_number},
             {"station", job.config_id},
             {"attempts", job.attempts},
             {"waited_ms", static_cast<std::uint64_t>(ticket_age(job, *clock_).count())}});
  return worker->second.send(WorkerJob{std::move(job), true, nullptr}).has_value();
}

Result<std::unique_ptr<PrintService>, TransportError> start_print_service(
    const ServiceSettings& settings, std::vector<PrinterConfig> stations,
    std::shared_ptr<const PrinterOpener> opener) {
  auto spool = open_spool(settings.spool_dir);
  if (!spool) {
    return fail(std::move(spool.error()));
  }
  // Its destructor stops and joins whatever workers were started, so no thread outlives a
  // start that fails below.
  std::unique_ptr<PrintService> service(new PrintService());
  service->clock_ = settings.clock != nullptr ? settings.clock : &system_clock();
  service->spool_ = *spool;
  // A spool that cannot take files must be seen at once, not at the first order.
  if (auto probed = probe_spool(service->spool_); !probed) {
    const std::string error = format_transport_error(probed.error());
    log::error(kService, "spool folder cannot be written; tickets will print without a copy",
               {{"path", settings.spool_dir}, {"error", error}});
  }
  service->printed_.reset(
      new PrintedRecord(load_printed_record(settings.spool_dir, *service->clock_)));
  service->stations_ = std::make_shared<const std::vector<PrinterConfig>>(std::move(stations));
  auto [event_sender, event_receiver] = make_channel<PrintEvent>();
  *service->event_stream_.lock_ignoring_poison() = std::move(event_receiver);

  std::vector<std::pair<const PrinterConfig*, Receiver<WorkerJob>>> inboxes;
  for (const auto& station : *service->stations_) {
    if (!station.active || service->workers_.contains(station.id)) {
      continue;
    }
    auto [jobs_sender, jobs_receiver] = make_channel<WorkerJob>();
    service->workers_.emplace(station.id, std::move(jobs_sender));
    inboxes.emplace_back(&station, std::move(jobs_receiver));
  }
  const auto failover_workers = std::make_shared<const WorkersMap>(service->workers_);

  const ThreadStarter start_thread = settings.start_thread ? settings.start_thread : spawn_named;
  for (auto& [station, jobs] : inboxes) {
    auto context = std::make_shared<WorkerContext>(std::move(jobs), event_sender);
    context->station = *station;
    context->spool = service->spool_;
    context->opener = opener;
    context->retry_base_delay = settings.retry_base_delay;
    context->retry_max_delay = settings.retry_max_delay;
    context->max_ticket_age = settings.max_ticket_age;
    context->alert_after_attempts = settings.alert_after_attempts;
    context->job_wait = settings.job_wait;
    context->retry_step = settings.retry_step;
    context->clock = service->clock_;
    context->failover_to = settings.failover_to;
    context->workers = failover_workers;
    context->stations = service->stations_;
    context->running = service->running_;
    context->printed = service->printed_;
    auto thread = start_thread("zelmo-print-" + station->id,
                               [context] { run_print_worker(std::move(*context)); });
    if (!thread) {
      return fail(TransportError::config("spawning print worker: " + thread.error()));
    }
    service->worker_threads_.push_back(std::move(*thread));
  }

  auto pending = load_pending_jobs(service->spool_);
  if (!pending) {
    return fail(std::move(pending.error()));
  }
  service->next_job_number_.store(first_free_job_number(service->spool_, *pending));
  collect_spooled_parts(*pending, service->spooled_parts_);
  if (auto failed = list_failed_jobs(service->spool_)) {
    collect_spooled_parts(*failed, service->spooled_parts_);
  }
  service->kitchen_paused_.store(settings.kitchen_paused);

  if (!pending->empty()) {
    log::info(kTicket, "replaying tickets from previous run", {{"count", pending->size()}});
  }
  for (auto& job : *pending) {
    (void)service->hand_to_worker(std::move(job), "ticket replayed after restart");
  }
  return service;
}

Result<bool, TransportError> take_up_pending_job(PrintService& service, std::string_view id) {
  auto pending = load_pending_jobs(service.spool_);
  if (!pending) {
    return fail(std::move(pending.error()));
  }
  for (auto& job : *pending) {
    if (job.id == id) {
      return service.hand_to_worker(std::move(job), "ticket taken up from the spool");
    }
  }
  return false;
}

std::optional<Receiver<PrintEvent>> take_event_stream(PrintService& service) {
  auto guard = service.event_stream_.lock();
  if (!guard) {
    return std::nullopt;
  }
  return std::exchange(**guard, std::nullopt);
}

bool PrintService::claim(const std::string& fingerprint) {
  auto claims = claims_.lock_ignoring_poison();
  return claims->insert(fingerprint).second;
}

void PrintService::release(const std::string& fingerprint) {
  auto claims = claims_.lock_ignoring_poison();
  claims->erase(fingerprint);
}

std::size_t PrintService::pending_count() const {
  auto pending = load_pending_jobs(spool_);
  if (!pending) {
    return 0;
  }
  return static_cast<std::size_t>(std::count_if(
      pending->begin(), pending->end(),
      [&](const auto& job) { return !printed_->is_recorded(printed_job_key(job.id)); }));
}

Result<std::size_t, TransportError> submit_order(PrintService& service, const Order& order,
                                                 HandOff hand_off) {
  if (service.kitchen_paused()) {
    log_order_event("ticket dropped, kitchen paused", order);
    return 0;
  }
  const std::string fingerprint = order_fingerprint(order);
  if (!service.claim(fingerprint)) {
    log_order_event("ticket duplicate ignored, already printed", order);
    return 0;
  }
  // Held from here to the record: two submits of one order never both write tickets.
  bool keep_claim = false;
  struct Release {
    PrintService& service;
    const std::string& fingerprint;
    const bool& keep;
    ~Release() {
      if (!keep) {
        service.release(fingerprint);
      }
    }
  } release{service, fingerprint, keep_claim};
  // Looked at under the claim: a submit of the same order that finished just before recorded
  // it while it held the claim. Tickets handed out before the record must never be a second
  // copy.
  if (service.printed().is_recorded(fingerprint)) {
    log_order_event("ticket duplicate ignored, already printed", order);
    return 0;
  }

  std::vector<std::string> takers;
  const std::vector<StationTicket> tickets = render_for_stations(service, order, takers);
  if (tickets.empty()) {
    // Nothing is recorded, so a corrected resend is not taken for a duplicate.
    return 0;
  }
  // A crash after some tickets reached pending/ and before the record was saved: those
  // tickets replay from the spool, so this resend brings only the others.
  const auto spooled = service.spooled_parts_.find(fingerprint);
  const auto already_spooled = [&](std::size_t part) {
    return spooled != service.spooled_parts_.end() &&
           spooled->second.contains(static_cast<std::uint32_t>(part));
  };

  // Every ticket goes to disk before the order counts as accepted, and a ticket leaves the
  // spool only after that: a stop at any point leaves either an order that can come again or
  // tickets that replay. The files are written first and synced together, the folder once.
  const std::string number = short_order_number(order);
  std::vector<WorkerJob> jobs;
  std::vector<std::size_t> byte_counts;
  std::vector<std::string> written_ids;
  std::optional<TransportError> write_error;
  std::size_t unspooled = 0;
  for (std::size_t part = 0; part < tickets.size(); ++part) {
    if (already_spooled(part)) {
      continue;
    }
    const std::uint64_t job_number = service.next_job_number_.fetch_add(1);
    WorkerJob held{new_queued_job(tickets[part], order.id, number, job_number, *service.clock_),
                   false, nullptr};
    held.job.fingerprint = fingerprint;
    held.job.part = static_cast<std::uint32_t>(part);
    // After the first failure the disk is not asked again for this order: the rest print from
    // memory as well, and the spool's fault stands until a later write succeeds.
    if (!write_error) {
      if (auto written = persist_job_unsynced(service.spool_, SpoolFolder::pending, held.job);
          written) {
        held.spooled = true;
        written_ids.push_back(held.job.id);
      } else {
        write_error = std::move(written.error());
      }
    }
    unspooled += held.spooled ? 0 : 1;
    byte_counts.push_back(tickets[part].bytes.size());
    jobs.push_back(std::move(held));
  }

  // A ticket whose station has no worker waits on disk for the next start; with no worker for
  // any of them the order is forgotten again below, its stations never recorded. Read before
  // a ticket is handed out: the hand-over moves the job away.
  const bool handed = std::any_of(jobs.begin(), jobs.end(), [&](const WorkerJob& held) {
    return service.workers_.contains(held.job.config_id);
  });
  const auto hand_out = [&] {
    std::size_t count = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      log_handed(jobs[i], byte_counts[i]);
      const auto worker = service.workers_.find(jobs[i].job.config_id);
      if (worker == service.workers_.end()) {
        continue;
      }
      // A worker that is gone leaves the ticket on disk for the next start.
      (void)worker->second.send(std::move(jobs[i]));
      ++count;
    }
    return count;
  };
  // Opened on every way out below, so no worker waits on it longer than this submit runs.
  struct OpenWhenDone {
    std::shared_ptr<SpoolSynced> synced;
    ~OpenWhenDone() {
      if (synced) {
        synced->open();
      }
    }
  } open_when_done;
  std::optional<std::size_t> early_count;
  if (hand_off == HandOff::before_sync && !jobs.empty()) {
    open_when_done.synced = std::make_shared<SpoolSynced>();
    for (auto& held : jobs) {
      held.synced = open_when_done.synced;
    }
    early_count = hand_out();
  }
  if (!written_ids.empty()) {
    if (auto synced = sync_jobs(service.spool_, SpoolFolder::pending, written_ids); !synced) {
      // The files are there but may not survive a power cut: the order is treated as one
      // printing from memory, so a resend after a crash brings the tickets back.
      unspooled = jobs.size();
      if (!write_error) {
        write_error = std::move(synced.error());
      }
    }
  }

  const auto stations = handed || jobs.empty() ? std::span<const std::string>(takers)
                                               : std::span<const std::string>();
  if (!write_error) {
    // One save records the order and the stations taking it before any ticket leaves the
    // spool: after a restart the order is a duplicate and its tickets replay from the spool.
    if (!service.printed().remember_order(fingerprint, order.id, stations)) {
      // Tickets already handed out are dropped by their worker unless already printing.
      for (const auto& id : written_ids) {
        (void)remove_pending_job(service.spool_, id);
      }
      log_order_event("ticket duplicate ignored, already printed", order);
      return 0;
    }
  } else {
    // Not in printed.json: after a crash a resend must bring back the tickets that were only
    // in memory. Within this run the claim makes a resend a duplicate.
    keep_claim = true;
    if (!stations.empty()) {
      service.printed().mark_stations_printed(order.id, stations);
    }
    const std::string error = format_transport_error(*write_error);
    log::error(
        kTicket, "order could not be spooled — printing from memory",
        {{"order", number}, {"order_id", order.id}, {"tickets", unspooled}, {"error", error}});
  }
  if (jobs.empty()) {
    log_order_event("ticket duplicate ignored, already printed", order);
    return 0;
  }

  const std::size_t count = early_count ? *early_count : hand_out();
  if (count == 0) {
    keep_claim = false;
    service.printed().forget_key(fingerprint);
  }
  return count;
}

void shutdown_print_service(std::unique_ptr<PrintService> service) {
  if (service) {
    service->stop_and_join();
  }
}

}  // namespace zelmo
