/*
 * Builds, resizes, navigates and closes windows on the real GTK host, and creates its tray icon.
 * Sizes, titles and drag targets are read from the GTK widgets themselves, through `on_view`,
 * which puts the question to the host's main thread and hands back the answer. Changes that GTK,
 * the X server or a page finish later are polled with `eventually`, so a check made straight after
 * the request would be too early.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "tests/app/gtk_host/fixture.hpp"
#include "tests/support/eventually.hpp"

namespace zelmo::shell::host::gtk::testing {
namespace {

// Asks GTK about a window on the host's main thread.
template <class F>
auto on_view(GtkHost* host, const std::string& label, F ask) {
  // The result starts as an empty value, so an unknown label fails the expectation and then
  // yields, for example, a size of 0 by 0. The lambda writes into this frame by reference, which
  // relies on `with_webview` having run it before returning.
  decltype(ask(static_cast<WebKitWebView*>(nullptr))) out{};
  EXPECT_TRUE(host->with_webview(label, [&](void* view) { out = ask(WEBKIT_WEB_VIEW(view)); }));
  return out;
}

std::pair<int, int> window_size(WebKitWebView* view) {
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), &w, &h);
  return {w, h};
}

// Polls `done` until it holds, for at most 5 s.
template <class F>
bool eventually(F done) {
  return zelmo::test::eventually(std::move(done), std::chrono::seconds(5));
}

TEST_F(GtkHostFixture, WindowsAreBuiltWithTheirSettingsAndTheMonitorIsXvfbs) {
  add_asset("/index.html", "<!doctype html><title>panel</title>");
  WindowSpec main = spec("main", "index.html");
  main.inner_size = LogicalSize{1040, 760};
  main.min_inner_size = LogicalSize{720, 560};
  ASSERT_TRUE(host->create_window(main));
  EXPECT_TRUE(eventually([&] {
    return on_view(host, "main", window_size) == std::pair<int, int>{1040, 760};
  }));
  // Below the smallest size the window stays at it.
  ASSERT_TRUE(host->resize_to("main", 100, 100));
  // 100 by 100 is under the minimum on both sides, so each side is raised to its own limit: 720
  // wide and 560 high.
  EXPECT_TRUE(eventually([&] {
    return on_view(host, "main", window_size) == std::pair<int, int>{720, 560};
  }));

  std::vector<std::string> opened;
  WindowSpec pos = spec("pos", "", pages.origin() + "/pos.html");
  // The page must be on the server before `create_window` below starts loading it.
  pages.add(
      "/pos.html",
      R"html(<!doctype html><script>window.open(location.origin + '/elsewhere.html');</script>)html");
  pos.title = "Zelmo POS";
  pos.inner_size = LogicalSize{1280, 860};
  pos.min_inner_size = LogicalSize{900, 600};
  pos.maximized = true;
  pos.on_new_window = [&](const std::string& url) { opened.push_back(url); };
  ASSERT_TRUE(host->create_window(pos));
  EXPECT_EQ(on_view(host, "pos",
                    [](WebKitWebView* view) {
                      return std::string(gtk_window_get_title(
                          GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)))));
                    }),
            "Zelmo POS");
  // The host's own file drop is off: the web view takes no drags.
  EXPECT_EQ(on_view(host, "pos",
                    [](WebKitWebView* view) {
                      return gtk_drag_dest_get_target_list(GTK_WIDGET(view)) == nullptr;
                    }),
            true);
  // The page's new window goes to the handler and is never built.
  EXPECT_TRUE(eventually([&] {
    // The vector is read on the main thread, where the handler fills it, so the two cannot touch
    // it at the same time.
    bool got = false;
    (void)host->with_webview("pos", [&](void*) { got = !opened.empty(); });
    return got;
  }));
  EXPECT_EQ(opened.at(0), pages.origin() + "/elsewhere.html");

  // A refused close keeps the window; an allowed one destroys it.
  host->set_window_event_handler([](std::string_view label, const WindowEvent& event) {
    if (event.kind == WindowEventKind::close_requested && label == "main") {
      return EventDecision::refuse;
    }
    return EventDecision::proceed;
  });
  // `gtk_window_close` asks for a close the way the desktop's close button does, so the handler
  // above gets to decide.
  for (const char* label : {"main", "pos"}) {
    ASSERT_TRUE(host->with_webview(label, [](void* view) {
      gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
    }));
  }
  // Main was asked first, so its refusal has been dealt with by the time pos is gone, and the next
  // check does not look too early.
  EXPECT_TRUE(eventually([&] { return !host->has_window("pos"); }));
  EXPECT_TRUE(host->has_window("main"));

  auto monitors = host->monitors("main");
  ASSERT_TRUE(monitors);
  // One screen at the origin, 1280 by 1024 at scale 1. Starting Xvfb with another screen size
  // breaks this check and the next.
  EXPECT_EQ(*monitors, (std::vector<Monitor>{{0, 0, 1280, 1024, 1.0}}));
  auto current = host->current_monitor("main");
  ASSERT_TRUE(current);
  EXPECT_EQ(*current, (Monitor{0, 0, 1280, 1024, 1.0}));

  EXPECT_FALSE(host->show("nowhere"));
  // The opener answers the desktop's refusal as an error (no handler for this scheme here).
  EXPECT_FALSE(host->open_external("zelmo-no-such-scheme://x"));
  // The label pos is free again after the close above, so what is refused here is the address.
  EXPECT_FALSE(host->create_window(spec("pos", "", "not an address")));
}

}  // namespace
}  // namespace zelmo::shell::host::gtk::testing

namespace zelmo::shell::host::gtk::testing {
namespace {

TEST_F(GtkHostFixture, TheAddressOfAWebViewFollowsItsPageAndItsNavigations) {
  pages.add("/leaves.html", "<!doctype html><script>location.replace('/landed.html');</script>");
  pages.add("/landed.html", "<!doctype html><title>landed</title>");
  pages.add("/next.html", "<!doctype html><title>next</title>");
  ASSERT_TRUE(host->create_window(spec("main", "", pages.origin() + "/leaves.html")));
  // An error counts as "not there yet", which lets the polls below keep trying.
  const auto shows = [&](const std::string& path) {
    auto address = host->webview_address("main");
    return address && *address == pages.origin() + path;
  };
  // Waits until the page's own redirect has landed. Navigating earlier could race with it and
  // leave the view on either page.
  EXPECT_TRUE(eventually([&] { return shows("/landed.html"); }));
  ASSERT_TRUE(host->navigate("main", pages.origin() + "/next.html"));
  EXPECT_TRUE(eventually([&] { return shows("/next.html"); }));
  const auto gone = host->webview_address("nowhere");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "no window labelled nowhere");
}

TEST_F(GtkHostFixture, TheTrayIconIsBuiltWithItsMenuOnce) {
  TraySpec tray;
  tray.id = "zelmo";
  tray.tooltip = "Zelmo — захиалга хэвлэж байна";
  tray.menu = {{"open", "Принтер удирдах / Printer settings"},
               TrayMenuItem::separator(),
               {"quit", "Гарах / Quit"}};
  std::string chosen;
  tray.on_menu = [&](const std::string& id) { chosen = id; };
  ASSERT_TRUE(host->create_tray(tray));
  // The same tray is asked for a second time and must be refused.
  EXPECT_FALSE(host->create_tray(tray));
}

}  // namespace
}  // namespace zelmo::shell::host::gtk::testing
