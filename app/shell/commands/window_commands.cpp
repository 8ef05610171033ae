/*
 * Carries out the pages' requests to open or raise windows. The POS and monitor commands read the
 * settings file on each call, so a newly saved address applies to the next opening. They then hand
 * over to the window builders, except that a POS window already open can be sent to its address
 * again in place. Bringing the panel forward needs no settings.
 */
#include "app/shell/commands/window_commands.hpp"

#include <boost/url/parse.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/shell/commands/settings_commands.hpp"
#include "app/shell/features/activation.hpp"
#include "app/shell/features/tray.hpp"
#include "app/shell/features/windows.hpp"
#include "app/shell/surface/dispatcher.hpp"
#include "core/base/unicode.hpp"
#include "core/config/settings_file.hpp"
#include "core/logs/log.hpp"

namespace zelmo::shell {
namespace {

// Turns a read failure into the text the settings commands answer, so a broken file is described
// alike by both.
Result<AppConfig, std::string> read_settings(const std::filesystem::path& config_file) {
  auto config = read_config_file(config_file);
  if (!config) {
    return fail(settings_error_text(config.error()));
  }
  return std::move(*config);
}

// Loads the configured address again in the open POS window. Not under `pos_window_lock`:
// the window exists, nothing is built, and a build waiting for the lock finds it open.
Result<std::string, std::string> reopen_pos(host::DesktopHost& host, std::string_view pos_url) {
  // Trimmed before parsing, because a blank around the saved address would make the parser refuse
  // it. The trimmed text is also what gets loaded and answered.
  std::string address(unicode::trim(pos_url));
  // The builder's parser, so both paths refuse the same text with the same reason.
  if (auto parsed = boost::urls::parse_uri(address); !parsed) {
    return fail("`" + address + "` is not a valid URL: " + parsed.error().message());
  }
  // A refused navigation ends the call here, before the window is restored, shown or focused.
  if (auto navigated = host.navigate("pos", address); !navigated) {
    return fail("could not reopen the POS: " + navigated.error().message);
  }
  // Each step is tried whatever the one before answered.
  (void)host.unminimize("pos");
  (void)host.show("pos");
  (void)host.focus("pos");
  log::info(kShellLog, "POS window reopened", {{"url", address}});
  return address;
}

Result<std::string, std::string> open_pos(const WindowCommandParts& parts, cmd::OpenPos args) {
  auto config = read_settings(parts.config_file);
  if (!config) {
    return fail(std::move(config.error()));
  }
  // Reloading needs a window to reload: without one, `reload` is ignored and the window is opened
  // in the ordinary way. A missing `reload` counts as false.
  if (args.reload.value_or(false) && parts.host.has_window("pos")) {
    return reopen_pos(parts.host, config->pos_url);
  }
  return open_pos_window(parts.host, parts.state, config->pos_url);
}

// Has three answers: true when the window was opened with the token, false when no token was
// waiting, and an error otherwise. After an error in the settings or the window the token is
// already spent, so calling again answers false.
Result<bool, std::string> open_pos_with_session(const WindowCommandParts& parts,
                                                cmd::OpenPosWithSession) {
  // Taken before anything can fail, so a token is used at most once whatever happens next.
  std::optional<std::string> token;
  {
    // The inner block ends the lock before the settings are read and the window is opened, so
    // neither holds up a link that wants to store a new token.
    auto slot = lock_for_command(parts.pending_key.token);
    if (!slot) {
      return fail(std::move(slot.error()));
    }
    // Takes the token and leaves the slot empty in one step under the lock, so of two calls at
    // once only one gets it.
    token = std::exchange(**slot, std::nullopt);
  }
  if (!token) {
    return false;
  }
  auto config = read_settings(parts.config_file);
  if (!config) {
    return fail(std::move(config.error()));
  }
  auto opened = open_pos_window(parts.host, parts.state, config->pos_url, std::move(token));
  if (!opened) {
    return fail(std::move(opened.error()));
  }
  log::info(kActivationLog, "opened the POS with the session from the install page");
  return true;
}

Result<std::string, std::string> open_order_monitor(const WindowCommandParts& parts,
                                                    cmd::OpenOrderMonitor) {
  auto config = read_settings(parts.config_file);
  if (!config) {
    return fail(std::move(config.error()));
  }
  return open_order_monitor_window(parts.host, *config);
}

// The window is shown first and looked for afterwards, so a panel that is still missing after the
// attempt is answered as an error.
Result<std::string, std::string> show_agent_ui(const WindowCommandParts& parts, cmd::ShowAgentUi) {
  show_main_window(parts.host);
  if (!parts.host.has_window("main")) {
    return fail(std::string("no main window"));
  }
  auto address = parts.host.webview_address("main");
  if (!address) {
    return fail(std::move(address.error().message));
  }
  return std::move(*address);
}

}  // namespace

void bind_window_commands(CommandSurface& surface, WindowCommandParts parts) {
  surface.bind<cmd::OpenPos>([parts](App&, cmd::OpenPos args) { return open_pos(parts, args); });
  surface.bind<cmd::OpenPosWithSession>(
      [parts](App&, cmd::OpenPosWithSession args) { return open_pos_with_session(parts, args); });
  surface.bind<cmd::OpenOrderMonitor>(
      [parts](App&, cmd::OpenOrderMonitor args) { return open_order_monitor(parts, args); });
  surface.bind<cmd::ShowAgentUi>(
      [parts](App&, cmd::ShowAgentUi args) { return show_agent_ui(parts, args); });
}

}  // namespace zelmo::shell
