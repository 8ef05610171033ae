/*
 * Answers the SystemInfo questions on Windows by asking Win32 directly, with no text to parse. The
 * class has no data members, so each call stands alone and a failed query empties only its own
 * answer. Processor times are cumulative, so a usage figure needs two readings passed to
 * cpu_usage_percent.
 */
#include "core/platform/system_info.hpp"

#if defined(_WIN32)

#include <windows.h>

#include <array>

#include "core/platform/environment.hpp"

namespace zelmo::platform {
namespace {

std::uint64_t ticks(const FILETIME& time) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4,294,967,301.
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The layout RtlGetVersion fills; GetVersionExW answers what the program's manifest claims
// instead of the real version.
struct OsVersion {
  ULONG size;
  ULONG major;
  ULONG minor;
  ULONG build;
  ULONG platform;
  WCHAR service_pack[128];
};
using RtlGetVersionFn = LONG(WINAPI*)(OsVersion*);

class WindowsSystemInfo final : public SystemInfo {
 public:
  std::optional<CpuTimes> cpu_times() override {
    FILETIME idle{}, kernel{}, user{};
    if (!GetSystemTimes(&idle, &kernel, &user)) {
      return std::nullopt;
    }
    // Kernel time includes the idle time.
    CpuTimes times;
    // Adding idle here would count it twice. With kernel 900, of which 700 is idle, and user 100,
    // the total is 1,000 and busy is 300.
    times.total = ticks(kernel) + ticks(user);
    const std::uint64_t idle_ticks = ticks(idle);
    times.busy = times.total > idle_ticks ? times.total - idle_ticks : 0;
    return times;
  }
  std::optional<std::uint32_t> logical_processors() override {
    // Asking for all groups matters on machines with more than 64 logical processors, which
    // Windows splits into groups.
    const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (n == 0) {
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(n);
  }
  MemoryFigures memory() override {
    MEMORYSTATUSEX status{};
    // The call fails unless the structure's size is filled in first.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) {
      return {};
    }
    MemoryFigures figures;
    figures.total_bytes = status.ullTotalPhys;
    figures.available_bytes = status.ullAvailPhys;
    // The commit charge beyond what physical memory holds is what the page file carries.
    const std::uint64_t committed = status.ullTotalPageFile - status.ullAvailPageFile;
    const std::uint64_t resident = status.ullTotalPhys - status.ullAvailPhys;
    // 10 GiB committed with 8 GiB resident gives 2 GiB. With less committed than resident the
    // answer is 0, because the unsigned difference would wrap.
    figures.swap_used_bytes = committed > resident ? committed - resident : 0;
    return figures;
  }
  std::optional<std::string> host_name() override {
    std::array<wchar_t, 256> name{};
    DWORD size = static_cast<DWORD>(name.size());
    // `size` goes in as the buffer's capacity and comes back as the name's length without the
    // terminating null, so the string below is built from exactly that many characters.
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size) || size == 0) {
      return std::nullopt;
    }
    return narrow(std::wstring(name.data(), size));
  }
  std::optional<std::string> os_name() override { return std::string("Windows"); }
  std::optional<std::string> kernel_version() override {
    // GetModuleHandleW adds no reference to the module, so there is nothing to release on any
    // return path.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) {
      return std::nullopt;
    }
    auto get_version = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (get_version == nullptr) {
      return std::nullopt;
    }
    OsVersion version{};
    // RtlGetVersion reads this field to tell which structure it was given, so it is set before the
    // call.
    version.size = sizeof version;
    // The function returns an NTSTATUS, where 0 is success, not a Win32 BOOL.
    if (get_version(&version) != 0) {
      return std::nullopt;
    }
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
           std::to_string(version.build);
  }
  std::optional<std::chrono::milliseconds> uptime() override {
    // The 64-bit counter is already in milliseconds and does not wrap after 49.7 days as the
    // 32-bit one does.
    return std::chrono::milliseconds(GetTickCount64());
  }
};

}  // namespace

SystemInfo& system_info() {
  static WindowsSystemInfo info;
  return info;
}

}  // namespace zelmo::platform

#endif
