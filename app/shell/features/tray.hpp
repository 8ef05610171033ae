#pragma once

// The notification-area icon and its menu, the printer panel's close handler, the second
// launch, and the printer panel's auto-hide after the POS window was opened at start.
//
// Handlers run on the host's main thread. Closing window "main" only hides it (the agent
// keeps printing) until quit sets `quitting`.
//
// On Linux the indicator gives the program no click events and opens its menu on any click,
// with no tooltip: the tooltip becomes the indicator's title and the menu's first entry opens
// the panel. handle_tray_click serves the hosts that report clicks.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/host/host.hpp"
#include "app/shell/surface/app_state.hpp"
#include "app/shell/surface/detached_thread.hpp"
#include "core/base/result.hpp"

namespace zelmo::shell {

inline constexpr std::string_view kTrayLog = "zelmo_pos_lib::tray";
inline constexpr std::string_view kTrayTooltip = "Zelmo — захиалга хэвлэж байна";

// The menu, in order.
std::vector<host::TrayMenuItem> tray_menu();

// The handle the shell's handlers act on: the host, the shared state and the settings file.
// The state outlives every handler and thread that holds it.
struct Desktop {
  host::DesktopHost& host;
  AppState& state;
  std::filesystem::path config_file;
};

Result<void, host::HostError> build_tray(Desktop desktop);
void handle_tray_menu(Desktop desktop, std::string_view id);
void handle_tray_click(Desktop desktop, const host::TrayIconEvent& event);
void show_main_window(host::DesktopHost& host);
void open_pos_from_tray(Desktop desktop);
void open_order_monitor_from_tray(Desktop desktop);
// Stops the agent (holding its lock while it shuts down) and ends the program with code 0;
// `exit_line`, the last line logged, says what ended it.
void quit_from_tray(Desktop desktop, std::string_view exit_line = "exiting from the tray");
host::EventDecision handle_window_event(Desktop desktop, std::string_view label,
                                        const host::WindowEvent& event);
void on_second_launch(host::DesktopHost& host, const host::SecondLaunch& launch);

// The auto-hide's wait; tests shorten it.
struct AutoHideTiming {
  std::chrono::milliseconds delay{std::chrono::seconds(10)};
};

// Hides the printer panel after the wait unless the agent is stopped or the panel has the
// keyboard focus.
void auto_hide_printer_panel(Desktop desktop, AutoHideTiming timing = {});
// Runs auto_hide_printer_panel on a detached thread started by `start`; a thread that cannot
// start stops the program. `keep` holds whatever owns the host and the state (the
// application handle) until the thread ends.
void spawn_panel_auto_hide(const ThreadStart& start, std::shared_ptr<const void> keep,
                           Desktop desktop, AutoHideTiming timing = {});

}  // namespace zelmo::shell
