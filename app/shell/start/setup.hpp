#pragma once

// The one-time set-up the host runs on its main thread once the event loop is ready: the
// notification-area icon, the settings, the print agent when it can start, launch at logon,
// the POS window, the web-cache timer, pairing links and the remote control channel.
//
// Only a failing notification-area icon fails set-up; every other step logs a warning and set-up
// goes on. The older print service's takeover runs on a detached thread of its own, which holds
// the application handle until it ends.
//
// Facilities are what tests replace: the older service's control, launch at logon, the link
// scheme's registration, the control channel and the timing of the threads set-up starts. The
// program uses default_setup_facilities(), whose web cache purges from the settings file.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/commands/queue_commands.hpp"
#include "app/shell/features/tray.hpp"
#include "app/shell/features/webcache.hpp"
#include "app/shell/surface/app.hpp"
#include "core/api/subscription.hpp"
#include "core/base/result.hpp"

namespace zelmo::shell {

inline constexpr std::string_view kSetupLog = "zelmo_pos_lib";

struct SetupFacilities {
  // The older print service's state; none when it is not installed.
  std::function<std::optional<std::uint32_t>()> query_legacy_service;
  // Stops and removes it (waiting for the user's consent); the error's text when it is still
  // running afterwards.
  std::function<Result<void, std::string>()> remove_legacy_service;
  std::function<Result<void, std::string>(bool want)> set_launch_at_login;
  // Registers the pairing links' scheme with the desktop; empty where there is nothing to do.
  std::function<Result<void, std::string>()> register_link_scheme;
  // Opens the remote control channel; none when it did not start.
  std::function<std::optional<api::SubscriptionHandle>(App&)> start_control_channel;
  // The stale-job cleaner; its settings file, spooler and clock are the handle's.
  StaleJobCleanerSettings cleaner = default_cleaner_settings();
  // The web-cache timer; its host is the handle's.
  WebCacheTimer web_cache;
  AutoHideTiming auto_hide;
};

// The platform's own facilities.
SetupFacilities default_setup_facilities(const Places& places);

// The program's places, from the user's folders: config_path(), spool_dir() and the logs of
// config_dir(). The one place the shell asks where they are.
Places user_places();

// "{version} windows": what every control-token request sends as appVersion. The word is the
// same on Linux, which runs the same desktop program, because the back end may rely on it.
std::string client_version_text();

// Runs set-up; the error (the icon's) is fatal to the program.
Result<void, std::string> setup_app(App& app, const SetupFacilities& facilities);

// The takeover thread's body: removes the older service, then starts the agent when `ready`;
// never starts it while the older service may still print.
void take_over_legacy_service(App& app, bool ready,
                              const std::function<Result<void, std::string>()>& remove);

// Stores a new control channel's handle in the empty slot. A slot already filled keeps its
// handle, and a handle that cannot be stored (slot filled, lock poisoned) is stopped: two
// channels would run every remote command twice. Answers whether it was stored.
bool store_control_channel(AppState& state, api::SubscriptionHandle handle);

}  // namespace zelmo::shell
