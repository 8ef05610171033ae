/*
 * Runs the program's GTK windows, each holding a WebKitGTK web view, on one main thread. Callers
 * on other threads reach GTK through closures queued with post, or through on_main_wait and
 * with_window when they need a result. A page's call passes from the injected scripts through
 * on_script_message and receive_call to deliver_call, and its answer returns through a Responder;
 * events travel the other way through deliver. Both directions are judged against the address the
 * web view committed last. The settable handlers are copied under a mutex and called outside it.
 * Waiting calls work only once run has set up the main thread.
 */
#include "app/shell/host/gtk/gtk_host.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <spawn.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "app/shell/host/gtk/bridge.hpp"
#include "app/shell/host/origin.hpp"
#include "core/base/base64.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/logs/log.hpp"

// POSIX leaves this declaration to the program; restart passes it on, so the new process inherits
// this one's environment.
extern char** environ;

namespace zelmo::shell::host::gtk {
namespace {

constexpr std::string_view kTarget = "zelmo_pos_lib";

// Takes over a string allocated by GLib: copies it and frees the original, so the caller must not
// touch the pointer again. Null gives an empty string.
std::string take_gstring(gchar* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// Consumes the GError: the message is copied before the error is freed, so the caller must neither
// read nor free it afterwards. A null error still makes a HostError.
HostError error_from(GError* error) {
  HostError out{error != nullptr ? error->message : "unknown error"};
  if (error != nullptr)
    g_error_free(error);
  return out;
}

// The table a call is checked against when its document is not the one the web view
// committed: names are still told apart, but nothing is allowed.
class NothingAllowed final : public CommandTable {
 public:
  explicit NothingAllowed(const CommandTable* inner) : inner_(inner) {}
  bool knows(std::string_view name) const override {
    return inner_ != nullptr && inner_->knows(name);
  }
  bool allows(std::string_view, std::string_view, const CallerOrigin&) const override {
    return false;
  }
  bool hears_events(std::string_view, const CallerOrigin&) const override { return false; }

 private:
  // Borrowed, and null while no command gate is set; then every name counts as unknown.
  const CommandTable* inner_;
};

// on_main_wait needs a value type, so steps without a result return std::monostate; this drops it
// and passes an error on unchanged.
HostResult<> to_void(HostResult<std::monostate> done) {
  if (!done)
    return fail(done.error());
  return {};
}

}  // namespace

// One window and what its signal handlers need. Its address is given to GTK and WebKit as signal
// data, so it must stay in place on the heap from build_window until on_destroy erases it.
struct Win {
  GtkHost::Impl* impl = nullptr;
  std::string label;
  WindowSpec spec;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Carries a reference of its own, released in on_destroy; the view is held by the window that
  // contains it.
  WebKitUserContentManager* content = nullptr;
  // The address of the document the web view committed last; calls are checked against it.
  std::string committed;
};

// State behind GtkHost. Windows, tray and web context are touched on the main thread only; the
// atomics may be read from other threads, and handlers_mutex guards the handlers and the table.
struct GtkHost::Impl {
  GtkHostOptions options;
  // True from the end of set-up until gtk_main returns; outside that span on_main_wait turns other
  // threads away.
  std::atomic<bool> running{false};
  // Never cleared once set, and post then refuses tasks. It is false before run, so tasks posted
  // early wait in the queue for the loop.
  std::atomic<bool> stopped{false};
  // The default id belongs to no thread, so on_main is false everywhere until run stores the real
  // one.
  std::atomic<std::thread::id> main_id{};
  int exit_code = 0;
  WebKitWebContext* web_context = nullptr;
  std::map<std::string, std::unique_ptr<Win>, std::less<>> windows;  // main thread only

  // Guards the four handlers and the table pointer below. It is held for the copy or the
  // assignment, not while a handler runs, so a handler may call a setter without locking itself
  // out.
  std::mutex handlers_mutex;
  WindowEventHandler window_handler;
  // Borrowed from the caller of set_command_gate, who must keep it alive as long as calls and
  // events can arrive.
  const CommandTable* table = nullptr;
  CommandHandler command_handler;
  std::function<void(const SecondLaunch&)> second_launch_handler;
  std::function<void(const std::vector<std::string>&)> link_handler;

  // Null until create_tray succeeds, which makes it the mark that a tray exists; run releases it.
  AppIndicator* indicator = nullptr;
  TraySpec tray;

  // Signal data for one tray menu item. The signal connection owns it, and GLib calls
  // drop_menu_entry when that connection goes.
  struct MenuEntry {
    Impl* impl;
    std::string id;
  };
  static void on_menu_item(GtkMenuItem*, gpointer data) {
    auto* entry = static_cast<MenuEntry*>(data);
    if (entry->impl->tray.on_menu)
      entry->impl->tray.on_menu(entry->id);
  }
  static void drop_menu_entry(gpointer data, GClosure*) { delete static_cast<MenuEntry*>(data); }

  bool on_main() const { return std::this_thread::get_id() == main_id.load(); }

