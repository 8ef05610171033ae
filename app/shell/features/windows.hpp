#pragma once

// The two windows the shell builds at run time: the POS page ("pos") and the order monitor
// on a second screen ("order_monitor").
//
// Threads: the look-up-or-build of each window, `pos_window_lock` included, runs on the host's
// main thread. A caller on another thread posts it there and awaits the answer (bounded by
// kWindowBuildBound), holding no lock while it waits: a command thread that held the lock
// while waiting for the main thread, and a tray click on the main thread waiting for the
// lock, would otherwise freeze each other.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/host/host.hpp"
#include "app/shell/surface/app_state.hpp"
#include "core/base/result.hpp"
#include "core/config/settings.hpp"

namespace zelmo::shell {

inline constexpr std::string_view kShellLog = "zelmo_pos_lib";
inline constexpr std::string_view kNoPosUrl = "No POS URL set. Add one on the Settings tab.";
inline constexpr std::string_view kNoSecondMonitor = "No second monitor detected.";

// How long a caller off the main thread waits for a window to be looked up or built.
inline constexpr std::chrono::milliseconds kWindowBuildBound{15000};

// Brings the POS window forward, or builds it at `pos_url` (trimmed) with the fragment
// "token=<session_token>" when a token is given. Answers the trimmed address.
Result<std::string, std::string> open_pos_window(host::DesktopHost& host, AppState& state,
                                                 std::string_view pos_url,
                                                 std::optional<std::string> session_token = {});

// Brings the order monitor forward on the other screen, or builds it there. Answers its
// address: `posUrl` trimmed, trailing "/" removed, then "/order".
Result<std::string, std::string> open_order_monitor_window(host::DesktopHost& host,
                                                           const AppConfig& config);

// Switches password saving on in the POS window's platform web view. WebKitGTK offers no
// password store to switch on: sign-ins survive in the kept cookies instead.
Result<void, std::string> enable_password_autosave(void* webview);

// The POS window's new-window handler: an http or https address opens in the system's
// browser; every other address (file:, other programs' schemes) is refused. The web view's
// own new window is never built.
void open_new_window_request(host::DesktopHost& host, const std::string& url);

// "scheme://host" of an address, what log lines show of it (paths and queries may carry
// keys); "?" when it does not parse.
std::string loggable_address(std::string_view url);

}  // namespace zelmo::shell
