#include "core/logs/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <exception>

#include "core/base/unicode.hpp"
#include "core/base/utf8.hpp"
#include "core/logs/redaction.hpp"

namespace zelmo::log {
namespace {

class StderrSink final : public Sink {
 public:
  Result<std::size_t, std::error_code> write(std::string_view line) override {
    const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0) {
      // errno goes into the generic category, which lets write_all compare it with
      // std::errc::interrupted.
      return fail(std::error_code(errno, std::generic_category()));
    }
    return static_cast<std::size_t>(n);
  }
};

// Dereferencing without a check relies on kDefaultFilter parsing; an edit to that constant must
// keep it valid, here and in filter_from_environment.
std::shared_ptr<const Filter> default_filter() {
  return std::make_shared<const Filter>(*Filter::parse(kDefaultFilter));
}

// The starting max has to equal the highest level in kDefaultFilter: a lower one would hide events
// the default filter lets through. From then on set_filter keeps the two in step.
struct State {
  std::atomic<std::shared_ptr<Sink>> sink{std::make_shared<StderrSink>()};
  std::atomic<std::shared_ptr<const Filter>> filter{default_filter()};
  // Copy of the filter's highest level, so most disabled events cost one load.
  std::atomic<Level> max{Level::info};
  std::atomic<const Clock*> clock{nullptr};
};

State& state() {
  // Never destroyed: threads may still log while the process exits.
  static State* s = new State();
  return *s;
}

// Case is ignored but surrounding spaces are not, so Filter::parse trims first.
std::optional<Level> parse_level(std::string_view text) {
  const std::string lower = unicode::to_lower(text);
  if (lower == "off")
    return Level::off;
  if (lower == "error")
    return Level::error;
  if (lower == "warn")
    return Level::warn;
  if (lower == "info")
    return Level::info;
  if (lower == "debug")
    return Level::debug;
  if (lower == "trace")
    return Level::trace;
  return std::nullopt;
}

// Judges decoded code points, not bytes: U+0085, stored as C2 85, is caught, while a byte 85
// inside another character is not.
bool is_escaped_control(char32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
}

// Writes no leading zeros, so 0x1B gives "1b". Eight digits are the most a 32-bit value needs, so
// the buffer cannot run out.
void append_hex(std::string& out, std::uint32_t v) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  out.append(buf, r.ptr);
}

// Writes a whole line, going on after an interrupted or partial write a bounded number of
// times; a line that still does not fit is dropped, since there is nowhere to report it.
void write_all(Sink& sink, std::string_view line) {
  // Interrupted and short writes use up the same eight attempts: a sink taking one byte at a time
  // gets eight bytes at most.
  for (int attempt = 0; attempt < 8 && !line.empty(); ++attempt) {
    auto r = sink.write(line);
    if (!r) {
      if (r.error() == std::errc::interrupted) {
        continue;
      }
      return;
    }
    if (*r == 0) {
      return;
    }
    // The min keeps remove_prefix within the line even if a sink reports more bytes than it was
    // given.
    line.remove_prefix(std::min(*r, line.size()));
  }
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error:
      return "ERROR";
    case Level::warn:
      return "WARN";
    case Level::info:
      return "INFO";
    case Level::debug:
      return "DEBUG";
    case Level::trace:
      return "TRACE";
    case Level::off:
      break;
  }
  return "OFF";
}

