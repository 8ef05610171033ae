/*
 * Parses the text of Linux status files into figures and, outside Windows, reads those files and
 * system calls behind the SystemInfo interface. The parsers take text rather than paths and
 * compile on every platform. Each one hands its text to each_line with a visitor that returns true
 * to go on and false to stop. A value that can't be read becomes an empty optional and leaves the
 * other figures alone. Processor use needs two cpu_times readings, passed to cpu_usage_percent
 * with the earlier one first.
 */
#include "core/platform/system_info.hpp"

#include <array>
#include <charconv>
#include <limits>

#include "core/base/files.hpp"

#if !defined(_WIN32)
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>
#endif

namespace zelmo::platform {
namespace {

// The lines of a text, without their line breaks; at most `limit` of them, so a file of any
// size is read in bounded steps.
template <class Visit>
void each_line(std::string_view text, Visit visit, std::size_t limit = 100'000) {
  // Empty lines in the middle are visited, but a final line break adds no extra line: "a\n\nb\n"
  // gives "a", "" and "b". The visitor ends the walk early by returning false.
  std::size_t start = 0;
  for (std::size_t n = 0; n < limit && start < text.size(); ++n) {
    const auto end = text.find('\n', start);
    const auto line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!visit(line)) {
      return;
    }
    if (end == std::string_view::npos) {
      return;
    }
    start = end + 1;
  }
}

std::string_view skip_blanks(std::string_view text) {
  const auto at = text.find_first_not_of(" \t");
  return at == std::string_view::npos ? std::string_view() : text.substr(at);
}

// A decimal number at the front of `text` (after blanks); `text` moves past it.
std::optional<std::uint64_t> take_number(std::string_view& text) {
  text = skip_blanks(text);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // For an unsigned value from_chars accepts no sign, so "-5" gives none, as does a number above
  // 64 bits. On failure `text` has lost only its leading blanks.
  if (ec != std::errc() || end == text.data()) {
    return std::nullopt;
  }
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

// An unknown input stays unknown, and a value whose product would not fit in 64 bits becomes
// unknown instead of wrapping. For example, 2048 gives 2,097,152.
std::optional<std::uint64_t> kib_to_bytes(std::optional<std::uint64_t> kib) {
  constexpr std::uint64_t kLimit = std::numeric_limits<std::uint64_t>::max() / 1024;
  if (!kib || *kib > kLimit) {
    return std::nullopt;
  }
  return *kib * 1024;
}

// One shell-style value of os-release: quotes removed, backslash escapes inside double quotes
// resolved.
std::string unquote(std::string_view value) {
  value = skip_blanks(value);
  // Trailing blanks go before the quotes are looked at, since the closing quote must be the last
  // character. Dropping '\r' makes files with CRLF line ends work too.
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
    value.remove_suffix(1);
  }
  // Single quotes keep everything between them as it is, backslashes included. The size check
  // stops a lone quote from counting as both the opening and the closing one.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // The backslash is skipped and the character after it is taken literally, so a\"b becomes
      // a"b. A backslash at the very end has nothing to escape and is kept.
      if (value[i] == '\\' && i + 1 < value.size()) {
        ++i;
      }
      out.push_back(value[i]);
    }
    return out;
  }
  return std::string(value);
}

}  // namespace

double cpu_usage_percent(const CpuTimes& before, const CpuTimes& after) {
  // The counters are unsigned, so both differences must be known not to be negative before
  // subtracting. Refusing an equal total also prevents a division by zero.
  if (after.total <= before.total || after.busy < before.busy) {
    return 0.0;
  }
  const double busy = static_cast<double>(after.busy - before.busy);
  const double total = static_cast<double>(after.total - before.total);
  // From busy 100 of total 1,000 to busy 150 of total 1,200, this is 50 / 200, or 25 percent.
  const double percent = busy / total * 100.0;
  // Busy time is derived as total minus idle, so it can grow by more than the total if an idle
  // counter falls between the readings.
  return percent > 100.0 ? 100.0 : percent;
}

