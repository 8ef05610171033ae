// Serves the printer panel to a browser on 127.0.0.1 and hands every call of the page to the
// real command dispatcher on the fake desktop host, as window "main" with the program's own
// origin. The browser test gives the page a small `window.__ZELMO__` that posts calls here
// and long-polls for events; events the program emits reach the page that way.
//
// The program runs against fakes of its peers, all on this machine: the HTTPS back end with
// its realtime feed (the program trusts the fake's CA through the TLS-trust seam), ESC/POS
// network printers on 127.0.0.x, the network scan over 127.0.0.2-254 only, an OS print queue
// with one printer, a release server for the updater (signed at test time, the install step
// faked), a clock the test can move on, and an end of process that is only counted.
//
// Routes: GET of an asset path (the real embedded assets, with their policy); POST
// /__invoke {cmd, args} -> {ok, value | error}; GET /__events?after=N -> {next, events}
// (?now=1: none, and the index to go on from). Test controls (tests/panel/harness.mjs wraps
// them; the notes of the panel tests list every field):
//   POST /__stub {name, ok, value | error}  answer a command in the program's place
//   POST /__unstub {name}                   the program's own body answers again
//   POST /__emit {payload}                  an event as the program would send it
//   GET  /__calls                           the calls seen: [{cmd, args, ok, via}]
//   GET  /__fakes                           {backendUrl, scanPort, processEnds, printers}
//   POST /__printer {name, host?, status?, identity?, refusing?, script?, fault?}
//                                           make or change a fake printer -> its address
//   GET  /__printer?name=N                  {name, host, port, address, connections}
//   POST /__backend {match, status?, body?, contentType?, delayMs?, times?}
//                                           a request whose body holds `match` gets this
//   POST /__backend/script {status?, body?, ...}  the very next request gets this
//   GET  /__backend/requests                [{method, target, body}]
//   POST /__realtime/order {order}          an order on the open feed session -> {sent}
//   GET  /__realtime                        [{subscribed, ended, frames}]
//   POST /__release {version, notes?, installer?, badSignature?, manifestStatus?, installError?}
//                                           the release the updater finds from now on
//   GET  /__release                         {installed: [paths], requests: [targets]}
//   POST /__clock {advanceMs}               the program's wall clock moves on
//   POST /__link {url}                      a link the desktop hands on (pairing by link)
//   GET  /__window?label=L                  {label, address, visible} or null
// Events other than "zelmo://agent" reach the page as {"__event": name, "payload": ...}.
// Prints "PORT <n>" and runs until its standard input closes. The settings folder is the one
// the environment names (XDG_CONFIG_HOME), so the test owns it.

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/commands/agent_commands.hpp"
#include "app/shell/features/activation.hpp"
#include "app/shell/host/fake_host.hpp"
#include "app/shell/host/panel_assets.hpp"
#include "app/shell/start/bindings.hpp"
#include "app/shell/start/setup.hpp"
#include "app/shell/surface/app.hpp"
#include "app/shell/surface/dispatcher.hpp"
#include "app/shell/updater/manifest.hpp"
#include "app/shell/updater/updater.hpp"
#include "core/api/subscription.hpp"
#include "core/base/base64.hpp"
#include "core/base/clock.hpp"
#include "core/build_settings.hpp"
#include "core/config/settings_file.hpp"
#include "core/discovery.hpp"
#include "core/json/json.hpp"
#include "core/transport/spooler.hpp"
#include "tests/app/updater/release_signer.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/fake_spooler.hpp"
#include "tests/support/test_tls.hpp"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;
using zelmo::json::Value;

constexpr auto kEventWait = std::chrono::seconds(2);
constexpr int kSocketTimeoutSecs = 30;
constexpr std::size_t kMaxEvents = 10000;
// A browser keeps a connection for many calls; a runaway client still cannot keep one forever.
constexpr int kRequestsPerConnection = 100000;

