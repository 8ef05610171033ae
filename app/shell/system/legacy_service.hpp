#pragma once

// The older print agent ran as a Windows service. While it runs, every order prints twice,
// so set-up asks whether it is installed and, when it is, removes it with the user's elevated
// consent before the agent starts. Linux never had that service.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/platform/process.hpp"

namespace zelmo::shell {

inline constexpr std::string_view kLegacyServiceName = "ZelmoAgentSvc";
inline constexpr std::string_view kLegacyServiceImage = "Zelmo.Service.exe";
// State numbers of the service controller; others are passed on as they are.
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceRunning = 4;
// The elevated removal waits for a person to answer the elevation prompt.
inline constexpr std::chrono::minutes kElevatedRemovalWait{10};

// How the takeover reaches the system's programs: every one by its full path in the system
// folder (a name relative to it, such as "sc.exe"), so nothing planted in the program's or
// the current folder runs, least of all elevated.
struct ServiceControl {
  platform::ProcessRunner* runner = nullptr;
  std::function<std::optional<std::filesystem::path>(const std::string&)> system_tool;
};

// The machine's own: the system runner and system folder.
ServiceControl system_service_control();

// The state number in the service controller's answer to "query": the first word after the
// first ":" of the first line that begins with "STATE" (after white space). None when there
// is no such line, no ":" or the word is not an unsigned 32-bit number.
std::optional<std::uint32_t> read_service_state(std::string_view sc_output);

// The older service's state; none when it is not installed or its state is unknown.
std::optional<std::uint32_t> query_legacy_service(const ServiceControl& control);
std::optional<std::uint32_t> query_legacy_service();

// The PowerShell command that asks for an elevated command prompt which stops, disables and
// deletes the older service and ends any process of its program; the tools' full paths are
// quoted for the command prompt, the prompt's arguments for PowerShell.
Result<std::string, std::string> elevated_removal_command(const ServiceControl& control);

// Removes the older service; waits (at most kElevatedRemovalWait) for the elevated commands,
// then succeeds when the service is gone or stopped.
Result<void, std::string> remove_legacy_service(const ServiceControl& control);
Result<void, std::string> remove_legacy_service();

}  // namespace zelmo::shell
