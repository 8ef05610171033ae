#include "core/logs/log_query.hpp"

#include <cstdio>
#include <memory>

#include <array>
#include <cerrno>
#include <deque>
#include <set>

#include "core/base/unicode.hpp"
#include "core/base/utf8.hpp"
#include "core/logs/log_file.hpp"

namespace fs = std::filesystem;

namespace zelmo::logs {
namespace {

constexpr std::size_t kReadBuffer = 8192;

// "Bearer " has to stay first: find_marker chooses the case-insensitive search by comparing with
// kMarkers[0].
constexpr std::array<std::string_view, 5> kMarkers = {"Bearer ", "token=", "\"token\":\"",
                                                      "api_key=", "apiKey="};

// "%" too: a percent-encoded value ("abc%2Bdef") is one value, not a prefix of one.
bool is_value_char(char c) {
  // The value ends at the first character outside this set, such as a space, quote, comma or "&".
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~' || c == '+' || c == '/' || c == '=' || c == '%';
}

// The HTTP scheme name is case-insensitive, so "bearer" is matched in any ASCII case; the
// other markers are exact.
std::size_t find_marker(std::string_view text, std::string_view marker, std::size_t from) {
  if (marker != kMarkers[0]) {
    return text.find(marker, from);
  }
  return unicode::find_ascii_ignoring_case(text, marker, from);
}

// Streams a file's lines through a fixed buffer. Lines end at "\n" with one "\r" before it
// dropped; the last line needs no "\n". A read error or a line that is not UTF-8 ends the
// file, keeping the lines before it.
class LineReader {
 public:
  explicit LineReader(const fs::path& path) : in_(open_private(path), &std::fclose) {
    open_ = in_ != nullptr;
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool next(std::string& line) {
    line.clear();
    while (open_) {
      const std::string_view pending(buffer_.data() + start_, end_ - start_);
      if (const std::size_t nl = pending.find('\n'); nl != std::string_view::npos) {
        line.append(pending.substr(0, nl));
        start_ += nl + 1;
        return finish(line);
      }
      line.append(pending);
      start_ = end_ = 0;
      const std::size_t n = std::fread(buffer_.data(), 1, buffer_.size(), in_.get());
      if (n == 0 && std::ferror(in_.get()) != 0) {
        stop();
        return false;
      }
      if (n == 0) {
        stop();
        if (line.empty()) {
          return false;
        }
        return finish(line, true);
      }
      end_ = n;
    }
    return false;
  }

 private:
  bool finish(std::string& line, bool at_end = false) {
    if (!at_end && line.ends_with('\r')) {
      line.pop_back();
    }
    if (!utf8::is_valid(line)) {
      stop();
      return false;
    }
    return true;
  }
  void stop() {
    open_ = false;
    in_.reset();
  }

  // Not inherited by a program started while the file is read.
  static std::FILE* open_private(const fs::path& path) {
#if defined(_WIN32)
    return ::_wfopen(path.c_str(), L"rbN");
#else
    return std::fopen(path.c_str(), "rbe");
#endif
  }

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in_;
  bool open_ = false;
  std::array<char, kReadBuffer> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// Keeps at most about twice `cap` items, falling back to the last `cap` once passed.
template <class T>
void push_bounded(std::deque<T>& held, T item, std::size_t cap) {
  // With cap 3 the seventh item triggers the trim and the last three remain, so erasing happens
  // only once in several pushes. Callers still cut to the exact cap at the end. A cap of 0 holds
  // nothing.
  held.push_back(std::move(item));
  const std::size_t limit = cap == 0 ? 0 : (cap > SIZE_MAX / 2 ? SIZE_MAX : cap * 2);
  if (held.size() > limit) {
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(held.size() - cap));
  }
}

bool contains_receipt_any_case(std::string_view line) {
  return unicode::find_ascii_ignoring_case(line, "receipt") != std::string_view::npos;
}

// Any mention of "receipt" puts a line under receipts and out of the other two. A ticket line with
// "kind=test" and no such mention is in no category, so it shows only when none is asked for.
bool in_category(std::string_view line, LogCategory category) {
  const bool receipt_kind = line.find("kind=receipt") != std::string_view::npos;
  switch (category) {
    case LogCategory::receipts:
      return receipt_kind || contains_receipt_any_case(line);
    case LogCategory::kitchen:
      return !receipt_kind && line.find("zelmo_core::ticket") != std::string_view::npos &&
             !contains_receipt_any_case(line) && line.find("kind=test") == std::string_view::npos;
    case LogCategory::system:
      return !receipt_kind && !contains_receipt_any_case(line) &&
             line.find("zelmo_core::ticket") == std::string_view::npos;
  }
  return true;
}

bool starts_char(std::string_view line, std::size_t i) {
  return (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
}

// The time of day a log line was stamped with, from bytes 11 to 18.
std::optional<TimeOfDay> line_time(std::string_view line) {
  // In "2025-03-07 08:30:00.123" byte 10 is the space and bytes 11 to 18 are "08:30:00". The
  // starts_char tests make sure the slice does not cut through a multi-byte character.
  if (line.size() < 19 || line[10] != ' ' || !starts_char(line, 11) ||
      (line.size() > 19 && !starts_char(line, 19))) {
    return std::nullopt;
  }
  auto t = parse_time_hms(line.substr(11, 8));
  return t ? std::optional(*t) : std::nullopt;
}

std::string join(const auto& lines, auto&& text_of, std::string_view separator = "\n") {
  std::string out;
  bool first = true;
  for (const auto& l : lines) {
    if (!first) {
      out += separator;
    }
    first = false;
    out += text_of(l);
  }
  return out;
}

}  // namespace

std::string redact_line(std::string_view line, std::span<const std::string> secrets) {
  std::string out = mask_secrets(line, secrets);
  for (const std::string_view marker : kMarkers) {
    std::size_t hit = find_marker(out, marker, 0);
    if (hit == std::string::npos) {
      continue;
    }
    std::string next;
    std::size_t pos = 0;
    for (; hit != std::string::npos; hit = find_marker(out, marker, pos)) {
      const std::size_t value = hit + marker.size();
      std::size_t end = value;
      while (end < out.size() && is_value_char(out[end])) {
        ++end;
      }
      next.append(out, pos, value - pos);
      if (end > value) {
        next += kRedacted;
      }
      pos = end;
    }
    next.append(out, pos);
    out = std::move(next);
  }
  return out;
}

std::string tail_log_lines(const fs::path& folder, std::size_t n,
                           std::span<const std::string> secrets) {
  // Older-named files go before the daily ones, so the last lines held are those of the newest
  // daily file.
  std::vector<fs::path> files = list_older_logs(folder);
  for (DailyLog& d : list_daily_logs(folder)) {
    files.push_back(std::move(d.path));
  }
  std::deque<std::string> held;
  std::string line;
  for (const fs::path& file : files) {
    LineReader reader(file);
    while (reader.next(line)) {
      push_bounded(held, line, n);
    }
  }
  if (held.size() > n) {
    held.erase(held.begin(), held.end() - static_cast<std::ptrdiff_t>(n));
  }
  // Masking waits until here, so only the lines that are returned pay for it.
  return join(held, [&](const std::string& l) { return redact_line(l, secrets); });
}

std::string read_day_log(const fs::path& folder, const DayQuery& query, std::size_t max_lines,
                         std::size_t max_bytes, std::span<const std::string> secrets) {
  // The filters, line positions and byte cap below apply to dated queries only.
  if (!query.date) {
    return tail_log_lines(folder, max_lines, secrets);
  }
  const CivilDate first = *query.date;
  const CivilDate last = query.until.value_or(first);
  const std::string label =
      first == last ? format_date(first) : format_date(first) + ".." + format_date(last);

  const std::vector<DailyLog> all = list_daily_logs(folder);
  std::vector<fs::path> files;
  for (const DailyLog& d : all) {
    if (d.date >= first && d.date <= last) {
      files.push_back(d.path);
    }
  }
  if (files.empty()) {
    // Parts of one day share a date, so the set lists each day once, newest first.
    std::set<CivilDate, std::greater<>> days;
    for (const DailyLog& d : all) {
      days.insert(d.date);
    }
    return "# no log for " + label + ". days on this till: " +
           join(
               days, [](const CivilDate& d) { return format_date(d); }, ", ");
  }

  std::string needle;
  if (query.contains) {
    needle = unicode::to_lower(*query.contains);
  }

  struct Taken {
    std::uint64_t number;
    std::string text;
  };
  std::deque<Taken> taken;
  std::uint64_t matches = 0;
  std::optional<TimeOfDay> now;
  std::string line;
  for (const fs::path& file : files) {
    LineReader reader(file);
    while (reader.next(line)) {
      // A line without a timestamp inherits the time of the last stamped one, which keeps
      // continuation lines with their event. Lines before the first stamp pass the window. Both
      // bounds are inclusive and apply to each day of the range.
      if (auto t = line_time(line)) {
        now = t;
      }
      if (now && ((query.from && *now < *query.from) || (query.to && *now > *query.to))) {
        continue;
      }
      if (query.category && !in_category(line, *query.category)) {
        continue;
      }
      // Masking comes before the search, so a needle matches only text the answer can show.
      std::string masked = redact_line(line, secrets);
      if (!needle.empty() && unicode::to_lower(masked).find(needle) == std::string::npos) {
        continue;
      }
      const std::uint64_t number = matches++;
      if ((query.after && number < *query.after) || (query.before && number >= *query.before)) {
        continue;
      }
      if (query.after) {
        // Paging forward keeps the first max_lines, but reading goes on so that `matches` becomes
        // the full count.
        if (taken.size() < max_lines) {
          taken.push_back({number, std::move(masked)});
        }
      } else {
        push_bounded(taken, Taken{number, std::move(masked)}, max_lines);
      }
    }
  }
  if (taken.size() > max_lines) {
    taken.erase(taken.begin(), taken.end() - static_cast<std::ptrdiff_t>(max_lines));
  }

  // The byte cap counts the lines that stay and one "\n" between each two.
  std::size_t total = 0;
  std::size_t kept = 0;
  const auto fits = [&](const Taken& t) {
    const std::size_t next = total + (kept > 0 ? 1 : 0) + t.text.size();
    // The total stays strictly below max_bytes: lines of 4 and 5 bytes need 10 with the separator,
    // so a cap of 10 keeps only one. The heading line is not counted.
    if (next >= max_bytes) {
      return false;
    }
    total = next;
    ++kept;
    return true;
  };
  if (query.after) {
    // fits advances `kept`, which is also the index of the next line to try. Forward paging fills
    // from the front; otherwise the newest lines are kept, filling from the back.
    while (kept < taken.size() && fits(taken[kept])) {
    }
    taken.erase(taken.begin() + static_cast<std::ptrdiff_t>(kept), taken.end());
  } else {
    while (kept < taken.size() && fits(taken[taken.size() - 1 - kept])) {
    }
    taken.erase(taken.begin(), taken.end() - static_cast<std::ptrdiff_t>(kept));
  }

  std::string answer;
  // The heading appears only when matches were left out. Its numbers start at 1, and "0-0" means
  // that no line was kept.
  if (taken.size() < matches) {
    const std::uint64_t a = taken.empty() ? 0 : taken.front().number + 1;
    const std::uint64_t b = taken.empty() ? 0 : taken.back().number + 1;
    answer = "# " + label + ": lines " + std::to_string(a) + "-" + std::to_string(b) + " of " +
             std::to_string(matches) + "\n";
  }
  answer += join(taken, [](const Taken& t) -> const std::string& { return t.text; });
  return answer;
}

}  // namespace zelmo::logs