  // Queues a task for the main loop and returns at once, even when called on the main thread. The
  // heap copy belongs to the idle source, whose destroy notifier deletes it. False means the host
  // has stopped and the task is dropped; true says only that it was queued.
  bool post(std::function<void()> task) {
    if (stopped.load())
      return false;
    auto* heap = new std::function<void()>(std::move(task));
    // Default priority ranks above GTK's redraws, so tasks do not wait behind painting as ordinary
    // idle work would.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* fn = static_cast<std::function<void()>*>(data);
          // An exception must not unwind through GLib's C frames, so it ends here as a log line
          // and the loop goes on.
          try {
            (*fn)();
          } catch (const std::exception& e) {
            log::error(kTarget, "host task failed", {{"error", std::string(e.what())}});
          } catch (...) {
            log::error(kTarget, "host task failed", {{"error", std::string("unknown")}});
          }
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
  }

  // Runs `fn` on the main thread and waits for its result, bounded.
  template <class T>
  HostResult<T> on_main_wait(std::function<HostResult<T>()> fn) {
    // Waiting here would block the very thread that has to run the task, so a caller on the main
    // thread runs fn directly, whatever running says.
    if (on_main())
      return fn();
    if (!running.load())
      return fail(HostError{"the desktop host is not running"});
    // Shared with the task, because a caller that gives up at the bound leaves while the task may
    // still run and set the value.
    auto promise = std::make_shared<std::promise<HostResult<T>>>();
    auto future = promise->get_future();
    if (!post([fn = std::move(fn), promise] { promise->set_value(fn()); })) {
      return fail(HostError{"the desktop host has stopped"});
    }
    // Running out of time does not cancel the task: its step can still take effect after the
    // caller was told of the failure.
    if (future.wait_for(kHostCallBound) != std::future_status::ready) {
      return fail(HostError{"the desktop did not answer in time"});
    }
    return future.get();
  }

  // Main thread only, as it reads windows. The pointer is good until the window's destroy signal
  // erases the entry, so it must not be kept from one task to the next.
  HostResult<Win*> find(std::string_view label) {
    auto it = windows.find(label);
    if (it == windows.end())
      return fail(HostError{"no window labelled " + std::string(label)});
    return it->second.get();
  }

  template <class F>
  HostResult<> with_window(std::string_view label, F step) {
    // The task takes its own copy of the label, since the caller's text may be gone when it runs.
    // The step is not called when no window has that label.
    std::string name(label);
    return to_void(on_main_wait<std::monostate>([this, name, step]() -> HostResult<std::monostate> {
      auto w = find(name);
      if (!w)
        return fail(w.error());
      return step(**w);
    }));
  }

  // Tells the program of a window change and returns its decision, which only on_delete uses. No
  // handler, or one that throws, counts as proceed, so a failing handler cannot keep a window open
  // and its exception does not reach GTK's C code.
  EventDecision window_event(const std::string& label, WindowEventKind kind) {
    WindowEventHandler handler;
    {
      std::lock_guard lock(handlers_mutex);
      handler = window_handler;
    }
    if (!handler)
      return EventDecision::proceed;
    try {
      return handler(label, WindowEvent{kind});
    } catch (...) {
      return EventDecision::proceed;
    }
  }