void append_escaped(std::string& out, std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Plain ASCII runs are copied as they stand.
    std::size_t run = pos;
    while (run < text.size()) {
      const auto b = static_cast<unsigned char>(text[run]);
      if (b < 0x20 || b >= 0x7F) {
        break;
      }
      ++run;
    }
    out.append(text.substr(pos, run - pos));
    pos = run;
    if (pos == text.size()) {
      break;
    }
    const std::size_t start = pos;
    const char32_t cp = utf8::next(text, pos);
    if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (is_escaped_control(cp)) {
      out += "\\u{";
      append_hex(out, static_cast<std::uint32_t>(cp));
      out += '}';
    } else if (cp == utf8::kReplacement && text.substr(start, pos - start) != "\xEF\xBF\xBD") {
      // Malformed bytes decode to the replacement character as well. Comparing the source bytes
      // tells them from a genuine U+FFFD, which the last branch copies.
      utf8::append(out, utf8::kReplacement);
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
}

void Value::append_to(std::string& out) const {
  // Large enough for each number: a 64-bit integer takes up to 20 characters, a double in shortest
  // round-trip form up to 24.
  char buf[40];
  switch (kind_) {
    case Kind::text:
      append_escaped(out, text_);
      return;
    case Kind::path:
      append_escaped(out, path_->string());
      return;
    case Kind::boolean:
      out += u_ != 0 ? "true" : "false";
      return;
    case Kind::signed_int: {
      auto r = std::to_chars(buf, buf + sizeof buf, i_);
      out.append(buf, r.ptr);
      return;
    }
    case Kind::unsigned_int: {
      auto r = std::to_chars(buf, buf + sizeof buf, u_);
      out.append(buf, r.ptr);
      return;
    }
    case Kind::floating: {
      auto r = std::to_chars(buf, buf + sizeof buf, d_);
      out.append(buf, r.ptr);
      return;
    }
  }
}

// Empty entries are skipped, but one bad entry rejects the whole list: "info,," parses,
// "info,x=loud" does not. A list with no entries at all is rejected too.
std::optional<Filter> Filter::parse(std::string_view directives) {
  Filter f;
  while (true) {
    const std::size_t comma = directives.find(',');
    const std::string_view entry = unicode::trim(directives.substr(0, comma));
    if (!entry.empty()) {
      Directive d;
      const std::size_t eq = entry.find('=');
      std::optional<Level> level;
      if (eq == std::string_view::npos) {
        level = parse_level(entry);
      } else {
        d.prefix = std::string(unicode::trim(entry.substr(0, eq)));
        level = parse_level(unicode::trim(entry.substr(eq + 1)));
        // "=debug" is refused; the empty prefix is what a bare level stores.
        if (d.prefix.empty()) {
          return std::nullopt;
        }
      }
      if (!level) {
        return std::nullopt;
      }
      d.level = *level;
      // A later entry for the same target replaces the earlier one.
      std::erase_if(f.directives_, [&](const Directive& o) { return o.prefix == d.prefix; });
      f.directives_.push_back(std::move(d));
    }
    if (comma == std::string_view::npos) {
      break;
    }
    directives.remove_prefix(comma + 1);
  }
  if (f.directives_.empty()) {
    return std::nullopt;
  }
  // Taken from the final list, so a replaced entry no longer counts: "a=trace,a=info" gives info.
  for (const auto& d : f.directives_) {
    f.max_ = std::max(f.max_, d.level);
  }
  return f;
}

// With "info,zelmo_core::ticket=debug", the target "zelmo_core::ticket::x" gets debug and others
// get info, since the empty prefix matches with length 0. Ties cannot occur: parse keeps prefixes
// unique.
Level Filter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (target.starts_with(d.prefix) &&
        (best == nullptr || d.prefix.size() > best->prefix.size())) {
      best = &d;
    }
  }
  return best != nullptr ? best->level : Level::off;
}

Filter filter_from_environment() {
  if (const char* env = std::getenv(kFilterVariable)) {
    if (auto f = Filter::parse(env)) {
      return *f;
    }
  }
  return *Filter::parse(kDefaultFilter);
}

void set_filter(Filter filter) {
  State& s = state();
  const Level max = filter.max_level();
  s.filter.store(std::make_shared<const Filter>(std::move(filter)));
  // Between the two stores an event may meet the new filter with the old max. A newly enabled
  // level is then held back briefly, but nothing the new filter forbids gets through.
  s.max.store(max);
}

void set_sink(std::shared_ptr<Sink> sink) {
  state().sink.store(sink != nullptr ? std::move(sink) : std::make_shared<StderrSink>());
}

void set_clock(const Clock* clock) {
  state().clock.store(clock);
}

bool enabled(Level level, std::string_view target) noexcept {
  State& s = state();
  // off is the lowest value, so without its own test it would pass both comparisons.
  if (level == Level::off || level > s.max.load(std::memory_order_relaxed)) {
    return false;
  }
  return level <= s.filter.load()->level_for(target);
}

std::string format_line(SystemTime when, Level level, std::string_view target,
                        std::string_view message, Fields fields) {
  std::string line = local_timestamp(when);
  line.reserve(line.size() + target.size() + message.size() + 16 + fields.size() * 24);
  const std::string_view name = level_name(level);
  // The sixth column is the gap after the timestamp: "ERROR" gets one space, "INFO" two. A name
  // longer than six characters would make the unsigned subtraction wrap.
  line.append(6 - name.size(), ' ');  // levels right-aligned in five columns
  line += name;
  line += ' ';
  append_escaped(line, target);
  line += ": ";
  append_escaped(line, message);
  for (const Field& f : fields) {
    line += ' ';
    append_escaped(line, f.name);
    line += '=';
    f.value.append_to(line);
  }
  line += '\n';
  return line;
}

void event(Level level, std::string_view target, std::string_view message, Fields fields) noexcept {
  if (!enabled(level, target)) {
    return;
  }
  try {
    State& s = state();
    const Clock* clock = s.clock.load();
    const SystemTime now = clock != nullptr ? clock->now() : std::chrono::system_clock::now();
    const std::string line =
        logs::mask_known_secrets(format_line(now, level, target, message, fields));
    const std::shared_ptr<Sink> sink = s.sink.load();
    write_all(*sink, line);
  } catch (...) {
    // Out of memory or a failing sink: the event is lost, the caller carries on.
  }
}

void log_thread_failure(std::string_view thread, std::string_view what) {
  error("zelmo_core::thread", "thread failed", {{"thread", thread}, {"error", what}});
}

}  // namespace zelmo::log
