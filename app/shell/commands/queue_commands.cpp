#include "app/shell/commands/queue_commands.hpp"

#include "app/shell/features/agent_stop.hpp"

#include <set>
#include <utility>
#include <variant>

#include "app/shell/surface/dispatcher.hpp"
#include "core/agent.hpp"
#include "core/base/thread.hpp"
#include "core/config/settings_file.hpp"
#include "core/logs/log.hpp"
#include "core/queue/spool.hpp"
#include "core/transport/spooler.hpp"

namespace zelmo::shell {
namespace {

constexpr std::string_view kTarget = "zelmo_pos_lib";

std::string error_text(const TransportError& error) {
  return format_transport_error(error);
}

// The stations that print through an OS queue, in the settings' order, active or not.
std::vector<std::pair<const PrinterConfig*, std::string>> spooler_stations(
    const AppConfig& config) {
  std::vector<std::pair<const PrinterConfig*, std::string>> out;
  for (const auto& station : config.printers) {
    if (const auto* spooler = std::get_if<SpoolerEndpoint>(&station.endpoint)) {
      out.emplace_back(&station, spooler->name);
    }
  }
  return out;
}

std::string station_name(const AppConfig& config, const std::string& station_id) {
  for (const auto& station : config.printers) {
    if (station.id == station_id) {
      return station.collection_name;
    }
  }
  return station_id;
}

QueueListEntry spool_entry(const AppConfig& config, const QueuedJob& job, QueueSource source,
                           const Clock& clock) {
  QueueListEntry entry;
  entry.id = job.id;
  entry.source = source;
  entry.station = station_name(config, job.config_id);
  entry.order_number = job.order_number;
  entry.summary = job.summary;
  entry.age_secs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(ticket_age(job, clock)).count());
  entry.attempts = job.attempts;
  return entry;
}

std::uint64_t spooler_age(const SpoolerJob& job, const Clock& clock) {
  if (!job.submitted_at) {
    return 0;
  }
  const std::int64_t now = unix_millis(clock.now()) / 1000;
  return now > *job.submitted_at ? static_cast<std::uint64_t>(now - *job.submitted_at) : 0;
}

// Waits out `total` in steps, watching the stop flag; false when it was set.
bool wait_unless_stopped(const StaleJobCleanerSettings& settings, std::chrono::milliseconds total) {
  const auto until = std::chrono::steady_clock::now() + total;
  const auto step = std::max(settings.stop_check, std::chrono::milliseconds(1));
  for (;;) {
    if (settings.stop->load()) {
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) {
      return true;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, until - now));
  }
}

// The spool's pending tickets, then its failed ones.
Result<std::vector<QueueListEntry>, std::string> spool_entries(const Spool& spool,
                                                               const AppConfig& config,
                                                               const Clock& clock) {
  auto pending = load_pending_jobs(spool);
  if (!pending) {
    return fail(error_text(pending.error()));
  }
  auto failed = list_failed_jobs(spool);
  if (!failed) {
    return fail(error_text(failed.error()));
  }
  std::vector<QueueListEntry> entries;
  for (const auto& job : *pending) {
    entries.push_back(spool_entry(config, job, QueueSource::waiting, clock));
  }
  for (const auto& job : *failed) {
    entries.push_back(spool_entry(config, job, QueueSource::failed, clock));
  }
  return entries;
}

// Runs `step` on the queue's spool (queue_spool) with the agent lock held: no agent starts or
// stops meanwhile, so the spool stays the only one at work on the folder.
template <class Step>
auto on_queue_spool(AgentSlot& agent, const std::filesystem::path& spool_dir, Step step)
    -> decltype(step(std::declval<const Spool&>())) {
  auto slot = lock_for_command(agent);
  if (!slot) {
    return fail(std::move(slot.error()));
  }
  auto spool = queue_spool(slot->get(), spool_dir);
  if (!spool) {
    return fail(std::move(spool.error()));
  }
  return step(*spool);
}

}  // namespace

Result<Spool, std::string> queue_spool(const OwnedSlot<RunningAgent>& agent,
                                       const std::filesystem::path& spool_dir) {
  if (agent) {
    Spool running = agent_spool(agent->agent);
    if (running.pending.lexically_normal() == (spool_dir / "pending").lexically_normal()) {
      return running;
    }
  }
  auto opened = open_spool(spool_dir);
  if (!opened) {
    return fail(error_text(opened.error()));
  }
  return std::move(*opened);
}