  void init_web_context();
  HostResult<> build_window(const WindowSpec& spec);
  // The parts of a window, built in this order: the bridge's scripts and message handler,
  // the web view on them, and the toplevel holding the view.
  void build_bridge(Win& win);
  void build_view(Win& win);
  void build_toplevel(Win& win);
  void serve_asset(WebKitURISchemeRequest* request);
  void receive_call(Win& win, JSCValue* value, WebKitScriptMessageReply* reply);
  void deliver(const std::string& event, const std::string& payload,
               const std::optional<std::string>& only);
};

// Makes the one web context the windows share. It has to run before a window is built, because
// build_view passes web_context to the new view.
void GtkHost::Impl::init_web_context() {
  std::error_code ec;
  std::filesystem::create_directories(options.data_dir, ec);
  ::chmod(options.data_dir.c_str(), 0700);
  // Both folders lie below data_dir, whose mode 0700 lets only its owner enter.
  const auto data = options.data_dir / "data";
  const auto cache = options.data_dir / "cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The scheme is registered on the context, so requests from the views of every window end in
  // serve_asset; `this` travels as plain data and must outlive them.
  webkit_web_context_register_uri_scheme(
      web_context, std::string(kAssetScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        static_cast<GtkHost::Impl*>(data)->serve_asset(request);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security,
                                                        std::string(kAssetScheme).c_str());
}

// Answers one request for the asset scheme. The provider is asked only when the address has a
// local origin; a foreign origin, a missing provider and an unknown path all end in the same
// not-found error.
void GtkHost::Impl::serve_asset(WebKitURISchemeRequest* request) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const auto origin = caller_origin_of(uri);
  std::optional<ServedAsset> asset;
  if (origin && origin->local && options.assets) {
    asset = options.assets(webkit_uri_scheme_request_get_path(request));
  }
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset %s", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // g_bytes_new copies the data, so asset may go out of scope while WebKit is still reading the
  // stream.
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!asset->content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                asset->content_security_policy.c_str());
  }
  soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
  // The response takes ownership of headers, which is why they are not released with the others
  // below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Turns one posted message into a CommandCall and gives it to deliver_call with a Responder for
// the answer. The command may end long after this returns, so what the answer needs is kept alive
// by the references taken first.
void GtkHost::Impl::receive_call(Win& win, JSCValue* value, WebKitScriptMessageReply* reply) {
  // One reference on the reply and one on the script context, both released in answer. The sink
  // must therefore be called once for each message: without a call they stay held, and a second
  // would release them again.
  webkit_script_message_reply_ref(reply);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  // The one answer goes back on the main thread, from wherever the command ends.
  auto sink = [this, reply, context](bool ok, std::string text) {
    // The first character is the status the page script reads. Success with the text 42 sends 142,
    // and the script parses what follows the 1 and resolves with 42; failure with the text denied
    // sends 0denied and rejects with denied.
    std::string reply_text = (ok ? "1" : "0") + text;
    auto answer = [reply, context, reply_text] {
      JSCValue* result = jsc_value_new_string(context, reply_text.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    // The script context is used on the main thread only, so a command that ends on another thread
    // has its answer queued.
    if (on_main()) {
      answer();
    } else {
      post(answer);
    }
  };

  const std::string text = take_gstring(jsc_value_to_string(value));
  auto parsed = json::parse(text);
  const json::Value* cmd = parsed ? parsed->find("cmd") : nullptr;
  const json::Value* url = parsed ? parsed->find("url") : nullptr;
  // Without a string url the sender cannot be judged, so the call is rejected before the table is
  // looked at. The Responder gets an empty name, as no command name is established yet.
  if (cmd == nullptr || !cmd->is_string() || url == nullptr || !url->is_string()) {
    Responder(std::string(), sink).reject("malformed command call");
    return;
  }
  CommandCall call;
  call.name = cmd->as_string();
  call.window = win.label;
  // The script sends either bytes or args. An ArrayBuffer holding 1, 2, 3 arrives as AQID and
  // becomes those three bytes again. Text that does not decode gives an empty byte payload, and a
  // message with neither field gets an empty object.
  if (const json::Value* bytes = parsed->find("bytes"); bytes != nullptr && bytes->is_string()) {
    auto decoded = base64::decode(bytes->as_string());
    call.payload = decoded ? std::move(*decoded) : std::vector<std::uint8_t>{};
  } else if (const json::Value* args = parsed->find("args"); args != nullptr) {
    call.payload = *args;
  } else {
    call.payload = json::Value::object();
  }
  // Made before call is moved away below, since it needs the name.
  Responder responder(call.name, sink);

  const CommandTable* table;
  CommandHandler handler;
  {
    std::lock_guard lock(handlers_mutex);
    table = this->table;
    handler = command_handler;
  }
  // Origins are compared, not whole addresses, so a page that changed its path or fragment still
  // matches. An address that yields no origin on either side counts as a mismatch.
  const auto sender = caller_origin_of(url->as_string());
  const auto committed = caller_origin_of(win.committed);
  if (!sender || !committed || sender->origin != committed->origin) {
    // A document that is not the committed one (a page on its way out, a frame that reached
    // the bridge some other way) is never allowed, whatever it claims.
    NothingAllowed nothing(table);
    // The table lives on this stack frame, so it must not be used once deliver_call has returned.
    // call.origin keeps its default here; only a matching sender gets one.
    deliver_call(&nothing, handler, std::move(call), std::move(responder));
    return;
  }
  // Taken from what the web view reported, not from the text of the message.
  call.origin = *committed;
  deliver_call(table, handler, std::move(call), std::move(responder));
}

// Main thread only, reached through emit. With no table set, no window hears anything. The payload
// must be JSON text, because the page script parses it and drops an event that does not parse.
void GtkHost::Impl::deliver(const std::string& event, const std::string& payload,
                            const std::optional<std::string>& only) {
  const CommandTable* table;
  {
    std::lock_guard lock(handlers_mutex);
    table = this->table;
  }
  for (auto& [label, win] : windows) {
    if (only && *only != label)
      continue;
    // Judged now, on the page the web view committed last, as calls are: a window that
    // followed a link elsewhere hears nothing until it is back on a page allowed to.
    const auto origin = caller_origin_of(win->committed);
    if (table == nullptr || !origin || !table->hears_events(label, *origin))
      continue;
    // The dictionary becomes the named arguments of kDeliverEventBody, so its keys must match the
    // names used there. Being values and not script text, they need no escaping, but
    // g_variant_new_string requires valid UTF-8.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    // The script compares this with the protocol, two slashes and the host of its own address, so
    // the origin text needs exactly that form for the event to arrive.
    g_variant_builder_add(&builder, "{sv}", "origin", g_variant_new_string(origin->origin.c_str()));
    // Must run in the isolated world, where __zelmoDeliver is defined. No callback is given, so
    // the outcome is not reported; a document without that function skips the event through the
    // typeof test.
    webkit_web_view_call_async_javascript_function(
        win->view, kDeliverEventBody.data(), static_cast<gssize>(kDeliverEventBody.size()),
        g_variant_builder_end(&builder), std::string(kBridgeWorld).c_str(), nullptr, nullptr,
        nullptr, nullptr);
  }
}

namespace {

// The bridge: a page's command call, posted by the isolated world's script.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<Win*>(data);
  w->impl->receive_call(*w, value, reply);
  // TRUE marks the message as taken; the answer may follow later through the reference
  // receive_call holds.
  return TRUE;
}

// The view: the committed address the bridge checks calls against, and new windows, which
// never open in the web view but go to the window's new-window handler.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // Before the commit the old document is still in place while the view may already report the new
  // address. Storing it earlier would judge the old page's calls by the new page's address.
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    static_cast<Win*>(data)->committed = uri != nullptr ? uri : "";
  }
}

// A link that asks for a new window arrives here. Ignoring the decision cancels WebKit's own
// handling; without an on_new_window handler the click then does nothing. Returning FALSE leaves
// other decisions to WebKit's default.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* w = static_cast<Win*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string url = webkit_uri_request_get_uri(request);
  webkit_policy_decision_ignore(decision);
  if (w->spec.on_new_window)
    w->spec.on_new_window(url);
  return TRUE;
}

