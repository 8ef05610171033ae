#pragma once

// The shell's side of the print agent: start, stop and restart it in the `agent` slot of the
// state, the status replies the two pages poll, the kitchen pause, the update gate, the
// restart for an update, and the forwarder thread that carries the agent's events to the
// pages as "zelmo://agent".
//
// The slot holds a RunningAgent (app/shell/features/agent_stop.hpp); stop and restart go through
// its one stop. The host's emit is posted and never waits, so a stop holding the lock on the host's
// main thread cannot deadlock with the forwarder.
//
// Concurrency: every operation here takes the `agent` lock first and holds it throughout (a
// stop or restart for the whole shutdown); set_kitchen_paused takes it only after saving.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/shell/features/agent_stop.hpp"
#include "app/shell/features/windows.hpp"
#include "app/shell/pages/agent_event.hpp"
#include "app/shell/pages/records.hpp"
#include "app/shell/surface/app.hpp"
#include "app/shell/surface/dispatcher.hpp"
#include "core/agent.hpp"
#include "core/api/graphql.hpp"
#include "core/config/migration.hpp"
#include "core/config/settings.hpp"
#include "core/service.hpp"

namespace zelmo::shell {

inline constexpr std::string_view kAgentAlreadyRunning = "The agent is already running.";
inline constexpr std::string_view kAgentNotRunning = "The agent is not running.";
// Since the last send began: shorter than this and the updater waits.
inline constexpr std::chrono::milliseconds kRecentPrint{900'000};

// What the order feed said last, noted by the forwarder so that the status reply tells it
// to a page that opened after the news. Any thread may read it.
class FeedState {
 public:
  void note(const AgentEvent& event);
  // "connecting", "live", "disconnected" or "degraded".
  std::string_view state() const;
  // The failed attempts of the last "degraded"; 0 in the other states.
  std::uint32_t attempts() const;

 private:
  std::atomic<std::uint8_t> state_{0};
  std::atomic<std::uint32_t> attempts_{0};
};

// What the agent commands reach of the handle: the host (the forwarder's emit and the restart
// for an update), the state's agent slot, its places (the settings file and the spool folder)
// and four of its seams: the wall clock, the back end's trusted roots, the thread start (the
// forwarder) and the process end (after a restart for an update). All outlive the surface.
struct AgentCommandParts {
  host::DesktopHost& host;
  AgentSlot& agent;
  const Places& places;
  const Clock& clock;
  const std::optional<std::string>& backend_trusted_ca_pem;
  const ThreadStart& start_unnamed_thread;
  const std::function<void()>& end_process;
  const std::atomic<bool>& older_service_in_the_way;
};
// The handle's parts above, for the callers that hold the handle: the binding list, set-up,
// the settings save and the remote channel.
AgentCommandParts agent_command_parts(App& app);

// What the agent is started with, from the settings.
ServiceSettings service_settings_from(const AppConfig& config, const std::filesystem::path& spool,
                                      const Clock& clock);
api::ApiEndpoint api_endpoint_from(const AppConfig& config);

// Loads the settings and starts an agent with its forwarder into the empty slot; the caller
// holds the `agent` lock. Fails with the settings' read error, the blocking problems' messages
// one per line, the launch error, or the forwarder thread's start error (the new agent is then
// stopped again); the slot stays empty on every failure.
Result<void, std::string> start_agent_from_settings(const AgentCommandParts& parts,
                                                    OwnedSlot<RunningAgent>& slot);

// The body of the forwarder thread: emits every event of the channel until it closes,
// noting the feed's events in `feed` first when one is given.
void forward_agent_events(host::DesktopHost& host, Receiver<AgentEvent> events,
                          FeedState* feed = nullptr);

// Emits one event as "zelmo://agent" to every open web view; never waits.
void emit_agent_event(host::DesktopHost& host, const AgentEvent& event);
void emit_print_event(host::DesktopHost& host, const PrintEvent& event);

Result<void, std::string> start_agent(const AgentCommandParts& parts);
Result<void, std::string> stop_agent(const AgentCommandParts& parts);
// Null and nothing else with no agent running: a restart never starts a stopped agent.
Result<void, std::string> restart_agent(const AgentCommandParts& parts);
// Running, queue depth and problems: first the problems of the running till (see
// running_problems), then every issue of the settings.
Result<web::AgentStatus, std::string> agent_status(const AgentCommandParts& parts);

// Problems of the running till that the panel's Home tab shows beside the settings' issues,
// in the same record (a code and its arguments; the panel has a sentence for each code). A new
// kind of problem is a new code here and a sentence in the panel.
namespace problem_code {
// The settings file exists but cannot be read: args are the file's path and the reason.
inline constexpr std::string_view kSettingsUnreadable = "settingsUnreadable";
// The spool cannot take files: args are the last error; stands until a write succeeds.
inline constexpr std::string_view kSpoolFault = "spoolFault";
}  // namespace problem_code

// The problems above, in that order: the settings' read error when there is one, the
// spool's standing fault when there is one.
std::vector<ConfigIssue> running_problems(const TransportError* settings_error,
                                          const std::filesystem::path& settings_path,
                                          const std::optional<std::string>& spool_fault);
Result<web::AgentHealth, std::string> agent_health_ipc(const AgentCommandParts& parts);
Result<web::UpdateGate, std::string> update_gate(const AgentCommandParts& parts);
Result<void, std::string> set_kitchen_paused(const AgentCommandParts& parts, bool paused);
// The project's version, major.minor.patch.
std::string app_version();
// Restarts the program through the host; in the program this never returns on success.
Result<void, std::string> relaunch_for_update(const AgentCommandParts& parts);

// The update gate's decision: no agent is always safe; then waiting tickets, then a send that
// began less than kRecentPrint ago, hold the update back.
web::UpdateGate decide_update_gate(bool running, std::uint64_t depth,
                                   std::optional<std::chrono::milliseconds> since_last_send);

void bind_agent_commands(CommandSurface& surface, AgentCommandParts parts);

}  // namespace zelmo::shell
