/*
 * Fills one command surface by passing it to each module's binding function in turn. Every call
 * stores runners in that same surface, and a later binding of a command replaces an earlier one,
 * so order matters wherever two modules bind the same name. The whole run belongs before the
 * surface is installed.
 */
#include "app/shell/lib/commands.hpp"

#include "app/shell/activation_commands.hpp"
#include "app/shell/lib/agent_commands.hpp"
#include "app/shell/lib/android_stubs.hpp"
#include "app/shell/lib/backend_commands.hpp"
#include "app/shell/lib/printer_commands.hpp"
#include "app/shell/lib/queue_commands.hpp"
#include "app/shell/lib/receipt_command.hpp"
#include "app/shell/lib/settings_commands.hpp"
#include "app/shell/lib/window_commands.hpp"
#include "app/shell/remote/control_channel.hpp"
#include "app/shell/updater/updater_commands.hpp"

namespace zelmo::shell {

void bind_commands(CommandSurface& surface) {
  bind_surface_commands(surface);
  bind_android_stubs(surface);
  bind_settings_commands(surface);
  bind_backend_commands(surface);
  bind_activation_commands(surface);
  bind_agent_commands(surface);
  bind_receipt_command(surface);
  bind_queue_commands(surface);
  bind_printer_commands(surface);
  bind_window_commands(surface);
  bind_control_channel_commands(surface);
  bind_updater_commands(surface);
}

}  // namespace zelmo::shell