// A script opening a window arrives here rather than as a policy decision; the web view's
// own new window is always refused.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* w = static_cast<Win*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri != nullptr && *uri != '\0' && w->spec.on_new_window) {
    w->spec.on_new_window(uri);
  }
  // Null tells WebKit that no view was made; in the page, window.open then returns null.
  return nullptr;
}

// The window: its events go to the program's window handler, which may refuse a close.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Win*>(data);
  // TRUE keeps the window open. Otherwise GTK goes on to destroy it, and on_destroy follows.
  return w->impl->window_event(w->label, WindowEventKind::close_requested) == EventDecision::refuse;
}

// The one place a window leaves the map, whether the user, destroy_window or the end of run closed
// it. The order matters: signals carrying w are cut while its objects still exist, erase then
// deletes w, and the program is told last, when a lookup no longer finds the window.
void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Win*>(data);
  auto* impl = w->impl;
  // Copied out, with impl, because erase deletes w.
  const std::string label = w->label;
  g_signal_handlers_disconnect_by_data(w->content, w);
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_object_unref(w->content);
  impl->windows.erase(label);
  impl->window_event(label, WindowEventKind::destroyed);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Win*>(data);
  w->impl->window_event(w->label, WindowEventKind::focused);
  // FALSE lets GTK's own focus handling run as well; TRUE would stop it and leave the window's
  // focus state stale.
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Win*>(data);
  w->impl->window_event(w->label, WindowEventKind::unfocused);
  return FALSE;
}

}  // namespace

