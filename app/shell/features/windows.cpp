/*
 * Opens the POS and order monitor windows and sends a page's requests for new windows to the
 * system's browser. The two open functions trim and check the address on the caller's thread, then
 * give on_main_thread a step that does the window work and brings back the address or an error
 * text. Each step looks for its window by label and reuses an open one. A new POS window also gets
 * the session token in its URL fragment and open_new_window_request as its handler for further
 * windows.
 */
#include "app/shell/features/windows.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "core/base/unicode.hpp"
#include "core/logs/log.hpp"

namespace zelmo::shell {
namespace {

using Answer = Result<std::string, std::string>;

// Runs `step` on the host's main thread and answers what it answered.
Answer on_main_thread(host::DesktopHost& host, std::function<Answer()> step) {
  // On the main thread already, as with a tray click, the step has to run at once: waiting for a
  // posted task would block the very thread that must run it.
  if (host.on_main_thread()) {
    return step();
  }
  // Shared with the posted task, because running out of time below does not withdraw that task: it
  // may still run and set its answer after this call has returned.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  if (!host.post([promise, step = std::move(step)] { promise->set_value(step()); })) {
    return fail(std::string("the desktop host has stopped"));
  }
  if (future.wait_for(kWindowBuildBound) != std::future_status::ready) {
    return fail(std::string("the desktop did not answer in time"));
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    // The host dropped the task unrun: it is stopping.
    return fail(std::string("the desktop host has stopped"));
  }
}

void bring_forward(host::DesktopHost& host, std::string_view label) {
  // Each step is tried whatever the one before answered.
  (void)host.unminimize(label);
  (void)host.show(label);
  (void)host.focus(label);
}

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') {
    text.remove_suffix(1);
  }
  return std::string(text);
}

std::string not_a_url(const std::string& address, const boost::system::error_code& ec) {
  return "`" + address + "` is not a valid URL: " + ec.message();
}

Answer build_pos_window(host::DesktopHost& host, AppState& state, const std::string& address,
                        const std::optional<std::string>& token) {
  // Held until the function returns, so looking for the window and creating it are one step for
  // whoever else takes this lock.
  auto lock = state.pos_window_lock.lock();
  if (!lock) {
    return fail(std::string(lock.error().message()));
  }
  if (host.has_window("pos")) {
    // An open page keeps its session: a token is only applied to a new window.
    bring_forward(host, "pos");
    // The address asked for, which need not be the one the open window shows.
    return address;
  }
  // parse_uri wants a scheme, so a bare host name is refused here, before any window is made.
  auto parsed = boost::urls::parse_uri(address);
  if (!parsed) {
    return fail(not_a_url(address, parsed.error()));
  }
  boost::urls::url url(*parsed);
  if (token) {
    // Replaces a fragment the address already had. Browsers do not send the fragment with the HTTP
    // request, so the token is left for the page's own script to read.
    url.set_fragment("token=" + *token);
  }
  host::WindowSpec spec;
  spec.label = "pos";
  spec.url = std::string(url.buffer());
  spec.title = "Zelmo POS";
  spec.inner_size = host::LogicalSize{1280, 860};
  spec.min_inner_size = host::LogicalSize{900, 600};
  spec.maximized = true;
  spec.file_drop = false;
  spec.on_new_window = [&host](const std::string& requested) {
    open_new_window_request(host, requested);
  };
  if (auto built = host.create_window(spec); !built) {
    return fail("could not open the POS window: " + built.error().message);
  }
  // Password saving is an extra: when it is refused or the web view cannot be reached, that is
  // logged and the window stays open.
  auto reached = host.with_webview("pos", [](void* webview) {
    if (auto enabled = enable_password_autosave(webview); !enabled) {
      log::warn(kShellLog, "could not enable password saving in the POS window",
                {{"error", enabled.error()}});
    }
  });
  if (!reached) {
    log::warn(kShellLog, "could not reach the POS webview to enable password saving",
              {{"error", reached.error().message}});
  }
  // Logs `address` and not spec.url, which can carry the token.
  log::info(kShellLog, "POS window opened", {{"url", address}});
  return address;
}

// Monitors are asked for through an open window. Without one, or when the question fails, the list
// is empty and build_order_monitor answers that there is no second monitor.
std::vector<host::Monitor> known_monitors(host::DesktopHost& host) {
  const std::string_view through = host.has_window("order_monitor") ? "order_monitor"
                                   : host.has_window("main")        ? "main"
                                                                    : "";
  if (through.empty()) {
    return {};
  }
  auto listed = host.monitors(through);
  return listed ? std::move(*listed) : std::vector<host::Monitor>{};
}