struct Stub {
  bool ok = true;
  std::string text;  // JSON of the value, or the error text
};

class Bridge {
 public:
  explicit Bridge(zelmo::shell::host::FakeHost& host) : host_(host) {}

  // A link as the desktop hands one to the running program.
  void open_link(const std::string& url) { host_.open_links({url}); }

  // A window the program opened: what its web view shows.
  std::string window(const std::string& label) {
    auto w = host_.window(label);
    if (!w)
      return "null";
    return zelmo::json::write_compact(Value::object(
        {{"label", Value(label)}, {"address", Value(w->address)}, {"visible", Value(w->visible)}}));
  }

  std::string invoke(const Value& request) {
    const Value* cmd = request.find("cmd");
    const Value* args = request.find("args");
    const std::string name = cmd && cmd->is_string() ? cmd->as_string() : "";
    Value payload = args ? *args : Value(Value::Object{});
    // A command the test stubbed answers from its stub; every other goes to the program, as
    // the panel's window with the program's own assets loaded in it.
    zelmo::shell::host::FakeHost::Answer answer;
    std::string via = "program";
    bool stubbed = false;
    {
      std::lock_guard lock(mutex_);
      if (auto it = stubs_.find(name); it != stubs_.end()) {
        answer.ok = it->second.ok;
        answer.text = it->second.text;
        via = "stub";
        stubbed = true;
      }
    }
    if (!stubbed) {
      answer = host_.call_as("main", zelmo::shell::host::CallerOrigin{true, "zelmo-app://panel"},
                             name, payload);
    }
    {
      Value::Object seen;
      seen.emplace("cmd", Value(name));
      seen.emplace("args", payload);
      seen.emplace("ok", Value(answer.ok));
      seen.emplace("via", Value(via));
      std::lock_guard lock(mutex_);
      calls_.push_back(Value(std::move(seen)));
    }
    if (answer.ok)
      return R"({"ok":true,"value":)" + answer.text + "}";
    Value::Object out;
    out.emplace("ok", Value(false));
    out.emplace("error", Value(answer.text));
    return zelmo::json::write_compact(Value(std::move(out)));
  }

  void stub(const Value& request) {
    const Value* name = request.find("name");
    const Value* ok = request.find("ok");
    if (!name || !name->is_string())
      return;
    Stub s;
    s.ok = !ok || !ok->is_bool() || ok->as_bool();
    if (s.ok) {
      const Value* value = request.find("value");
      s.text = value ? zelmo::json::write_compact(*value) : "null";
    } else {
      const Value* error = request.find("error");
      s.text = error && error->is_string() ? error->as_string() : "stubbed failure";
    }
    std::lock_guard lock(mutex_);
    stubs_[name->as_string()] = std::move(s);
  }

  void unstub(const std::string& name) {
    std::lock_guard lock(mutex_);
    stubs_.erase(name);
  }

  void push_event(std::string payload_json) {
    {
      std::lock_guard lock(mutex_);
      if (events_.size() >= kMaxEvents)
        return;
      events_.push_back(std::move(payload_json));
    }
    changed_.notify_all();
  }

  // Events the program emitted on the fake host since the last look.
  void forward_host_events() {
    auto all = host_.events();
    std::vector<std::string> fresh;
    for (std::size_t i = forwarded_; i < all.size(); ++i) {
      if (all[i].only && *all[i].only != "main")
        continue;
      if (all[i].name == "zelmo://agent") {
        fresh.push_back(all[i].payload);
      } else if (all[i].name == zelmo::shell::kActivationKeyEvent) {
        fresh.push_back(R"({"__event":")" + all[i].name + R"(","payload":)" + all[i].payload + "}");
      }
    }
    forwarded_ = all.size();
    for (auto& f : fresh)
      push_event(std::move(f));
  }

