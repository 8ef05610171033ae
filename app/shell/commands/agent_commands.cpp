/*
 * Runs the agent commands around one locked slot that is either empty or holds a running agent
 * with its forwarder. A start reads the settings file, refuses blocking problems, launches the
 * agent, gives its event channel to the forwarder thread and only then fills the slot. From there
 * the forwarder notes feed news in a shared FeedState and emits the events to the pages, while the
 * status, health and update gate commands read the agent under the slot's lock.
 * start_agent_from_settings takes no lock itself, so start_agent and restart_agent hold it across
 * the call.
 */
#include "app/shell/commands/agent_commands.hpp"

#include <cstddef>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "app/shell/commands/queue_commands.hpp"
#include "app/shell/commands/settings_commands.hpp"
#include "core/api/subscription.hpp"
#include "core/base/transport_error.hpp"
#include "core/config/migration.hpp"
#include "core/config/settings_file.hpp"
#include "core/logs/log.hpp"
#include "core/logs/redaction.hpp"
#include "core/transport/ticket_printer.hpp"

namespace zelmo::shell {
namespace {

// How long the forwarder waits at a time before it looks at the channel again.
constexpr std::chrono::milliseconds kForwardWait{250};

// Turns a read failure into the text a command returns. The settings are moved out because this
// result has a different error type from the file reader's.
Result<AppConfig, std::string> load_settings(const Places& places) {
  auto config = read_config_file(places.config_file);
  if (!config) {
    return fail(format_transport_error(config.error()));
  }
  return std::move(*config);
}

}  // namespace

std::vector<ConfigIssue> running_problems(const TransportError* settings_error,
                                          const std::filesystem::path& settings_path,
                                          const std::optional<std::string>& spool_fault) {
  std::vector<ConfigIssue> problems;
  if (settings_error != nullptr) {
    problems.push_back({std::string(problem_code::kSettingsUnreadable),
                        {settings_path.string(), settings_error_text(*settings_error)}});
  }
  if (spool_fault) {
    problems.push_back({std::string(problem_code::kSpoolFault), {*spool_fault}});
  }
  return problems;
}

namespace {

// Asks config_errors, not validate_config as agent_status does: only what that list holds stops a
// start, and an empty list lets the settings through.
Result<void, std::string> refuse_blocking_problems(const AppConfig& config) {
  const auto problems = config_errors(config);
  if (!problems.empty()) {
    return fail(describe_issues(problems));
  }
  return {};
}

// Passes an error on as it is and writes a value as compact JSON, so the functions behind the
// commands can return typed records.
Result<JsonText, std::string> as_json(const auto& outcome) {
  if (!outcome) {
    return fail(outcome.error());
  }
  return JsonText{json::write_compact(*outcome)};
}

}  // namespace

// Joins values from the settings file with fixed timings. The pause flag is copied in, so an agent
// started after set_kitchen_paused saved a pause is told of it at launch. The result keeps the
// clock's address, not a copy, so the clock must outlive whatever uses these settings.
ServiceSettings service_settings_from(const AppConfig& config, const std::filesystem::path& spool,
                                      const Clock& clock) {
  ServiceSettings settings;
  settings.spool_dir = spool;
  settings.failover_to = config.failover_to;
  settings.retry_base_delay = std::chrono::seconds(2);
  settings.retry_max_delay = std::chrono::seconds(60);
  settings.max_ticket_age = std::chrono::seconds(900);
  settings.alert_after_attempts = 3;
  settings.kitchen_paused = config.kitchen_paused;
  settings.clock = &clock;
  return settings;
}

api::ApiEndpoint api_endpoint_from(const AppConfig& config) {
  api::ApiEndpoint endpoint;
  endpoint.api_url = config.api_url;
  endpoint.api_key = config.api_key;
  return endpoint;
}

// The result holds references only: it can be copied freely but must not outlive the handle or
// what its seams point to.
AgentCommandParts agent_command_parts(App& app) {
  return {app.host,
          app.state.agent,
          app.places,
          *app.seams.clock,
          app.seams.backend_trusted_ca_pem,
          app.seams.start_unnamed_thread,
          app.seams.end_process,
          app.state.older_service_in_the_way};
}

Result<void, std::string> start_agent_from_settings(const AgentCommandParts& parts,
                                                    OwnedSlot<RunningAgent>& slot) {
  auto config = load_settings(parts.places);
  if (!config) {
    return fail(std::move(config.error()));
  }
  // Checked before the launch, so refused settings never create an agent that would have to be
  // shut down again.
  if (auto refused = refuse_blocking_problems(*config); !refused) {
    return refused;
  }
  api::SubscriptionSettings feed;
  feed.trusted_ca_pem = parts.backend_trusted_ca_pem;
  feed.clock = &parts.clock;
  auto launched = launch_agent(api_endpoint_from(*config),
                               service_settings_from(*config, parts.places.spool_dir, parts.clock),
                               config->printers, config->http, order_feed_starter(feed));
  if (!launched) {
    return fail(format_transport_error(launched.error()));
  }
  Agent agent = std::move(*launched);
  // The channel is taken while the agent is still a local: the receiver goes to the forwarder, the
  // agent itself to the slot.
  auto events = agent.take_events();
  if (!events) {
    // A fresh agent always hands its channel over; without it nothing would reach the pages.
    shutdown_agent(std::move(agent));
    return fail(std::string("the agent gave no event channel"));
  }
  // Shared ownership keeps the channel and the feed state alive in the thread's callable after
  // this function has returned.
  auto channel = std::make_shared<Receiver<AgentEvent>>(std::move(*events));
  auto feed_state = std::make_shared<FeedState>();
  // The thread captures the host's address rather than `parts`, which is only a reference to the
  // caller's struct and may be gone while the thread runs.
  host::DesktopHost* host = &parts.host;
  auto forwarder = parts.start_unnamed_thread([host, channel, feed_state] {
    forward_agent_events(*host, std::move(*channel), feed_state.get());
  });
  if (!forwarder) {
    shutdown_agent(std::move(agent));
    return fail(std::move(forwarder.error()));
  }
  // The last step, so a filled slot means that launch, channel and forwarder all succeeded. The
  // slot and the forwarder share one FeedState: the thread writes it and agent_status reads it.
  slot.put(std::make_unique<RunningAgent>(std::move(agent), std::move(*forwarder), feed_state));
  return {};
}

// Events from other sources leave the state alone. Any feed event other than the two tested below
// counts as live. For example, a degraded event with attempt 4 gives state 3 and count 4, and an
// order after it gives state 1 and count 0.
void FeedState::note(const AgentEvent& event) {
  const auto* feed = std::get_if<api::SubscriptionEvent>(&event.source);
  if (feed == nullptr) {
    return;
  }
  // An order can only come over an acknowledged subscription.
  std::uint8_t next = 1;
  std::uint32_t attempts = 0;
  if (std::holds_alternative<api::FeedDisconnected>(*feed)) {
    next = 2;
  } else if (const auto* degraded = std::get_if<api::FeedDegraded>(feed)) {
    next = 3;
    attempts = degraded->attempt;
  }
  // The count is stored before the state, so a reader that sees a new 3 also finds the count that
  // came with it, or a later one.
  attempts_.store(attempts);
  state_.store(next);
}

// The numbers are those note() stores. 0, the initial value, falls to the default and reads as
// "connecting" until the first feed event.
std::string_view FeedState::state() const {
  switch (state_.load()) {
    case 1:
      return "live";
    case 2:
      return "disconnected";
    case 3:
      return "degraded";
    default:
      return "connecting";
  }
}

std::uint32_t FeedState::attempts() const {
  return state_.load() == 3 ? attempts_.load() : 0;
}

void forward_agent_events(host::DesktopHost& host, Receiver<AgentEvent> events, FeedState* feed) {
  // Ends only when the agent's dispatch thread has gone and everything it sent was emitted.
  for (;;) {
    // A wait that ends with neither an event nor a closed channel matches no branch below, and the
    // loop simply waits again.
    auto event = events.recv_for(kForwardWait);
    if (event) {
      // Noted before the page hears of it, so a status read after the event agrees with it.
      if (feed != nullptr) {
        feed->note(*event);
      }
      emit_agent_event(host, *event);
    } else if (event.error() == RecvError::closed) {
      return;
    }
  }
}

// Events carry orders, outcomes and error texts of servers and printers: no secret in them.
void emit_agent_event(host::DesktopHost& host, const AgentEvent& event) {
  auto web_event = web::agent_event_json(event);
  host.emit(web_event.name, logs::mask_known_secrets(web_event.payload_json));
}

// The mask runs over the finished JSON text, so it reaches every field of the payload, as in
// emit_agent_event.
void emit_print_event(host::DesktopHost& host, const PrintEvent& event) {
  auto web_event = web::agent_event_json(event);
  host.emit(web_event.name, logs::mask_known_secrets(web_event.payload_json));
}

Result<void, std::string> start_agent(const AgentCommandParts& parts) {
  auto slot = lock_for_command(parts.agent);
  if (!slot) {
    return fail(std::move(slot.error()));
  }
  // Check and start share one hold of the lock, so two start commands cannot both find the slot
  // empty.
  if (slot->get().has_value()) {
    return fail(std::string(kAgentAlreadyRunning));
  }
  return start_agent_from_settings(parts, slot->get());
}

Result<void, std::string> stop_agent(const AgentCommandParts& parts) {
  auto slot = lock_for_command(parts.agent);
  if (!slot) {
    return fail(std::move(slot.error()));
  }
  // An empty slot is an error here, while restart_agent treats it as success with nothing to do.
  if (!slot->get().has_value()) {
    return fail(std::string(kAgentNotRunning));
  }
  stop_running_agent(slot->get());
  return {};
}

Result<void, std::string> restart_agent(const AgentCommandParts& parts) {
  auto slot = lock_for_command(parts.agent);
  if (!slot) {
    return fail(std::move(slot.error()));
  }
  if (!slot->get().has_value()) {
    return {};
  }
  // Settings the new agent could not start with leave the old one printing.
  auto config = load_settings(parts.places);
  if (!config) {
    return fail(std::move(config.error()));
  }
  if (auto refused = refuse_blocking_problems(*config); !refused) {
    return refused;
  }
  // The old agent has to leave the slot before the new one can be put there. The start then reads
  // and checks the file again, so it uses the settings as they are at that moment.
  stop_running_agent(slot->get());
  return start_agent_from_settings(parts, slot->get());
}

Result<web::AgentStatus, std::string> agent_status(const AgentCommandParts& parts) {
  auto slot = lock_for_command(parts.agent);
  if (!slot) {
    return fail(std::move(slot.error()));
  }
  const auto& path = parts.places.config_file;
  // A failed read does not fail the command. It becomes the first problem in the reply, and the
  // running flag and queue depth are still reported.
  auto config = read_config_file(path);
  web::AgentStatus status;
  const OwnedSlot<RunningAgent>& agent = slot->get();
  status.running = agent.has_value();
  status.queue_depth = agent ? queue_depth(agent->agent) : 0;
  status.problems = running_problems(config ? nullptr : &config.error(), path,
                                     agent ? spool_problem(agent->agent) : std::nullopt);
  // With an unreadable file the defaults are validated instead, so the list then shows the read
  // error together with whatever issues the defaults have.
  const auto found = validate_config(config ? *config : default_config());
  status.problems.insert(status.problems.end(), found.begin(), found.end());
  // A ticket cut short stays on the status until a person reprints or discards it.
  for (auto& problem : cut_short_tickets(parts.places, agent)) {
    status.problems.push_back(std::move(problem));
  }
  // With no agent, or an agent without a FeedState, the feed fields of the reply keep their
  // initial values.
  if (agent) {
    if (const FeedState* feed = agent->feed.get()) {
      status.feed = std::string(feed->state());
      status.feed_attempts = feed->attempts();
    }
  }
  return status;
}

Result<web::AgentHealth, std::string> agent_health_ipc(const AgentCommandParts& parts) {
  auto slot = lock_for_command(parts.agent);
  if (!slot) {
    return fail(std::move(slot.error()));
  }
  const OwnedSlot<RunningAgent>& agent = slot->get();
  web::AgentHealth health;
  // Here ok means only that an agent is in the slot. It stays true when there are no stations or
  // none is active; the page has to look at the stations for that.
  health.ok = agent.has_value();
  std::size_t active = 0;
  if (agent) {
    health.queue_depth = queue_depth(agent->agent);
    for (PrinterConfig& station : station_list(agent->agent)) {
      // This count goes to the log line only. The reply carries the flag of each station instead.
      active += station.active ? 1 : 0;
      health.stations.push_back(
          web::StationHealth{station.active, std::move(station.collection_ids),
                             std::move(station.id), std::move(station.collection_name)});
    }
  }
  log::info(kShellLog, "POS asked whether the agent can print",
            {{"running", health.ok}, {"stations", health.stations.size()}, {"active", active}});
  return health;
}

// Works on plain values, without lock or clock. The gate starts out open, and only waiting tickets
// or a recent send close it; tickets are tested first, so their reason wins when both apply.
web::UpdateGate decide_update_gate(bool running, std::uint64_t depth,
                                   std::optional<std::chrono::milliseconds> since_last_send) {
  web::UpdateGate gate;
  gate.queue_depth = depth;
  if (!running) {
    return gate;
  }
  // A depth of 1 reads "1 ticket still waiting to print", a depth of 3 "3 tickets still waiting to
  // print".
  if (depth > 0) {
    gate.safe = false;
    gate.reason =
        std::to_string(depth) + (depth == 1 ? " ticket" : " tickets") + " still waiting to print";
    return gate;
  }
  // No known send does not hold the update back. With the limit at 900,000 ms, a send 600,000 ms
  // ago closes the gate, and one exactly 900,000 ms ago leaves it open.
  if (since_last_send && *since_last_send < kRecentPrint) {
    gate.safe = false;
    gate.reason = "printed in the last few minutes";
  }
  return gate;
}

Result<web::UpdateGate, std::string> update_gate(const AgentCommandParts& parts) {
  auto slot = lock_for_command(parts.agent);
  if (!slot) {
    return fail(std::move(slot.error()));
  }
  // Presence and depth are read under the same lock, so the decision never pairs one agent's
  // presence with another's queue.
  const OwnedSlot<RunningAgent>& agent = slot->get();
  const std::uint64_t depth = agent ? queue_depth(agent->agent) : 0;
  return decide_update_gate(agent.has_value(), depth, since_last_print(parts.clock));
}

Result<void, std::string> set_kitchen_paused(const AgentCommandParts& parts, bool paused) {
  // One locked load-change-save: a save or remote change in between is kept, and a file that
  // cannot be read is refused rather than replaced by defaults.
  auto saved = update_config(parts.places.config_file,
                             [paused](AppConfig& config) { config.kitchen_paused = paused; });
  if (!saved) {
    return fail(format_transport_error(saved.error()));
  }
  // The setting is already saved, so an empty slot or a failed lock is no error: the next agent
  // gets the flag from service_settings_from. A running agent is told directly and needs no
  // restart.
  auto slot = parts.agent.lock();
  if (slot && slot->get().has_value()) {
    toggle_kitchen_printing(slot->get()->agent, paused);
  }
  return {};
}

std::string app_version() {
  return build::kVersion;
}

Result<void, std::string> relaunch_for_update(const AgentCommandParts& parts) {
  log::info(kShellLog, "restarting the program for an update");
  // The successor is requested first. If that fails, this process goes on with its agent untouched
  // and the page gets the reason.
  if (auto restarted = parts.host.restart(); !restarted) {
    return fail("could not restart the program: " + restarted.error().message);
  }
  // The successor is starting; the agent's threads still run, so nothing may be torn down.
  parts.end_process();
  return {};
}

// Each handler captures its own copy of `parts`. The copies hold references, so all of them work
// on the same slot, files and host.
void bind_agent_commands(CommandSurface& surface, AgentCommandParts parts) {
  surface.bind<cmd::StartAgent>([parts](App&, cmd::StartAgent) { return start_agent(parts); });
  surface.bind<cmd::StopAgent>([parts](App&, cmd::StopAgent) { return stop_agent(parts); });
  surface.bind<cmd::RestartAgent>(
      [parts](App&, cmd::RestartAgent) { return restart_agent(parts); });
  surface.bind<cmd::AgentStatus>(
      [parts](App&, cmd::AgentStatus) { return as_json(agent_status(parts)); });
  surface.bind<cmd::AgentHealthIpc>(
      [parts](App&, cmd::AgentHealthIpc) { return as_json(agent_health_ipc(parts)); });
  surface.bind<cmd::AppVersion>(
      [](App&, cmd::AppVersion) -> Result<std::string, std::string> { return app_version(); });
  surface.bind<cmd::UpdateGate>(
      [parts](App&, cmd::UpdateGate) { return as_json(update_gate(parts)); });
  surface.bind<cmd::SetKitchenPaused>(
      [parts](App&, cmd::SetKitchenPaused args) { return set_kitchen_paused(parts, args.paused); });
  surface.bind<cmd::RelaunchForUpdate>(
      [parts](App&, cmd::RelaunchForUpdate) { return relaunch_for_update(parts); });
}

}  // namespace zelmo::shell
