#pragma once

// A desktop host for tests: no display, every operation recorded, every desktop happening
// injected. It runs its own "main" thread (named "zelmo-fake-main") that carries the handlers
// and posted tasks, as the real host's event loop does, so code under test sees the same
// threads. Operations are answered on the calling thread under one lock.
//
// Injected happenings (clicks, menu choices, close requests, page calls, links, second
// launches) run their handler on the main thread; the injecting call waits for it, bounded
// by kHostCallBound (a handler that overruns it is a failing test: the injecting call returns
// while the handler may still run). Failures are scripted per operation name ("show",
// "create_window", ...), optionally for one label.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/host/host.hpp"

namespace zelmo::shell::host {

class FakeHost final : public DesktopHost {
 public:
  struct Window {
    WindowSpec spec;
    std::string address;  // what the web view shows: the asset path or the external address
    CallerOrigin origin;  // the origin calls of this window's page carry
    bool visible = true;
    bool minimized = false;
    bool focused = false;
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    // Events delivered to this window's web view while it was open, in order.
    std::vector<std::pair<std::string, std::string>> received;
  };
  struct Event {
    std::string name;
    std::string payload;
    std::optional<std::string> only;
  };
  struct Answer {
    bool ok = false;
    std::string text;
  };

  FakeHost();
  ~FakeHost() override;

  // DesktopHost
  HostResult<> create_window(const WindowSpec& spec) override;
  bool has_window(std::string_view label) override;
  HostResult<> destroy_window(std::string_view label) override;
  HostResult<> unminimize(std::string_view label) override;
  HostResult<> show(std::string_view label) override;
  HostResult<> hide(std::string_view label) override;
  HostResult<> focus(std::string_view label) override;
  HostResult<bool> is_focused(std::string_view label) override;
  HostResult<> move_to(std::string_view label, std::int32_t x, std::int32_t y) override;
  HostResult<> resize_to(std::string_view label, std::uint32_t width,
                         std::uint32_t height) override;
  HostResult<> navigate(std::string_view label, std::string_view url) override;
  HostResult<std::string> webview_address(std::string_view label) override;
  HostResult<std::vector<Monitor>> monitors(std::string_view label) override;
  HostResult<std::optional<Monitor>> current_monitor(std::string_view label) override;
  HostResult<> with_webview(std::string_view label, std::function<void(void*)> step) override;
  std::vector<std::string> webview_windows() override;
  HostResult<> clear_disk_cache(std::string_view label,
                                std::function<void(HostResult<>)> finished) override;
  void emit(std::string_view event, std::string payload_json,
            std::optional<std::string> only) override;
  void set_window_event_handler(WindowEventHandler handler) override;
  void set_command_gate(const CommandTable* table, CommandHandler handler) override;
  void set_second_launch_handler(std::function<void(const SecondLaunch&)> handler) override;
  void set_link_handler(std::function<void(const std::vector<std::string>&)> handler) override;
  void deliver_links(std::vector<std::string> args) override;
  HostResult<> create_tray(TraySpec spec) override;
  std::string default_icon_path() override;
  HostResult<> open_external(std::string_view url) override;
  bool post(std::function<void()> task) override;
  void exit(int code) override;
  HostResult<> restart() override;

  // What happened, in order: one line per operation, "op label[ argument]" ("show main",
  // "move_to order_monitor 1920,0", "emit zelmo://agent", "open_external https://x/").
  std::vector<std::string> calls() const;
  void clear_calls();
  std::optional<Window> window(std::string_view label) const;
  std::vector<Event> events() const;
  std::optional<TraySpec> tray() const;
  std::optional<int> exit_code() const;
  int restarts() const;

  // Scripting.
  void set_monitors(std::vector<Monitor> monitors);
  // The monitor `current_monitor` reports for a window; none by default.
  void set_current_monitor(std::string_view label, std::optional<Monitor> monitor);
  void set_focused(std::string_view label, bool focused);
  void set_default_icon_path(std::string path);
  // Makes operation `op` fail with `message`, for every label or only for `label`.
  void script_failure(std::string op, std::string message, std::optional<std::string> label = {});
  void clear_failures();
  // How the next disk-cache clearings end: with `error`, or well (none, the default); a
  // failure scripted for "clear_disk_cache" keeps them from starting at all.
  void set_cache_clear_outcome(std::optional<std::string> error);
  // While held, clearings start but never end (their `finished` is kept, never called).
  void hold_cache_clears(bool hold);

  // Injection; each runs its handler on the main thread and waits for it.
  void click_tray(const TrayIconEvent& event);
  void choose_menu(const std::string& id);
  // A close request from the desktop; answers whether the window was closed.
  bool request_close(std::string_view label);
  // A call from the page in window `label` (with that window's origin, unless `origin` is
  // given for a window that does not exist); answers the call's one answer.
  Answer call(std::string_view label, std::string name, CallPayload payload);
  Answer call_as(std::string window, CallerOrigin origin, std::string name, CallPayload payload);
  void open_links(std::vector<std::string> links);
  void second_launch(SecondLaunch launch);
  // A new-window request of the page in window `label`.
  void request_new_window(std::string_view label, std::string url);

  // Runs `task` on the main thread and waits for it (bounded); false on timeout.
  bool run_on_main(std::function<void()> task);
  bool on_main_thread() const override;

 private:
  std::optional<HostError> failure_for(std::string_view op, std::string_view label) const;
  HostResult<Window*> find(std::string_view op, std::string_view label);
  void record(std::string line);
  void main_loop();

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, Window, std::less<>> windows_;
  std::vector<Event> events_;
  std::optional<TraySpec> tray_;
  std::optional<int> exit_code_;
  int restarts_ = 0;
  std::vector<Monitor> monitors_;
  std::map<std::string, std::optional<Monitor>, std::less<>> current_monitor_;
  std::string icon_path_;
  struct Failure {
    std::string op;
    std::string message;
    std::optional<std::string> label;
  };
  std::vector<Failure> failures_;
  std::optional<std::string> cache_clear_error_;
  bool hold_cache_clears_ = false;
  std::vector<std::function<void(HostResult<>)>> held_clears_;

  WindowEventHandler window_handler_;
  const CommandTable* table_ = nullptr;
  CommandHandler command_handler_;
  std::function<void(const SecondLaunch&)> second_launch_handler_;
  std::function<void(const std::vector<std::string>&)> link_handler_;

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread main_;
};

}  // namespace zelmo::shell::host
