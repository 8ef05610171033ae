#include "core/logs/log_file.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

#include "core/base/files.hpp"
#include "core/base/utf8.hpp"
#include "core/platform/environment.hpp"

namespace fs = std::filesystem;

namespace zelmo::logs {
namespace {

constexpr std::string_view kDailyPrefix = "agent-";
constexpr std::string_view kOlderPrefix = "agent.";
constexpr std::string_view kSuffix = ".log";

// An optional "+", then one or more decimal digits and nothing else, within 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint32_t>(value);
}

// Folder entries with valid UTF-8 names; nothing when the folder cannot be read.
template <class F>
void for_each_name(const fs::path& folder, F&& f) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (utf8::is_valid(name)) {
      f(name, it->path());
    }
  }
}

std::uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

bool same_file_name(const fs::path& a, const fs::path* b) {
  return b != nullptr && a.filename() == b->filename();
}

}  // namespace

fs::path logs_dir(const fs::path& settings_dir) {
  return settings_dir / "logs";
}

std::optional<DailyLog> parse_daily_log_name(std::string_view name) {
  if (name.size() < 10 || !name.starts_with(kDailyPrefix) || !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  std::string_view middle =
      name.substr(kDailyPrefix.size(), name.size() - kDailyPrefix.size() - kSuffix.size());
  std::uint32_t part = 1;
  if (const std::size_t dot = middle.find('.'); dot != std::string_view::npos) {
    const auto n = parse_u32(middle.substr(dot + 1));
    if (!n) {
      return std::nullopt;
    }
    part = *n;
    middle = middle.substr(0, dot);
  }
  const auto date = parse_date(middle);
  if (!date) {
    return std::nullopt;
  }
  return DailyLog{*date, part, {}};
}

std::optional<std::uint32_t> parse_older_log_name(std::string_view name) {
  if (name == "agent.log") {
    return 0;
  }
  if (name.size() <= kOlderPrefix.size() + kSuffix.size() || !name.starts_with(kOlderPrefix) ||
      !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  return parse_u32(
      name.substr(kOlderPrefix.size(), name.size() - kOlderPrefix.size() - kSuffix.size()));
}

std::string daily_log_name(const CivilDate& date, std::uint32_t part) {
  std::string name = "agent-" + format_date(date);
  if (part >= 2) {
    name += '.';
    name += std::to_string(part);
  }
  name += ".log";
  return name;
}

std::vector<DailyLog> list_daily_logs(const fs::path& folder) {
  std::vector<DailyLog> out;
  for_each_name(folder, [&](const std::string& name, const fs::path& path) {
    if (auto entry = parse_daily_log_name(name)) {
      entry->path = path;
      out.push_back(std::move(*entry));
    }
  });
  std::sort(out.begin(), out.end(), [](const DailyLog& a, const DailyLog& b) {
    if (a.date != b.date)
      return a.date < b.date;
    if (a.part != b.part)
      return a.part < b.part;
    return a.path < b.path;
  });
  return out;
}

std::vector<fs::path> list_older_logs(const fs::path& folder) {
  std::vector<std::pair<std::uint32_t, fs::path>> found;
  for_each_name(folder, [&](const std::string& name, const fs::path& path) {
    if (auto n = parse_older_log_name(name)) {
      found.emplace_back(*n, path);
    }
  });
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first)
      return a.first > b.first;
    return a.second < b.second;
  });
  std::vector<fs::path> out;
  out.reserve(found.size());
  for (auto& f : found) {
    out.push_back(std::move(f.second));
  }
  return out;
}

void prune_logs(const fs::path& folder, const CivilDate& today, SystemTime now,
                const fs::path* keep, const LogLimits& limits) {
  const CivilDate cutoff{std::chrono::sys_days(today) -
                         std::chrono::floor<std::chrono::days>(limits.retention)};
  std::error_code ec;

  struct Sized {
    fs::path path;
    std::uint64_t size;
  };
  std::vector<Sized> sized;
  for (const DailyLog& d : list_daily_logs(folder)) {
    if (d.date < cutoff && !same_file_name(d.path, keep)) {
      fs::remove(d.path, ec);
    } else {
      sized.push_back({d.path, size_or_zero(d.path)});
    }
  }

  for (const fs::path& p : list_older_logs(folder)) {
    const auto written = fs::last_write_time(p, ec);
    if (ec) {
      continue;
    }
    const auto modified = std::chrono::file_clock::to_sys(written);
    if (modified < now && now - modified > limits.retention) {
      fs::remove(p, ec);
    }
  }

  std::uint64_t total = 0;
  for (const Sized& s : sized) {
    total += s.size;
  }
  // The newest file is never tried, however large it is.
  for (std::size_t i = 0; i + 1 < sized.size() && total > limits.total_bytes; ++i) {
    if (same_file_name(sized[i].path, keep)) {
      continue;
    }
    if (fs::remove(sized[i].path, ec) && !ec) {
      total -= sized[i].size;
    }
  }
}