// Prepares the content manager before the view exists, so that the first document already gets
// both scripts. The address of win becomes signal data here and must not change afterwards.
void GtkHost::Impl::build_bridge(Win& win) {
  win.content = webkit_user_content_manager_new();
  const std::string world(kBridgeWorld);
  // Both scripts run at document start, ahead of the page's own, so the listeners and
  // `window.__ZELMO__` are in place when page code first runs.
  WebKitUserScript* isolated = webkit_user_script_new_for_world(
      std::string(kIsolatedBridge).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(win.content, isolated);
  webkit_user_script_unref(isolated);
  WebKitUserScript* page =
      webkit_user_script_new(std::string(kPageBridge).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(win.content, page);
  webkit_user_script_unref(page);
  // The world must be the one the isolated script runs in, and kMessageHandler must equal the name
  // written out in that script, or its postMessage finds no handler.
  webkit_user_content_manager_register_script_message_handler_with_reply(
      win.content, std::string(kMessageHandler).c_str(), world.c_str());
  const std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandler);
  g_signal_connect(win.content, signal.c_str(), G_CALLBACK(on_script_message), &win);
}

void GtkHost::Impl::build_view(Win& win) {
  const WindowSpec& spec = win.spec;
  // Both properties can be set only while the view is created, which is why init_web_context and
  // build_bridge have to come first.
  win.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                          "user-content-manager", win.content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(win.view);
  // A script of the page asking for a window reaches the new-window handler (which opens the
  // address in the browser); the web view never builds one itself.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (!spec.composited) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // A web view registers itself as a drop target when made. Undoing that ends all drops on it, not
  // only those of files.
  if (!spec.file_drop) {
    gtk_drag_dest_unset(GTK_WIDGET(win.view));
  }
  g_signal_connect(win.view, "load-changed", G_CALLBACK(on_load_changed), &win);
  g_signal_connect(win.view, "decide-policy", G_CALLBACK(on_decide_policy), &win);
  g_signal_connect(win.view, "create", G_CALLBACK(on_create), &win);
}

// Sets size, limits and position while the window is still hidden, so it first appears in place.
// The numbers of the spec go to GTK unscaled, unlike those given to move_to and resize_to.
void GtkHost::Impl::build_toplevel(Win& win) {
  const WindowSpec& spec = win.spec;
  win.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win.window), spec.title.c_str());
  if (!options.icon_path.empty()) {
    gtk_window_set_icon_from_file(GTK_WINDOW(win.window), options.icon_path.c_str(), nullptr);
  }
  // lround goes to the nearest whole unit: 799.6 gives 800, where a plain cast would give 799.
  if (spec.inner_size) {
    gtk_window_set_default_size(GTK_WINDOW(win.window),
                                static_cast<int>(std::lround(spec.inner_size->width)),
                                static_cast<int>(std::lround(spec.inner_size->height)));
  }
  if (spec.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(spec.min_inner_size->width));
    hints.min_height = static_cast<int>(std::lround(spec.min_inner_size->height));
    gtk_window_set_geometry_hints(GTK_WINDOW(win.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (spec.position) {
    gtk_window_move(GTK_WINDOW(win.window), static_cast<int>(std::lround(spec.position->x)),
                    static_cast<int>(std::lround(spec.position->y)));
  }
  if (spec.maximized) {
    gtk_window_maximize(GTK_WINDOW(win.window));
  }
  // The window takes over the view's floating reference, so destroying the window lets go of the
  // view too.
  gtk_container_add(GTK_CONTAINER(win.window), GTK_WIDGET(win.view));
  g_signal_connect(win.window, "delete-event", G_CALLBACK(on_delete), &win);
  g_signal_connect(win.window, "destroy", G_CALLBACK(on_destroy), &win);
  g_signal_connect(win.window, "focus-in-event", G_CALLBACK(on_focus_in), &win);
  g_signal_connect(win.window, "focus-out-event", G_CALLBACK(on_focus_out), &win);
}

// Main thread only. Both checks come before anything is built, so a refused spec leaves nothing to
// clean up.
HostResult<> GtkHost::Impl::build_window(const WindowSpec& spec) {
  if (windows.contains(spec.label)) {
    return fail(HostError{"a window labelled " + spec.label + " already exists"});
  }
  // An asset wins over a url when the spec has both.
  const std::string address = spec.asset.empty() ? spec.url : asset_address(spec.asset);
  if (!caller_origin_of(address)) {
    return fail(HostError{"not an absolute address: " + address});
  }
  auto win = std::make_unique<Win>();
  win->impl = this;
  win->label = spec.label;
  win->spec = spec;
  build_bridge(*win);
  build_view(*win);
  build_toplevel(*win);
  gtk_widget_show_all(win->window);
  webkit_web_view_load_uri(win->view, address.c_str());
  // Moving the pointer into the map leaves the Win itself where it is, so the signal data handed
  // out above stays good.
  windows.emplace(spec.label, std::move(win));
  return {};
}

GtkHost::GtkHost(GtkHostOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

// Defined here, where Impl is complete, as the unique_ptr needs in order to delete it.
GtkHost::~GtkHost() = default;

// Makes the calling thread the main one and blocks in the GTK loop until exit ends it. Returns the
// code given to exit, 0 if none was given, or -1 when there is no display.
int GtkHost::run(std::function<void()> ready) {
  impl_->main_id.store(std::this_thread::get_id());
  // X11 first: under Wayland a program cannot place its windows, and the order monitor must
  // open on the second screen. Wayland still serves where no X server runs.
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(nullptr, nullptr)) {
    log::error(kTarget, "no display to open the windows on");
    // No loop will run after this, so post must refuse tasks instead of queueing them.
    impl_->stopped.store(true);
    return -1;
  }
  impl_->init_web_context();
  // From here on other threads may wait for results; what they ask before gtk_main starts stays
  // queued until it does.
  impl_->running.store(true);
  // Queued and not called, so it runs inside the loop, and an exception from it is logged by post
  // instead of leaving run.
  impl_->post([ready = std::move(ready)] {
    if (ready)
      ready();
  });
  // Links the program was started with reach the link handler once set-up has run.
  if (impl_->options.argv.size() > 1) {
    // The first argument is the program's own name and is skipped. The task is queued behind
    // ready, at the same priority.
    deliver_links({impl_->options.argv.begin() + 1, impl_->options.argv.end()});
  }
  gtk_main();
  // Both flags change before the windows go, so other threads are refused during the tear-down,
  // while calls made on this thread still run.
  impl_->running.store(false);
  impl_->stopped.store(true);
  // Windows go before the context they were built with.
  while (!impl_->windows.empty()) {
    // on_destroy erases the entry, and that is what brings this loop to its end.
    gtk_widget_destroy(impl_->windows.begin()->second->window);
  }
  if (impl_->indicator != nullptr) {
    g_object_unref(impl_->indicator);
    impl_->indicator = nullptr;
  }
  // Works off what was queued before stopped was set, and returns without blocking when nothing is
  // left.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return impl_->exit_code;
}

bool GtkHost::running() const {
  return impl_->running.load();
}

HostResult<> GtkHost::create_window(const WindowSpec& spec) {
  // The task holds its own copy of the spec, since a caller that ran out of time may drop the
  // original before the task runs.
  return to_void(impl_->on_main_wait<std::monostate>([this, spec]() -> HostResult<std::monostate> {
    auto built = impl_->build_window(spec);
    if (!built)
      return fail(built.error());
    return std::monostate{};
  }));
}

// False can also mean that the question got no answer, because the host is not running or was too
// slow.
bool GtkHost::has_window(std::string_view label) {
  std::string name(label);
  auto found = impl_->on_main_wait<bool>(
      [this, name]() -> HostResult<bool> { return impl_->windows.contains(name); });
  return found.value_or(false);
}

// Sends no delete-event, so the program gets no close_requested to refuse; the destroyed event
// still comes from on_destroy. The Win is deleted during the GTK call and must not be used after
// it.
HostResult<> GtkHost::destroy_window(std::string_view label) {
  return impl_->with_window(label, [](Win& w) -> HostResult<std::monostate> {
    gtk_widget_destroy(w.window);
    return std::monostate{};
  });
}

HostResult<> GtkHost::unminimize(std::string_view label) {
  return impl_->with_window(label, [](Win& w) -> HostResult<std::monostate> {
    gtk_window_deiconify(GTK_WINDOW(w.window));
    return std::monostate{};
  });
}

HostResult<> GtkHost::show(std::string_view label) {
  return impl_->with_window(label, [](Win& w) -> HostResult<std::monostate> {
    gtk_widget_show(w.window);
    return std::monostate{};
  });
}

// The window stays in the map with its page, and deliver still sends it events.
HostResult<> GtkHost::hide(std::string_view label) {
  return impl_->with_window(label, [](Win& w) -> HostResult<std::monostate> {
    gtk_widget_hide(w.window);
    return std::monostate{};
  });
}

// Presenting also shows a hidden window and raises it, beyond asking for the focus.
HostResult<> GtkHost::focus(std::string_view label) {
  return impl_->with_window(label, [](Win& w) -> HostResult<std::monostate> {
    gtk_window_present(GTK_WINDOW(w.window));
    return std::monostate{};
  });
}

HostResult<bool> GtkHost::is_focused(std::string_view label) {
  std::string name(label);
  return impl_->on_main_wait<bool>([this, name]() -> HostResult<bool> {
    auto w = impl_->find(name);
    if (!w)
      return fail(w.error());
    return gtk_window_has_toplevel_focus(GTK_WINDOW((*w)->window)) != FALSE;
  });
}

// Takes device pixels, the unit monitor_of reports, and divides them into GTK's logical units. At
// scale 2 an x of 1921 becomes 960, as integer division drops the rest.
HostResult<> GtkHost::move_to(std::string_view label, std::int32_t x, std::int32_t y) {
  return impl_->with_window(label, [x, y](Win& w) -> HostResult<std::monostate> {
    const int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
    gtk_window_move(GTK_WINDOW(w.window), x / scale, y / scale);
    return std::monostate{};
  });
}

// Converts as move_to does: at scale 2, 1280 by 721 becomes 640 by 360. GTK needs both results to
// be at least 1.
HostResult<> GtkHost::resize_to(std::string_view label, std::uint32_t width, std::uint32_t height) {
  return impl_->with_window(label, [width, height](Win& w) -> HostResult<std::monostate> {
    const int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
    gtk_window_resize(GTK_WINDOW(w.window), static_cast<int>(width) / scale,
                      static_cast<int>(height) / scale);
    return std::monostate{};
  });
}

// Success means the load was started. The committed address, and with it what the page may call or
// hear, changes only when the new document is committed.
HostResult<> GtkHost::navigate(std::string_view label, std::string_view url) {
  std::string address(url);
  return impl_->with_window(label, [address](Win& w) -> HostResult<std::monostate> {
    if (!caller_origin_of(address)) {
      return fail(HostError{"not an absolute address: " + address});
    }
    webkit_web_view_load_uri(w.view, address.c_str());
    return std::monostate{};
  });
}

HostResult<std::string> GtkHost::webview_address(std::string_view label) {
  std::string name(label);
  return impl_->on_main_wait<std::string>([this, name]() -> HostResult<std::string> {
    auto w = impl_->find(name);
    if (!w)
      return fail(w.error());
    // The view's current address, which during a load can already be the new one, unlike the
    // committed address that calls are judged by.
    const char* uri = webkit_web_view_get_uri((*w)->view);
    if (uri == nullptr) {
      return fail(HostError{"the web view of " + name + " shows no page"});
    }
    return std::string(uri);
  });
}

namespace {

// Turns GDK's logical geometry into device pixels. An area at 1920, 0 of 960 by 540 at scale 2
// gives 3840, 0 and 1920 by 1080.
Monitor monitor_of(GdkMonitor* monitor) {
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  return Monitor{area.x * scale, area.y * scale, static_cast<std::uint32_t>(area.width * scale),
                 static_cast<std::uint32_t>(area.height * scale), static_cast<double>(scale)};
}

}  // namespace

// The window serves only to find the display; the list holds the monitors of that display in GDK's
// order.
HostResult<std::vector<Monitor>> GtkHost::monitors(std::string_view label) {
  std::string name(label);
  return impl_->on_main_wait<std::vector<Monitor>>(
      [this, name]() -> HostResult<std::vector<Monitor>> {
        auto w = impl_->find(name);
        if (!w)
          return fail(w.error());
        GdkDisplay* display = gtk_widget_get_display((*w)->window);
        std::vector<Monitor> out;
        const int count = gdk_display_get_n_monitors(display);
        for (int i = 0; i < count; ++i) {
          out.push_back(monitor_of(gdk_display_get_monitor(display, i)));
        }
        return out;
      });
}

HostResult<std::optional<Monitor>> GtkHost::current_monitor(std::string_view label) {
  std::string name(label);
  return impl_->on_main_wait<std::optional<Monitor>>(
      [this, name]() -> HostResult<std::optional<Monitor>> {
        auto w = impl_->find(name);
        if (!w)
          return fail(w.error());
        GdkWindow* gdk_window = gtk_widget_get_window((*w)->window);
        // An empty result is a success, not an error: a window that is not realised yet has no GDK
        // window, so its monitor is unknown.
        if (gdk_window == nullptr)
          return std::optional<Monitor>{};
        GdkMonitor* monitor =
            gdk_display_get_monitor_at_window(gtk_widget_get_display((*w)->window), gdk_window);
        if (monitor == nullptr)
          return std::optional<Monitor>{};
        return std::optional<Monitor>{monitor_of(monitor)};
      });
}

// The step runs on the main thread and gets a borrowed WebKitWebView. It must not keep the
// pointer, as the view goes with its window.
HostResult<> GtkHost::with_webview(std::string_view label, std::function<void(void*)> step) {
  return impl_->with_window(label, [step](Win& w) -> HostResult<std::monostate> {
    step(w.view);
    return std::monostate{};
  });
}

// Labels come in the map's sorted order. A host that cannot be asked gives an empty list, the same
// as one without windows.
std::vector<std::string> GtkHost::webview_windows() {
  auto labels = impl_->on_main_wait<std::vector<std::string>>(
      [this]() -> HostResult<std::vector<std::string>> {
        std::vector<std::string> out;
        for (const auto& [label, win] : impl_->windows) {
          if (win->view != nullptr)
            out.push_back(label);
        }
        return out;
      });
  return labels ? std::move(*labels) : std::vector<std::string>{};
}

// Returns once the clearing has started; the outcome goes to finished later, on the main thread.
// The cache belongs to the context all windows share, so the label only picks the way to it. An
// unknown label is returned as an error and finished is not called.
HostResult<> GtkHost::clear_disk_cache(std::string_view label,
                                       std::function<void(HostResult<>)> finished) {
  return impl_->with_window(label, [finished](Win& w) -> HostResult<std::monostate> {
    WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(w.view);
    if (manager == nullptr)
      return fail(HostError{"the web view has no website data manager"});
    // Owned by the engine's callback, which always comes once the clearing was started.
    auto* done = new std::function<void(HostResult<>)>(finished);
    // A time span of 0 clears entries whatever their age.
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_DISK_CACHE, 0, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes the function back from the raw pointer, so it is freed after either branch. It
          // is called unchecked and must not be empty.
          std::unique_ptr<std::function<void(HostResult<>)>> fn(
              static_cast<std::function<void(HostResult<>)>*>(data));
          GError* error = nullptr;
          if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                       &error)) {
            (*fn)({});
          } else {
            (*fn)(fail(error_from(error)));
          }
        },
        done);
    return std::monostate{};
  });
}

