/*
 * Loads real pages in WebKitGTK web views and checks which of them may call commands and hear
 * events over the bridge. The pages' scripts run on load and send their findings through the
 * "report" command, and the test thread waits for the numbered report of a window, counted from 0
 * through the whole test. Pages come from the asset scheme, which counts as local, or from one
 * loopback server reached under two origins, of which the table allows `pages.origin()` and not
 * the "localhost" one. Pages must be registered before the window that loads them is created.
 */
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include "app/shell/host/origin.hpp"
#include "tests/app/gtk_host/fixture.hpp"

namespace zelmo::shell::host::gtk::testing {
namespace {

// Pages report what they saw through "report"; strings cross the bridge as they are.
constexpr const char* kMainPage = R"html(<!doctype html><meta charset="utf-8"><title>main</title>
<script>
const events = [];
__ZELMO__.listen('zelmo://agent', (e) => events.push(e.payload));
__ZELMO__.listen('zelmo://done', () => __ZELMO__.invoke('report', {events}));
(async () => {
  const out = {};
  // Keys in byte order, as the native side writes objects.
  const tricky = {n: [1, null, true], text: '<\/script><b>"quoted" \'single\' \u2028 line \u2029 end \\ back'};
  try { const back = await __ZELMO__.invoke('echo', tricky); out.echo = JSON.stringify(back) === JSON.stringify(tricky); }
  catch (e) { out.echo = 'rejected: ' + e; }
  try { await __ZELMO__.invoke('nosuch', {}); out.nosuch = 'answered'; } catch (e) { out.nosuch = e; }
  try { out.bytes = await __ZELMO__.invoke('echo', new Uint8Array([0, 1, 255])); } catch (e) { out.bytes = 'rejected: ' + e; }
  await __ZELMO__.invoke('report', out);
})();
</script>)html";

// Reports only when both its own calls and the frame's attempts are over, in whichever order they
// finish. The test can then look for calls from the frame knowing that they have been tried. FRAME
// is filled in by the test, as the server's origin is known only at run time.
constexpr const char* kPosPage = R"html(<!doctype html><meta charset="utf-8"><title>pos</title>
<script>
const events = [];
__ZELMO__.listen('zelmo://agent', (e) => events.push(e.payload));
__ZELMO__.listen('zelmo://done', () => __ZELMO__.invoke('report', {events}));
const out = {};
let calls = false, frame = false;
const finish = () => { if (calls && frame) __ZELMO__.invoke('report', out); };
window.addEventListener('message', (e) => { if (e.data === 'frame-tried') { frame = true; finish(); } });
(async () => {
  try { out.print = await __ZELMO__.invoke('print_receipt_ipc', {order: {id: 'o-1'}}); } catch (e) { out.print = 'rejected: ' + e; }
  try { await __ZELMO__.invoke('queue_clear'); out.queue_clear = 'answered'; } catch (e) { out.queue_clear = e; }
  calls = true; finish();
})();
</script>
<iframe src="FRAME"></iframe>)html";

// A page of another origin inside "pos": every road it might take to the bridge.
constexpr const char* kFramePage = R"html(<!doctype html><script>
const request = JSON.stringify({id: 1, cmd: 'from_frame', args: {}});
try { window.__ZELMO__.invoke('from_frame', {}); } catch (e) {}
try { window.webkit.messageHandlers.zelmo.postMessage(JSON.stringify({cmd: 'from_frame', url: parent.location.href})); } catch (e) {}
try { document.dispatchEvent(new CustomEvent('zelmo:invoke', {detail: request})); } catch (e) {}
try { parent.document.dispatchEvent(new CustomEvent('zelmo:invoke', {detail: request})); } catch (e) {}
parent.postMessage('frame-tried', '*');
</script>)html";

