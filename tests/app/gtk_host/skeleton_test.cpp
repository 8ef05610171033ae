#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "app/shell/host/origin.hpp"
#include "app/shell/host/panel_assets.hpp"
#include "app/shell/start/bindings.hpp"
#include "app/shell/surface/app.hpp"
#include "app/shell/surface/dispatcher.hpp"
#include "core/build_settings.hpp"
#include "core/config/settings_file.hpp"
#include "tests/app/gtk_host/fixture.hpp"
#include "tests/app/places.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/fake_spooler.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo::shell::host::gtk::testing {
namespace {

constexpr const char* kProbeWorld = "zelmo-test-probe";

// Collects the page's policy violations from the very start, out of the page's reach.
constexpr const char* kProbe = R"js(
globalThis.violations = [];
document.addEventListener('securitypolicyviolation',
    (e) => violations.push(e.violatedDirective + ' ' + (e.blockedURI || 'inline')));
)js";

constexpr const char* kLook = R"js(JSON.stringify({
  violations,
  title: document.title,
  boot: document.documentElement.dataset.boot || null,
  leak: document.documentElement.dataset.leak || null,
  lang: document.documentElement.lang,
  version: (document.getElementById('version') || {}).textContent || null,
  status: (document.getElementById('status-text') || {}).textContent || null,
  logo: (() => { const i = document.querySelector('.boot-logo'); return i && i.complete ? i.naturalWidth : 0; })()
}))js";

// Evaluates `kLook` in the probe world (on the main thread) and waits for the answer.
std::string look(GtkHost* host, const std::string& label) {
  auto answer = std::make_shared<std::promise<std::string>>();
  auto future = answer->get_future();
  EXPECT_TRUE(host->with_webview(label, [answer](void* view) {
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(view), kLook, -1, kProbeWorld, nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
          auto* promise = static_cast<std::shared_ptr<std::promise<std::string>>*>(data);
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
          std::string text;
          if (value != nullptr) {
            gchar* s = jsc_value_to_string(value);
            text = s;
            g_free(s);
            g_object_unref(value);
          } else {
            text = std::string("error: ") + (error ? error->message : "?");
            if (error)
              g_error_free(error);
          }
          (*promise)->set_value(text);
          delete promise;
        },
        new std::shared_ptr<std::promise<std::string>>(answer));
  }));
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return "timeout";
  return future.get();
}

