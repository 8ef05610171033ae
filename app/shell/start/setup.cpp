#include "app/shell/start/setup.hpp"

#include <utility>

#include "app/shell/commands/agent_commands.hpp"
#include "app/shell/commands/settings_commands.hpp"
#include "app/shell/features/deep_links.hpp"
#include "app/shell/features/windows.hpp"
#include "app/shell/remote/control_channel.hpp"
#include "app/shell/surface/fatal.hpp"
#include "app/shell/system/autostart.hpp"
#include "app/shell/system/legacy_service.hpp"
#include "app/shell/system/link_scheme.hpp"
#include "core/api/graphql.hpp"
#include "core/api/subscription.hpp"
#include "core/build_settings.hpp"
#include "core/config/settings_file.hpp"
#include "core/logs/log.hpp"
#include "core/logs/log_file.hpp"

namespace zelmo::shell {

Places user_places() {
  return {config_path(), spool_dir(), logs::logs_dir(config_dir())};
}

SetupFacilities default_setup_facilities(const Places& places) {
  SetupFacilities f;
  f.query_legacy_service = [] { return shell::query_legacy_service(); };
  f.remove_legacy_service = [] { return shell::remove_legacy_service(); };
  f.set_launch_at_login = [](bool want) { return shell::set_launch_at_login(want); };
  f.register_link_scheme = [] { return register_link_scheme_for_user(); };
  f.start_control_channel = [](App& app) {
    return shell::start_control_channel(app.shared_from_this());
  };
  f.web_cache.config_path = places.config_file;
  return f;
}

std::string client_version_text() {
  return std::string(build::kVersion) + " windows";
}

bool store_control_channel(AppState& state, api::SubscriptionHandle handle) {
  {
    auto slot = state.control_channel.lock();
    if (slot && !(*slot)->has_value()) {
      (*slot)->put(std::make_unique<api::SubscriptionHandle>(std::move(handle)));
      return true;
    }
  }
  // Stopped outside the lock: the runner may take a while to end.
  handle.stop_subscription();
  return false;
}

namespace {

void auto_start_agent(App& app) {
  if (auto started = start_agent(agent_command_parts(app)); !started) {
    log::warn(kSetupLog, "could not auto-start the agent", {{"error", started.error()}});
  }
}

void start_takeover(App& app, bool ready, std::function<Result<void, std::string>()> remove) {
  start_detached_or_stop(app.seams.start_unnamed_thread,
                         [keep = app.shared_from_this(), ready, remove = std::move(remove)] {
                           take_over_legacy_service(*keep, ready, remove);
                         });
}

}  // namespace

void take_over_legacy_service(App& app, bool ready,
                              const std::function<Result<void, std::string>()>& remove) {
  auto removed =
      remove ? remove() : Result<void, std::string>(fail(std::string("no way to remove it")));
  if (!removed) {
    log::warn(kSetupLog,
              "old Zelmo agent service is still running; not auto-starting to avoid double "
              "printing",
              {{"error", removed.error()}});
    return;
  }
  log::info(kSetupLog, "old Zelmo agent service stopped and removed");
  app.state.older_service_in_the_way = false;
  // A till paired meanwhile (its save waited for this removal) starts now too.
  const auto now = read_config_file(app.places.config_file);
  if (ready || (now && ready_to_start(*now))) {
    auto_start_agent(app);
  }
}

Result<void, std::string> setup_app(App& app, const SetupFacilities& facilities) {
  Desktop desktop{app.host, app.state, app.places.config_file};
  // 1. The only step whose failure ends set-up.
  if (auto tray = build_tray(desktop); !tray) {
    return fail(std::move(tray.error().message));
  }
  // 2. Logs its own failures.
  import_legacy_printers(app.places.config_file);
  // 3. Started once; it lives as long as the process.
  StaleJobCleanerSettings cleaner = facilities.cleaner;
  cleaner.config_file = app.places.config_file;
  cleaner.spooler = app.seams.spooler;
  cleaner.clock = app.seams.clock;
  if (auto thread = spawn_stale_job_cleaner(std::move(cleaner))) {
    thread->detach();
  }
  // 4. Before anything below can reach the back end.
  api::set_client_version_label(client_version_text());
  // 5. A missing file gives the defaults, which are never ready. A broken one gives them too,
  // but silently that is an outage nobody can explain: it is named here and shown among the
  // panel's problems (agent_status), and the file is left as it is for the user's keys.
  AppConfig config = default_config();
  const auto& path = app.places.config_file;
  if (auto loaded = read_config_file(path)) {
    config = std::move(*loaded);
  } else {
    log::error(kSetupLog, "settings file could not be read; the agent stays stopped",
               {{"path", path}, {"error", settings_error_text(loaded.error())}});
  }
  const bool ready = ready_to_start(config);
  // 6. Two agents would print every order twice: while the older service may run, the agent
  // waits for its removal.
  const auto legacy =
      facilities.query_legacy_service ? facilities.query_legacy_service() : std::nullopt;
  if (legacy) {
    app.state.older_service_in_the_way = true;
    start_takeover(app, ready, facilities.remove_legacy_service);
  } else if (ready) {
    auto_start_agent(app);
  }
  // 7 and 8: only a paired till.
  if (config.onboarded) {
    if (facilities.set_launch_at_login) {
      if (auto set = facilities.set_launch_at_login(config.auto_start); !set) {
        log::warn(kSetupLog, "could not set launch-at-login",
                  {{"error", set.error()}, {"want", config.auto_start}});
      }
    }
    if (config.auto_open_pos) {
      if (auto opened = open_pos_window(app.host, app.state, config.pos_url); !opened) {
        log::warn(kSetupLog, "could not auto-open the POS", {{"error", opened.error()}});
      } else {
        spawn_panel_auto_hide(app.seams.start_unnamed_thread, app.shared_from_this(), desktop,
                              facilities.auto_hide);
      }
    }
  }
  // 9.
  WebCacheTimer timer = facilities.web_cache;
  timer.host = &app.host;
  spawn_web_cache_timer(app.seams.start_unnamed_thread, std::move(timer));
  // 10.
  setup_deep_links(app.host, app.pending_key, app.places.config_file,
                   facilities.register_link_scheme);
  // 11.
  if (facilities.start_control_channel) {
    if (auto handle = facilities.start_control_channel(app)) {
      store_control_channel(app.state, std::move(*handle));
    }
  }
  return {};
}

}  // namespace zelmo::shell
