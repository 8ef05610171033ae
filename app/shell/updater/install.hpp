#pragma once

// The updater's last step: running a verified installer. On Windows the release installer
// runs by its full path, quietly (no window, no questions), and the program waits for it; a
// new instance starts afterwards through the restart for the update. Elsewhere installing is
// not offered: Linux finds and verifies updates, the package manager installs them.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/platform/process.hpp"

namespace zelmo::shell::updater {

// Runs the installer at this path; the failure's text, lower case.
using Installer = std::function<Result<void, std::string>(const std::filesystem::path&)>;

inline constexpr std::string_view kInstallNotAvailable =
    "installing updates is not available on this platform";
// The installer's switch for a quiet install.
inline constexpr std::string_view kQuietSwitch = "/S";
inline constexpr std::chrono::minutes kInstallerWait{10};

// Runs the installer through the runner with the quiet switch and waits at most
// kInstallerWait; exit code 0 is success.
Result<void, std::string> run_quiet_installer(platform::ProcessRunner& runner,
                                              const std::filesystem::path& installer);

// This platform's installer: the quiet install on Windows; none elsewhere (the updater then
// answers kInstallNotAvailable without touching the download).
Installer system_installer();

// What a downloaded installer's file name ends with on this platform.
std::string_view installer_suffix();

}  // namespace zelmo::shell::updater
