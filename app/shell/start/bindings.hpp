#pragma once

// The binding list: binds every command whose body has landed. Start-up calls it once on the
// surface it installs, with the handle the surface was made for; each feature's binding
// function is called here, given the part of the handle its commands reach; those whose
// commands reach much of it take the surface alone, whose bodies are given the handle.

#include "app/shell/surface/dispatcher.hpp"

namespace zelmo::shell {

void bind_commands(CommandSurface& surface, App& app);

}  // namespace zelmo::shell
