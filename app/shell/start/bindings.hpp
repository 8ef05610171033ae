#pragma once

// Binds every command whose body has landed. Start-up calls it once on the surface it
// installs; each module with commands adds its own binding function here.

#include "app/shell/surface/dispatcher.hpp"

namespace zelmo::shell {

void bind_commands(CommandSurface& surface);

}  // namespace zelmo::shell
