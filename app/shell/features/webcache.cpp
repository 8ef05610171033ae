/*
 * Clears the POS page's disk cache by two roads that meet in hand_over_purge: a timer thread that
 * does not wait for the result, and purge_pos_web_cache, which blocks until the result or its time
 * limit. Both pick the window with find_pos_webview. The outcome comes back through nested
 * callbacks, from the host through clear_disk_cache to the log and then to the waiting caller, if
 * there is one. The timer counts ticks, not clock time.
 */
#include "app/shell/features/webcache.hpp"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>

#include "core/base/thread.hpp"
#include "core/config/settings_file.hpp"
#include "core/logs/log.hpp"

namespace zelmo::shell {
namespace {

constexpr std::string_view kPosLabel = "pos";
constexpr std::chrono::milliseconds kSleepSlice{100};

// Hands the purge to the main thread. Its outcome is logged there and passed to `report`.
Result<void, std::string> hand_over_purge(host::DesktopHost& host, const std::string& label,
                                          std::function<void(const PurgeOutcome&)> report) {
  auto started = clear_disk_cache(host, label, [report](PurgeOutcome outcome) {
    if (outcome) {
      log::info(kWebCacheTarget, "POS web cache purged");
    } else {
      log::warn(kWebCacheTarget, "purging the POS web cache failed", {{"error", outcome.error()}});
    }
    // The timer passes no `report`, and calling an empty std::function would throw.
    if (report)
      report(outcome);
  });
  if (!started)
    return started;
  // Success from here means that the request was taken, not that the cache is empty; that is known
  // only once the callback above has run.
  log::info(kWebCacheTarget, "POS web cache purge requested");
  return {};
}

bool sleep_tick(const WebCacheTimer& timer) {
  const auto deadline = std::chrono::steady_clock::now() + timer.tick;
  for (;;) {
    if (timer.running && !timer.running->load())
      return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return true;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(deadline - now, kSleepSlice));
  }
}

std::uint64_t cache_hours(const std::filesystem::path& config_path) {
  auto config = read_config_file(config_path);
  // An unreadable settings file does not end the timer: the default hours count for that tick.
  return config ? config->pos_cache_hours : default_config().pos_cache_hours;
}

}  // namespace

std::optional<std::string> find_pos_webview(host::DesktopHost& host) {
  const auto labels = host.webview_windows();
  for (const auto& label : labels) {
    if (label == kPosLabel)
      return label;
  }
  if (labels.empty())
    return std::nullopt;
  return labels.front();
}

Result<void, std::string> clear_disk_cache(host::DesktopHost& host, std::string_view label,
                                           std::function<void(PurgeOutcome)> finished) {
  auto started = host.clear_disk_cache(label, [finished](host::HostResult<> outcome) {
    if (outcome) {
      finished({});
    } else {
      finished(fail("clearing the disk cache: " + outcome.error().message));
    }
  });
  if (!started)
    return fail(started.error().message);
  return {};
}

Result<void, std::string> purge_pos_web_cache(host::DesktopHost& host,
                                              std::chrono::milliseconds wait) {
  const auto label = find_pos_webview(host);
  if (!label)
    return fail(std::string("no window is open, so no cache can be reached"));
  struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<PurgeOutcome> outcome;
  };
  // Shared with the main thread's closure, which may end after this call gave up waiting.
  auto waiter = std::make_shared<Waiter>();
  auto handed = hand_over_purge(host, *label, [waiter](const PurgeOutcome& outcome) {
    {
      std::lock_guard lock(waiter->mutex);
      waiter->outcome = outcome;
    }
    waiter->done.notify_all();
  });
  if (!handed)
    return handed;
  std::unique_lock lock(waiter->mutex);
  // The predicate is tested before the first wait, so an outcome that arrived earlier is not
  // missed, and a spurious wake-up does not end the wait.
  if (!waiter->done.wait_for(lock, wait, [&] { return waiter->outcome.has_value(); })) {
    return fail(std::string("the web view did not report the cache cleared in time"));
  }
  return *waiter->outcome;
}

void run_web_cache_timer(WebCacheTimer timer) {
  if (timer.host == nullptr)
    return;
  std::uint64_t minutes = 0;
  for (;;) {
    // A supplied `sleep` replaces the whole wait: `running` is then not looked at, and `sleep`
    // itself must answer false to end the loop.
    if (!(timer.sleep ? timer.sleep() : sleep_tick(timer)))
      return;
    const std::uint64_t hours = cache_hours(timer.config_path);
    if (hours == 0) {
      minutes = 0;
      continue;
    }
    ++minutes;
    // Keeps hours * 60 from wrapping; above this bound a purge never comes due. With 2 hours it is
    // due at the 120th tick. If the setting drops from 24 to 1 at a count of 90, the next tick
    // purges, since 91 is past 60.
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() / 60;
    if (hours > limit || minutes < hours * 60)
      continue;
    // Reset before the window is looked for, so after finding no window or failing to hand over,
    // the timer waits a full period again.
    minutes = 0;
    const auto label = find_pos_webview(*timer.host);
    if (!label)
      continue;
    if (auto handed = hand_over_purge(*timer.host, *label, nullptr); !handed) {
      log::warn(kWebCacheTarget, "could not reach a webview to purge the cache",
                {{"error", handed.error()}});
    }
  }
}

void spawn_web_cache_timer(const ThreadStart& start, WebCacheTimer timer) {
  start_detached_or_stop(start, [timer = std::move(timer)] { run_web_cache_timer(timer); });
}

}  // namespace zelmo::shell
