#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"

// The process logger: log::info("zelmo_core::service", "agent started", {{"stations", 2}}).
// Targets are plain strings naming the module; a directive filter decides per target which
// levels are written. Every event becomes one line:
//   2025-03-07 08:30:00.123  INFO zelmo_core::service: agent started stations=2
// Nothing here throws; an event that cannot be written is dropped.
namespace zelmo::log {

enum class Level : std::uint8_t { off = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

std::string_view level_name(Level level);  // "ERROR", "WARN", ...

// A field value, kept unformatted until the event is known to be written. Text values are
// borrowed: they must outlive the logging call, which every argument of that call does.
class Value {
 public:
  Value(std::string_view v) noexcept : kind_(Kind::text), text_(v) {}
  Value(const char* v) noexcept : kind_(Kind::text), text_(v != nullptr ? v : "") {}
  Value(const std::string& v) noexcept : kind_(Kind::text), text_(v) {}
  Value(const std::filesystem::path& v) noexcept : kind_(Kind::path), path_(&v) {}
  Value(bool v) noexcept : kind_(Kind::boolean), u_(v ? 1 : 0) {}
  Value(double v) noexcept : kind_(Kind::floating), d_(v) {}
  Value(float v) noexcept : kind_(Kind::floating), d_(v) {}
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) Value(T v)
  noexcept {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::signed_int;
      i_ = static_cast<std::int64_t>(v);
    } else {
      kind_ = Kind::unsigned_int;
      u_ = static_cast<std::uint64_t>(v);
    }
  }

  // Appends the value as written in a line, outside text escaped.
  void append_to(std::string& out) const;

 private:
  enum class Kind : std::uint8_t { text, path, boolean, signed_int, unsigned_int, floating };
  Kind kind_ = Kind::text;
  std::string_view text_;
  const std::filesystem::path* path_ = nullptr;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double d_ = 0;
};

struct Field {
  std::string_view name;
  Value value;
};

using Fields = std::initializer_list<Field>;

// Where formatted lines go. The log file is one; tests install their own.
class Sink {
 public:
  virtual ~Sink() = default;
  // Writes one whole line; answers the bytes taken.
  virtual Result<std::size_t, std::error_code> write(std::string_view line) = 0;
};

// Replaces the output (nullptr: standard error, the output before the log file is open).
void set_sink(std::shared_ptr<Sink> sink);

// The clock that stamps lines (tests pin it); nullptr restores the system clock. The clock
// must outlive its use.
void set_clock(const Clock* clock);

// The directive filter: comma-separated "target=level" and bare "level" entries. A target
// is matched as a text prefix, the longest matching entry decides, a bare level matches
// every target, and a target that no entry matches is off.
class Filter {
 public:
  static std::optional<Filter> parse(std::string_view directives);
  Level level_for(std::string_view target) const;
  Level max_level() const { return max_; }

 private:
  struct Directive {
    std::string prefix;
    Level level;
  };
  std::vector<Directive> directives_;
  Level max_ = Level::off;
};

inline constexpr std::string_view kDefaultFilter = "zelmo_core=info,zelmo_pos=info";
inline constexpr const char* kFilterVariable = "ZELMO_LOG";

// The default filter, replaced by ZELMO_LOG when that is set and parses.
Filter filter_from_environment();

void set_filter(Filter filter);

// Cheap: answers without formatting anything.
bool enabled(Level level, std::string_view target) noexcept;

// Writes one event when the filter lets it through.
void event(Level level, std::string_view target, std::string_view message,
           Fields fields = {}) noexcept;

inline void error(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  event(Level::error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  event(Level::warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  event(Level::info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  event(Level::debug, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  event(Level::trace, target, message, fields);
}

// The line of one event, "\n" included. Outside text in the message and the values has its
// line breaks and other control characters escaped (\r, \n, \u{1b}) and invalid UTF-8
// replaced, so one event is always one readable line.
std::string format_line(SystemTime when, Level level, std::string_view target,
                        std::string_view message, Fields fields);

// Appends text with control characters escaped and invalid UTF-8 replaced by U+FFFD.
void append_escaped(std::string& out, std::string_view text);

// A ThreadFailureHandler that logs the failure as an error.
void log_thread_failure(std::string_view thread, std::string_view what);

}  // namespace zelmo::log
