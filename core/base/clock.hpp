#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelmo {

using SystemTime = std::chrono::system_clock::time_point;

// Wall-clock time, injectable so tests can move it (across midnight, backwards).
class Clock {
 public:
  virtual ~Clock() = default;
  virtual SystemTime now() const = 0;
};

class SystemClock final : public Clock {
 public:
  SystemTime now() const override { return std::chrono::system_clock::now(); }
};

// The process's real clock.
const Clock& system_clock();

// A clock that stands still until told otherwise.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(SystemTime start = SystemTime{}) : now_(start.time_since_epoch().count()) {}
  SystemTime now() const override { return SystemTime(SystemTime::duration(now_.load())); }
  void set(SystemTime t) { now_.store(t.time_since_epoch().count()); }
  void advance(std::chrono::system_clock::duration d) { now_.fetch_add(d.count()); }

 private:
  std::atomic<SystemTime::rep> now_;
};

std::int64_t unix_millis(SystemTime t);
// The instant `ms` milliseconds after the epoch. SystemTime spans only about 1678 to 2262
// (nanoseconds in 64 bits): a value outside is clamped to the nearest end, never wrapped.
SystemTime from_unix_millis(std::int64_t ms);
// The same, or none when `ms` lies outside what SystemTime holds: for values read from files
// and peers.
std::optional<SystemTime> checked_from_unix_millis(std::int64_t ms);

// A broken-down time in the local time zone (the platform's conversion, so TZ applies).
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int weekday = 4;  // 0 = Sunday
  long utc_offset_seconds = 0;
};

LocalTime to_local(SystemTime t);
LocalTime to_utc(SystemTime t);

// The instant of a local wall-clock time; none for impossible fields (month 13, 30 February,
// hour 24) or one the platform cannot convert. When the time occurs twice (the hour the clocks
// go back) the given UTC offset picks which; without a match the platform's choice holds. A
// time the clocks skip is moved on as the platform does.
std::optional<SystemTime> from_local(const LocalTime& local);

// Formats with a small strftime-like pattern: %Y %m %d %H %M %S %.3f (milliseconds with
// their point) %F (%Y-%m-%d) %T (%H:%M:%S) %z (+hhmm) %:z (+hh:mm) %%. Other characters are
// copied as they stand.
std::string format_time(const LocalTime& t, std::string_view pattern);

// The log line stamp: local time as "%Y-%m-%d %H:%M:%S%.3f".
std::string local_timestamp(SystemTime t);

}  // namespace zelmo
