#pragma once

// The desktop host: native windows with web views, the notification-area icon, events to the
// pages, checked page-to-native calls, the program's own assets, the link scheme, the opener
// and restart. The shell talks to the desktop only through this interface; the GTK and
// WebKitGTK host (gtk_host.hpp) serves it on Linux and FakeHost (fake_host.hpp) in tests.
//
// Threads. Every operation may be called from any thread. Window, tray and opener operations
// are posted to the host's main thread and awaited for at most `kHostCallBound`; a wait that
// runs out answers a HostError and the operation may still happen later. Called on the main
// thread they run at once. `emit` is posted and never awaited, so a thread that emits while
// the main thread waits for it (a shutdown) cannot deadlock. Handlers (window events, tray,
// calls, links, second launch) run on the main thread; they must not wait for anything the
// main thread would have to do.
//
// Errors: every operation that can fail answers a HostError whose text callers insert into
// their own messages ("could not open the POS window: {}").

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/host/call.hpp"
#include "core/base/result.hpp"

namespace zelmo::shell::host {

inline constexpr std::chrono::milliseconds kHostCallBound{5000};

// The scheme of the pairing links.
inline constexpr std::string_view kLinkScheme = "zelmo-pos";

// Whether an argument is a link of the link scheme (scheme compared without case).
bool is_scheme_link(std::string_view arg);
// The arguments that are links of the link scheme, in order.
std::vector<std::string> scheme_links(const std::vector<std::string>& args);

struct HostError {
  std::string message;
};

template <class T = void>
using HostResult = Result<T, HostError>;

// A monitor as the desktop reports it: physical position and size, and its scale factor.
struct Monitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
  bool operator==(const Monitor&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

// What a window is built with. Content is either one of the program's assets (`asset`, a
// path such as "index.html") or an external address (`url`), never both.
struct WindowSpec {
  std::string label;
  std::string asset;
  std::string url;
  std::string title;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalPosition> position;
  bool maximized = false;
  // The host's own handling of files dropped on the window; off for every window here.
  bool file_drop = false;
  // Whether the web view may draw its page through a compositor. Off for the program's own
  // pages: they are mostly still, and where the compositor paints in software (a till
  // without a GPU) every small change, such as the lamp's pulse, redraws the whole window.
  bool composited = true;
  // Requests of the page for a new window (a link with a target, window.open). The web
  // view's own new window is always refused; the handler gets the requested address.
  std::function<void(const std::string& url)> on_new_window;
};

enum class WindowEventKind { close_requested, destroyed, focused, unfocused };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::close_requested;
};

// What a window-event handler tells the host; only a close request can be refused.
enum class EventDecision { proceed, refuse };

using WindowEventHandler =
    std::function<EventDecision(std::string_view label, const WindowEvent& event)>;

// The notification-area icon.
enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };
enum class TrayEventKind { click, double_click, enter, leave };
struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
};

struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string text;
  static TrayMenuItem separator() { return {}; }
  bool is_separator() const { return id.empty(); }
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = false;
  // Path of the icon image; empty builds the icon without one.
  std::string icon_path;
  std::function<void(const std::string& id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

// The second launch of the program: its arguments (without the program name) and its working
// folder, delivered to the running one.
struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

class DesktopHost {
 public:
  DesktopHost() = default;
  DesktopHost(const DesktopHost&) = delete;
  DesktopHost& operator=(const DesktopHost&) = delete;
  virtual ~DesktopHost() = default;

  // Windows, by label. A label already in use fails; so does an address that is not one.
  virtual HostResult<> create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(std::string_view label) = 0;
  // Destroys the window without asking the window-event handler (which still hears of the
  // destruction).
  virtual HostResult<> destroy_window(std::string_view label) = 0;
  virtual HostResult<> unminimize(std::string_view label) = 0;
  virtual HostResult<> show(std::string_view label) = 0;
  virtual HostResult<> hide(std::string_view label) = 0;
  virtual HostResult<> focus(std::string_view label) = 0;
  virtual HostResult<bool> is_focused(std::string_view label) = 0;
  // Physical pixels, as the monitors are reported.
  virtual HostResult<> move_to(std::string_view label, std::int32_t x, std::int32_t y) = 0;
  virtual HostResult<> resize_to(std::string_view label, std::uint32_t width,
                                 std::uint32_t height) = 0;
  virtual HostResult<> navigate(std::string_view label, std::string_view url) = 0;
  // The address the window's web view shows now: where its navigations and redirects led.
  virtual HostResult<std::string> webview_address(std::string_view label) = 0;
  // The monitors known through a window, and the one it is on (none when the desktop does
  // not say).
  virtual HostResult<std::vector<Monitor>> monitors(std::string_view label) = 0;
  virtual HostResult<std::optional<Monitor>> current_monitor(std::string_view label) = 0;
  // Runs `step` on the main thread with the window's platform web view (a WebKitWebView* in
  // the GTK host); fails when the window or its web view cannot be reached.
  virtual HostResult<> with_webview(std::string_view label, std::function<void(void*)> step) = 0;
  // Labels of the open windows that hold a web view, in the host's own order.
  virtual std::vector<std::string> webview_windows() = 0;
  // Starts clearing the disk cache of the window's web view on the main thread; cookies,
  // storage and saved passwords stay. Answers once the clearing has started, or why it could
  // not (no such window, the main thread out of reach); only then does `finished` hear, on the
  // main thread, how the clearing ended (an error carries the web engine's own text).
  virtual HostResult<> clear_disk_cache(std::string_view label,
                                        std::function<void(HostResult<>)> finished) = 0;

  // Sends the event to the web views: every one, or only the window labelled `only`, and of
  // those only the ones whose committed page the command gate lets hear events
  // (CommandTable::hears_events, asked at delivery; no gate, no delivery). The payload is the
  // compact JSON of the event's value. Posted, never awaited.
  virtual void emit(std::string_view event, std::string payload_json,
                    std::optional<std::string> only = std::nullopt) = 0;

  // Handlers, installed before `run`.
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  virtual void set_command_gate(const CommandTable* table, CommandHandler handler) = 0;
  virtual void set_second_launch_handler(std::function<void(const SecondLaunch&)> handler) = 0;
  // Links of the program's link scheme ("zelmo-pos:"): those among the first launch's
  // arguments, and those the shell hands on from a second launch (deliver_links).
  virtual void set_link_handler(std::function<void(const std::vector<std::string>&)> handler) = 0;
  // Passes the arguments that are links of the link scheme to the link handler, on the main
  // thread (posted); the others are left out.
  virtual void deliver_links(std::vector<std::string> args) = 0;

  // The notification-area icon (one per run).
  virtual HostResult<> create_tray(TraySpec spec) = 0;
  // Path of the application's default window icon, empty when it has none.
  virtual std::string default_icon_path() = 0;

  // Opens an address or a folder with the desktop's default handler.
  virtual HostResult<> open_external(std::string_view url) = 0;

  // Posts `task` to the main thread; false when the host has stopped.
  virtual bool post(std::function<void()> task) = 0;
  // Whether the caller runs on the host's main thread.
  virtual bool on_main_thread() const = 0;
  // Ends the event loop; `run` then answers `code`.
  virtual void exit(int code) = 0;
  // Releases what the host holds (single instance first) and starts the program again with the
  // same arguments. This process carries on: the caller ends it, without running destructors
  // under its live threads. Fails when the new process could not be started; the release has
  // happened by then.
  virtual HostResult<> restart() = 0;
};

}  // namespace zelmo::shell::host
