#pragma once

// The printer panel's settings and log commands, the POS page's logging command, and the
// start-up import of the older agent's printers.
//
// Every settings read goes to the handle's settings file (there is no copy in memory), every
// save through write_config_file, which serialises saves in and across processes. The log
// commands read the handle's log folder.
//
// All of these run on the host's event-loop thread (the import on the start-up thread) and
// hold no lock of the shell's state.

#include <filesystem>
#include <string>

#include "app/shell/commands/agent_commands.hpp"
#include "app/shell/surface/dispatcher.hpp"
#include "core/base/transport_error.hpp"
#include "core/config/settings_file.hpp"
#include "core/legacy.hpp"

namespace zelmo::shell {

// How many lines tail_logs answers without `lines`.
inline constexpr std::uint64_t kDefaultTailLines = 500;
// How much of a page's log message is kept, in Unicode scalar values.
inline constexpr std::size_t kPageLogLimit = 2000;

// The text a command answers for a settings read or write error: the settings layer's own
// sentence ("{path} is not valid config: ... it has not been overwritten.", "cannot create
// {dir}: ..."), without a kind prefix.
std::string settings_error_text(const TransportError& error);

// What the settings and log commands reach of the handle: the host (to open the log folder),
// the settings file and the log folder. All outlive the surface.
struct SettingsCommandParts {
  host::DesktopHost& host;
  const std::filesystem::path& config_file;
  const std::filesystem::path& logs_dir;
};

Result<AppConfig, std::string> load_config(const SettingsCommandParts& parts, cmd::LoadConfig args);
// Writes the record, then answers its problems (a list of ConfigIssue) in validation order; a
// failed write answers its error and checks nothing. A save that makes a till paired and
// ready which was not starts the agent; otherwise the agent is left as it is (never restarted).
// It takes the agent commands' parts for that start; their places name the settings file.
Result<JsonText, std::string> save_config(const AgentCommandParts& agent, cmd::SaveConfig args);
Result<std::string, std::string> config_location(const SettingsCommandParts& parts,
                                                 cmd::ConfigLocation args);
// Opens the log folder with the desktop's default handler; answers the folder's path.
Result<std::string, std::string> open_logs(const SettingsCommandParts& parts, cmd::OpenLogs args);
// The last lines of the logs with the till key, the admin key and the local interface's token
// masked (none of them when the settings cannot be read).
Result<std::string, std::string> tail_logs(const SettingsCommandParts& parts, cmd::TailLogs args);
// Logs a line of the page at target zelmo_core::client: "warn" and "error" (exactly) at their
// levels, anything else at info.
Result<void, std::string> log_ipc(cmd::LogIpc args);

// The start-up step: fills settings without printers with those of the older agent and logs
// what happened. Never fails; an unreadable settings file makes it do nothing at all.
void import_legacy_printers(const std::filesystem::path& settings,
                            const LegacyLookup& lookup = system_legacy_lookup());

// `agent` is for save_config, which may start the agent.
void bind_settings_commands(CommandSurface& surface, SettingsCommandParts parts,
                            AgentCommandParts agent);

}  // namespace zelmo::shell
