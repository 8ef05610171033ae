/*
 * Keeps a desktop in memory: operations change a map of windows under `mutex_` and log themselves
 * in `calls_`, while a separate thread drains a task queue guarded by `queue_mutex_`. Injected
 * happenings go through that queue, or run directly when already on that thread, and pick up their
 * handler when they run. Handlers are copied under `mutex_` and called after it is released,
 * because they usually call back into the host and the mutex is not recursive. Page calls take the
 * same road as in any host, through deliver_call.
 */
#include "app/shell/host/fake_host.hpp"

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <utility>

#include "app/shell/host/origin.hpp"
#include "core/base/thread.hpp"

namespace zelmo::shell::host {
namespace {

std::string label_of(std::string_view label) {
  return std::string(label);
}

}  // namespace

FakeHost::FakeHost() {
  // Started in the constructor's body, when the queue, its mutex and the flags it reads are
  // already built.
  main_ = std::thread([this] {
    set_current_thread_name("zelmo-fake-main");
    main_loop();
  });
}

FakeHost::~FakeHost() {
  {
    std::lock_guard lock(queue_mutex_);
    // From here post refuses new tasks, but those already queued still run before the join
    // returns.
    stopping_ = true;
  }
  queue_cv_.notify_all();
  main_.join();
}

void FakeHost::main_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(queue_mutex_);
      // Woken by every post and by the destructor; the bound only keeps a lost wake-up from
      // hanging a test.
      queue_cv_.wait_for(lock, std::chrono::milliseconds(200),
                         [this] { return stopping_ || !queue_.empty(); });
      // The queue is looked at before `stopping_`, so the loop ends only once it is drained.
      if (queue_.empty()) {
        if (stopping_) {
          return;
        }
        continue;
      }
      // Moved out so that the task runs with the queue unlocked; a task may then post another.
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // A handler that throws must not end the loop; the real host's loop goes on too.
    }
  }
}

bool FakeHost::post(std::function<void()> task) {
  {
    std::lock_guard lock(queue_mutex_);
    if (stopping_) {
      // A refused task is destroyed without running, which is what lets call_as notice a stopping
      // host.
      return false;
    }
    queue_.push_back(std::move(task));
  }
  queue_cv_.notify_one();
  return true;
}

bool FakeHost::on_main_thread() const {
  return std::this_thread::get_id() == main_.get_id();
}

bool FakeHost::run_on_main(std::function<void()> task) {
  // Waiting for the queue here would block the very thread that has to empty it, so a nested call
  // runs at once.
  if (on_main_thread()) {
    task();
    return true;
  }
  // Shared with the queued task, so a task that finishes after the wait has timed out still has a
  // valid promise to set.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  if (!post([task = std::move(task), done] {
        task();
        done->set_value();
      })) {
    return false;
  }
  // A task that throws never sets the promise: the loop swallows the exception and the caller gets
  // false after the full bound.
  return future.wait_for(kHostCallBound) == std::future_status::ready;
}

void FakeHost::record(std::string line) {
  calls_.push_back(std::move(line));
}

std::optional<HostError> FakeHost::failure_for(std::string_view op, std::string_view label) const {
  // The first match in scripting order wins: with "show" failing for every label and then a second
  // "show" failure for "pos", showing "pos" gives the first message. The caller holds `mutex_`.
  for (const auto& f : failures_) {
    if (f.op == op && (!f.label || *f.label == label)) {
      return HostError{f.message};
    }
  }
  return std::nullopt;
}

// Common start of the operations on an existing window. It logs first, so failed attempts show in
// calls() too, and a scripted failure comes before the lookup, so it also hits labels that have no
// window. The caller must hold `mutex_`, and the returned pointer is good only while it does and
// the window stays in the map.
HostResult<FakeHost::Window*> FakeHost::find(std::string_view op, std::string_view label) {
  record(std::string(op) + " " + label_of(label));
  if (auto failure = failure_for(op, label)) {
    return fail(*failure);
  }
  auto it = windows_.find(label);
  if (it == windows_.end()) {
    return fail(HostError{"window not found: " + label_of(label)});
  }
  return &it->second;
}

