#include "app/shell/system/autostart.hpp"

#include <system_error>

#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/unicode.hpp"
#include "core/base/utf8.hpp"
#include "core/logs/log.hpp"
#include "core/platform/environment.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace zelmo::shell {
namespace {

constexpr std::string_view kTaskDescription =
    "Starts the Zelmo print agent at logon and restarts it if it stops unexpectedly.";

std::string lossy_trimmed(std::string_view text) {
  return std::string(unicode::trim(utf8::lossy(text)));
}

#if defined(_WIN32)
// The value the host's own launch-at-logon facility wrote under the user's Run key, named
// after the product.
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValue[] = L"Zelmo";

Result<void, std::string> remove_run_value() {
  const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue);
  if (status != ERROR_SUCCESS) {
    return fail(os_error_text(std::error_code(static_cast<int>(status), std::system_category())));
  }
  return {};
}
#endif

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string task_user_id(const EnvLookup& env) {
  auto get = [&env](const char* name) { return env ? env(name) : std::nullopt; };
  const std::string user = get("USERNAME").value_or("");
  std::optional<std::string> domain = get("USERDOMAIN");
  if (!domain)
    domain = get("COMPUTERNAME");
  if (!domain || domain->empty())
    return user;
  return *domain + "\\" + user;
}

std::string task_definition(std::string_view user_id, std::string_view program_path) {
  const std::string user = xml_escape(user_id);
  const std::string program = xml_escape(program_path);
  const std::string lines[] = {
      R"(<?xml version="1.0" encoding="UTF-16"?>)",
      R"(<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">)",
      "  <RegistrationInfo>",
      "    <Description>" + std::string(kTaskDescription) + "</Description>",
      "    <URI>\\" + std::string(kTaskName) + "</URI>",
      "  </RegistrationInfo>",
      "  <Triggers>",
      "    <LogonTrigger>",
      "      <Enabled>true</Enabled>",
      "      <UserId>" + user + "</UserId>",
      "    </LogonTrigger>",
      "  </Triggers>",
      "  <Principals>",
      R"(    <Principal id="Author">)",
      "      <UserId>" + user + "</UserId>",
      "      <LogonType>InteractiveToken</LogonType>",
      "      <RunLevel>LeastPrivilege</RunLevel>",
      "    </Principal>",
      "  </Principals>",
      "  <Settings>",
      "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>",
      "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>",
      "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>",
      "    <AllowHardTerminate>false</AllowHardTerminate>",
      "    <StartWhenAvailable>true</StartWhenAvailable>",
      "    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>",
      "    <IdleSettings>",
      "      <StopOnIdleEnd>false</StopOnIdleEnd>",
      "      <RestartOnIdle>false</RestartOnIdle>",
      "    </IdleSettings>",
      "    <AllowStartOnDemand>true</AllowStartOnDemand>",
      "    <Enabled>true</Enabled>",
      "    <Hidden>false</Hidden>",
      "    <RunOnlyIfIdle>false</RunOnlyIfIdle>",
      "    <WakeToRun>false</WakeToRun>",
      "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>",
      "    <Priority>7</Priority>",
      "    <RestartOnFailure>",
      "      <Interval>PT1M</Interval>",
      "      <Count>999</Count>",
      "    </RestartOnFailure>",
      "  </Settings>",
      R"(  <Actions Context="Author">)",
      "    <Exec>",
      "      <Command>" + program + "</Command>",
      "    </Exec>",
      "  </Actions>",
      "</Task>",
  };
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

