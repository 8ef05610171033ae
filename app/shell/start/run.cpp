#include "app/shell/start/run.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "app/shell/features/tray.hpp"
#include "app/shell/host/gtk/gtk_host.hpp"
#include "app/shell/host/panel_assets.hpp"
#include "app/shell/host/single_instance.hpp"
#include "app/shell/start/bindings.hpp"
#include "app/shell/start/context.hpp"
#include "app/shell/start/setup.hpp"
#include "app/shell/surface/app.hpp"
#include "app/shell/surface/dispatcher.hpp"
#include "app/shell/surface/fatal.hpp"
#include "app/shell/updater/updater.hpp"
#include "core/base/files.hpp"
#include "core/config/settings_file.hpp"
#include "core/http/descriptor_limit.hpp"
#include "core/logs/log.hpp"
#include "core/logs/setup.hpp"
#include "core/transport/spooler.hpp"

namespace zelmo::shell {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "zelmo_pos_lib";

fs::path web_data_dir() {
  return config_dir() / "webview";
}

// The indicator and the windows take their icon from a file: the panel's logo, written beside
// the web views' data. None when it cannot be written (the tray then renders blank).
std::string write_icon_file() {
  for (const auto& asset : host::panel_assets()) {
    if (asset.path.rfind("/assets/zelmo-logo-", 0) != 0) {
      continue;
    }
    const auto logo = host::panel_asset(asset.path);
    if (!logo || !create_private_directories(web_data_dir())) {
      return {};
    }
    const fs::path target = web_data_dir() / "zelmo-logo.png";
    const std::string_view bytes(reinterpret_cast<const char*>(logo->bytes.data()),
                                 logo->bytes.size());
    if (!write_file_atomically(target, target.string() + ".tmp", bytes)) {
      return {};
    }
    return target.string();
  }
  return {};
}

std::string current_folder() {
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  return ec ? std::string() : cwd.string();
}

struct StopSignal {
  App* app = nullptr;
  bool taken = false;
};

// One stop signal's source: the shared stop and the line that names its cause.
struct StopSource {
  StopSignal* stop;
  std::string_view exit_line;
};

gboolean on_stop_signal(gpointer data) {
  const auto* source = static_cast<StopSource*>(data);
  StopSignal* stop = source->stop;
  // A second signal while the agent stops changes nothing.
  if (!stop->taken) {
    stop->taken = true;
    log::info(kTarget, "stop signal received; quitting");
    quit_from_tray(Desktop{stop->app->host, stop->app->state, stop->app->places.config_file},
                   source->exit_line);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void run(std::vector<std::string> argv) {
  // 1 to 4: the log first, so everything after it can be read back.
  static const auto log_file = logs::install_logging(config_dir());
  // The inherited soft limit (often 1024) would let a burst of connections to the local
  // print interface exhaust the descriptors the whole program needs.
  if (auto raised = raise_descriptor_limit(); !raised) {
    log::warn(kTarget, "cannot raise the open file limit", {{"error", raised.error()}});
  } else if (raised->now != raised->before) {
    log::info(kTarget, "open file limit raised", {{"from", raised->before}, {"to", raised->now}});
  }
  // Spooler stations print through the operating system's print queue from the first ticket.
  install_spooler_print_raw();

  // 5. The facilities, in order: single instance, the updater, process control (restart
  // releases the instance first), the window-event handler; the link scheme listens from
  // set-up on and the opener is the host's own.
  auto instance = std::make_shared<std::unique_ptr<host::SingleInstance>>();
  host::gtk::GtkHostOptions options;
  options.data_dir = web_data_dir();
  options.assets = [](std::string_view path) { return host::panel_asset(path); };
  options.icon_path = write_icon_file();
  options.argv = argv;
  options.before_restart = [instance] {
    if (*instance) {
      (*instance)->release();
    }
  };
  static host::gtk::GtkHost gtk_host(std::move(options));

  host::SecondLaunch launch;
  launch.args.assign(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  launch.cwd = current_folder();
  auto acquired = host::SingleInstance::acquire(
      config_dir() / "instance", launch,
      [](host::SecondLaunch second) { gtk_host.deliver_second_launch(std::move(second)); });
  if (!acquired) {
    // Two running copies would print every order twice.
    fatal_stop("cannot hold the single instance: " + acquired.error().message);
  }
  if (std::holds_alternative<host::SingleInstance::HandedOver>(*acquired)) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  *instance = std::move(std::get<std::unique_ptr<host::SingleInstance>>(*acquired));

  // The updater, from the build's endpoints and public key (none: it never looks).
  Seams seams;
  seams.updater = updater::make_build_updater();

  // 6. The shared state lives in the handle, and so do the places of the settings file, the
  // spool and the logs: here, and only here, from the user's folders.
  static std::shared_ptr<App> app = App::create(gtk_host, user_places(), std::move(seams));
  gtk_host.set_window_event_handler([](std::string_view label, const host::WindowEvent& event) {
    return handle_window_event(Desktop{app->host, app->state, app->places.config_file}, label,
                               event);
  });
  gtk_host.set_second_launch_handler(
      [](const host::SecondLaunch& second) { on_second_launch(app->host, second); });

  // 7. The command handler.
  static CommandSurface surface(*app);
  bind_commands(surface, *app);
  surface.install(gtk_host);

  // 8.
  std::optional<Result<AppContext, std::string>> built;
  auto started = run_on_stack(kContextStackBytes, [&built] {
    try {
      built = generate_context();
    } catch (const std::exception& e) {
      built = fail(std::string(e.what()));
    }
  });
  if (!started) {
    fatal_stop("unable to create thread with 8MiB stack");
  }
  if (!built || !*built) {
    fatal_stop("the generated context panicked during creation: " +
               (built ? built->error() : std::string("no context")));
  }
  static const AppContext context = std::move(**built);

  // 9. Set-up runs on the main thread once the loop is ready.
  static StopSignal stop{app.get()};
  const int code = gtk_host.run([] {
    for (const auto& window : context.windows) {
      if (auto made = gtk_host.create_window(window_spec(window)); !made) {
        fatal_stop("could not open window " + window.label + ": " + made.error().message);
      }
    }
    static StopSource interrupt{&stop, "exiting on SIGINT"};
    static StopSource terminate{&stop, "exiting on SIGTERM"};
    g_unix_signal_add(SIGINT, on_stop_signal, &interrupt);
    g_unix_signal_add(SIGTERM, on_stop_signal, &terminate);
    if (auto set_up = setup_app(*app, default_setup_facilities(app->places)); !set_up) {
      fatal_stop(set_up.error());
    }
  });
  if (code < 0) {
    fatal_stop("the event loop failed: no display to open the windows on");
  }
  app->runtime.shutdown();
  if (*instance) {
    (*instance)->release();
  }
  log::info(kTarget, "exiting", {{"code", code}});
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace zelmo::shell
