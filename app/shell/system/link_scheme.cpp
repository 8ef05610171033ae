#include "app/shell/system/link_scheme.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/base/files.hpp"

namespace zelmo::shell {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  std::filesystem::path path(value);
  if (!path.is_absolute()) {
    return std::nullopt;
  }
  return path;
}

// The desktop's own tool by a fixed path: a folder on PATH could shadow it.
std::optional<std::filesystem::path> xdg_mime_tool() {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    std::filesystem::path candidate = std::filesystem::path(dir) / "xdg-mime";
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> user_applications_dir() {
  if (auto data = absolute_env("XDG_DATA_HOME")) {
    return *data / "applications";
  }
  if (auto home = absolute_env("HOME")) {
    return *home / ".local" / "share" / "applications";
  }
  return std::nullopt;
}

std::optional<std::string> desktop_exec_argument(std::string_view arg) {
  // A plain path goes bare: the desktop's own launchers read quotes, but xdg-open on a desktop
  // without a session of its own (a till started straight into X) takes the Exec line's first
  // word as it stands, quotes included, and would find no program.
  const bool plain = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '.' || c == '_' || c == '-' || c == '+';
  });
  if (plain) {
    return std::string(arg);
  }
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '\n' || c == '\r' || c == '\0') {
      return std::nullopt;
    }
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out;
}

Result<std::string, std::string> link_desktop_entry(const std::filesystem::path& executable) {
  auto exec = desktop_exec_argument(executable.string());
  if (!exec) {
    return fail("the program's path cannot be written in a desktop entry: " + executable.string());
  }
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=Zelmo\n";
  text += "Comment=Zelmo POS and print agent\n";
  text += "Exec=" + *exec + " %u\n";
  text += "Terminal=false\n";
  text += "NoDisplay=true\n";
  text += "MimeType=" + std::string(kLinkMimeType) + ";\n";
  return text;
}

Result<void, std::string> register_link_scheme(platform::ProcessRunner& runner,
                                               const std::filesystem::path& applications,
                                               const std::filesystem::path& executable) {
  auto text = link_desktop_entry(executable);
  if (!text) {
    return fail(text.error());
  }
  std::error_code ec;
  std::filesystem::create_directories(applications, ec);
  if (ec) {
    return fail("could not make " + applications.string() + ": " + ec.message());
  }
  const auto target = applications / kLinkDesktopEntry;
  auto temp = target;
  temp += ".tmp";
  if (auto written = write_file_atomically(target, temp, *text); !written) {
    return fail("could not write " + target.string() + ": " + written.error().error.message());
  }
  auto tool = xdg_mime_tool();
  if (!tool) {
    return fail(std::string("xdg-mime is not installed"));
  }
  auto ran =
      runner.run(*tool, {"default", std::string(kLinkDesktopEntry), std::string(kLinkMimeType)});
  if (!ran) {
    return fail("xdg-mime could not run: " + ran.error());
  }
  if (ran->exit_code != 0) {
    return fail("xdg-mime failed with code " + std::to_string(ran->exit_code) + ": " +
                ran->standard_error);
  }
  return {};
}

Result<void, std::string> register_link_scheme_for_user() {
  auto applications = user_applications_dir();
  if (!applications) {
    return fail(std::string("no home folder to register the link in"));
  }
  std::error_code ec;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return fail("could not find the program's path: " + ec.message());
  }
  return register_link_scheme(platform::system_process_runner(), *applications, executable);
}

}  // namespace zelmo::shell
