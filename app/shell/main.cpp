#include <cstdio>

#include "app/shell/lib/settings_commands.hpp"
#include "app/shell/version.hpp"
#include "core/config/migration.hpp"
#include "core/config/settings.hpp"
#include "core/config/settings_file.hpp"
#include "core/legacy.hpp"
#include "core/logs/log.hpp"
#include "core/logs/setup.hpp"
#include "core/platform/environment.hpp"
#include "core/transport/spooler.hpp"

// The start-up steps that exist so far: logging first, then the import of the older agent's
// stations, then the settings check that decides whether the agent may start. The desktop
// host, the agent and the back-end connection are not part of this build yet.
int main() {
  using namespace zelmo;
  constexpr std::string_view kTarget = "zelmo_pos_lib";

  const auto log_file = logs::install_logging(config_dir());
  log::info(kTarget, "starting", {{"version", shell::version_label()}});
  // Spooler stations print through the operating system's print queue from the first ticket.
  install_spooler_print_raw();

  shell::import_legacy_printers();

  AppConfig config;
  if (auto loaded = read_config_file(config_path())) {
    config = std::move(*loaded);
  } else {
    log::warn(kTarget, "settings could not be loaded; using defaults",
              {{"error", format_transport_error(loaded.error())}});
    config = default_config();
  }

  const auto errors = config_errors(config);
  const bool ready = ready_to_start(config) && errors.empty();
  log::info(kTarget, "settings checked",
            {{"path", platform::path_to_utf8(config_path())},
             {"stations", config.printers.size()},
             {"ready", ready}});
  for (const auto& issue : errors) {
    log::warn(kTarget, "settings issue", {{"issue", describe_issue(issue)}});
  }

  std::printf("%s\nsettings: %s\nready to start: %s\n", shell::version_label().c_str(),
              platform::path_to_utf8(config_path()).c_str(), ready ? "yes" : "no");
  return 0;
}
