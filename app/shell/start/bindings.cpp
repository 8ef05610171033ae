#include "app/shell/start/bindings.hpp"

#include "app/shell/commands/activation_commands.hpp"
#include "app/shell/commands/agent_commands.hpp"
#include "app/shell/commands/android_stubs.hpp"
#include "app/shell/commands/backend_commands.hpp"
#include "app/shell/commands/printer_commands.hpp"
#include "app/shell/commands/queue_commands.hpp"
#include "app/shell/commands/receipt_command.hpp"
#include "app/shell/commands/settings_commands.hpp"
#include "app/shell/commands/updater_commands.hpp"
#include "app/shell/commands/window_commands.hpp"
#include "app/shell/remote/control_channel.hpp"

namespace zelmo::shell {

void bind_commands(CommandSurface& surface, App& app) {
  bind_surface_commands(surface);
  bind_android_stubs(surface);
  const AgentCommandParts agent = agent_command_parts(app);
  bind_settings_commands(surface, {app.host, app.places.config_file, app.places.logs_dir}, agent);
  bind_backend_commands(
      surface, {app.seams.backend_trusted_ca_pem, app.places.config_file, app.state.device_cache});
  bind_activation_commands(surface, {app.host, app.pending_key, app.places.config_file});
  bind_agent_commands(surface, agent);
  bind_receipt_command(surface, {app.host, app.state.agent, *app.seams.clock});
  bind_queue_commands(surface, {app.places, app.state.agent, *app.seams.spooler, *app.seams.clock});
  bind_printer_commands(surface, {*app.seams.spooler, app.seams.scan_network});
  bind_window_commands(surface, {app.host, app.state, app.pending_key, app.places.config_file});
  bind_control_channel_commands(surface);
  bind_updater_commands(surface, app.seams.updater);
}

}  // namespace zelmo::shell