HostResult<> FakeHost::create_window(const WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  record("create_window " + spec.label);
  if (auto failure = failure_for("create_window", spec.label)) {
    return fail(*failure);
  }
  if (windows_.contains(spec.label)) {
    return fail(HostError{"a window labelled " + spec.label + " already exists"});
  }
  Window w;
  w.spec = spec;
  // An asset takes precedence over an external address when the spec has both.
  w.address = spec.asset.empty() ? spec.url : asset_address(spec.asset);
  // The gate judges the page by this origin, so an address without one builds no window; the map
  // is left as it was.
  auto origin = caller_origin_of(w.address);
  if (!origin) {
    return fail(HostError{"not an absolute address: " + w.address});
  }
  w.origin = *origin;
  if (spec.position) {
    // Rounded to the nearest whole number, halves away from zero: 99.5 becomes 100. Without a
    // position the window stays at 0,0.
    w.x = static_cast<std::int32_t>(std::lround(spec.position->x));
    w.y = static_cast<std::int32_t>(std::lround(spec.position->y));
  }
  if (spec.inner_size) {
    w.width = static_cast<std::uint32_t>(std::lround(spec.inner_size->width));
    w.height = static_cast<std::uint32_t>(std::lround(spec.inner_size->height));
  }
  windows_.emplace(spec.label, std::move(w));
  return {};
}

bool FakeHost::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

HostResult<> FakeHost::destroy_window(std::string_view label) {
  WindowEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto w = find("destroy_window", label);
    if (!w)
      return fail(w.error());
    // Erased before the event goes out, so a handler that asks has_window for this label gets
    // false. `w` dangles from here on.
    windows_.erase(std::string(label));
    handler = window_handler_;
  }
  if (handler) {
    // Sent after the lock is released; the caller waits until the handler has run or the bound has
    // passed.
    run_on_main([&] { handler(label, WindowEvent{WindowEventKind::destroyed}); });
  }
  return {};
}

HostResult<> FakeHost::unminimize(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto w = find("unminimize", label);
  if (!w)
    return fail(w.error());
  (*w)->minimized = false;
  return {};
}

HostResult<> FakeHost::show(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto w = find("show", label);
  if (!w)
    return fail(w.error());
  (*w)->visible = true;
  return {};
}

HostResult<> FakeHost::hide(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto w = find("hide", label);
  if (!w)
    return fail(w.error());
  (*w)->visible = false;
  (*w)->focused = false;
  return {};
}

HostResult<> FakeHost::focus(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto w = find("focus", label);
  if (!w)
    return fail(w.error());
  // Focus moves rather than adds up: all windows lose it before this one gains it. Visibility and
  // the minimized state are left alone, so tests can tell whether show and unminimize were called
  // too.
  for (auto& [name, other] : windows_) {
    other.focused = false;
  }
  (*w)->focused = true;
  return {};
}

HostResult<bool> FakeHost::is_focused(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto w = find("is_focused", label);
  if (!w)
    return fail(w.error());
  return (*w)->focused;
}

HostResult<> FakeHost::move_to(std::string_view label, std::int32_t x, std::int32_t y) {
  std::lock_guard lock(mutex_);
  auto w = find("move_to", label);
  if (!w)
    return fail(w.error());
  // Completes the line find has just logged, which is still the last one because the lock is held
  // throughout: "move_to order_monitor" becomes "move_to order_monitor 1920,0". A failed move
  // keeps the short line.
  calls_.back() += " " + std::to_string(x) + "," + std::to_string(y);
  (*w)->x = x;
  (*w)->y = y;
  return {};
}

HostResult<> FakeHost::resize_to(std::string_view label, std::uint32_t width,
                                 std::uint32_t height) {
  std::lock_guard lock(mutex_);
  auto w = find("resize_to", label);
  if (!w)
    return fail(w.error());
  calls_.back() += " " + std::to_string(width) + "x" + std::to_string(height);
  (*w)->width = width;
  (*w)->height = height;
  return {};
}

