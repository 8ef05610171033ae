#pragma once

// The binding list: binds every command whose body has landed. Start-up calls it once on the
// surface it installs, with the handle the surface was made for; each feature's binding
// function is called here, given the part of the handle its commands reach. The surface's own
// commands, the Android stubs and the remote channel's take the surface alone: the first two
// reach nothing of the handle, and the remote channel's body is given the handle, because the
// channel it opens keeps a share of it.

#include "app/shell/surface/dispatcher.hpp"

namespace zelmo::shell {

void bind_commands(CommandSurface& surface, App& app);

}  // namespace zelmo::shell
