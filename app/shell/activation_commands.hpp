#pragma once

// The printer panel's pairing commands; their bodies are in activation.cpp.

namespace zelmo::shell {

class CommandSurface;
// Binds `take_activation_key` and `open_connect_page`.
void bind_activation_commands(CommandSurface& surface);

}  // namespace zelmo::shell