// Returns at once and reports nothing. Which windows hear the event is decided when the task runs,
// and after the host has stopped the event is dropped.
void GtkHost::emit(std::string_view event, std::string payload_json,
                   std::optional<std::string> only) {
  impl_->post([impl = impl_.get(), event = std::string(event), payload = std::move(payload_json),
               only = std::move(only)] { impl->deliver(event, payload, only); });
}

void GtkHost::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(impl_->handlers_mutex);
  impl_->window_handler = std::move(handler);
}

// Table and handler change under one lock, so receive_call cannot pair the table of one gate with
// the handler of another.
void GtkHost::set_command_gate(const CommandTable* table, CommandHandler handler) {
  std::lock_guard lock(impl_->handlers_mutex);
  impl_->table = table;
  impl_->command_handler = std::move(handler);
}

void GtkHost::set_second_launch_handler(std::function<void(const SecondLaunch&)> handler) {
  std::lock_guard lock(impl_->handlers_mutex);
  impl_->second_launch_handler = std::move(handler);
}

void GtkHost::set_link_handler(std::function<void(const std::vector<std::string>&)> handler) {
  std::lock_guard lock(impl_->handlers_mutex);
  impl_->link_handler = std::move(handler);
}

// Arguments that scheme_links does not pick out are dropped here. The handler is looked up when
// the task runs, so one set by ready still gets the links the program was started with.
void GtkHost::deliver_links(std::vector<std::string> args) {
  auto links = scheme_links(args);
  if (links.empty())
    return;
  impl_->post([impl = impl_.get(), links = std::move(links)] {
    std::function<void(const std::vector<std::string>&)> handler;
    {
      std::lock_guard lock(impl->handlers_mutex);
      handler = impl->link_handler;
    }
    if (handler)
      handler(links);
  });
}