// `all` must not be empty, which the caller's check for two monitors ensures. Monitors are told
// apart by their top-left corner: with the panel's at (0, 0) and another at (1920, 0), the other
// is chosen. When the panel's monitor is unknown, or no corner differs, the first one listed is
// taken.
host::Monitor target_monitor(host::DesktopHost& host, const std::vector<host::Monitor>& all) {
  std::optional<host::Monitor> current;
  if (host.has_window("main")) {
    if (auto found = host.current_monitor("main")) {
      current = *found;
    }
  }
  if (current) {
    auto other = std::find_if(all.begin(), all.end(), [&](const host::Monitor& m) {
      return m.x != current->x || m.y != current->y;
    });
    if (other != all.end()) {
      return *other;
    }
  }
  return all.front();
}

Answer build_order_monitor(host::DesktopHost& host, const std::string& address) {
  const auto all = known_monitors(host);
  if (all.size() < 2) {
    return fail(std::string(kNoSecondMonitor));
  }
  const host::Monitor target = target_monitor(host, all);
  // An open monitor window is moved and resized with the monitor's own numbers, unscaled; its page
  // is not loaded again.
  if (host.has_window("order_monitor")) {
    (void)host.move_to("order_monitor", target.x, target.y);
    (void)host.resize_to("order_monitor", target.width, target.height);
    (void)host.show("order_monitor");
    (void)host.focus("order_monitor");
    return address;
  }
  auto parsed = boost::urls::parse_uri(address);
  if (!parsed) {
    return fail(not_a_url(address, parsed.error()));
  }
  // A new window is placed in logical units, so the monitor's numbers are divided by its scale: at
  // 1.5, x 1920 and width 2880 become 1280 and 1920. A scale of 0 or less counts as 1, which keeps
  // the division valid.
  const double scale = target.scale > 0 ? target.scale : 1.0;
  host::WindowSpec spec;
  spec.label = "order_monitor";
  spec.url = address;
  spec.title = "Zelmo — Order Monitor";
  spec.file_drop = false;
  spec.position = host::LogicalPosition{target.x / scale, target.y / scale};
  spec.inner_size = host::LogicalSize{target.width / scale, target.height / scale};
  if (auto built = host.create_window(spec); !built) {
    return fail("could not open the order monitor window: " + built.error().message);
  }
  log::info(kShellLog, "order monitor window opened on the second display", {{"url", address}});
  return address;
}

}  // namespace

Result<std::string, std::string> open_pos_window(host::DesktopHost& host, AppState& state,
                                                 std::string_view pos_url,
                                                 std::optional<std::string> session_token) {
  std::string address(unicode::trim(pos_url));
  if (address.empty()) {
    return fail(std::string(kNoPosUrl));
  }
  // The step owns copies of the address and the token, as it may run after the caller's strings
  // are gone. The host and the state are only referenced and must outlive it.
  return on_main_thread(host, [&host, &state, address, token = std::move(session_token)] {
    return build_pos_window(host, state, address, token);
  });
}

Result<std::string, std::string> open_order_monitor_window(host::DesktopHost& host,
                                                           const AppConfig& config) {
  const auto trimmed = unicode::trim(config.pos_url);
  if (trimmed.empty()) {
    return fail(std::string(kNoPosUrl));
  }
  // Trailing slashes go first, so an address ending in "/pos//" gives "/pos/order" without a
  // doubled slash.
  std::string address = without_trailing_slashes(trimmed) + "/order";
  return on_main_thread(host, [&host, address] { return build_order_monitor(host, address); });
}

Result<void, std::string> enable_password_autosave(void* webview) {
  (void)webview;
  return fail(std::string("password saving is not available on this platform"));
}

// Keeps the scheme, host and port and drops user info, path, query and fragment, where passwords
// and tokens can sit. A link without an authority keeps only its scheme, such as "mailto:", and
// text that does not parse becomes "?".
std::string loggable_address(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) {
    return "?";
  }
  std::string out(parsed->scheme());
  out += ":";
  if (parsed->has_authority()) {
    out += "//";
    out += std::string(parsed->encoded_host_and_port());
  }
  return out;
}

void open_new_window_request(host::DesktopHost& host, const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  const bool web = parsed && (parsed->scheme_id() == boost::urls::scheme::http ||
                              parsed->scheme_id() == boost::urls::scheme::https);
  const std::string shown = loggable_address(url);
  // `web` has to be tested first: it is false when parsing failed, so the tests after it never
  // read a missing result. Other schemes are refused because the desktop could hand them to any
  // program registered for them.
  if (!web || !parsed->has_authority() || parsed->encoded_host().empty()) {
    log::warn(kShellLog, "refused to open a link that is not a web address", {{"url", shown}});
    return;
  }
  if (auto opened = host.open_external(url); !opened) {
    log::warn(kShellLog, "could not open link in the browser",
              {{"url", shown}, {"error", opened.error().message}});
  }
}

}  // namespace zelmo::shell
