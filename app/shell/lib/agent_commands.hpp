#pragma once

// The shell's side of the print agent: start, stop and restart it in the `agent` slot of the
// state, the status replies the two pages poll, the kitchen pause, the update gate, the
// restart for an update, and the forwarder thread that carries the agent's events to the
// pages as "zelmo://agent".
//
// The slot holds a RunningAgent (app/shell/agent_stop.hpp); stop and restart go through its
// one stop. The host's emit is posted and never waits, so a stop holding the lock on the
// host's main thread cannot deadlock with the forwarder.
//
// Concurrency: every operation here takes the `agent` lock first and holds it throughout (a
// stop or restart for the whole shutdown); set_kitchen_paused takes it only after saving.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/shell/agent_stop.hpp"
#include "app/shell/lib/app.hpp"
#include "app/shell/lib/dispatcher.hpp"
#include "app/shell/windows.hpp"
#include "core/agent.hpp"
#include "core/api/graphql.hpp"
#include "core/config/settings.hpp"
#include "core/service.hpp"
#include "core/web/agent_event.hpp"
#include "core/web/records.hpp"

namespace zelmo::shell {

inline constexpr std::string_view kAgentAlreadyRunning = "The agent is already running.";
inline constexpr std::string_view kAgentNotRunning = "The agent is not running.";
// Since the last send began: shorter than this and the updater waits.
inline constexpr std::chrono::milliseconds kRecentPrint{900'000};

// What the agent is started with, from the settings.
ServiceSettings service_settings_from(const AppConfig& config, const std::filesystem::path& spool,
                                      const Clock& clock);
api::ApiEndpoint api_endpoint_from(const AppConfig& config);

// Loads the settings and starts an agent with its forwarder into the empty slot; the caller
// holds the `agent` lock. Fails with the settings' read error, the blocking problems' messages
// one per line, the launch error, or the forwarder thread's start error (the new agent is then
// stopped again); the slot stays empty on every failure.
Result<void, std::string> start_agent_from_settings(App& app, OwnedSlot<RunningAgent>& slot);

// The body of the forwarder thread: emits every event of the channel until it closes.
void forward_agent_events(host::DesktopHost& host, Receiver<AgentEvent> events);

// Emits one event as "zelmo://agent" to every open web view; never waits.
void emit_agent_event(host::DesktopHost& host, const AgentEvent& event);
void emit_print_event(host::DesktopHost& host, const PrintEvent& event);

Result<void, std::string> start_agent(App& app);
Result<void, std::string> stop_agent(App& app);
// Null and nothing else with no agent running: a restart never starts a stopped agent.
Result<void, std::string> restart_agent(App& app);
Result<web::AgentStatus, std::string> agent_status(App& app);
Result<web::AgentHealth, std::string> agent_health_ipc(App& app);
Result<web::UpdateGate, std::string> update_gate(App& app);
Result<void, std::string> set_kitchen_paused(App& app, bool paused);
// The project's version, major.minor.patch.
std::string app_version();
// Restarts the program through the host; in the program this never returns on success.
Result<void, std::string> relaunch_for_update(App& app);

// The update gate's decision: no agent is always safe; then waiting tickets, then a send that
// began less than kRecentPrint ago, hold the update back.
web::UpdateGate decide_update_gate(bool running, std::uint64_t depth,
                                   std::optional<std::chrono::milliseconds> since_last_send);

void bind_agent_commands(CommandSurface& surface);

}  // namespace zelmo::shell
