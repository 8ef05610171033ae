// The shell's windows on the real desktop host: GTK and WebKitGTK on a private Xvfb, pages
// on loopback, and a pretend browser registered in a home folder of the test's own, so the
// opener runs the desktop's real default-handler road.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/features/tray.hpp"
#include "app/shell/features/windows.hpp"
#include "app/shell/host/gtk/gtk_host.hpp"
#include "app/shell/surface/app_state.hpp"
#include "app/shell/system/link_scheme.hpp"
#include "core/base/files.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/page_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

namespace zelmo::shell {
namespace {

namespace fs = std::filesystem;

// One X server, one home folder and one host per test program (GTK starts once per process).
class Desktop final : public ::testing::Environment {
 public:
  // Built on first use, from a test's `SetUp`. By then gtest has passed its own set-up stage for
  // environments, so `start` is called by hand. Registering hands the object to gtest, which runs
  // `TearDown` after the last test and deletes it.
  static Desktop& get() {
    static Desktop* desktop = [] {
      auto* d = new Desktop;
      ::testing::AddGlobalTestEnvironment(d);
      d->start();
      return d;
    }();
    return *desktop;
  }

  // The order matters: `exit` ends the loop, the join waits for its thread, and just then may the
  // host go. The environment and the X server follow, because GTK uses the display until the end.
  // The two checks cover a start that stopped halfway, with no host or no thread.
  void TearDown() override {
    if (host)
      host->exit(0);
    if (loop.joinable())
      loop.join();
    host.reset();
    env.clear();
    xvfb.reset();
  }

  fs::path opened_file() const { return home.path() / "opened.txt"; }

  // Stays false on each early return of `start` and when the host is not up in time. The fixture's
  // `SetUp` asserts it.
  bool ok = false;
  test::TempDir home;
  std::unique_ptr<test::Xvfb> xvfb;
  std::vector<std::unique_ptr<test::ScopedEnv>> env;
  std::unique_ptr<host::gtk::GtkHost> host;
  std::thread loop;

 private:
  // The environment must be complete before the host is made, since GTK and the desktop's handler
  // lookup read it in this process.
  void start() {
    xvfb = std::make_unique<test::Xvfb>();
    if (!xvfb->ok())
      return;
    auto set = [this](const char* name, std::optional<std::string> value) {
      env.push_back(std::make_unique<test::ScopedEnv>(name, std::move(value)));
    };
    set("DISPLAY", xvfb->display());
    set("WAYLAND_DISPLAY", std::nullopt);
    set("GDK_BACKEND", std::nullopt);  // the host's own choice: X11 first
    set("NO_AT_BRIDGE", "1");
    set("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
    set("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
    set("HOME", home.path().string());
    set("XDG_DATA_HOME", (home.path() / "data").string());
    set("XDG_CONFIG_HOME", (home.path() / "config").string());
    // The system folders stay for GSettings schemas; the home folder's handler comes first.
    set("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    set("XDG_CURRENT_DESKTOP", std::nullopt);
    set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string());

    // The pretend browser writes each address it is given to a file.
    const fs::path browser = home.path() / "browser.sh";
    // The script needs the execute bit, hence 0755. It appends with a line per address, so a
    // second opening shows up as a second line instead of replacing the first.
    if (!write_file_atomically(
            browser, browser.string() + ".tmp",
            "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_file().string() + "'\n",
            AtomicWriteOptions{false, 0755})) {
      return;
    }
    // `XDG_DATA_HOME` points at the data folder, and desktop entries are looked up in its
    // applications folder.
    const fs::path applications = home.path() / "data" / "applications";
    fs::create_directories(applications);
    // The desktop replaces %u with the one address to open. The entry claims http and https and no
    // other scheme.
    const std::string entry = "[Desktop Entry]\nType=Application\nName=Browser\nExec=" +
                              *desktop_exec_argument(browser.string()) +
                              " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    if (!write_file_atomically(applications / "browser.desktop",
                               (applications / "browser.desktop.tmp").string(), entry)) {
      return;
    }
    fs::create_directories(home.path() / "config");
    // Names the pretend browser as the default for both schemes, so a real browser installed in
    // the system folders is not chosen.
    if (!write_file_atomically(home.path() / "config" / "mimeapps.list",
                               (home.path() / "config" / "mimeapps.list.tmp").string(),
                               "[Default Applications]\nx-scheme-handler/http=browser.desktop\n"
                               "x-scheme-handler/https=browser.desktop\n")) {
      return;
    }

    host::gtk::GtkHostOptions options;
    options.data_dir = home.path() / "web";
    options.assets = [](std::string_view path) -> std::optional<host::ServedAsset> {
      // Paths arrive with a leading slash, although a window's spec says "index.html". Any other
      // path has no asset.
      if (path != "/index.html")
        return std::nullopt;
      const std::string page = "<!doctype html><title>panel</title>";
      return host::ServedAsset{"text/html", std::vector<std::uint8_t>(page.begin(), page.end()),
                               ""};
    };
    host = std::make_unique<host::gtk::GtkHost>(options);
    // The promise is shared so that the callback can still set it safely after the wait below has
    // given up.
    auto ready = std::make_shared<std::promise<void>>();
    auto started = ready->get_future();
    // `run` keeps this thread for as long as the host lives, which makes it the host's main
    // thread. Its callback reports that the loop is up; without that report within 20 s, `ok` is
    // false and the tests fail in `SetUp`.
    loop = std::thread([this, ready] { host->run([ready] { ready->set_value(); }); });
    ok = started.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  }
};

using test::eventually;

// All tests share the one host, so each must leave it without windows and without a handler. The
// state and the page server are new for each test, so a `quitting` flag set by one does not reach
// the next.
class GtkShell : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& desktop = Desktop::get();
    ASSERT_TRUE(desktop.ok) << "no private X server or desktop host";
    host = desktop.host.get();
  }
  void TearDown() override {
    // The host is null when `SetUp` stopped at its assertion; gtest still calls `TearDown` then.
    if (host == nullptr)
      return;
    // The handler goes first: it refers to this fixture, which is about to be destroyed, and it
    // should have no say in the clean-up below.
    host->set_window_event_handler(nullptr);
    for (const char* label : {"main", "pos", "order_monitor"}) {
      if (host->has_window(label))
        (void)host->destroy_window(label);
    }
  }

