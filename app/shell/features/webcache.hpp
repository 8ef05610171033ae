#pragma once

// The POS page's disk cache is cleared every `posCacheHours` hours by a timer thread, and on
// the remote command ClearCache. Cookies, storage and saved passwords stay, so the cashier
// stays signed in. The web views are touched only on the host's main thread.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/host/host.hpp"
#include "app/shell/surface/detached_thread.hpp"
#include "core/base/result.hpp"

namespace zelmo::shell {

inline constexpr std::string_view kWebCacheTarget = "zelmo_pos_lib::webcache";
// How long the remote purge waits for the web view to report the clearing done.
inline constexpr std::chrono::seconds kPurgeWait{30};

using PurgeOutcome = Result<void, std::string>;

// The web view to purge: window "pos", else the first open web-view window the host lists.
std::optional<std::string> find_pos_webview(host::DesktopHost& host);

// Starts clearing the disk cache of the window's web view; fails when that cannot be handed
// to the main thread. `finished` then hears the outcome there; a failure reads "clearing the
// disk cache: " and the web engine's text.
Result<void, std::string> clear_disk_cache(host::DesktopHost& host, std::string_view label,
                                           std::function<void(PurgeOutcome)> finished);

// Purges the target's disk cache and waits (bounded by `wait`) for the outcome, so a caller
// never reports a purge that failed or never ended as done. Must not be called on the host's
// main thread, which has to run the clearing meanwhile.
Result<void, std::string> purge_pos_web_cache(host::DesktopHost& host,
                                              std::chrono::milliseconds wait = kPurgeWait);

struct WebCacheTimer {
  // Lives as long as the process (the timer thread never ends there).
  host::DesktopHost* host = nullptr;
  std::filesystem::path config_path;
  std::chrono::milliseconds tick{std::chrono::seconds(60)};
  // Cleared to end the timer; empty: it runs for the life of the process.
  std::shared_ptr<const std::atomic<bool>> running;
  // Waits one tick, false to end the timer; empty: sleeps `tick`, watching `running`. Tests
  // step the timer through it.
  std::function<bool()> sleep;
};

// Every tick, counted as one minute: re-reads `posCacheHours` (0: never, and the count starts
// again) and, once the count reaches that many hours, hands a purge to the main thread.
void run_web_cache_timer(WebCacheTimer timer);
// Starts run_web_cache_timer on a detached thread started by `start`; a thread that cannot
// start stops the program.
void spawn_web_cache_timer(const ThreadStart& start, WebCacheTimer timer);

}  // namespace zelmo::shell