  // Events from index `after` on, waiting a little for one; none for a page that just began
  // listening (`now`), which hears only what comes after, as from the program.
  std::string events_after(std::size_t after, bool now) {
    std::unique_lock lock(mutex_);
    if (now)
      after = events_.size();
    else
      changed_.wait_for(lock, kEventWait, [&] { return events_.size() > after; });
    std::string out = R"({"next":)" + std::to_string(events_.size()) + R"(,"events":[)";
    for (std::size_t i = after; i < events_.size(); ++i) {
      if (i > after)
        out += ",";
      out += events_[i];
    }
    return out + "]}";
  }

  std::string calls() {
    std::lock_guard lock(mutex_);
    return zelmo::json::write_compact(Value(calls_));
  }

 private:
  zelmo::shell::host::FakeHost& host_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Stub> stubs_;
  std::vector<std::string> events_;
  Value::Array calls_;
  std::size_t forwarded_ = 0;  // forwarding thread only
};

// The program's wall clock: the real one, moved on by what the test asked (the update gate
// counts quiet time since the last print).
class MovableClock final : public zelmo::Clock {
 public:
  zelmo::SystemTime now() const override {
    return std::chrono::system_clock::now() + std::chrono::milliseconds(offset_ms_.load());
  }
  void advance(std::chrono::milliseconds by) { offset_ms_ += by.count(); }

 private:
  std::atomic<std::int64_t> offset_ms_{0};
};

std::optional<std::int64_t> integer_of(const Value* v) {
  if (!v || !v->is_integer())
    return std::nullopt;
  return v->kind() == Value::Kind::unsigned_integer ? static_cast<std::int64_t>(v->as_unsigned())
                                                    : v->as_negative();
}

std::string string_of(const Value* v, std::string fallback = {}) {
  return v && v->is_string() ? v->as_string() : fallback;
}

// A back-end answer from the fields a test sends: status (200), body (a string as it stands,
// anything else as its JSON), contentType, delayMs.
zelmo::test::ScriptedAnswer answer_from(const Value& request) {
  zelmo::test::ScriptedAnswer a;
  a.status = static_cast<unsigned>(integer_of(request.find("status")).value_or(200));
  if (const Value* body = request.find("body")) {
    a.body = body->is_string() ? body->as_string() : zelmo::json::write_compact(*body);
  }
  a.content_type = string_of(request.find("contentType"), "application/json");
  a.delay = std::chrono::milliseconds(integer_of(request.find("delayMs")).value_or(0));
  return a;
}

zelmo::test::FakePrinter::Connection connection_from(const Value& v) {
  using C = zelmo::test::FakePrinter::Connection;
  const std::string fault = string_of(v.find("fault"), "none");
  const auto after = static_cast<std::size_t>(integer_of(v.find("after")).value_or(0));
  C c;
  if (fault == "never_read")
    c = C::never_read();
  else if (fault == "close_after")
    c = C::close_after(after);
  else if (fault == "reset_after")
    c = C::reset_after(after);
  else if (fault == "vanish")
    c = C::vanish();
  c.answer_delay = std::chrono::milliseconds(integer_of(v.find("answerDelayMs")).value_or(0));
  return c;
}

// The peers the program talks to, all on loopback, set up by the test through the routes.
class Fakes {
 public:
  Fakes() {
    backend_.set_responder([this](const zelmo::test::RecordedRequest& r) { return respond(r); });
    // A till asks for its device token whenever the agent starts.
    Rule token;
    token.match = "getDeviceToken";
    const std::string jwt = zelmo::test::make_jwt(
        Value::object({{"sub", Value("device-1")}, {"branch", Value("branch-7")}}));
    token.answer = zelmo::test::ScriptedAnswer::json(zelmo::json::write_compact(Value::object(
        {{"data", Value::object({{"getDeviceToken", Value::object({{"token", Value(jwt)}})}})}})));
    rules_.push_back(std::move(token));
  }