  // Whether the window's GTK toplevel is shown.
  bool visible(const std::string& label) {
    bool out = false;
    EXPECT_TRUE(host->with_webview(label, [&](void* view) {
      out = gtk_widget_get_visible(gtk_widget_get_toplevel(GTK_WIDGET(view))) != FALSE;
    }));
    return out;
  }
  // Goes through the window event handler, as a click on the close button would, so the window may
  // survive it.
  void close_from_desktop(const std::string& label) {
    ASSERT_TRUE(host->with_webview(label, [](void* view) {
      gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
    }));
  }
  std::string view_uri(const std::string& label) {
    std::string out;
    (void)host->with_webview(label, [&](void* view) {
      // WebKit gives null while nothing has been loaded, and a string cannot be built from null.
      // An unknown label also ends as an empty string.
      const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
      out = uri != nullptr ? uri : "";
    });
    return out;
  }

  host::gtk::GtkHost* host = nullptr;
  AppState state;
  test::PageServer pages;
};

TEST_F(GtkShell, ClosingThePanelHidesItUnlessQuitting) {
  // The qualified name picks the shell's own `Desktop`; the bare name would find the test
  // environment above.
  host->set_window_event_handler([this](std::string_view label, const host::WindowEvent& event) {
    return handle_window_event(shell::Desktop{*host, state, {}}, label, event);
  });
  host::WindowSpec main;
  main.label = "main";
  main.asset = "index.html";
  main.title = "zelmo-pos";
  ASSERT_TRUE(host->create_window(main));
  ASSERT_TRUE(eventually([&] { return visible("main"); }));

  close_from_desktop("main");
  EXPECT_TRUE(eventually([&] { return !visible("main"); }));
  // Hidden is not gone: the window still exists, and so it can be shown again below.
  EXPECT_TRUE(host->has_window("main"));

  show_main_window(*host);
  EXPECT_TRUE(eventually([&] { return visible("main"); }));

  // The same close request as before now has the opposite result, because the flag is set first.
  state.quitting.store(true);
  close_from_desktop("main");
  EXPECT_TRUE(eventually([&] { return !host->has_window("main"); }));
}

TEST_F(GtkShell, ThePosWindowOpensOnALoopbackPageAndSendsWebLinksToTheBrowser) {
  // The page asks for two windows without a click: a web link, which should reach the browser, and
  // a file link, which should not.
  pages.add("/till", R"html(<!doctype html><title>till</title><script>
      window.open('https://bank.example.test/pay?session=abc');
      window.open('file:///etc/hostname');
    </script>)html");
  const std::string address = pages.origin() + "/till";
  // From a thread of its own, as a command would: the build runs on the main thread.
  std::optional<Result<std::string, std::string>> opened;
  // The spaces around the address must be trimmed: the answer below is compared with the bare
  // address.
  std::thread caller([&] { opened = open_pos_window(*host, state, "  " + address + "  "); });
  caller.join();
  // The outer optional tells whether the thread left an answer, the inner result whether the
  // window opened.
  ASSERT_TRUE(opened && *opened) << (opened ? opened->error() : "no answer");
  EXPECT_EQ(**opened, address);
  EXPECT_TRUE(eventually([&] { return view_uri("pos") == address; })) << view_uri("pos");

  std::string title;
  ASSERT_TRUE(host->with_webview("pos", [&](void* view) {
    title = gtk_window_get_title(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
  }));
  EXPECT_EQ(title, "Zelmo POS");

  const auto file = Desktop::get().opened_file();
  // The script writes the newline last, so its presence means that the whole address has been
  // written.
  EXPECT_TRUE(eventually([&] {
    auto text = read_file(file);
    return text && text->find('\n') != std::string::npos;
  }));
  // Give a wrongly opened second address time to arrive before looking.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Comparing the whole file, not just its first line, is what catches the file link: it would be
  // a second line.
  EXPECT_EQ(read_file(file).value_or(""), "https://bank.example.test/pay?session=abc\n");
  // The page's new windows were never built.
  EXPECT_FALSE(host->has_window("order_monitor"));
  EXPECT_TRUE(host->has_window("pos"));

  // A second request only brings the window forward.
  auto again = open_pos_window(*host, state, address, "a.b.c");
  ASSERT_TRUE(again);
  // The view still shows the same address after the second request.
  EXPECT_EQ(view_uri("pos"), address);
}

}  // namespace
}  // namespace zelmo::shell
