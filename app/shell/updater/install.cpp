#include "app/shell/updater/install.hpp"

#include <vector>

namespace zelmo::shell::updater {

Result<void, std::string> run_quiet_installer(platform::ProcessRunner& runner,
                                              const std::filesystem::path& installer) {
  // Refused before anything starts, since a relative path would depend on the working directory.
  if (!installer.is_absolute()) {
    return fail(std::string("the installer's path is not a full path"));
  }
  platform::ProcessOptions options;
  options.hide_window = true;
  options.timeout = kInstallerWait;
  auto ran = runner.run(installer, {std::string(kQuietSwitch)}, options);
  if (!ran) {
    return fail("running the installer: " + ran.error());
  }
  // The process ran but reported failure: code 2 becomes "the installer ended with exit code 2".
  if (ran->exit_code != 0) {
    return fail("the installer ended with exit code " + std::to_string(ran->exit_code));
  }
  return {};
}

Installer system_installer() {
#if defined(_WIN32)
  return [](const std::filesystem::path& installer) {
    return run_quiet_installer(platform::system_process_runner(), installer);
  };
#else
  return {};
#endif
}

std::string_view installer_suffix() {
#if defined(_WIN32)
  return ".exe";
#else
  return "";
#endif
}

}  // namespace zelmo::shell::updater
