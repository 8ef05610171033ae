#pragma once

// Launch at logon. On Windows a Task Scheduler task starts the program when the user logs on
// and restarts it when it stops unexpectedly; on Linux an XDG autostart entry starts it at
// logon (nothing there restarts it after a stop). Both follow the setting `autoStart`.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/platform/process.hpp"

namespace zelmo::shell {

inline constexpr std::string_view kAutostartTarget = "zelmo_pos_lib::autostart";
inline constexpr std::string_view kTaskName = "Zelmo POS Agent";
inline constexpr std::string_view kTaskFileName = "zelmo-autostart.xml";
inline constexpr std::string_view kDesktopEntryName = "zelmo-pos.desktop";

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// "&", "<", ">", '"' and "'" as XML entities.
std::string xml_escape(std::string_view text);

// DOMAIN\user for the task: USERDOMAIN when set (even empty), else COMPUTERNAME; the user
// name alone when that domain is empty or neither is set. USERNAME unset counts as empty.
std::string task_user_id(const EnvLookup& env);

// The task definition (Task Scheduler schema 1.2) for the user and program, both escaped
// here, as UTF-8 text.
std::string task_definition(std::string_view user_id, std::string_view program_path);

// UTF-8 text as UTF-16LE after the byte-order mark FF FE (invalid bytes as U+FFFD).
std::string utf16le_with_bom(std::string_view text);

// What launch at logon needs of Windows; tests give their own.
struct TaskScheduler {
  platform::ProcessRunner* runner = nullptr;
  std::optional<std::filesystem::path> schtasks;
  EnvLookup env;
  std::filesystem::path temp_dir;
  std::function<Result<std::filesystem::path, std::string>()> current_exe;
  // Removes the registration of the host's own launch-at-logon facility (a Run value of the
  // user's registry, used before the task); empty when there is none.
  std::function<Result<void, std::string>()> remove_host_entry;
};

TaskScheduler system_task_scheduler();

// Runs schtasks.exe; a non-zero exit fails with its trimmed error text (or output).
Result<void, std::string> run_schtasks(const TaskScheduler& scheduler,
                                       const std::vector<std::string>& args);

// Creates (replacing) or removes the task; removing a task that does not exist succeeds.
Result<void, std::string> set_launch_at_login(const TaskScheduler& scheduler, bool want);

// This program's path.
Result<std::filesystem::path, std::string> current_exe();

// The XDG autostart folder: $XDG_CONFIG_HOME/autostart, else $HOME/.config/autostart (a
// relative or empty value counts as unset).
Result<std::filesystem::path, std::string> xdg_autostart_dir(const EnvLookup& env);

// An Exec value that runs `program` with no arguments: quoted, escaped as the Desktop Entry
// rules ask (quoting, then "%%", then the string escapes).
std::string desktop_exec_value(std::string_view program);
std::string desktop_entry(std::string_view program);

// Writes (atomically) or removes `dir`/zelmo-pos.desktop; removing an absent one succeeds.
Result<void, std::string> set_xdg_autostart(const std::filesystem::path& dir,
                                            const std::filesystem::path& program, bool want);

// The platform's own: the scheduled task on Windows, the XDG entry elsewhere.
Result<void, std::string> set_launch_at_login(bool want);

}  // namespace zelmo::shell