// Loads `asset` in a fresh window with the probe in place, and waits until the bundle ran or
// 10 s passed.
json::Value load_with_probe(GtkHost* host, const std::string& label, const std::string& asset) {
  WindowSpec s;
  s.label = label;
  s.asset = "probe-blank.html";
  s.inner_size = LogicalSize{1040, 760};
  EXPECT_TRUE(host->create_window(s));
  EXPECT_TRUE(host->with_webview(label, [](void* view) {
    WebKitUserContentManager* content =
        webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
    WebKitUserScript* probe = webkit_user_script_new_for_world(
        kProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        kProbeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, probe);
    webkit_user_script_unref(probe);
  }));
  EXPECT_TRUE(host->navigate(label, asset_address(asset)));
  json::Value seen;
  for (int i = 0; i < 100; ++i) {
    auto parsed = json::parse(look(host, label));
    if (parsed && parsed->find("boot") != nullptr && !parsed->find("boot")->is_null() &&
        parsed->find("logo") != nullptr && *parsed->find("logo") != json::Value(0)) {
      seen = *parsed;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The style sheet's fade and any late violation report have settled by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto last = json::parse(look(host, label));
  return last ? *last : seen;
}

// Writes what window `label` shows to `png`, for a person to look at.
bool snapshot(GtkHost* host, const std::string& label, const std::filesystem::path& png) {
  auto saved = std::make_shared<std::promise<bool>>();
  auto done = saved->get_future();
  EXPECT_TRUE(host->with_webview(label, [saved, png](void* view) {
    struct Ctx {
      std::shared_ptr<std::promise<bool>> saved;
      std::string path;
    };
    webkit_web_view_get_snapshot(
        WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
        nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
          auto* ctx = static_cast<Ctx*>(data);
          cairo_surface_t* surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
          bool ok = surface != nullptr &&
                    cairo_surface_write_to_png(surface, ctx->path.c_str()) == CAIRO_STATUS_SUCCESS;
          if (surface != nullptr)
            cairo_surface_destroy(surface);
          ctx->saved->set_value(ok);
          delete ctx;
        },
        new Ctx{saved, png.string()});
  }));
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return false;
  return done.get() && std::filesystem::file_size(png) > 1000u;
}

TEST_F(GtkHostFixture, TheSkeletonRunsUnderItsPolicyAndAnUnhashedInlineScriptIsBlocked) {
  add_asset("/probe-blank.html", "<!doctype html>");
  auto page = panel_asset("/index.html");
  ASSERT_TRUE(page);
  std::string html(page->bytes.begin(), page->bytes.end());
  std::string blocked = html;
  blocked.insert(blocked.find("</head>"),
                 "<script>document.documentElement.dataset.leak = 'ran';</script>\n");
  add_asset("/blocked.html", blocked, page->content_security_policy);

  const auto skeleton = load_with_probe(host, "skeleton", "index.html");
  EXPECT_EQ(json::write_compact(*skeleton.find("violations")), "[]")
      << json::write_compact(skeleton);
  EXPECT_EQ(skeleton.find("title")->as_string(), "Zelmo");
  EXPECT_EQ(skeleton.find("boot")->as_string(), "ready");
  EXPECT_EQ(skeleton.find("lang")->as_string(), "mn");
  EXPECT_EQ(*skeleton.find("logo"), json::Value(192));

  // A snapshot to look at: the panel's first paint after the boot cover.
  EXPECT_TRUE(
      snapshot(host, "skeleton", std::filesystem::current_path() / "skeleton-snapshot.png"));
  ASSERT_TRUE(host->destroy_window("skeleton"));

  const auto refused = load_with_probe(host, "skeleton", "blocked.html");
  EXPECT_TRUE(refused.find("leak")->is_null());
  EXPECT_EQ(refused.find("boot")->as_string(), "ready");
  ASSERT_EQ(refused.find("violations")->as_array().size(), 1u) << json::write_compact(refused);
  EXPECT_EQ(refused.find("violations")->as_array()[0].as_string(), "script-src-elem inline");
}

// The panel in window "main" with the program's own command surface and bodies: its calls
// travel the real page bridge to the dispatcher and the answers reach the page. The settings
// are a paired till's in a folder of the test's own, pointed at the fake back end (trusted
// through the TLS seam), with one station on a fake printer; the OS queue is a fake.
TEST_F(GtkHostFixture, ThePanelInMainReachesTheDispatcherAndShowsTheVersion) {
  zelmo::test::TempDir settings_home;
  const Places places = shell::testing::places_in(settings_home.path());
  zelmo::test::FakeBackend backend;
  zelmo::test::FakePrinter printer;
  zelmo::test::FakeSpooler spooler;
  AppConfig config = default_config();
  config.api_url = backend.url();
  config.admin_url = backend.url();
  config.api_key = "till-key";
  config.onboarded = true;
  PrinterConfig kitchen;
  kitchen.id = "hot";
  kitchen.endpoint = SocketEndpoint{printer.host(), printer.port()};
  kitchen.channel_id = "*";
  kitchen.collection_ids = {"food"};
  kitchen.collection_name = "Kitchen";
  kitchen.type = PrinterType::normal;
  kitchen.active = true;
  kitchen.receives_receipts = true;
  config.printers = {kitchen};
  ASSERT_TRUE(write_config_file(config, places.config_file));

  Seams seams;
  seams.backend_trusted_ca_pem = backend.ca_pem();
  seams.spooler = &spooler;
  seams.scan_network = []() -> Result<std::vector<PrinterProbe>, TransportError> { return {}; };
  seams.end_process = [] {};
  auto app = App::create(*host, places, std::move(seams));
  CommandSurface surface(*app);
  bind_commands(surface, *app);
  surface.install(*host);

  json::Value seen;
  const auto first = load_with_probe(host, "main", "index.html");
  for (int i = 0; i < 50; ++i) {
    auto parsed = json::parse(look(host, "main"));
    // The version and the first status answer of the program have both arrived.
    const json::Value* status = parsed ? parsed->find("status") : nullptr;
    if (parsed && parsed->find("version") && parsed->find("version")->is_string() && status &&
        status->is_string() && status->as_string() != "Шалгаж байна") {
      seen = *parsed;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // To look at: the real panel in WebKitGTK with the version from the dispatcher.
  EXPECT_TRUE(snapshot(host, "main", std::filesystem::current_path() / "panel-snapshot.png"));
  host->set_command_gate(nullptr, nullptr);
  (void)host->destroy_window("main");
  EXPECT_EQ(json::write_compact(*first.find("violations")), "[]") << json::write_compact(first);
  ASSERT_TRUE(seen.is_object()) << json::write_compact(first);
  EXPECT_EQ(seen.find("version")->as_string(), std::string("v") + build::kVersion);
  // The agent is not started: the program's status answer, in Mongolian.
  EXPECT_EQ(seen.find("status")->as_string(), "Түр зогссон");
  EXPECT_EQ(json::write_compact(*seen.find("violations")), "[]");
}

}  // namespace
}  // namespace zelmo::shell::host::gtk::testing