// As with links, the handler is looked up when the task runs; without one the launch is dropped.
void GtkHost::deliver_second_launch(SecondLaunch launch) {
  impl_->post([impl = impl_.get(), launch = std::move(launch)] {
    std::function<void(const SecondLaunch&)> handler;
    {
      std::lock_guard lock(impl->handlers_mutex);
      handler = impl->second_launch_handler;
    }
    if (handler)
      handler(launch);
  });
}

HostResult<> GtkHost::create_tray(TraySpec spec) {
  return to_void(impl_->on_main_wait<std::monostate>([this, spec]() -> HostResult<std::monostate> {
    if (impl_->indicator != nullptr)
      return fail(HostError{"the tray icon exists already"});
    // Kept for as long as the tray lives, because on_menu_item calls on_menu from this copy.
    impl_->tray = spec;
    AppIndicator* indicator = app_indicator_new(spec.id.c_str(), spec.icon_path.c_str(),
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator == nullptr)
      return fail(HostError{"the tray icon could not be made"});
    app_indicator_set_title(indicator, spec.tooltip.c_str());
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : spec.menu) {
      GtkWidget* entry = item.is_separator() ? gtk_separator_menu_item_new()
                                             : gtk_menu_item_new_with_label(item.text.c_str());
      // A separator gets no signal and so never reaches on_menu.
      if (!item.is_separator()) {
        g_signal_connect_data(entry, "activate", G_CALLBACK(&Impl::on_menu_item),
                              new Impl::MenuEntry{impl_.get(), item.id}, &Impl::drop_menu_entry,
                              GConnectFlags{});
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_widget_show_all(menu);
    // The indicator takes over the menu's floating reference, so nothing is released here.
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    // An indicator starts out passive and hidden; this makes it appear.
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    impl_->indicator = indicator;
    return std::monostate{};
  }));
}

// Needs no step to the main thread, as the options are set in the constructor and not changed
// afterwards.
std::string GtkHost::default_icon_path() {
  return impl_->options.icon_path;
}

// Hands the address to the desktop's default application. Success means the launch was accepted,
// not that anything is on screen yet.
HostResult<> GtkHost::open_external(std::string_view url) {
  std::string address(url);
  return to_void(impl_->on_main_wait<std::monostate>([address]() -> HostResult<std::monostate> {
    GError* error = nullptr;
    // A folder (the log folder) comes as a local path; the default handler takes addresses.
    std::string uri = address;
    // A leading slash marks a local path. The conversion also escapes special characters, a space
    // becoming %20, and fails on a path it cannot convert.
    if (!address.empty() && address.front() == '/') {
      gchar* converted = g_filename_to_uri(address.c_str(), nullptr, &error);
      if (converted == nullptr) {
        return fail(error_from(error));
      }
      uri = converted;
      g_free(converted);
    }
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      return fail(error_from(error));
    }
    return std::monostate{};
  }));
}