HostResult<> FakeHost::navigate(std::string_view label, std::string_view url) {
  std::lock_guard lock(mutex_);
  auto w = find("navigate", label);
  if (!w)
    return fail(w.error());
  // Logged before the address is parsed, so a refused one shows in calls() while the window keeps
  // its old address and origin.
  calls_.back() += " " + std::string(url);
  auto origin = caller_origin_of(url);
  if (!origin) {
    return fail(HostError{"not an absolute address: " + std::string(url)});
  }
  (*w)->address = std::string(url);
  (*w)->origin = *origin;
  return {};
}

HostResult<std::string> FakeHost::webview_address(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto w = find("webview_address", label);
  if (!w)
    return fail(w.error());
  return (*w)->address;
}

HostResult<std::vector<Monitor>> FakeHost::monitors(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto w = find("monitors", label);
  if (!w)
    return fail(w.error());
  // One list serves all windows; the label only has to exist.
  return monitors_;
}

HostResult<std::optional<Monitor>> FakeHost::current_monitor(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto w = find("current_monitor", label);
  if (!w)
    return fail(w.error());
  auto it = current_monitor_.find(label);
  // No monitor is a successful answer, not an error, whether none was set or it was set to none.
  return it == current_monitor_.end() ? std::nullopt : it->second;
}

HostResult<> FakeHost::with_webview(std::string_view label, std::function<void(void*)> step) {
  {
    std::lock_guard lock(mutex_);
    auto w = find("with_webview", label);
    if (!w)
      return fail(w.error());
  }
  // The fake has no web view: the step runs on the main thread with a null handle.
  if (!run_on_main([&] { step(nullptr); })) {
    return fail(HostError{"the main thread did not answer in time"});
  }
  return {};
}

std::vector<std::string> FakeHost::webview_windows() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_) {
    labels.push_back(label);
  }
  return labels;
}

// Two results are in play: the returned one says whether the clearing started, and `finished` gets
// how it ended. When the start fails, `finished` is not called.
HostResult<> FakeHost::clear_disk_cache(std::string_view label,
                                        std::function<void(HostResult<>)> finished) {
  std::optional<std::string> error;
  {
    std::lock_guard lock(mutex_);
    auto w = find("clear_disk_cache", label);
    if (!w)
      return fail(w.error());
    if (hold_cache_clears_) {
      held_clears_.push_back(std::move(finished));
      return {};
    }
    // Taken at the start, so changing the outcome afterwards does not affect a clearing already
    // under way.
    error = cache_clear_error_;
  }
  // The real web engine answers later, on the main thread.
  if (!post([finished = std::move(finished), error] {
        if (error) {
          finished(fail(HostError{*error}));
        } else {
          finished({});
        }
      })) {
    return fail(HostError{"the fake host has stopped"});
  }
  return {};
}

void FakeHost::emit(std::string_view event, std::string payload_json,
                    std::optional<std::string> only) {
  std::lock_guard lock(mutex_);
  record("emit " + std::string(event) + (only ? " " + *only : std::string()));
  // Like a real host: every open web view whose page the gate lets hear events gets it
  // (hidden ones too), a closed one never; without a gate, none does.
  for (auto& [label, w] : windows_) {
    // Naming one window in `only` does not get round the gate. The table is asked with `mutex_`
    // held, so its answer must not call back into this host.
    if ((!only || *only == label) && table_ != nullptr && table_->hears_events(label, w.origin)) {
      w.received.emplace_back(std::string(event), payload_json);
    }
  }
  // Logged even when no window heard it. The payload is moved only now, after the loop has copied
  // it for each listener.
  events_.push_back(Event{std::string(event), std::move(payload_json), std::move(only)});
}

void FakeHost::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  window_handler_ = std::move(handler);
}

void FakeHost::set_command_gate(const CommandTable* table, CommandHandler handler) {
  // The table is borrowed, not owned: it must stay alive for as long as calls or events can reach
  // it.
  std::lock_guard lock(mutex_);
  table_ = table;
  command_handler_ = std::move(handler);
}

void FakeHost::set_second_launch_handler(std::function<void(const SecondLaunch&)> handler) {
  std::lock_guard lock(mutex_);
  second_launch_handler_ = std::move(handler);
}

