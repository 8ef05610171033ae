#include "app/shell/commands/activation_commands.hpp"

#include "app/shell/features/activation.hpp"
#include "app/shell/surface/dispatcher.hpp"

namespace zelmo::shell {

void bind_activation_commands(CommandSurface& surface) {
  surface.bind<cmd::TakeActivationKey>(
      [](App& app, cmd::TakeActivationKey) -> Result<std::optional<std::string>, std::string> {
        return take_activation_key(app.pending_key);
      });
  surface.bind<cmd::OpenConnectPage>([](App& app, cmd::OpenConnectPage) {
    return open_connect_page(app.host, app.places.config_file);
  });
}

}  // namespace zelmo::shell
