#pragma once

// The printer panel's pairing commands, over the pairing links of activation.hpp.

#include <filesystem>

#include "app/shell/host/host.hpp"
#include "app/shell/surface/app_state.hpp"

namespace zelmo::shell {

// What the pairing commands reach of the handle: the host (for the browser), the key a link
// left and the settings file (for the back end's address). All outlive the surface.
struct ActivationCommandParts {
  host::DesktopHost& host;
  PendingKey& pending_key;
  const std::filesystem::path& config_file;
};

class CommandSurface;
// Binds `take_activation_key` and `open_connect_page`.
void bind_activation_commands(CommandSurface& surface, ActivationCommandParts parts);

}  // namespace zelmo::shell
