#pragma once

// The printer panel's pairing commands, over the pairing links of activation.hpp.

namespace zelmo::shell {

class CommandSurface;
// Binds `take_activation_key` and `open_connect_page`.
void bind_activation_commands(CommandSurface& surface);

}  // namespace zelmo::shell