void FakeHost::set_link_handler(std::function<void(const std::vector<std::string>&)> handler) {
  std::lock_guard lock(mutex_);
  link_handler_ = std::move(handler);
}

HostResult<> FakeHost::create_tray(TraySpec spec) {
  std::lock_guard lock(mutex_);
  record("create_tray " + spec.id);
  if (auto failure = failure_for("create_tray", spec.id)) {
    return fail(*failure);
  }
  // There is a single tray slot, and a second creation fails whatever its id.
  if (tray_) {
    return fail(HostError{"the tray icon exists already"});
  }
  tray_ = std::move(spec);
  return {};
}

std::string FakeHost::default_icon_path() {
  std::lock_guard lock(mutex_);
  return icon_path_;
}

HostResult<> FakeHost::open_external(std::string_view url) {
  std::lock_guard lock(mutex_);
  record("open_external " + std::string(url));
  // The address stands in for the label here, so a failure can be scripted for one exact address.
  if (auto failure = failure_for("open_external", url)) {
    return fail(*failure);
  }
  return {};
}

void FakeHost::exit(int code) {
  std::lock_guard lock(mutex_);
  record("exit " + std::to_string(code));
  // Only noted: the main thread goes on running tasks, and a later exit replaces the code.
  exit_code_ = code;
}

HostResult<> FakeHost::restart() {
  std::lock_guard lock(mutex_);
  record("restart");
  if (auto failure = failure_for("restart", "")) {
    return fail(*failure);
  }
  // Counts successful restarts; a scripted failure is logged but not counted.
  ++restarts_;
  return {};
}

std::vector<std::string> FakeHost::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeHost::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::optional<FakeHost::Window> FakeHost::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) {
    return std::nullopt;
  }
  // A copy, so it does not follow later changes; ask again after each step.
  return it->second;
}

std::vector<FakeHost::Event> FakeHost::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::optional<TraySpec> FakeHost::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

std::optional<int> FakeHost::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

int FakeHost::restarts() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

void FakeHost::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void FakeHost::set_current_monitor(std::string_view label, std::optional<Monitor> monitor) {
  std::lock_guard lock(mutex_);
  // The window need not exist yet, so a test can set this before the code under test builds it.
  current_monitor_.insert_or_assign(std::string(label), monitor);
}

void FakeHost::set_focused(std::string_view label, bool focused) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) {
    // Unlike focus, this leaves other windows as they are and logs nothing; an unknown label is
    // ignored.
    it->second.focused = focused;
  }
}

void FakeHost::set_default_icon_path(std::string path) {
  std::lock_guard lock(mutex_);
  icon_path_ = std::move(path);
}

void FakeHost::script_failure(std::string op, std::string message,
                              std::optional<std::string> label) {
  std::lock_guard lock(mutex_);
  failures_.push_back(Failure{std::move(op), std::move(message), std::move(label)});
}

void FakeHost::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

void FakeHost::set_cache_clear_outcome(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  cache_clear_error_ = std::move(error);
}

void FakeHost::hold_cache_clears(bool hold) {
  std::lock_guard lock(mutex_);
  // Read when a clearing starts. Letting go affects later ones only; those already held stay held.
  hold_cache_clears_ = hold;
}

void FakeHost::click_tray(const TrayIconEvent& event) {
  run_on_main([&] {
    std::function<void(const TrayIconEvent&)> handler;
    {
      std::lock_guard lock(mutex_);
      // Without a tray the click does nothing.
      if (tray_)
        handler = tray_->on_icon_event;
    }
    if (handler)
      handler(event);
  });
}

void FakeHost::choose_menu(const std::string& id) {
  run_on_main([&] {
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(mutex_);
      if (tray_)
        handler = tray_->on_menu;
    }
    if (handler)
      handler(id);
  });
}