AppConfig read_settings_or_defaults(const std::filesystem::path& config_file) {
  auto config = read_config_file(config_file);
  return config ? std::move(*config) : default_config();
}

Result<std::vector<QueueListEntry>, std::string> list_print_queue(const Places& places,
                                                                  AgentSlot& agent,
                                                                  platform::Spooler& spooler,
                                                                  const Clock& clock) {
  const AppConfig config = read_settings_or_defaults(places.config_file);
  auto listed = on_queue_spool(agent, places.spool_dir, [&](const Spool& spool) {
    return spool_entries(spool, config, clock);
  });
  if (!listed) {
    return listed;
  }
  std::vector<QueueListEntry> entries = std::move(*listed);
  for (const auto& [station, printer] : spooler_stations(config)) {
    auto jobs = list_spooler_jobs(printer, spooler);
    if (!jobs) {
      const std::string error = error_text(jobs.error());
      log::warn(kTarget, "could not read the OS print queue",
                {{"printer", printer}, {"error", error}});
      continue;
    }
    for (const auto& job : *jobs) {
      QueueListEntry entry;
      entry.id = job.id;
      entry.source = QueueSource::spooler;
      entry.station = station->collection_name;
      entry.queue_name = printer;
      entry.summary = job.submitted;
      entry.age_secs = spooler_age(job, clock);
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

std::vector<ConfigIssue> cut_short_tickets(const Places& places,
                                           const OwnedSlot<RunningAgent>& agent) {
  std::vector<ConfigIssue> problems;
  // A status look must not make the spool folders: without a failed folder nothing failed.
  std::error_code ec;
  if (!std::filesystem::is_directory(places.spool_dir / "failed", ec)) {
    return problems;
  }
  auto spool = queue_spool(agent, places.spool_dir);
  if (!spool) {
    return problems;
  }
  auto failed = list_failed_jobs(*spool);
  if (!failed) {
    return problems;
  }
  for (const auto& job : *failed) {
    if (job.cut_short_after) {
      problems.push_back({std::string(kTicketCutShort), {job.order_number, job.config_id}});
    }
  }
  return problems;
}

Result<std::uint64_t, std::string> clear_print_queue(const Places& places, AgentSlot& agent,
                                                     platform::Spooler& spooler) {
  const AppConfig config = read_settings_or_defaults(places.config_file);
  auto removed = on_queue_spool(agent, places.spool_dir,
                                [](const Spool& spool) -> Result<std::size_t, std::string> {
                                  auto cleared = clear_spool(spool);
                                  if (!cleared) {
                                    return fail(error_text(cleared.error()));
                                  }
                                  return *cleared;
                                });
  if (!removed) {
    return fail(std::move(removed.error()));
  }
  std::uint64_t total = *removed;
  for (const auto& [station, printer] : spooler_stations(config)) {
    auto listed = list_spooler_jobs(printer, spooler);
    const std::uint64_t count = listed ? listed->size() : 0;
    auto cleared = clear_spooler_queue(printer, spooler);
    if (cleared) {
      total += count;
    } else {
      const std::string error = error_text(cleared.error());
      log::warn(kTarget, "could not clear the OS print queue",
                {{"printer", printer}, {"error", error}});
    }
  }
  log::info(kTarget, "print queue cleared by the operator", {{"cleared", total}});
  return total;
}

Result<void, std::string> discard_queue_entry(const Places& places, AgentSlot& agent,
                                              platform::Spooler& spooler, std::string_view id,
                                              const std::optional<std::string>& queue_name) {
  if (queue_name) {
    auto cancelled = cancel_spooler_job(*queue_name, id, spooler);
    if (!cancelled) {
      return fail(error_text(cancelled.error()));
    }
    return {};
  }
  return on_queue_spool(agent, places.spool_dir,
                        [id](const Spool& spool) -> Result<void, std::string> {
                          auto discarded = discard_job(spool, id);
                          if (!discarded) {
                            return fail(error_text(discarded.error()));
                          }
                          return {};
                        });
}

Result<void, std::string> requeue_for_reprint(const Places& places,
                                              const OwnedSlot<RunningAgent>& agent,
                                              std::string_view id, const Clock& clock) {
  auto spool = queue_spool(agent, places.spool_dir);
  if (!spool) {
    return fail(std::move(spool.error()));
  }
  auto moved = requeue_failed_job(*spool, id, clock);
  if (!moved) {
    return fail(error_text(moved.error()));
  }
  return {};
}

Result<void, std::string> reprint_ticket(const Places& places, AgentSlot& agent_slot,
                                         std::string_view id, const Clock& clock) {
  auto agent = lock_for_command(agent_slot);
  if (!agent) {
    return fail(std::move(agent.error()));
  }
  auto moved = requeue_for_reprint(places, agent->get(), id, clock);
  if (!moved) {
    return moved;
  }
  // A running agent replays pending tickets only at its start: hand this one to its worker
  // now, so it is not left waiting (and then given up as too old). The ticket is already safe
  // in pending whatever happens here.
  if (!agent->get().has_value()) {
    return {};
  }
  auto taken = take_up_pending_ticket(agent->get()->agent, id);
  if (!taken) {
    const std::string error = error_text(taken.error());
    log::warn(kTarget, "reprinted ticket waits for the next start of the agent",
              {{"job", id}, {"error", error}});
  }
  return {};
}

Result<std::vector<std::string>, std::string> list_spooler_printers(platform::Spooler& spooler) {
  auto names = enumerate_spooler_printers(spooler);
  if (!names) {
    return fail(error_text(names.error()));
  }
  return std::move(*names);
}

std::vector<std::string> without_virtual_printers(std::vector<std::string> names) {
  std::erase_if(names, [](const std::string& name) { return is_virtual_printer(name); });
  return names;
}

StaleJobCleanerSettings default_cleaner_settings() {
  return {};
}

void run_stale_job_pass(const StaleJobCleanerSettings& settings) {
  const AppConfig config = read_settings_or_defaults(settings.config_file);
  std::set<std::string, std::less<>> handled;
  const auto max_age_hours = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::hours>(settings.max_age).count());
  for (const auto& [station, printer] : spooler_stations(config)) {
    if (!handled.insert(printer).second) {
      continue;
    }
    auto removed =
        purge_stale_spooler_jobs(printer, settings.max_age, *settings.spooler, *settings.clock);
    if (!removed) {
      const std::string error = error_text(removed.error());
      log::warn(kTarget, "could not clean the OS print queue",
                {{"printer", printer}, {"error", error}});
    } else if (*removed > 0) {
      log::warn(kTarget, "cleared stale jobs from the OS print queue",
                {{"printer", printer}, {"removed", *removed}, {"max_age_hours", max_age_hours}});
    }
  }
}

std::optional<std::thread> spawn_stale_job_cleaner(StaleJobCleanerSettings settings) {
  auto started = spawn_named("spooler-cleaner", [settings = std::move(settings)] {
    // A pass that takes long simply delays the next one.
    do {
      run_stale_job_pass(settings);
    } while (wait_unless_stopped(settings, settings.interval));
  });
  if (!started) {
    return std::nullopt;
  }
  return std::move(*started);
}

void bind_queue_commands(CommandSurface& surface, QueueCommandParts parts) {
  surface.bind<cmd::QueueList>([parts](App&, cmd::QueueList) -> Result<JsonText, std::string> {
    auto entries = list_print_queue(parts.places, parts.agent, parts.spooler, parts.clock);
    if (!entries) {
      return fail(std::move(entries.error()));
    }
    return JsonText{json::write_compact(*entries)};
  });
  surface.bind<cmd::QueueClear>([parts](App&, cmd::QueueClear) {
    return clear_print_queue(parts.places, parts.agent, parts.spooler);
  });
  surface.bind<cmd::QueueDiscard>([parts](App&, cmd::QueueDiscard args) {
    return discard_queue_entry(parts.places, parts.agent, parts.spooler, args.id, args.queueName);
  });
  surface.bind<cmd::QueueReprint>([parts](App&, cmd::QueueReprint args) {
    return reprint_ticket(parts.places, parts.agent, args.id, parts.clock);
  });
  surface.bind<cmd::ListSpoolerPrinters>(
      [parts](App&, cmd::ListSpoolerPrinters) { return list_spooler_printers(parts.spooler); });
}

}  // namespace zelmo::shell
