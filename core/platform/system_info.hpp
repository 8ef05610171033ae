#pragma once

// What the machine says about itself for the remote status answer: processor time, memory,
// names and uptime. Every figure may be unknown (none), which the answer shows as null; no
// reading fails as a whole.
//
// Linux reads /proc/stat, /proc/meminfo, /etc/os-release, the host name, uname and the
// boot-time clock; Windows asks Win32. Every call reads afresh (nothing is cached) and may
// run on any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelmo::platform {

// Processor time summed over every processor since start, in the system's own unit.
struct CpuTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
  friend bool operator==(const CpuTimes&, const CpuTimes&) = default;
};

struct MemoryFigures {
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::uint64_t> available_bytes;
  std::optional<std::uint64_t> swap_used_bytes;
  friend bool operator==(const MemoryFigures&, const MemoryFigures&) = default;
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  virtual std::optional<CpuTimes> cpu_times() = 0;
  virtual std::optional<std::uint32_t> logical_processors() = 0;
  virtual MemoryFigures memory() = 0;
  virtual std::optional<std::string> host_name() = 0;
  // The operating system's name ("Debian GNU/Linux", "Windows").
  virtual std::optional<std::string> os_name() = 0;
  // The kernel's version ("6.1.0-18-amd64", "10.0.19045").
  virtual std::optional<std::string> kernel_version() = 0;
  virtual std::optional<std::chrono::milliseconds> uptime() = 0;
};

// The machine's own; lives as long as the process.
SystemInfo& system_info();

// Processor use between two readings in percent (0 to 100); 0 when no time passed or the
// counters went backwards.
double cpu_usage_percent(const CpuTimes& before, const CpuTimes& after);

// The parsers behind the Linux reading, for their tests.
// The aggregate "cpu" line: busy is everything but idle and iowait; guest time is already in
// user time and is not added again.
std::optional<CpuTimes> parse_proc_stat(std::string_view text);
// MemTotal, MemAvailable and SwapTotal − SwapFree, from kB to bytes.
MemoryFigures parse_meminfo(std::string_view text);
// NAME, unquoted; none when absent or empty.
std::optional<std::string> parse_os_release_name(std::string_view text);

}  // namespace zelmo::platform
