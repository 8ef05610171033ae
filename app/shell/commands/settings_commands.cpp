/*
 * Reads and saves the settings, serves the logs, and carries over an older agent's printers. Each
 * command goes to the settings file anew, so a save is seen by the next command without any
 * refresh. Saving is the one command that reaches further: it compares readiness before and after
 * the write and may start the agent. Failures come back as plain text, while the start-up import
 * has no caller to answer and reports through the log.
 */
#include "app/shell/commands/settings_commands.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "app/shell/commands/agent_commands.hpp"
#include "app/shell/commands/queue_commands.hpp"
#include "core/base/utf8.hpp"
#include "core/config/migration.hpp"
#include "core/logs/log.hpp"
#include "core/logs/log_file.hpp"
#include "core/logs/log_query.hpp"
#include "core/platform/environment.hpp"

namespace zelmo::shell {
namespace {

constexpr std::string_view kTarget = "zelmo_pos_lib";
constexpr std::string_view kPageTarget = "zelmo_core::client";

// Both halves are needed: settings that could start the agent do not count until the till is also
// marked as onboarded.
bool paired_and_ready(const AppConfig& config) {
  return config.onboarded && ready_to_start(config);
}

}  // namespace

// A Config error already holds a full sentence and is passed on bare; the other kinds go through
// the general formatter.
std::string settings_error_text(const TransportError& error) {
  if (const auto* config = std::get_if<TransportError::Config>(&error.kind)) {
    return config->message;
  }
  return format_transport_error(error);
}

Result<AppConfig, std::string> load_config(const SettingsCommandParts& parts, cmd::LoadConfig) {
  auto config = read_config_file(parts.config_file);
  if (!config) {
    return fail(settings_error_text(config.error()));
  }
  return std::move(*config);
}

Result<JsonText, std::string> save_config(const AgentCommandParts& agent, cmd::SaveConfig args) {
  const std::filesystem::path& config_file = agent.places.config_file;
  // Must be read before the write below, which replaces the file; read afterwards, old and new
  // would match and the agent would never be started by a save.
  const bool was_ready = paired_and_ready(read_settings_or_defaults(config_file));
  // Nothing past this point fails the command: the settings are on disk, so a start that does not
  // succeed is only logged.
  if (auto saved = write_config_file(args.config, config_file); !saved) {
    return fail(settings_error_text(saved.error()));
  }
  // A till just paired (by a key typed, a link or the wizard) prints from now on, as it would
  // after the next start; a till that was ready before keeps the agent as its manager left it.
  if (!was_ready && paired_and_ready(args.config) && agent.older_service_in_the_way.load()) {
    log::warn(kTarget,
              "the till is paired and ready; the agent waits for the old Zelmo agent service to "
              "be removed, to avoid double printing");
  } else if (!was_ready && paired_and_ready(args.config)) {
    log::info(kTarget, "the till is paired and ready; starting the agent");
    // An agent that already runs is the state wanted here, so that one error is passed over
    // without a warning.
    if (auto started = start_agent(agent); !started && started.error() != kAgentAlreadyRunning) {
      log::warn(kTarget, "could not auto-start the agent", {{"error", started.error()}});
    }
  }
  // Validation comes after the write and does not block it: settings with problems are still
  // saved, and the list tells the page what to mend. No problems gives an empty list.
  return JsonText{json::write_compact<std::vector<ConfigIssue>>(validate_config(args.config))};
}

Result<std::string, std::string> config_location(const SettingsCommandParts& parts,
                                                 cmd::ConfigLocation) {
  return platform::path_to_utf8(parts.config_file);
}

Result<std::string, std::string> open_logs(const SettingsCommandParts& parts, cmd::OpenLogs) {
  std::string folder = platform::path_to_utf8(parts.logs_dir);
  if (auto opened = parts.host.open_external(folder); !opened) {
    return fail(std::move(opened.error().message));
  }
  return folder;
}

Result<std::string, std::string> tail_logs(const SettingsCommandParts& parts, cmd::TailLogs args) {
  const std::uint64_t wanted = args.lines.value_or(kDefaultTailLines);
  // Clamps instead of casting straight away. Where size_t has 32 bits, a request for 5000000000
  // lines becomes 4294967295; a bare cast would wrap it to 705032704.
  const auto n = static_cast<std::size_t>(
      std::min<std::uint64_t>(wanted, std::numeric_limits<std::size_t>::max()));
  // Every secret the settings hold, not only the till key: the panel shows these lines, and
  // the admin key and the local interface's token are as much a credential. An unreadable
  // file masks by the markers alone.
  std::vector<std::string> secrets;
  if (auto config = read_config_file(parts.config_file)) {
    secrets.push_back(config->api_key);
    secrets.push_back(config->admin_key);
    // The token is optional, unlike the two keys, and must be tested before it is read.
    if (config->http.token) {
      secrets.push_back(*config->http.token);
    }
  }
  return logs::tail_log_lines(parts.logs_dir, n, secrets);
}

Result<void, std::string> log_ipc(cmd::LogIpc args) {
  // Cut by characters and not bytes, so a multi-byte UTF-8 character is never split at the end. A
  // message of 2500 characters keeps its first 2000.
  const std::string message = std::string(utf8::first_chars(args.message, kPageLogLimit));
  log::Level level = log::Level::info;
  // The comparison is exact, so "WARN" or "debug" is logged at info and the call still succeeds.
  if (args.level == "warn") {
    level = log::Level::warn;
  } else if (args.level == "error") {
    level = log::Level::error;
  }
  log::event(level, kPageTarget, message);
  return {};
}

void import_legacy_printers(const std::filesystem::path& settings, const LegacyLookup& lookup) {
  using Step = LegacyImportError::Step;
  auto imported = import_legacy_stations(settings, lookup);
  if (!imported) {
    const std::string error = settings_error_text(imported.error().error);
    // The step that failed decides what is logged: unreadable settings end the import silently,
    // while a failure to read the old printers or to save them is a warning.
    switch (imported.error().step) {
      case Step::settings:
        return;
      case Step::source:
        log::warn(kTarget, "could not import printers from the old agent", {{"error", error}});
        return;
      case Step::save:
        log::warn(kTarget, "could not save printers imported from the old agent",
                  {{"error", error}});
        return;
    }
    return;
  }
  // A run that succeeded without importing anything also stays silent, so an ordinary start adds
  // no line to the log.
  if (imported->outcome != LegacyImport::Outcome::imported) {
    return;
  }
  const std::string source = platform::path_to_utf8(imported->source.value_or(""));
  log::info(kTarget, "imported printers from the old agent",
            {{"count", imported->stations}, {"source", source}});
}

// Handlers hold copies of `parts` or `agent`; only saving takes `agent`, since only it may start
// one. The page's log command captures nothing.
void bind_settings_commands(CommandSurface& surface, SettingsCommandParts parts,
                            AgentCommandParts agent) {
  surface.bind<cmd::LogIpc>([](App&, cmd::LogIpc args) { return log_ipc(std::move(args)); });
  surface.bind<cmd::LoadConfig>(
      [parts](App&, cmd::LoadConfig args) { return load_config(parts, std::move(args)); });
  surface.bind<cmd::SaveConfig>(
      [agent](App&, cmd::SaveConfig args) { return save_config(agent, std::move(args)); });
  surface.bind<cmd::ConfigLocation>(
      [parts](App&, cmd::ConfigLocation args) { return config_location(parts, std::move(args)); });
  surface.bind<cmd::OpenLogs>(
      [parts](App&, cmd::OpenLogs args) { return open_logs(parts, std::move(args)); });
  surface.bind<cmd::TailLogs>(
      [parts](App&, cmd::TailLogs args) { return tail_logs(parts, std::move(args)); });
}

}  // namespace zelmo::shell