// Replaces the first occurrence only. `from` must be present: otherwise `find` gives npos and
// std::string::replace throws.
std::string replace(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST_F(GtkHostFixture, CallsThroughTheRealBridgeAreCheckedByWindowAndOrigin) {
  add_asset("/main.html", kMainPage);
  // The frame comes from the same server under another host name, which makes it a different
  // origin from the page around it.
  pages.add("/pos.html", replace(kPosPage, "FRAME", pages.origin("localhost") + "/frame.html"));
  pages.add("/frame.html", kFramePage);
  ASSERT_TRUE(host->create_window(spec("main", "main.html")));
  ASSERT_TRUE(host->create_window(spec("pos", "", pages.origin() + "/pos.html")));

  auto main_report = report("main");
  ASSERT_TRUE(main_report);
  const auto main = parse(*main_report);
  EXPECT_EQ(*main.find("echo"), json::Value(true)) << *main_report;
  // A name the table does not know gets its own message, unlike a known command that this window
  // may not call, such as queue_clear below.
  EXPECT_EQ(main.find("nosuch")->as_string(), "Command nosuch not found");
  EXPECT_EQ(json::write_compact(*main.find("bytes")), "[0,1,255]");
  // The page awaits each call before the next, so the order is fixed: entry 0 is the object and
  // entry 1 the three raw bytes, which the handler answers as an array of numbers.
  EXPECT_EQ(calls_named("echo").at(1).payload, "bytes:3");
  EXPECT_EQ(calls_named("echo").at(0).origin, "zelmo-app://panel");

  auto pos_report = report("pos");
  ASSERT_TRUE(pos_report);
  const auto pos = parse(*pos_report);
  EXPECT_TRUE(pos.find("print")->is_null()) << *pos_report;
  EXPECT_EQ(pos.find("queue_clear")->as_string(), "Command queue_clear not allowed by ACL");
  ASSERT_EQ(calls_named("print_receipt_ipc").size(), 1u);
  EXPECT_EQ(calls_named("print_receipt_ipc")[0].origin, pages.origin());
  // Refused before the handler, which records every call it is given.
  EXPECT_TRUE(calls_named("queue_clear").empty());
  EXPECT_TRUE(calls_named("from_frame").empty());

  // Events: a payload that would break a script if it were spliced into one, to every page,
  // then one to "main" only.
  json::Value::Object payload;
  payload["text"] = "</script><script>alert(1)</script> \"q\" 'q' \u2028 \u2029 \\";
  payload["source"] = "print";
  // The same text serves as the payload sent and as part of the expected report, so any change on
  // the way to the page and back shows up.
  const std::string tricky = json::write_compact(json::Value::object(payload));
  host->emit("zelmo://agent", tricky, std::nullopt);
  host->emit("zelmo://agent", R"({"only":"main"})", std::string("main"));
  // Sent last, because it makes each page report the events it has gathered up to then.
  host->emit("zelmo://done", "null", std::nullopt);

  // Report 0 of each window was used up by the calls made on load, so the events are in report 1.
  auto main_events = report("main", 1);
  auto pos_events = report("pos", 1);
  ASSERT_TRUE(main_events && pos_events);
  EXPECT_EQ(*main_events, R"({"events":[)" + tricky + R"(,{"only":"main"}]})");
  EXPECT_EQ(*pos_events, R"({"events":[)" + tricky + "]}");
}

TEST_F(GtkHostFixture, APageCallingWhileItLeavesForAnAllowedAddressIsRefused) {
  // The page of a disallowed origin calls and navigates away at once: the web view's address
  // is already the allowed one while the call is on its way.
  pages.add("/leave.html", replace(R"html(<!doctype html><script>
__ZELMO__.invoke('print_receipt_ipc', {from: 'leaving'}).catch(() => {});
location.href = 'TARGET';
</script>)html",
                                   "TARGET", pages.origin() + "/arrived.html"));
  pages.add("/arrived.html", R"html(<!doctype html><script>
__ZELMO__.invoke('report', {at: location.href});
</script>)html");
  // Starts on the "localhost" origin, from which "pos" may not print, and moves to the allowed
  // one.
  ASSERT_TRUE(host->create_window(spec("pos", "", pages.origin("localhost") + "/leave.html")));
  auto arrived = report("pos");
  ASSERT_TRUE(arrived);
  // Proves that the navigation went through; without it, the missing print call could merely mean
  // that the page never ran.
  EXPECT_EQ(*arrived, R"({"at":")" + pages.origin() + R"(/arrived.html"})");
  EXPECT_TRUE(calls_named("print_receipt_ipc").empty());
}

// Keeps the agent's events it hears; reports once loaded, and its events on "zelmo://done".
constexpr const char* kListenerPage = R"html(<!doctype html><script>
const events = [];
__ZELMO__.listen('zelmo://agent', (e) => events.push(e.payload));
__ZELMO__.listen('zelmo://done', () => __ZELMO__.invoke('report', {events}));
__ZELMO__.invoke('report', {ready: location.protocol});
</script>)html";

TEST_F(GtkHostFixture, OnlyPagesTheShellLetsHearEventsGetThemWhereverTheWindowWent) {
  // Under the fixture's own rule the server's origin is allowed to hear events in "pos"; the
  // shell's rule treats it as foreign, which this test needs.
  table.shell_event_rule = true;
  add_asset("/listen.html", kListenerPage);
  pages.add("/listen.html", kListenerPage);
  ASSERT_TRUE(host->create_window(spec("main", "listen.html")));
  // The POS window followed a link to a page of no POS origin.
  ASSERT_TRUE(host->create_window(spec("pos", "", pages.origin() + "/listen.html")));
  // The page registers its listeners before it reports ready, so waiting for both windows keeps
  // the events below from being sent too early.
  ASSERT_EQ(report("main"), R"({"ready":"zelmo-app:"})");
  ASSERT_EQ(report("pos"), R"({"ready":"http:"})");

  host->emit("zelmo://agent", R"({"n":1})", std::nullopt);
  host->emit("zelmo://done", "null", std::nullopt);
  EXPECT_EQ(report("main", 1), R"({"events":[{"n":1}]})");
  // The foreign page heard nothing, "done" included: ask it from the page itself.
  ASSERT_TRUE(host->with_webview("pos", [](void* view) {
    // The script runs in the page itself and can read its top-level `events`. The closing `null`
    // becomes the result in place of the promise from invoke, and -1 says that the script is
    // null-terminated.
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view),
                                        "__ZELMO__.invoke('report', {events}); null", -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }));
  EXPECT_EQ(report("pos", 1), R"({"events":[]})");

  // Back on the program's own page, the same window hears the next events.
  ASSERT_TRUE(host->navigate("pos", asset_address("listen.html")));
  // Reports are counted by window and not by page, so the newly loaded page's first one is number
  // 2.
  ASSERT_EQ(report("pos", 2), R"({"ready":"zelmo-app:"})");
  host->emit("zelmo://agent", R"({"n":2})", std::nullopt);
  host->emit("zelmo://done", "null", std::nullopt);
  // The new page began with an empty list, so it has only the second event, while "main" was never
  // reloaded and has both.
  EXPECT_EQ(report("pos", 3), R"({"events":[{"n":2}]})");
  EXPECT_EQ(report("main", 2), R"({"events":[{"n":1},{"n":2}]})");
}

}  // namespace
}  // namespace zelmo::shell::host::gtk::testing