  zelmo::test::FakeBackend& backend() { return backend_; }
  MovableClock& clock() { return clock_; }
  void count_process_end() { ++process_ends_; }

  // The scan of the program: every host of 127.0.0.0/24 but 127.0.0.1 on the port the fake
  // printers share, with the program's own probing.
  zelmo::Result<std::vector<zelmo::PrinterProbe>, zelmo::TransportError> scan() {
    std::uint16_t port = 0;
    {
      std::lock_guard lock(mutex_);
      port = scan_port_;
    }
    if (port == 0)
      return std::vector<zelmo::PrinterProbe>{};
    return zelmo::scan_subnet(port, std::chrono::milliseconds(300),
                              [] { return std::optional<std::string>("127.0.0.1"); });
  }

  // Makes the printer `name` when it is new, then applies every setting the request holds.
  std::pair<http::status, std::string> printer(const Value& request) {
    const std::string name = string_of(request.find("name"));
    if (name.empty())
      return {http::status::bad_request, R"({"error":"a printer needs a name"})"};
    std::lock_guard lock(mutex_);
    auto it = printers_.find(name);
    if (it == printers_.end()) {
      zelmo::test::FakePrinter::Options options;
      options.host = string_of(request.find("host"), "127.0.0." + std::to_string(next_host_));
      options.port = scan_port_;
      std::unique_ptr<zelmo::test::FakePrinter> made;
      try {
        made = std::make_unique<zelmo::test::FakePrinter>(options);
      } catch (const std::exception& e) {
        return {http::status::conflict,
                zelmo::json::write_compact(Value::object({{"error", Value(e.what())}}))};
      }
      if (!request.find("host"))
        ++next_host_;
      scan_port_ = made->port();
      it = printers_.emplace(name, std::move(made)).first;
    }
    auto& p = *it->second;
    if (const Value* status = request.find("status"); status && status->is_object()) {
      for (const auto& [n, byte] : status->as_object()) {
        const auto number = static_cast<std::uint8_t>(std::atoi(n.c_str()));
        const auto b = integer_of(&byte);
        p.set_status(number,
                     b ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*b)) : std::nullopt);
      }
    }
    // The answers to GS I 65 to 68, framed as a printer frames them.
    if (const Value* identity = request.find("identity"); identity && identity->is_object()) {
      static constexpr std::pair<const char*, std::uint8_t> kFields[] = {
          {"firmware", 65}, {"maker", 66}, {"model", 67}, {"serial", 68}};
      for (const auto& [field, n] : kFields) {
        if (const Value* v = identity->find(field)) {
          p.set_identity(n, v->is_string() ? std::optional<std::string>("_" + v->as_string() +
                                                                        std::string(1, '\0'))
                                           : std::nullopt);
        }
      }
    }
    if (const Value* fault = request.find("fault"); fault && fault->is_object()) {
      p.set_default(connection_from(*fault));
    }
    if (const Value* script = request.find("script"); script && script->is_array()) {
      // One call per entry keeps the order: script() appends in the order given.
      for (const Value& c : script->as_array()) {
        p.script({connection_from(c)});
      }
    }
    if (const Value* refusing = request.find("refusing"); refusing && refusing->is_bool()) {
      if (!p.set_refusing(refusing->as_bool()))
        return {http::status::conflict, R"({"error":"the printer could not take its port back"})"};
    }
    return {http::status::ok, describe(name, p, false)};
  }

  std::pair<http::status, std::string> printer_record(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = printers_.find(name);
    if (it == printers_.end())
      return {http::status::not_found, R"({"error":"no such printer"})"};
    return {http::status::ok, describe(name, *it->second, true)};
  }

  void add_rule(const Value& request) {
    Rule rule;
    rule.match = string_of(request.find("match"));
    rule.answer = answer_from(request);
    rule.times = integer_of(request.find("times"));
    std::lock_guard lock(mutex_);
    rules_.push_back(std::move(rule));
  }

  std::string requests() {
    Value::Array out;
    for (const auto& r : backend_.requests()) {
      out.push_back(Value::object(
          {{"method", Value(r.method)}, {"target", Value(r.target)}, {"body", Value(r.body)}}));
    }
    return zelmo::json::write_compact(Value(std::move(out)));
  }

  // Sends an order on the newest subscribed session, waiting a little for one.
  bool send_order(const Value& order) {
    auto& feed = backend_.realtime();
    const bool open = feed.wait_until(
        [](const std::vector<zelmo::test::RealtimeSessionRecord>& sessions) {
          for (const auto& s : sessions)
            if (s.subscribed && !s.ended)
              return true;
          return false;
        },
        std::chrono::seconds(10));
    return open && feed.send_data(zelmo::api::kOrderFeedField, order);
  }

  std::string sessions() {
    Value::Array out;
    for (const auto& s : backend_.realtime().sessions()) {
      Value::Array frames;
      for (const auto& f : s.frames)
        frames.push_back(Value(f));
      out.push_back(Value::object({{"subscribed", Value(s.subscribed)},
                                   {"ended", Value(s.ended)},
                                   {"frames", Value(std::move(frames))}}));
    }
    return zelmo::json::write_compact(Value(std::move(out)));
  }

  std::string summary() {
    std::lock_guard lock(mutex_);
    Value::Array printers;
    for (const auto& [name, p] : printers_)
      printers.push_back(*zelmo::json::parse(describe(name, *p, false)));
    return zelmo::json::write_compact(Value::object({{"backendUrl", Value(backend_.url())},
                                                     {"scanPort", Value(unsigned{scan_port_})},
                                                     {"processEnds", Value(process_ends_.load())},
                                                     {"printers", Value(std::move(printers))}}));
  }

 private:
  struct Rule {
    std::string match;
    zelmo::test::ScriptedAnswer answer;
    std::optional<std::int64_t> times;  // none: every time
  };

  // The newest rule whose text the request body holds answers it.
  std::optional<zelmo::test::ScriptedAnswer> respond(const zelmo::test::RecordedRequest& r) {
    std::lock_guard lock(mutex_);
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
      if (it->times && *it->times <= 0)
        continue;
      if (r.body.find(it->match) == std::string::npos)
        continue;
      if (it->times)
        --*it->times;
      return it->answer;
    }
    return std::nullopt;
  }

  static std::string describe(const std::string& name, const zelmo::test::FakePrinter& p,
                              bool with_connections) {
    Value::Object out{{"name", Value(name)},
                      {"host", Value(p.host())},
                      {"port", Value(unsigned{p.port()})},
                      {"address", Value(p.address())}};
    if (with_connections) {
      Value::Array connections;
      for (const auto& record : p.records()) {
        connections.push_back(
            Value::object({{"ended", Value(record.ended)},
                           {"bytes", Value(zelmo::base64::encode(record.bytes))}}));
      }
      out.emplace("connections", Value(std::move(connections)));
    }
    return zelmo::json::write_compact(Value(std::move(out)));
  }

  zelmo::test::FakeBackend backend_;
  MovableClock clock_;
  std::atomic<int> process_ends_{0};
  std::mutex mutex_;
  std::vector<Rule> rules_;
  std::map<std::string, std::unique_ptr<zelmo::test::FakePrinter>> printers_;
  std::uint16_t scan_port_ = 0;  // the port of the first printer; every later one shares it
  int next_host_ = 2;
};

