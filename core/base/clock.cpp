#include "core/base/clock.hpp"

#include <cstdio>
#include <ctime>

namespace zelmo {
namespace {

// std::tm counts years from 1900 and months from 0, so tm_year 125 with tm_mon 0 becomes January
// 2025.
LocalTime from_tm(const std::tm& tm, int millis) {
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.millisecond = millis;
  t.weekday = tm.tm_wday;
#if defined(__unix__) || defined(__APPLE__)
  // Standard C has no tm_gmtoff, so it is read only on these platforms; elsewhere the field keeps
  // its default of 0.
  t.utc_offset_seconds = tm.tm_gmtoff;
#endif
  return t;
}

// Splits into whole seconds (rounded down) and milliseconds in 0..999, also before 1970.
void split(SystemTime t, std::time_t& secs, int& millis) {
  const std::int64_t ms = unix_millis(t);
  std::int64_t s = ms / 1000;
  std::int64_t rem = ms % 1000;
  // Integer division rounds toward zero, so a negative remainder borrows a second: -1 ms gives s 0
  // and rem -1, which become second -1 and 999 ms.
  if (rem < 0) {
    rem += 1000;
    --s;
  }
  secs = static_cast<std::time_t>(s);
  millis = static_cast<int>(rem);
}

void append_num(std::string& out, long value, int width) {
  char buf[32];
  // The width counts a minus sign too: -5 at width 4 gives "-005".
  std::snprintf(buf, sizeof buf, "%0*ld", width, value);
  out += buf;
}

void append_offset(std::string& out, long offset, bool colon) {
  out.push_back(offset < 0 ? '-' : '+');
  // The sign is already written, so the digits come from the magnitude: -12600 gives "-", then 03
  // and 30. Odd seconds of an offset are dropped.
  const long a = offset < 0 ? -offset : offset;
  append_num(out, a / 3600, 2);
  if (colon)
    out.push_back(':');
  append_num(out, (a / 60) % 60, 2);
}

}  // namespace

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

std::int64_t unix_millis(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

namespace {

// Both limits are rounded toward zero, so they lie inside SystemTime's range and converting them
// back cannot overflow.
constexpr std::int64_t kMaxMillis =
    std::chrono::duration_cast<std::chrono::milliseconds>(SystemTime::duration::max()).count();
constexpr std::int64_t kMinMillis =
    std::chrono::duration_cast<std::chrono::milliseconds>(SystemTime::duration::min()).count();

}  // namespace

SystemTime from_unix_millis(std::int64_t ms) {
  if (auto t = checked_from_unix_millis(ms)) {
    return *t;
  }
  // Only values out of range get here, so the sign alone tells which end is nearer.
  return ms < 0 ? SystemTime::min() : SystemTime::max();
}

std::optional<SystemTime> checked_from_unix_millis(std::int64_t ms) {
  if (ms > kMaxMillis || ms < kMinMillis) {
    return std::nullopt;
  }
  return SystemTime(
      std::chrono::duration_cast<SystemTime::duration>(std::chrono::milliseconds(ms)));
}

#if defined(_WIN32)
namespace {

// The calendar fields of a UTC instant, from the proleptic calendar: the Windows C runtime
// refuses instants before 1970 and would leave its fields at -1.
std::tm civil_tm(std::int64_t secs) {
  using namespace std::chrono;
  const sys_seconds instant{seconds(secs)};
  const auto day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{instant - day};
  std::tm tm{};
  tm.tm_year = static_cast<int>(date.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  tm.tm_hour = static_cast<int>(time.hours().count());
  tm.tm_min = static_cast<int>(time.minutes().count());
  tm.tm_sec = static_cast<int>(time.seconds().count());
  tm.tm_wday = static_cast<int>(weekday(day).c_encoding());
  return tm;
}

// Windows's struct tm has no offset field: the offset is what the local fields read as UTC
// are ahead of the instant.
long utc_offset_of(const std::tm& local, std::time_t secs) {
  std::tm copy = local;
  const std::time_t as_utc = _mkgmtime(&copy);
  return as_utc == -1 ? 0 : static_cast<long>(as_utc - secs);
}

}  // namespace
#endif

LocalTime to_local(SystemTime t) {
  std::time_t secs;
  int millis;
  split(t, secs, millis);
  std::tm tm{};
#if defined(_WIN32)
  if (localtime_s(&tm, &secs) == 0) {
    LocalTime local = from_tm(tm, millis);
    local.utc_offset_seconds = utc_offset_of(tm, secs);
    return local;
  }
  // Before 1970 (or past the runtime's range): the zone's offset at the nearest instant the
  // runtime converts, applied to the calendar fields.
  std::time_t nearest = secs < 0 ? 0 : std::time_t{32535215999};  // 3000-12-31 23:59:59
  long offset = 0;
  if (localtime_s(&tm, &nearest) == 0) {
    offset = utc_offset_of(tm, nearest);
  }
  LocalTime local = from_tm(civil_tm(static_cast<std::int64_t>(secs) + offset), millis);
  local.utc_offset_seconds = offset;
  return local;
#else
  localtime_r(&secs, &tm);
  return from_tm(tm, millis);
#endif
}

LocalTime to_utc(SystemTime t) {
  std::time_t secs;
  int millis;
  split(t, secs, millis);
  std::tm tm{};
#if defined(_WIN32)
  if (gmtime_s(&tm, &secs) != 0) {
    tm = civil_tm(secs);
  }
#else
  gmtime_r(&secs, &tm);
#endif
  return from_tm(tm, millis);
}

std::optional<SystemTime> from_local(const LocalTime& local) {
  using namespace std::chrono;
  const year_month_day date{year(local.year), month(static_cast<unsigned>(local.month)),
                            day(static_cast<unsigned>(local.day))};
  // mktime would quietly normalise such fields, turning month 13 into the next January. Second 60
  // is refused as well.
  if (local.month < 1 || local.month > 12 || local.day < 1 || !date.ok() || local.hour < 0 ||
      local.hour > 23 || local.minute < 0 || local.minute > 59 || local.second < 0 ||
      local.second > 59 || local.millisecond < 0 || local.millisecond > 999) {
    return std::nullopt;
  }
  // mktime answers -1 both for failure and for the real instant one second before the epoch;
  // only a failure leaves the weekday untouched.
  const auto convert = [&](int isdst) -> std::optional<std::time_t> {
    std::tm tm{};
    tm.tm_year = local.year - 1900;
    tm.tm_mon = local.month - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    tm.tm_isdst = isdst;
    tm.tm_wday = -1;
    const std::time_t secs = std::mktime(&tm);
    if (tm.tm_wday < 0) {
      return std::nullopt;
    }
    return secs;
  };
  const auto instant = [&](std::time_t secs) {
    return checked_from_unix_millis(static_cast<std::int64_t>(secs) * 1000 + local.millisecond);
  };
  // Each reading of the fields that gives them back is a candidate; the offset decides between
  // the two of the hour that occurs twice.
  std::optional<SystemTime> first_match;
  // -1 leaves daylight saving to the platform and goes first, so first_match prefers the
  // platform's choice. For a repeated 02:30 with offset 3600, a reading at 7200 is only
  // remembered, and the later one at 3600 is returned.
  for (const int isdst : {-1, 0, 1}) {
    const auto secs = convert(isdst);
    if (!secs) {
      continue;
    }
    const auto t = instant(*secs);
    if (!t) {
      continue;
    }
    const LocalTime back = to_local(*t);
    // A forced isdst that does not apply at that date usually shifts the hour, so the fields come
    // back different and the candidate is dropped.
    if (back.year != local.year || back.month != local.month || back.day != local.day ||
        back.hour != local.hour || back.minute != local.minute || back.second != local.second) {
      continue;
    }
    if (back.utc_offset_seconds == local.utc_offset_seconds) {
      return t;
    }
    if (!first_match) {
      first_match = t;
    }
  }
  if (first_match) {
    return first_match;
  }
  // No reading gave the fields back, as for an hour the clocks skip, so the platform's moved time
  // is accepted without the comparison.
  const auto secs = convert(-1);
  if (!secs) {
    return std::nullopt;
  }
  return instant(*secs);
}

std::string format_time(const LocalTime& t, std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 16);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // A lone % at the very end has no letter to go with it and is copied.
    if (c != '%' || i + 1 == pattern.size()) {
      out.push_back(c);
      continue;
    }
    const std::string_view rest = pattern.substr(i + 1);
    if (rest.starts_with(".3f")) {
      out.push_back('.');
      append_num(out, t.millisecond, 3);
      // This moves to the final f; the loop's own ++i then steps past it.
      i += 3;
      continue;
    }
    if (rest.starts_with(":z")) {
      append_offset(out, t.utc_offset_seconds, true);
      i += 2;
      continue;
    }
    ++i;
    switch (rest[0]) {
      case 'Y':
        append_num(out, t.year, 4);
        break;
      case 'm':
        append_num(out, t.month, 2);
        break;
      case 'd':
        append_num(out, t.day, 2);
        break;
      case 'H':
        append_num(out, t.hour, 2);
        break;
      case 'M':
        append_num(out, t.minute, 2);
        break;
      case 'S':
        append_num(out, t.second, 2);
        break;
      case 'F':
        // The nested call goes one level deep, since its pattern holds neither %F nor %T.
        out += format_time(t, "%Y-%m-%d");
        break;
      case 'T':
        out += format_time(t, "%H:%M:%S");
        break;
      case 'z':
        append_offset(out, t.utc_offset_seconds, false);
        break;
      case '%':
        out.push_back('%');
        break;
      default:
        // An unknown letter keeps its percent sign, so "%q" stays "%q".
        out.push_back('%');
        out.push_back(rest[0]);
    }
  }
  return out;
}

std::string local_timestamp(SystemTime t) {
  return format_time(to_local(t), "%Y-%m-%d %H:%M:%S%.3f");
}

}  // namespace zelmo