bool GtkHost::post(std::function<void()> task) {
  return impl_->post(std::move(task));
}

bool GtkHost::on_main_thread() const {
  return impl_->on_main();
}

// Queued, so it may come from another thread, and a task that calls it runs to its end first. The
// code is stored before the loop is told to quit, because run reads it afterwards.
void GtkHost::exit(int code) {
  impl_->post([impl = impl_.get(), code] {
    impl->exit_code = code;
    gtk_main_quit();
  });
}

// Starts the running binary again with this run's arguments, less the scheme links. before_restart
// has finished before the new process exists. Success means the process was created, not that it
// came up.
HostResult<> GtkHost::restart() {
  if (impl_->options.before_restart)
    impl_->options.before_restart();
  std::vector<std::string> args = impl_->options.argv;
  // This run took the pairing link already; the next one would show its key to every user.
  std::erase_if(args, [](const std::string& arg) { return is_scheme_link(arg); });
  // The list can be empty after the links are removed, and the new process needs a first argument
  // as its name.
  if (args.empty())
    args.push_back("zelmo-pos");
  // posix_spawn wants mutable char pointers ending in a null one. They point into args, which must
  // not change until the call is done.
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself and does not report through errno, so rc goes
  // straight into the message.
  const int rc = ::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    return fail(
        HostError{"could not start the program again: " + std::system_category().message(rc)});
  }
  // This process goes on: the caller ends it without destructors, as its threads still run.
  return {};
}

}  // namespace zelmo::shell::host::gtk