// The release server the updater asks: a second fake HTTPS server (a CA of its own, trusted
// by the updater's configuration) with the manifest at /updates/latest.json and the
// installers at /download/<version>, signed at test time with a key made at start. Until a
// test publishes a release the manifest names this very version: no update. The install
// step is faked: it records the installer's path, or fails with the text the test set.
class Releases {
 public:
  Releases() {
    server_.set_responder([this](const zelmo::test::RecordedRequest& r) { return respond(r); });
  }

  std::shared_ptr<zelmo::shell::updater::Updater> make_updater() {
    zelmo::shell::updater::UpdaterConfig c;
    c.endpoints = {server_.url("/updates/latest.json")};
    c.public_key = signer_.public_key();
    c.current_version = zelmo::build::kVersion;
    c.platform = std::string(zelmo::shell::updater::kLinuxX64);
    c.download_dir = zelmo::config_dir() / "updates";
    c.trusted_ca_pem = server_.ca_pem();
    c.install = [this](const std::filesystem::path& installer) -> zelmo::Result<void, std::string> {
      std::lock_guard lock(mutex_);
      if (install_error_)
        return zelmo::fail(*install_error_);
      installed_.push_back(installer.string());
      return {};
    };
    return std::make_shared<zelmo::shell::updater::Updater>(std::move(c));
  }

