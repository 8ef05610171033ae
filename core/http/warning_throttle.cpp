/*
 * Keeps, for each reason and shortened origin, the time of the last line and a count held since.
 * admit() leaves the writing to its caller, while flush() writes held counts itself; both reset
 * the same entry, so each held request is reported once.
 */
#include "core/http/warning_throttle.hpp"

#include <vector>

#include "core/http/handler.hpp"
#include "core/logs/log.hpp"

namespace zelmo {

std::optional<std::uint64_t> WarningThrottle::admit(std::string_view reason,
                                                    std::string_view origin,
                                                    Clock::time_point now) {
  Key key{std::string(reason), lossy_prefix(origin, kMaxOriginChars)};
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (entries_.size() >= kMaxPairs) {
      key.second = std::string(kOtherOrigins);
      it = entries_.find(key);
    }
    if (it == entries_.end()) {
      // Can take the map past kMaxPairs, by one shared pair per reason.
      entries_.emplace(std::move(key), Entry{now, 0});
      return 1;
    }
  }
  Entry& entry = it->second;
  if (now - entry.logged < interval_) {
    ++entry.held;
    return std::nullopt;
  }
  // Adds the current request: with 4 held, this returns 5.
  const std::uint64_t count = entry.held + 1;
  entry = Entry{now, 0};
  return count;
}

void WarningThrottle::flush(Clock::time_point now, bool everything) {
  std::vector<std::pair<Key, std::uint64_t>> due;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      Entry& entry = it->second;
      const bool passed = now - entry.logged >= interval_;
      if (entry.held > 0 && (passed || everything)) {
        due.emplace_back(it->first, entry.held);
        // Restarts the interval, so the pair survives this pass and its next request may be held.
        entry = Entry{now, 0};
        ++it;
      } else if (entry.held == 0 && passed) {
        // Loses no count, since nothing is held, and frees a place for another origin.
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& [key, count] : due) {
    log::warn(kHttpTarget, key.first, {{"origin", key.second}, {"count", count}});
  }
}

}  // namespace zelmo
