#pragma once

// The desktop host on Linux: GTK 3 windows, one WebKitGTK 4.1 web view per window, the
// notification-area icon through libayatana-appindicator3, the opener through GIO.
//
// Threads: the thread that calls `run` becomes the main thread (GTK is initialised there);
// every other operation may be called from any thread, as DesktopHost says. One instance
// per process.
//
// Calls: every web view has its own content manager, so a message names its window; the
// bridge reads the sending document's address in an isolated world of the top frame, and the
// host answers "not allowed" unless that address's origin equals the origin of the address
// the web view last committed.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/host/assets.hpp"
#include "app/shell/host/host.hpp"

namespace zelmo::shell::host::gtk {

struct GtkHostOptions {
  // Private folder for the web views' data (cookies, storage, cache); made 0700.
  std::filesystem::path data_dir;
  AssetLookup assets;
  std::string icon_path;
  // The arguments the program was started with, for restart (argv[0] first).
  std::vector<std::string> argv;
  // Run before a restart starts the new process (the single instance's release).
  std::function<void()> before_restart;
};

class GtkHost final : public DesktopHost {
 public:
  explicit GtkHost(GtkHostOptions options);
  ~GtkHost() override;

  // Initialises GTK on the calling thread, runs `ready` there once the loop runs and serves
  // until `exit`; answers the exit code. Fails (-1) when no display can be opened.
  int run(std::function<void()> ready);
  // Whether the main loop is running (for waiters on other threads).
  bool running() const;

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
  bool on_main_thread() const override;
  void exit(int code) override;
  HostResult<> restart() override;

  // Hands a second launch to its handler on the main thread (from the single-instance
  // listener's thread).
  void deliver_second_launch(SecondLaunch launch);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelmo::shell::host::gtk