  // {version, notes?, installer?, badSignature?, manifestStatus?, installError?}
  void publish(const Value& request) {
    std::lock_guard lock(mutex_);
    version_ = string_of(request.find("version"), zelmo::build::kVersion);
    notes_ = request.find("notes") && request.find("notes")->is_string()
                 ? std::optional<std::string>(request.find("notes")->as_string())
                 : std::nullopt;
    installer_ = string_of(request.find("installer"), "installer of " + version_);
    const bool bad = request.find("badSignature") && request.find("badSignature")->is_bool() &&
                     request.find("badSignature")->as_bool();
    signature_ = signer_.sign(bad ? installer_ + " changed" : installer_, true,
                              zelmo::shell::updater::testing::ReleaseSigner::comment_for(
                                  version_, zelmo::shell::updater::kLinuxX64));
    manifest_status_ =
        static_cast<unsigned>(integer_of(request.find("manifestStatus")).value_or(200));
    if (const Value* e = request.find("installError"); e && e->is_string())
      install_error_ = e->as_string();
    else
      install_error_.reset();
  }

  Value summary() {
    std::lock_guard lock(mutex_);
    Value::Array installed;
    for (const auto& p : installed_)
      installed.push_back(Value(p));
    Value::Array asked;
    for (const auto& r : server_.requests())
      asked.push_back(Value(r.target));
    return Value::object(
        {{"installed", Value(std::move(installed))}, {"requests", Value(std::move(asked))}});
  }

 private:
  std::optional<zelmo::test::ScriptedAnswer> respond(const zelmo::test::RecordedRequest& r) {
    std::lock_guard lock(mutex_);
    if (r.target == "/updates/latest.json") {
      if (manifest_status_ != 200)
        return zelmo::test::ScriptedAnswer::text(manifest_status_, "release server trouble");
      Value::Object manifest{{"version", Value(version_)}};
      if (notes_)
        manifest.emplace("notes", Value(*notes_));
      manifest.emplace(
          "platforms",
          Value::object({{std::string(zelmo::shell::updater::kLinuxX64),
                          Value::object({{"url", Value(server_.url("/download/" + version_))},
                                         {"signature", Value(signature_)}})}}));
      return zelmo::test::ScriptedAnswer::json(
          zelmo::json::write_compact(Value(std::move(manifest))));
    }
    if (r.target == "/download/" + version_)
      return zelmo::test::ScriptedAnswer::text(200, installer_, "application/octet-stream");
    return zelmo::test::ScriptedAnswer::text(404, "not found");
  }

  zelmo::test::FakeBackend server_;
  zelmo::shell::updater::testing::ReleaseSigner signer_;
  std::mutex mutex_;
  std::string version_ = zelmo::build::kVersion;
  std::optional<std::string> notes_;
  std::string installer_;
  std::string signature_;
  unsigned manifest_status_ = 200;
  std::optional<std::string> install_error_;
  std::vector<std::string> installed_;
};