std::optional<CpuTimes> parse_proc_stat(std::string_view text) {
  std::optional<CpuTimes> found;
  each_line(text, [&](std::string_view line) {
    // The space after "cpu" leaves out the per-processor lines such as "cpu0".
    if (!line.starts_with("cpu ")) {
      return true;
    }
    line.remove_prefix(4);
    // user nice system idle iowait irq softirq steal; guest and guest_nice are inside user
    // and nice already.
    std::array<std::uint64_t, 8> fields{};
    std::size_t read = 0;
    for (; read < fields.size(); ++read) {
      auto number = take_number(line);
      if (!number) {
        break;
      }
      fields[read] = *number;
    }
    // Idle is the fourth column, so a shorter line can't be used, and the search ends with no
    // result. Columns missing after the fourth stay 0 and don't disturb the sums.
    if (read < 4) {
      return false;
    }
    CpuTimes times;
    for (std::size_t i = 0; i < read; ++i) {
      times.total += fields[i];
    }
    // For "cpu  100 0 50 800 50 0 0 0" the total is 1,000 and idle plus iowait is 850, which
    // leaves 150 busy.
    const std::uint64_t idle = fields[3] + fields[4];
    times.busy = times.total - idle;
    found = times;
    return false;
  });
  return found;
}

MemoryFigures parse_meminfo(std::string_view text) {
  std::optional<std::uint64_t> total, available, swap_total, swap_free;
  each_line(text, [&](std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      return true;
    }
    const auto name = line.substr(0, colon);
    auto rest = line.substr(colon + 1);
    // Stays null for names that aren't wanted, and those lines are passed over. A wanted name
    // without a readable number sets its figure to none.
    std::optional<std::uint64_t>* slot = nullptr;
    if (name == "MemTotal") {
      slot = &total;
    } else if (name == "MemAvailable") {
      slot = &available;
    } else if (name == "SwapTotal") {
      slot = &swap_total;
    } else if (name == "SwapFree") {
      slot = &swap_free;
    }
    if (slot != nullptr) {
      *slot = kib_to_bytes(take_number(rest));
    }
    return true;
  });
  MemoryFigures figures;
  figures.total_bytes = total;
  figures.available_bytes = available;
  // Swap use needs both figures; with one missing it stays unknown rather than 0. If free exceeds
  // total, the result is 0, as the unsigned difference would wrap.
  if (swap_total && swap_free) {
    figures.swap_used_bytes = *swap_total > *swap_free ? *swap_total - *swap_free : 0;
  }
  return figures;
}

std::optional<std::string> parse_os_release_name(std::string_view text) {
  std::optional<std::string> name;
  each_line(text, [&](std::string_view line) {
    // Matching from the start of the line keeps "PRETTY_NAME=" out. The first NAME line decides,
    // even when its value is empty.
    if (line.starts_with("NAME=")) {
      auto value = unquote(line.substr(5));
      if (!value.empty()) {
        name = std::move(value);
      }
      return false;
    }
    return true;
  });
  return name;
}

#if !defined(_WIN32)
namespace {

// Holds no data members, so concurrent calls share nothing within the object.
class LinuxSystemInfo final : public SystemInfo {
 public:
  std::optional<CpuTimes> cpu_times() override {
    auto text = read_file("/proc/stat");
    return text ? parse_proc_stat(*text) : std::nullopt;
  }
  std::optional<std::uint32_t> logical_processors() override {
    // sysconf returns -1 on failure, which would turn into a huge count if cast unchecked.
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    if (n <= 0) {
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(n);
  }
  MemoryFigures memory() override {
    auto text = read_file("/proc/meminfo");
    return text ? parse_meminfo(*text) : MemoryFigures{};
  }
  std::optional<std::string> host_name() override {
    std::array<char, 256> name{};
    // One byte less than the array is offered, so the last zero stays in place and the string is
    // terminated even if a long name is cut.
    if (gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') {
      return std::nullopt;
    }
    return std::string(name.data());
  }
  std::optional<std::string> os_name() override {
    // The standard place first, then the one the standard names as its fallback.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
      // The first file that can be read settles the answer, even if it has no NAME; the second is
      // tried only when the first can't be read.
      if (auto text = read_file(path)) {
        return parse_os_release_name(*text);
      }
    }
    return std::nullopt;
  }
  std::optional<std::string> kernel_version() override {
    utsname names{};
    if (uname(&names) != 0 || names.release[0] == '\0') {
      return std::nullopt;
    }
    return std::string(names.release);
  }
  std::optional<std::chrono::milliseconds> uptime() override {
    timespec since{};
    // CLOCK_BOOTTIME also counts time spent suspended, which CLOCK_MONOTONIC does not on Linux.
    if (clock_gettime(CLOCK_BOOTTIME, &since) != 0) {
      return std::nullopt;
    }
    // Both parts are added before rounding down: 12 s and 345,678,901 ns give 12,345 ms.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::seconds(since.tv_sec) + std::chrono::nanoseconds(since.tv_nsec));
  }
};

}  // namespace

SystemInfo& system_info() {
  static LinuxSystemInfo info;
  return info;
}
#endif

}  // namespace zelmo::platform
