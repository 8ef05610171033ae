/*
 * Brings up the one desktop the fixture's tests share: a private X server, the environment that
 * points GTK at it, and a host whose loop runs on its own thread. The first `get` builds it in
 * that order, and `TearDown` stops the loop before taking the parts down.
 */
#include <future>

#include "app/shell/host/panel_assets.hpp"
#include "tests/app/gtk_host/fixture.hpp"

namespace zelmo::shell::host::gtk::testing {

SharedDesktop& SharedDesktop::get() {
  static SharedDesktop* desktop = [] {
    auto* d = new SharedDesktop;
    ::testing::AddGlobalTestEnvironment(d);  // gtest owns and tears it down
    d->xvfb = std::make_unique<test::Xvfb>();
    // `ok` is still false here, so each test's SetUp fails with a message instead of starting GTK
    // without a display.
    if (!d->xvfb->ok())
      return d;
    auto set = [d](const char* name, std::optional<std::string> value) {
      d->env.push_back(std::make_unique<test::ScopedEnv>(name, std::move(value)));
    };
    set("DISPLAY", d->xvfb->display());
    set("WAYLAND_DISPLAY", std::nullopt);
    set("GDK_BACKEND", "x11");
    set("NO_AT_BRIDGE", "1");
    set("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
    set("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
    d->dir = std::make_unique<test::TempDir>();
    GtkHostOptions options;
    options.data_dir = d->dir->path() / "web";
    options.assets = [d](std::string_view path) -> std::optional<ServedAsset> {
      std::lock_guard lock(d->assets_mutex);
      auto it = d->assets.find(std::string(path));
      // The test's own pages first, then the program's.
      if (it == d->assets.end())
        return panel_asset(path);
      return it->second;
    };
    d->host = std::make_unique<GtkHost>(options);
    // Shared because the callback handed to `run` may have to be copyable, which a promise is not.
    auto ready = std::make_shared<std::promise<void>>();
    auto started = ready->get_future();
    d->loop = std::thread([d, ready] { d->host->run([ready] { ready->set_value(); }); });
    d->ok = started.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    return d;
  }();
  return *desktop;
}

void SharedDesktop::TearDown() {
  if (host)
    host->exit(0);
  // The loop thread uses the host, so it must have ended before the host is destroyed.
  if (loop.joinable())
    loop.join();
  host.reset();
  env.clear();
  xvfb.reset();
}

}  // namespace zelmo::shell::host::gtk::testing