LogFile::LogFile(fs::path folder, const Clock& clock, LogLimits limits)
    : clock_(clock), limits_(limits) {
  auto s = state_.lock_ignoring_poison();
  s->folder = std::move(folder);
}

void LogFile::open_current(State& s) {
  const fs::path path = s.folder / daily_log_name(s.date, s.part);
  s.file.close();
  s.bytes_written = 0;
  // The folder may have been removed since the last part was opened. The logs may quote keys
  // until they are masked on the way out: the folder is private, and one that another user
  // could write to is not used.
  (void)create_private_directories(s.folder);
  s.problem = platform::shared_temp_folder_problem(s.folder);
  if (s.problem) {
    return;
  }
  // The lines may quote keys until they are masked on the way out: only the user reads them.
  auto opened = AppendFile::open(path, 0600);
  if (!opened) {
    return;
  }
  s.file = std::move(*opened);
  s.bytes_written = s.file.initial_size();
}

void LogFile::prune(State& s, const CivilDate& today) {
  const fs::path current = s.folder / daily_log_name(s.date, s.part);
  prune_logs(s.folder, today, clock_.now(), &current, limits_);
}

Result<std::size_t, std::error_code> LogFile::write_log(std::string_view bytes) {
  try {
    auto guard = state_.lock_ignoring_poison();
    State& s = *guard;
    const CivilDate today = local_date(clock_.now());
    if (today != s.date) {
      s.date = today;
      s.part = 1;
      open_current(s);
      prune(s, today);
    } else if (s.bytes_written >= limits_.roll_bytes) {
      // At the last part number there is nowhere further to go; stay on that file rather
      // than wrap round onto the first part.
      if (s.part < std::numeric_limits<std::uint32_t>::max()) {
        ++s.part;
      }
      open_current(s);
      prune(s, today);
    }
    if (!s.file.is_open()) {
      return bytes.size();
    }
    // The whole line goes out under the lock: were the rest of a short write left to the
    // caller, another thread's line or a roll could come in between. Bounded, since a file
    // that keeps taking nothing would otherwise hold every thread here.
    std::size_t taken = 0;
    for (int attempt = 0; attempt < 64 && taken < bytes.size(); ++attempt) {
      auto n = s.file.write(bytes.substr(taken));
      if (!n) {
        if (n.error() == std::errc::interrupted) {
          continue;
        }
        return fail(n.error());
      }
      if (*n == 0) {
        break;
      }
      taken += *n;
      s.bytes_written += *n;
    }
    return taken;
  } catch (...) {
    return fail(std::make_error_code(std::errc::not_enough_memory));
  }
}

std::optional<std::string> LogFile::folder_problem() {
  auto s = state_.lock_ignoring_poison();
  return s->problem;
}

std::optional<fs::path> LogFile::current_path() {
  auto s = state_.lock_ignoring_poison();
  if (!s->file.is_open()) {
    return std::nullopt;
  }
  return s->folder / daily_log_name(s->date, s->part);
}

std::shared_ptr<LogFile> open_log_file(const fs::path& folder, const Clock& clock,
                                       const LogLimits& limits) {
  auto file = std::make_shared<LogFile>(folder, clock, limits);
  const CivilDate today = local_date(clock.now());
  std::uint32_t part = 1;
  for (const DailyLog& d : list_daily_logs(folder)) {
    if (d.date == today) {
      part = std::max(part, d.part);  // max with 1: a part 0 would loop onto part 1's file
    }
  }
  {
    auto s = file->state_.lock_ignoring_poison();
    s->date = today;
    s->part = part;
    file->open_current(*s);
    file->prune(*s, today);
  }
  return file;
}

}  // namespace zelmo::logs
