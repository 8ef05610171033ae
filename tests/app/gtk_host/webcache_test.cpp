/*
 * Checks on a live WebKitGTK view that the purge empties the disk cache while the cookie stays,
 * and that it answers an error when no window is open. The stored data is read back through
 * WebKit's own data manager, whose asynchronous answer a promise carries to the waiting test. The
 * first test looks at the store before the purge as well as after, because a missing entry proves
 * nothing unless it was there first.
 */
#include <webkit2/webkit2.h>

#include "app/shell/features/webcache.hpp"
#include "tests/app/gtk_host/fixture.hpp"

namespace zelmo::shell::host::gtk::testing {
namespace {

// What the web view's data manager holds, by site: the kinds of data present.
using SiteData = std::map<std::string, WebKitWebsiteDataTypes>;

// An empty optional means there was no such window or no answer within 10 s. An empty map is an
// answer that lists no site.
std::optional<SiteData> fetch_site_data(GtkHost& host, const std::string& label) {
  auto promise = std::make_shared<std::promise<SiteData>>();
  auto future = promise->get_future();
  auto handed = host.with_webview(label, [promise](void* view) {
    auto* manager = webkit_web_view_get_website_data_manager(WEBKIT_WEB_VIEW(view));
    // The completion callback is a plain function pointer and cannot capture, so the promise
    // travels as user data. The heap copy of the shared pointer keeps it alive even when the
    // waiting side has already given up.
    auto* heap = new std::shared_ptr<std::promise<SiteData>>(promise);
    webkit_website_data_manager_fetch(
        manager,
        static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_DISK_CACHE |
                                            WEBKIT_WEBSITE_DATA_COOKIES),
        nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes back the heap copy, so it is freed however the callback ends.
          std::unique_ptr<std::shared_ptr<std::promise<SiteData>>> p(
              static_cast<std::shared_ptr<std::promise<SiteData>>*>(data));
          SiteData sites;
          GList* list = webkit_website_data_manager_fetch_finish(
              WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
          for (GList* it = list; it != nullptr; it = it->next) {
            auto* item = static_cast<WebKitWebsiteData*>(it->data);
            sites[webkit_website_data_get_name(item)] = webkit_website_data_get_types(item);
          }
          // Frees the list nodes and drops the reference held on each item. The names were copied
          // into the map's keys before this.
          g_list_free_full(list, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
          (*p)->set_value(std::move(sites));
        },
        heap);
  });
  // `handed` is tested first: without a window the fetch never started, and waiting would just
  // cost the full 10 s.
  if (!handed || future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return std::nullopt;
  return future.get();
}

// The kinds are bit flags: a site holding both disk cache and cookies answers true for either one.
// A site that is not listed answers false.
bool has(const SiteData& sites, const std::string& site, WebKitWebsiteDataTypes kind) {
  auto it = sites.find(site);
  return it != sites.end() && (it->second & kind) != 0;
}

std::string describe(const SiteData& sites) {
  std::string out;
  for (const auto& [name, kinds] : sites)
    out += name + "=" + std::to_string(static_cast<int>(kinds)) + " ";
  return out;
}

TEST_F(GtkHostFixture, ThePurgeClearsTheDiskCacheAndKeepsTheCookie) {
  const std::string cached = "Cache-Control: public, max-age=31536000\r\n";
  pages.add("/pos.html", R"html(<!doctype html><meta charset="utf-8"><title>pos</title>
<script src="/app.js"></script>
<script>window.addEventListener('load', () => __ZELMO__.invoke('report', {cookie: document.cookie, app: window.appLoaded === true}));</script>)html",
            "text/html", cached + "Set-Cookie: session=kept; Max-Age=86400; Path=/\r\n");
  pages.add("/app.js", "window.appLoaded = true;", "text/javascript", cached);
  ASSERT_TRUE(host->create_window(spec("pos", "", pages.origin() + "/pos.html")));
  const auto loaded = report("pos");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, R"({"app":true,"cookie":"session=kept"})");

  // The engine writes its disk cache in the background: wait (bounded) for the entry.
  SiteData before;
  // A fetch without an answer counts as an empty map, so the loop simply tries again.
  for (int i = 0; i < 100 && !has(before, "127.0.0.1", WEBKIT_WEBSITE_DATA_DISK_CACHE); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    before = fetch_site_data(*host, "pos").value_or(SiteData{});
  }
  ASSERT_TRUE(has(before, "127.0.0.1", WEBKIT_WEBSITE_DATA_DISK_CACHE)) << describe(before);
  ASSERT_TRUE(has(before, "127.0.0.1", WEBKIT_WEBSITE_DATA_COOKIES)) << describe(before);

  ASSERT_EQ(shell::purge_pos_web_cache(*host), (Result<void, std::string>{}));

  const auto after = fetch_site_data(*host, "pos");
  ASSERT_TRUE(after);
  EXPECT_FALSE(has(*after, "127.0.0.1", WEBKIT_WEBSITE_DATA_DISK_CACHE)) << describe(*after);
  EXPECT_TRUE(has(*after, "127.0.0.1", WEBKIT_WEBSITE_DATA_COOKIES)) << describe(*after);
}

TEST_F(GtkHostFixture, WebViewWindowsAndAPurgeOfAWindowThatIsGone) {
  EXPECT_TRUE(host->webview_windows().empty());
  EXPECT_EQ(shell::purge_pos_web_cache(*host),
            fail(std::string("no window is open, so no cache can be reached")));
  pages.add("/a.html", "<!doctype html><title>a</title>");
  ASSERT_TRUE(host->create_window(spec("order_monitor", "", pages.origin() + "/a.html")));
  ASSERT_TRUE(host->create_window(spec("main", "", pages.origin() + "/a.html")));
  // The names come back in another order than the windows were created.
  EXPECT_EQ(host->webview_windows(), (std::vector<std::string>{"main", "order_monitor"}));
  // With no window labelled pos, the search settles on main, although order_monitor was opened
  // first.
  EXPECT_EQ(shell::find_pos_webview(*host), std::optional<std::string>("main"));
  const auto gone = host->clear_disk_cache("pos", [](HostResult<>) {});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "no window labelled pos");
}

}  // namespace
}  // namespace zelmo::shell::host::gtk::testing