http::response<http::string_body> answer(const http::request<http::string_body>& req,
                                         Bridge& bridge, Fakes& fakes, Releases& releases) {
  http::response<http::string_body> res{http::status::ok, req.version()};
  res.keep_alive(req.keep_alive());
  res.set(http::field::cache_control, "no-store");
  const std::string target(req.target());
  const std::string path = target.substr(0, target.find('?'));
  auto json_reply = [&](std::string body) {
    res.set(http::field::content_type, "application/json");
    res.body() = std::move(body);
  };
  auto parsed = [&]() { return zelmo::json::parse(req.body()); };
  auto query = [&](std::string_view key) {
    const auto q = target.find('?');
    if (q == std::string::npos)
      return std::string();
    const std::string wanted = std::string(key) + "=";
    for (std::size_t at = q + 1; at < target.size();) {
      const auto end = std::min(target.find('&', at), target.size());
      if (target.compare(at, wanted.size(), wanted) == 0)
        return target.substr(at + wanted.size(), end - at - wanted.size());
      at = end + 1;
    }
    return std::string();
  };
  auto with_status = [&](std::pair<http::status, std::string> r) {
    res.result(r.first);
    json_reply(std::move(r.second));
  };
  const bool post = req.method() == http::verb::post;
  const bool get = req.method() == http::verb::get;
  if (req.method() == http::verb::post && path == "/__invoke") {
    auto request = parsed();
    if (!request) {
      res.result(http::status::bad_request);
      return res;
    }
    json_reply(bridge.invoke(*request));
  } else if (req.method() == http::verb::post && path == "/__stub") {
    if (auto request = parsed())
      bridge.stub(*request);
    json_reply("null");
  } else if (req.method() == http::verb::post && path == "/__emit") {
    auto request = parsed();
    const Value* payload = request ? request->find("payload") : nullptr;
    if (payload)
      bridge.push_event(zelmo::json::write_compact(*payload));
    json_reply("null");
  } else if (req.method() == http::verb::get && path == "/__events") {
    std::size_t after = 0;
    if (auto at = target.find("after="); at != std::string::npos) {
      after = std::strtoull(target.c_str() + at + 6, nullptr, 10);
    }
    json_reply(bridge.events_after(after, target.find("now=1") != std::string::npos));
  } else if (get && path == "/__calls") {
    json_reply(bridge.calls());
  } else if (post && path == "/__unstub") {
    if (auto request = parsed())
      bridge.unstub(string_of(request->find("name")));
    json_reply("null");
  } else if (get && path == "/__fakes") {
    json_reply(fakes.summary());
  } else if (post && path == "/__printer") {
    auto request = parsed();
    if (!request) {
      res.result(http::status::bad_request);
      return res;
    }
    with_status(fakes.printer(*request));
  } else if (get && path == "/__printer") {
    with_status(fakes.printer_record(query("name")));
  } else if (post && path == "/__backend") {
    if (auto request = parsed())
      fakes.add_rule(*request);
    json_reply("null");
  } else if (post && path == "/__backend/script") {
    if (auto request = parsed())
      fakes.backend().script(answer_from(*request));
    json_reply("null");
  } else if (get && path == "/__backend/requests") {
    json_reply(fakes.requests());
  } else if (post && path == "/__realtime/order") {
    auto request = parsed();
    const Value* order = request ? request->find("order") : nullptr;
    const bool sent = order && fakes.send_order(*order);
    json_reply(sent ? R"({"sent":true})" : R"({"sent":false})");
  } else if (get && path == "/__realtime") {
    json_reply(fakes.sessions());
  } else if (post && path == "/__release") {
    if (auto request = parsed())
      releases.publish(*request);
    json_reply("null");
  } else if (get && path == "/__release") {
    json_reply(zelmo::json::write_compact(releases.summary()));
  } else if (post && path == "/__link") {
    auto request = parsed();
    const Value* url = request ? request->find("url") : nullptr;
    if (url && url->is_string())
      bridge.open_link(url->as_string());
    json_reply("null");
  } else if (get && path == "/__window") {
    const auto at = target.find("label=");
    json_reply(bridge.window(at == std::string::npos ? "" : target.substr(at + 6)));
  } else if (post && path == "/__clock") {
    if (auto request = parsed())
      fakes.clock().advance(
          std::chrono::milliseconds(integer_of(request->find("advanceMs")).value_or(0)));
    json_reply("null");
  } else if (req.method() == http::verb::get) {
    auto asset = zelmo::shell::host::panel_asset(path);
    if (!asset) {
      res.result(http::status::not_found);
      return res;
    }
    res.set(http::field::content_type, asset->mime);
    if (!asset->content_security_policy.empty()) {
      res.set("Content-Security-Policy", asset->content_security_policy);
    }
    res.body().assign(asset->bytes.begin(), asset->bytes.end());
  } else {
    res.result(http::status::method_not_allowed);
  }
  res.prepare_payload();
  return res;
}

