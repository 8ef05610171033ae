#include "app/shell/system/legacy_service.hpp"

#include <charconv>
#include <vector>

#include "core/base/unicode.hpp"
#include "core/base/utf8.hpp"
#include "core/platform/environment.hpp"

namespace zelmo::shell {
namespace {

constexpr std::string_view kPowerShell = "WindowsPowerShell\\v1.0\\powershell.exe";

// The first word of `text`, words split at Unicode white space.
std::string_view first_word(std::string_view text) {
  text = unicode::trim_start(text);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (unicode::is_white_space(utf8::next(text, next)))
      break;
    pos = next;
  }
  return text.substr(0, pos);
}

std::optional<std::uint32_t> read_u32(std::string_view word) {
  if (word.empty())
    return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size())
    return std::nullopt;
  return value;
}

// A PowerShell string literal in single quotes. PowerShell also ends such a literal at the
// typographic single quotes, so those are doubled like the plain one.
std::string powershell_quote(std::string_view text) {
  static constexpr std::string_view kQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
  std::string out = "'";
  std::size_t pos = 0;
  while (pos < text.size()) {
    bool quote = false;
    for (const auto q : kQuotes) {
      if (text.substr(pos).starts_with(q)) {
        out.append(q).append(q);
        pos += q.size();
        quote = true;
        break;
      }
    }
    if (!quote)
      out.push_back(text[pos++]);
  }
  out.push_back('\'');
  return out;
}

// A program path for the command prompt: in double quotes, which a Windows path cannot hold.
std::string prompt_quote(const std::filesystem::path& path) {
  return "\"" + platform::path_to_utf8(path) + "\"";
}

}  // namespace

ServiceControl system_service_control() {
  return ServiceControl{&platform::system_process_runner(),
                        [](const std::string& name) { return platform::system_tool(name); }};
}

std::optional<std::uint32_t> read_service_state(std::string_view sc_output) {
  const std::string text = utf8::lossy(sc_output);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!unicode::trim_start(line).starts_with("STATE"))
      continue;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
      return std::nullopt;
    return read_u32(first_word(line.substr(colon + 1)));
  }
  return std::nullopt;
}

std::optional<std::uint32_t> query_legacy_service(const ServiceControl& control) {
  const auto sc = control.system_tool ? control.system_tool("sc.exe") : std::nullopt;
  if (control.runner == nullptr || !sc)
    return std::nullopt;
  const auto out = control.runner->run(*sc, {"query", std::string(kLegacyServiceName)});
  // An unknown service makes the controller end with a non-zero code.
  if (!out || out->exit_code != 0)
    return std::nullopt;
  return read_service_state(out->standard_output);
}

std::optional<std::uint32_t> query_legacy_service() {
#if defined(_WIN32)
  return query_legacy_service(system_service_control());
#else
  return std::nullopt;
#endif
}

Result<std::string, std::string> elevated_removal_command(const ServiceControl& control) {
  std::optional<std::filesystem::path> cmd, sc, ping, taskkill;
  if (control.system_tool) {
    cmd = control.system_tool("cmd.exe");
    sc = control.system_tool("sc.exe");
    ping = control.system_tool("ping.exe");
    taskkill = control.system_tool("taskkill.exe");
  }
  if (!cmd || !sc || !ping || !taskkill)
    return fail(std::string("the system folder could not be found"));
  const std::string service(kLegacyServiceName);
  const std::string image(kLegacyServiceImage);
  const std::string s = prompt_quote(*sc);
  // Stop, disable, give it about three seconds, end what is left of the older program and
  // delete the service. /s with the whole line in one more pair of quotes keeps the quotes
  // around each program; /d keeps AutoRun commands out of the elevated prompt.
  const std::string line = s + " stop " + service + " & " + s + " config " + service +
                           " start= disabled & " + prompt_quote(*ping) + " -n 4 127.0.0.1 >nul & " +
                           prompt_quote(*taskkill) + " /f /im " + image + " & " + s + " delete " +
                           service;
  const std::string inner = "/d /s /c \"" + line + "\"";
  return "Start-Process " + powershell_quote(platform::path_to_utf8(*cmd)) +
         " -Verb RunAs -WindowStyle Hidden -Wait -ArgumentList " + powershell_quote(inner);
}

Result<void, std::string> remove_legacy_service(const ServiceControl& control) {
  auto command = elevated_removal_command(control);
  const auto powershell =
      control.system_tool ? control.system_tool(std::string(kPowerShell)) : std::nullopt;
  if (!command)
    return fail("cannot run powershell: " + command.error());
  if (control.runner == nullptr || !powershell)
    return fail(std::string("cannot run powershell: the system folder could not be found"));
  platform::ProcessOptions options;
  options.timeout = kElevatedRemovalWait;
  const std::vector<std::string> args = {"-NoProfile", "-NonInteractive", "-WindowStyle",
                                         "Hidden",     "-Command",        *command};
  // PowerShell's own exit code says nothing about the elevated commands: the service's state
  // afterwards does.
  if (auto ran = control.runner->run(*powershell, args, options); !ran)
    return fail("cannot run powershell: " + ran.error());
  if (const auto state = query_legacy_service(control); state && *state != kServiceStopped) {
    return fail(std::string(kLegacyServiceName) + " is still running (state " +
                std::to_string(*state) + ")");
  }
  return {};
}

Result<void, std::string> remove_legacy_service() {
#if defined(_WIN32)
  return remove_legacy_service(system_service_control());
#else
  return fail(std::string("removing the older print service is not available on this platform"));
#endif
}

}  // namespace zelmo::shell
