// Serves the printer panel to a browser on 127.0.0.1 and hands every call of the page to the
// real command dispatcher on the fake desktop host, as window "main" with the program's own
// origin. The browser test gives the page a small `window.__ZELMO__` that posts calls here
// and long-polls for events.
//
// Routes: GET of an asset path (the real embedded assets, with their policy); POST
// /__invoke {cmd, args} -> {ok, value | error}; GET /__events?after=N -> {next, events}
// (?now=1: none, and the index to go on from);
// test controls: POST /__stub {name, ok, value | error} answers a command in the program's
// place (the updater's client calls, and what a test scripts), POST /__emit {payload} sends an
// event as the program would, GET /__calls lists the calls seen. Prints "PORT <n>" and runs until
// its standard input closes. The settings folder is the one the environment names
// (XDG_CONFIG_HOME), so the test owns it.

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/host/fake_host.hpp"
#include "app/shell/host/panel_assets.hpp"
#include "app/shell/lib/app.hpp"
#include "app/shell/lib/commands.hpp"
#include "app/shell/lib/dispatcher.hpp"
#include "core/json/json.hpp"
#include "tests/support/fake_spooler.hpp"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;
using zelmo::json::Value;

constexpr auto kEventWait = std::chrono::seconds(2);
constexpr int kSocketTimeoutSecs = 30;
constexpr std::size_t kMaxEvents = 10000;

struct Stub {
  bool ok = true;
  std::string text;  // JSON of the value, or the error text
};

class Bridge {
 public:
  explicit Bridge(zelmo::shell::host::FakeHost& host) : host_(host) {}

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
      if (all[i].name == "zelmo://agent" && (!all[i].only || *all[i].only == "main")) {
        fresh.push_back(all[i].payload);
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

http::response<http::string_body> answer(const http::request<http::string_body>& req,
                                         Bridge& bridge) {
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
  } else if (req.method() == http::verb::get && path == "/__calls") {
    json_reply(bridge.calls());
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

void serve(tcp::socket socket, Bridge& bridge) {
  timeval timeout{kSocketTimeoutSecs, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> req;
    beast::error_code ec;
    http::read(socket, buffer, req, ec);
    if (ec)
      return;
    auto res = answer(req, bridge);
    http::write(socket, res, ec);
    if (ec || !res.keep_alive())
      return;
  }
}

}  // namespace

int main() {
  zelmo::shell::host::FakeHost host;
  // Nothing of the machine is reached: the OS print queue is a fake one with one printer, and
  // the network scan finds nothing (it would probe the local network).
  zelmo::test::FakeSpooler spooler;
  spooler.add_printer("Office laser");
  zelmo::shell::Seams seams;
  seams.spooler = &spooler;
  seams.scan_network = [] {
    return zelmo::Result<std::vector<zelmo::PrinterProbe>, zelmo::TransportError>(
        std::vector<zelmo::PrinterProbe>{});
  };
  auto app = zelmo::shell::App::create(host, std::move(seams));
  zelmo::shell::CommandSurface surface(*app);
  zelmo::shell::bind_commands(surface);
  surface.install(host);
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
      std::thread(serve, std::move(socket), std::ref(bridge)).detach();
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
  std::fflush(stdout);
  // The accepting and connection threads may still wait on their sockets; nothing of theirs
  // needs an orderly end in a test tool.
  std::_Exit(0);
}