void serve(tcp::socket socket, Bridge& bridge, Fakes& fakes, Releases& releases) {
  timeval timeout{kSocketTimeoutSecs, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  beast::flat_buffer buffer;
  for (int served = 0; served < kRequestsPerConnection; ++served) {
    http::request<http::string_body> req;
    beast::error_code ec;
    http::read(socket, buffer, req, ec);
    if (ec)
      return;
    auto res = answer(req, bridge, fakes, releases);
    http::write(socket, res, ec);
    if (ec || !res.keep_alive())
      return;
  }
}

}  // namespace

int main() {
  zelmo::shell::host::FakeHost host;
  Fakes fakes;
  Releases releases;
  // Nothing of the machine is reached: the OS print queue is a fake one with one printer, the
  // scan probes loopback addresses only and the back end is the fake, trusted by its own CA.
  zelmo::test::FakeSpooler spooler;
  spooler.add_printer("Office laser");
  zelmo::shell::Seams seams;
  seams.backend_trusted_ca_pem = fakes.backend().ca_pem();
  seams.clock = &fakes.clock();
  seams.spooler = &spooler;
  // Prints to a queue of this computer land in the fake queue, as the program installs the
  // real one at its start.
  zelmo::install_spooler_print_raw(spooler);
  seams.scan_network = [&fakes] { return fakes.scan(); };
  // A restart for an update must not end the bridge.
  seams.end_process = [&fakes] { fakes.count_process_end(); };
  seams.updater = releases.make_updater();
  auto app = zelmo::shell::App::create(host, zelmo::shell::user_places(), std::move(seams));
  zelmo::shell::CommandSurface surface(*app);
  zelmo::shell::bind_commands(surface, *app);
  surface.install(host);
  // Pairing links reach the program as they do at start-up (no scheme to register here).
  zelmo::shell::setup_deep_links(host, app->pending_key, app->places.config_file, {});
  // The panel's window, as the program opens it.
  zelmo::shell::host::WindowSpec main_window;
  main_window.label = "main";
  main_window.asset = "index.html";
  (void)host.create_window(main_window);
  Bridge bridge(host);

  boost::asio::io_context io;
  tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::printf("PORT %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);

  std::atomic<bool> running{true};
  std::thread accepting([&] {
    while (running) {
      beast::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      if (ec || !running)
        continue;
      std::thread(serve, std::move(socket), std::ref(bridge), std::ref(fakes), std::ref(releases))
          .detach();
    }
  });
  std::thread forwarding([&] {
    while (running) {
      bridge.forward_host_events();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  // Runs until the test closes our input.
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  running = false;
  // An agent the test left running stops before its printers and back end go.
  (void)zelmo::shell::stop_agent(zelmo::shell::agent_command_parts(*app));
  std::fflush(stdout);
  // The accepting and connection threads may still wait on their sockets; nothing of theirs
  // needs an orderly end in a test tool.
  std::_Exit(0);
}