std::string utf16le_with_bom(std::string_view text) {
  std::string out = "\xFF\xFE";
  auto unit = [&out](char32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
  };
  for (const char32_t cp : utf8::decode(text)) {
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

TaskScheduler system_task_scheduler() {
  TaskScheduler scheduler;
  scheduler.runner = &platform::system_process_runner();
  scheduler.schtasks = platform::system_tool("schtasks.exe");
  scheduler.env = [](const std::string& name) { return platform::env_var(name); };
  scheduler.temp_dir = platform::temp_dir();
  scheduler.current_exe = [] { return current_exe(); };
#if defined(_WIN32)
  scheduler.remove_host_entry = remove_run_value;
#endif
  return scheduler;
}

Result<void, std::string> run_schtasks(const TaskScheduler& scheduler,
                                       const std::vector<std::string>& args) {
  if (scheduler.runner == nullptr || !scheduler.schtasks)
    return fail(std::string("cannot run schtasks: the system folder could not be found"));
  const auto out = scheduler.runner->run(*scheduler.schtasks, args);
  if (!out)
    return fail("cannot run schtasks: " + out.error());
  if (out->exit_code == 0)
    return {};
  std::string detail = lossy_trimmed(out->standard_error);
  if (detail.empty())
    detail = lossy_trimmed(out->standard_output);
  const std::string action = args.empty() ? std::string() : args.front();
  return fail("schtasks " + action + " failed: " + detail);
}

Result<void, std::string> set_launch_at_login(const TaskScheduler& scheduler, bool want) {
  if (scheduler.remove_host_entry) {
    if (auto removed = scheduler.remove_host_entry(); !removed) {
      log::debug(kAutostartTarget, "no legacy Run key to remove", {{"error", removed.error()}});
    }
  }
  const std::string task(kTaskName);
  if (!want) {
    if (!run_schtasks(scheduler, {"/Query", "/TN", task}))
      return {};
    return run_schtasks(scheduler, {"/Delete", "/TN", task, "/F"});
  }
  if (!scheduler.current_exe)
    return fail(std::string("cannot find this executable: no way to ask for it"));
  const auto exe = scheduler.current_exe();
  if (!exe)
    return fail("cannot find this executable: " + exe.error());
  const std::string definition =
      task_definition(task_user_id(scheduler.env), platform::path_to_utf8(*exe));
  const auto file = scheduler.temp_dir / std::string(kTaskFileName);
  auto temp = file;
  temp += ".tmp";
  if (auto written = write_file_atomically(file, temp, utf16le_with_bom(definition)); !written) {
    return fail("cannot write " + platform::path_to_utf8(file) + ": " +
                os_error_text(written.error().error));
  }
  auto created =
      run_schtasks(scheduler, {"/Create", "/TN", task, "/XML", platform::path_to_utf8(file), "/F"});
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return created;
}

Result<std::filesystem::path, std::string> current_exe() {
#if defined(_WIN32)
  std::wstring buffer(MAX_PATH, L'\0');
  // Long paths do not fit MAX_PATH: grow until the name is not cut, within reason.
  for (int i = 0; i < 6; ++i) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      return fail(
          os_error_text(std::error_code(static_cast<int>(GetLastError()), std::system_category())));
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
  return fail(std::string("the program's path is too long"));
#else
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return fail(os_error_text(ec));
  return path;
#endif
}

Result<std::filesystem::path, std::string> xdg_autostart_dir(const EnvLookup& env) {
  auto absolute = [&env](const char* name) -> std::optional<std::filesystem::path> {
    const auto value = env(name);
    if (!value || value->empty())
      return std::nullopt;
    auto path = platform::path_from_utf8(*value);
    if (!path.is_absolute())
      return std::nullopt;
    return path;
  };
  if (const auto config = absolute("XDG_CONFIG_HOME"))
    return *config / "autostart";
  if (const auto home = absolute("HOME"))
    return *home / ".config" / "autostart";
  return fail(std::string("neither XDG_CONFIG_HOME nor HOME names a folder"));
}

std::string desktop_exec_value(std::string_view program) {
  // Quoting: inside double quotes, '"', '`', '$' and '\' take a backslash.
  std::string quoted = "\"";
  for (const char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  // Then field codes ('%' stands alone as "%%") and the escapes of every string value, which
  // a reader undoes first (so a backslash ends up as four).
  std::string out;
  for (const char c : quoted) {
    switch (c) {
      case '%':
        out += "%%";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string desktop_entry(std::string_view program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Zelmo\n"
         "Comment=Starts the Zelmo print agent at logon.\n"
         "Exec=" +
         desktop_exec_value(program) +
         "\n"
         "Terminal=false\n";
}

Result<void, std::string> set_xdg_autostart(const std::filesystem::path& dir,
                                            const std::filesystem::path& program, bool want) {
  const auto file = dir / std::string(kDesktopEntryName);
  if (!want) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ec)
      return fail("cannot remove " + platform::path_to_utf8(file) + ": " + os_error_text(ec));
    return {};
  }
  if (auto made = create_private_directories(dir); !made) {
    return fail("cannot write " + platform::path_to_utf8(file) + ": " +
                os_error_text(made.error()));
  }
  auto temp = file;
  temp += ".tmp";
  if (auto written =
          write_file_atomically(file, temp, desktop_entry(platform::path_to_utf8(program)),
                                AtomicWriteOptions{.sync = true});
      !written) {
    return fail("cannot write " + platform::path_to_utf8(file) + ": " +
                os_error_text(written.error().error));
  }
  return {};
}

Result<void, std::string> set_launch_at_login(bool want) {
#if defined(_WIN32)
  return set_launch_at_login(system_task_scheduler(), want);
#else
  const auto dir =
      xdg_autostart_dir([](const std::string& name) { return platform::env_var(name); });
  if (!dir)
    return fail("cannot find the autostart folder: " + dir.error());
  if (!want)
    return set_xdg_autostart(*dir, {}, false);
  const auto exe = current_exe();
  if (!exe)
    return fail("cannot find this executable: " + exe.error());
  return set_xdg_autostart(*dir, *exe, true);
#endif
}

}  // namespace zelmo::shell
