/*
 * Drives the tray icon and, around it, the life of the printer panel, window "main". build_tray
 * hands the host two callbacks, and the menu ids run through handle_tray_menu to the open and quit
 * functions. Closing the panel is turned into hiding, so the program is ended through
 * quit_from_tray, which raises `quitting`, stops the agent under its lock and then exits the host.
 * The close handler and the auto-hide thread read that same flag: once it is set, the first lets
 * the close through and the second gives up.
 */
#include "app/shell/features/tray.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "app/shell/features/agent_stop.hpp"
#include "app/shell/features/windows.hpp"
#include "core/config/settings_file.hpp"
#include "core/logs/log.hpp"

namespace zelmo::shell {
namespace {

// Also the longest the auto-hide thread sleeps before it looks at `quitting` again.
constexpr std::chrono::milliseconds kAutoHideSlice{100};

// Read anew for each tray click, so a changed address counts without a restart. A file that cannot
// be read gives the defaults, and the open function then judges their address like any other.
AppConfig settings_or_defaults(const std::filesystem::path& config_file) {
  auto loaded = read_config_file(config_file);
  return loaded ? std::move(*loaded) : default_config();
}

}  // namespace

// The ids are what handle_tray_menu compares against, so an id changed here must change there too;
// one it does not know is only logged. The labels are for display and can change freely.
std::vector<host::TrayMenuItem> tray_menu() {
  return {
      {"open", "Принтер удирдах / Printer settings"},
      {"open_pos", "POS нээх / Open POS"},
      {"open_order_monitor", "Дэлгэц 2 / Second monitor"},
      host::TrayMenuItem::separator(),
      {"quit", "Гарах / Quit"},
  };
}

Result<void, host::HostError> build_tray(Desktop desktop) {
  host::TraySpec spec;
  spec.id = "zelmo";
  spec.tooltip = std::string(kTrayTooltip);
  spec.menu = tray_menu();
  spec.menu_on_left_click = false;
  // Both callbacks keep their own copy of `desktop`, but that copy holds references to the host
  // and the state, so those must live as long as the tray does.
  spec.on_menu = [desktop](const std::string& id) { handle_tray_menu(desktop, id); };
  spec.on_icon_event = [desktop](const host::TrayIconEvent& event) {
    handle_tray_click(desktop, event);
  };
  spec.icon_path = desktop.host.default_icon_path();
  if (spec.icon_path.empty()) {
    log::warn(kTrayLog, "no default window icon; the tray will render blank");
  }
  if (auto made = desktop.host.create_tray(std::move(spec)); !made) {
    return fail(made.error());
  }
  log::info(kTrayLog, "tray icon ready; closing the window will hide it");
  return {};
}

void handle_tray_menu(Desktop desktop, std::string_view id) {
  if (id == "open") {
    show_main_window(desktop.host);
  } else if (id == "open_pos") {
    open_pos_from_tray(desktop);
  } else if (id == "open_order_monitor") {
    open_order_monitor_from_tray(desktop);
  } else if (id == "quit") {
    quit_from_tray(desktop);
  } else {
    log::warn(kTrayLog, "unknown tray menu item", {{"id", id}});
  }
}

void handle_tray_click(Desktop desktop, const host::TrayIconEvent& event) {
  // A click can arrive as a press and a release; acting on the release alone shows the panel once
  // per click.
  if (event.kind == host::TrayEventKind::click && event.button == host::MouseButton::left &&
      event.state == host::ButtonState::up) {
    show_main_window(desktop.host);
  }
}

void show_main_window(host::DesktopHost& host) {
  if (!host.has_window("main")) {
    log::warn(kTrayLog, "no main window to show");
    return;
  }
  (void)host.unminimize("main");
  (void)host.show("main");
  (void)host.focus("main");
}

void open_pos_from_tray(Desktop desktop) {
  const AppConfig config = settings_or_defaults(desktop.config_file);
  if (auto opened = open_pos_window(desktop.host, desktop.state, config.pos_url); !opened) {
    log::warn(kTrayLog, "could not open the POS from the tray", {{"error", opened.error()}});
  }
}

void open_order_monitor_from_tray(Desktop desktop) {
  const AppConfig config = settings_or_defaults(desktop.config_file);
  if (auto opened = open_order_monitor_window(desktop.host, config); !opened) {
    log::warn(kTrayLog, "could not open the order monitor from the tray",
              {{"error", opened.error()}});
  }
}

void quit_from_tray(Desktop desktop, std::string_view exit_line) {
  // Set before the agent is stopped, which can take a while: from here on handle_window_event no
  // longer refuses to close "main", and the auto-hide thread ends at its next look.
  desktop.state.quitting.store(true, std::memory_order_seq_cst);
  {
    // The inner block frees the lock before the host exits. A lock that cannot be taken skips the
    // stop but not the exit.
    auto agent = desktop.state.agent.lock();
    if (!agent) {
      log::warn(kTrayLog, "could not take the agent lock; exiting anyway",
                {{"error", agent.error().message()}});
    } else if ((*agent)->has_value()) {
      log::info(kTrayLog, "stopping the agent before exit");
      // Still under the lock: a command that wants the agent waits for the shutdown.
      stop_running_agent(**agent);
    }
  }
  log::info(kTrayLog, exit_line);
  desktop.host.exit(0);
}

host::EventDecision handle_window_event(Desktop desktop, std::string_view label,
                                        const host::WindowEvent& event) {
  // The panel alone hides instead of closing; window "pos", for one, closes for real.
  if (label != "main" || event.kind != host::WindowEventKind::close_requested) {
    return host::EventDecision::proceed;
  }
  if (desktop.state.quitting.load(std::memory_order_seq_cst)) {
    return host::EventDecision::proceed;
  }
  (void)desktop.host.hide("main");
  log::info(kTrayLog, "window hidden; the agent is still printing");
  return host::EventDecision::refuse;
}

void on_second_launch(host::DesktopHost& host, const host::SecondLaunch& launch) {
  // The arguments may hold a pairing key and token: handed on, never logged.
  host.deliver_links(launch.args);
  // The POS window comes first and the panel is the fallback. With neither open, the links have
  // still been delivered and nothing is raised.
  const std::string_view label = host.has_window("pos")    ? "pos"
                                 : host.has_window("main") ? "main"
                                                           : "";
  if (!label.empty()) {
    (void)host.unminimize(label);
    (void)host.show(label);
    (void)host.focus(label);
  }
  log::info(kShellLog, "second launch handed to the running instance");
}

void auto_hide_printer_panel(Desktop desktop, AutoHideTiming timing) {
  // Waits in short steps so a quit during the wait ends the thread instead of touching a
  // window the host is tearing down.
  const auto deadline = std::chrono::steady_clock::now() + timing.delay;
  // With the default wait of 10 s and steps of 100 ms the flag is read about a hundred times. The
  // last sleep is cut to the time left, so the steps do not stretch the wait.
  for (;;) {
    if (desktop.state.quitting.load(std::memory_order_seq_cst)) {
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      break;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(deadline - now, kAutoHideSlice));
  }
  bool running = false;
  {
    auto agent = desktop.state.agent.lock();
    // A lock that cannot be taken counts as not running, so the panel stays visible. The lock is
    // dropped before the window calls below.
    running = agent && (*agent)->has_value();
  }
  if (!running) {
    log::info(kTrayLog, "agent not running; leaving the printer panel visible");
    return;
  }
  if (!desktop.host.has_window("main")) {
    return;
  }
  auto focused = desktop.host.is_focused("main");
  // Only a definite yes keeps the panel open: when the focus cannot be read, it is hidden.
  if (focused && *focused) {
    log::info(kTrayLog, "printer panel in use; not auto-hiding");
    return;
  }
  (void)desktop.host.hide("main");
  log::info(kTrayLog, "printer panel auto-hidden; reopen it from the tray");
}

void spawn_panel_auto_hide(const ThreadStart& start, std::shared_ptr<const void> keep,
                           Desktop desktop, AutoHideTiming timing) {
  // The body does not use `keep`, but `desktop` holds bare references, and this capture is what
  // keeps their targets alive while the thread waits.
  start_detached_or_stop(start, [keep = std::move(keep), desktop, timing] {
    auto_hide_printer_panel(desktop, timing);
  });
}

}  // namespace zelmo::shell
