#pragma once

// The local print interface's per-request warnings, at most one line a minute for each reason
// and origin. Any program on the machine, and any web page, may send requests as fast as it
// likes, and before the token is checked; a line for each would fill the disk.
//
//   if (auto count = warnings.admit("rejected: origin not allowed", origin)) {
//     log::warn(kHttpTarget, "rejected: origin not allowed", {{"origin", origin}, {"count",
//     *count}});
//   }
//
// The first request of a pair is logged at once with count 1. Later ones within the interval
// are only counted; the next line of the pair, written by the first request after the interval
// or by flush(), carries how many requests it stands for. Origins are chosen by the sender, so
// at most kMaxPairs pairs are told apart; requests of further origins are counted under the
// reason's pair for "(other origins)".
//
// Thread safety: safe for concurrent use; one lock, never held while logging.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zelmo {

class WarningThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kMaxPairs = 64;
  // What the origin of a line stands for once kMaxPairs pairs are tracked.
  static constexpr std::string_view kOtherOrigins = "(other origins)";
  // Origins are logged cut to this many characters.
  static constexpr std::size_t kMaxOriginChars = 200;

  explicit WarningThrottle(std::chrono::milliseconds interval = std::chrono::minutes(1))
      : interval_(interval) {}
  WarningThrottle(const WarningThrottle&) = delete;
  WarningThrottle& operator=(const WarningThrottle&) = delete;

  // The count to log with this request's warning (itself and those held back since the pair's
  // last line), or none when the line is held back.
  std::optional<std::uint64_t> admit(std::string_view reason, std::string_view origin,
                                     Clock::time_point now = Clock::now());

  // Writes, as the reason's warning with `origin` and `count`, the requests held back whose
  // pair's interval has passed (every one with `everything`, for the stop), and forgets pairs
  // that stayed quiet for a whole interval.
  void flush(Clock::time_point now = Clock::now(), bool everything = false);

  std::chrono::milliseconds interval() const { return interval_; }

 private:
  struct Entry {
    Clock::time_point logged;
    std::uint64_t held = 0;
  };
  using Key = std::pair<std::string, std::string>;  // reason, origin as logged

  std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::map<Key, Entry> entries_;
};

}  // namespace zelmo
