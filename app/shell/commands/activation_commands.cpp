/*
 * Connects the panel's two pairing commands to the activation functions: each handler keeps its
 * own copy of the parts, whose references lead to the handle's objects, and passes the function's
 * result on unchanged.
 */
#include "app/shell/commands/activation_commands.hpp"

#include "app/shell/features/activation.hpp"
#include "app/shell/surface/dispatcher.hpp"

namespace zelmo::shell {

void bind_activation_commands(CommandSurface& surface, ActivationCommandParts parts) {
  surface.bind<cmd::TakeActivationKey>(
      [parts](App&, cmd::TakeActivationKey) -> Result<std::optional<std::string>, std::string> {
        return take_activation_key(parts.pending_key);
      });
  surface.bind<cmd::OpenConnectPage>([parts](App&, cmd::OpenConnectPage) {
    return open_connect_page(parts.host, parts.config_file);
  });
}

}  // namespace zelmo::shell