// Plays a close from the desktop in two steps: the handler is asked while the window still exists,
// and only if it lets the close proceed is the window erased and `destroyed` sent. False covers an
// unknown label, a refused close and a main thread that did not get to it in time.
bool FakeHost::request_close(std::string_view label) {
  bool closed = false;
  run_on_main([&] {
    WindowEventHandler handler;
    {
      std::lock_guard lock(mutex_);
      if (!windows_.contains(label))
        return;
      handler = window_handler_;
    }
    // With no handler set, nothing objects and the window closes.
    const auto decision = handler ? handler(label, WindowEvent{WindowEventKind::close_requested})
                                  : EventDecision::proceed;
    if (decision == EventDecision::proceed) {
      {
        std::lock_guard lock(mutex_);
        windows_.erase(std::string(label));
      }
      if (handler)
        handler(label, WindowEvent{WindowEventKind::destroyed});
      closed = true;
    }
  });
  return closed;
}

FakeHost::Answer FakeHost::call(std::string_view label, std::string name, CallPayload payload) {
  CallerOrigin origin;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    // An unknown label keeps the default origin, which is not local, and the call still goes to
    // the gate, so refusals can be tested too.
    if (it != windows_.end())
      origin = it->second.origin;
  }
  return call_as(std::string(label), std::move(origin), std::move(name), std::move(payload));
}

// Must be called off the main thread: it queues the call even there and then waits, so the thread
// would block its own task until the bound runs out.
FakeHost::Answer FakeHost::call_as(std::string window, CallerOrigin origin, std::string name,
                                   CallPayload payload) {
  auto answer = std::make_shared<std::promise<Answer>>();
  auto future = answer->get_future();
  // Copies the name before the call below moves it away. The sink shares the promise, so an answer
  // arriving after the timeout still has somewhere to go.
  Responder responder(name, [answer](bool ok, std::string text) {
    answer->set_value(Answer{ok, std::move(text)});
  });
  CommandCall call{std::move(name), std::move(payload), std::move(window), std::move(origin)};
  // Shared so a task that never ran (host stopping) still drops the responder, which answers.
  auto pending =
      std::make_shared<std::pair<CommandCall, Responder>>(std::move(call), std::move(responder));
  post([this, pending] {
    const CommandTable* table;
    CommandHandler handler;
    {
      std::lock_guard lock(mutex_);
      // Read at delivery, not when the call was made, so a gate replaced in between is the one
      // that counts.
      table = table_;
      handler = command_handler_;
    }
    deliver_call(table, handler, std::move(pending->first), std::move(pending->second));
  });
  // Leaves the queued task as sole owner. If post refused the task, this destroys the responder,
  // whose rejection ends the wait below at once.
  pending.reset();
  if (future.wait_for(kHostCallBound) != std::future_status::ready) {
    return Answer{false, "no answer within the bound"};
  }
  return future.get();
}

// Hands the links over unfiltered and waits for the handler, unlike deliver_links.
void FakeHost::open_links(std::vector<std::string> links) {
  run_on_main([&] {
    std::function<void(const std::vector<std::string>&)> handler;
    {
      std::lock_guard lock(mutex_);
      handler = link_handler_;
    }
    if (handler)
      handler(links);
  });
}

void FakeHost::deliver_links(std::vector<std::string> args) {
  {
    std::lock_guard lock(mutex_);
    record("deliver_links");
  }
  // Keeps only the arguments with the program's link scheme; if none is left the handler is not
  // called, though the delivery is already logged.
  auto links = scheme_links(args);
  if (links.empty())
    return;
  // Does not wait, so the task owns its links. A stopping host drops them.
  post([this, links = std::move(links)] {
    std::function<void(const std::vector<std::string>&)> handler;
    {
      std::lock_guard lock(mutex_);
      handler = link_handler_;
    }
    if (handler)
      handler(links);
  });
}

void FakeHost::second_launch(SecondLaunch launch) {
  run_on_main([&] {
    std::function<void(const SecondLaunch&)> handler;
    {
      std::lock_guard lock(mutex_);
      handler = second_launch_handler_;
    }
    if (handler)
      handler(launch);
  });
}

void FakeHost::request_new_window(std::string_view label, std::string url) {
  run_on_main([&] {
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(label);
      // This handler belongs to the window's own spec, not to the host, so each window can treat
      // such requests differently.
      if (it != windows_.end())
        handler = it->second.spec.on_new_window;
    }
    if (handler)
      handler(url);
  });
}

}  // namespace zelmo::shell::host
