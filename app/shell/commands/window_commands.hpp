#pragma once

// The window commands of the pages: open the POS window (or load its address again), open it
// with the session token a pairing link left behind, open the order monitor on the second
// screen, and bring the printer panel forward.
//
// Threads: the first three run on the asynchronous runtime and reach the windows only through
// the window builders and the host, which carry every step to the host's main thread and wait
// for it with a time limit, so none of them holds the loop and none waits for a loop that
// waits for it. `show_agent_ui` runs on the loop itself.

#include <filesystem>

#include "app/shell/host/host.hpp"
#include "app/shell/surface/app_state.hpp"

namespace zelmo::shell {

// What the window commands reach of the handle: the host, the shared state (the window
// locks), the session token a pairing link left and the settings file. All outlive the
// surface.
struct WindowCommandParts {
  host::DesktopHost& host;
  AppState& state;
  PendingKey& pending_key;
  const std::filesystem::path& config_file;
};

class CommandSurface;
// Binds `open_pos`, `open_pos_with_session`, `open_order_monitor` and `show_agent_ui`.
void bind_window_commands(CommandSurface& surface, WindowCommandParts parts);

}  // namespace zelmo::shell
