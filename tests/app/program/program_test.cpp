// The real program on a private X server, in a home folder of the test's own, with every
// settings address on loopback: the fake back end (its CA trusted through SSL_CERT_FILE, as
// OpenSSL's default paths read it) and a fake network printer. What a till would see: the
// printer panel on screen, an order from the back end printed, a pairing link opened through
// the desktop reaching the running copy, and a stop signal ending it cleanly.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/api/subscription.hpp"
#include "core/base/files.hpp"
#include "core/config/settings.hpp"
#include "core/config/settings_file.hpp"
#include "core/json/json.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/page_server.hpp"
#include "tests/support/program_peers.hpp"
#include "tests/support/station.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_tls.hpp"
#include "tests/support/xvfb.hpp"

namespace zelmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using zelmo::test::eventually;

// A started process: killed and reaped by the destructor when the test did not end it.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const fs::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const auto& a : argv) {
      args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) {
      envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The exit code once it ended within `limit`; none when it is still running or was killed.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    std::optional<int> code;
    int status = 0;
    const bool ended = eventually(
        [&] {
          const pid_t done = ::waitpid(pid_, &status, WNOHANG);
          return done == pid_ || done < 0;
        },
        limit);
    if (!ended) {
      return std::nullopt;
    }
    pid_ = -1;
    if (WIFEXITED(status)) {
      code = WEXITSTATUS(status);
    }
    return code;
  }

 private:
  pid_t pid_ = -1;
};

json::Value order_value() {
  return json::Value::object(
      {{"id", "order-1"},
       {"number", "2612260042"},
       {"createdAt", "2026-12-26T10:00:00Z"},
       {"channelId", "pos"},
       {"items", json::Value::array({json::Value::object(
                     {{"name", "Buuz"},
                      {"quantity", 2},
                      {"price", 4500},
                      {"categories", json::Value::array({json::Value("food")})}})})}});
}

// Runs a shell-free command line and answers its standard output; none when it failed.
std::optional<std::string> output_of(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& env, const fs::path& scratch) {
  const fs::path out = scratch / "command.out";
  std::error_code ec;
  fs::remove(out, ec);
  Child child(argv, env, out);
  if (!child.started() || child.wait(30s) != 0) {
    return std::nullopt;
  }
  auto text = read_file(out);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::vector<pid_t> instances_in(const fs::path& home);

// A loopback port nothing listens on at the moment.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) == 0) {
    port = ntohs(at.sin_port);
  }
  ::close(fd);
  return port;
}

// The sockets and pipes a process holds above the standard three (handed on on purpose), by
// their kernel names ("socket:[123]"): unique to one open object, so a name two processes
// share is a descriptor one inherited.
std::set<std::string> shared_objects_of(pid_t pid) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (std::stoi(entry.path().filename().string()) <= 2) {
      continue;
    }
    std::error_code link_ec;
    const std::string target = fs::read_symlink(entry.path(), link_ec).string();
    if (!link_ec && (target.starts_with("socket:[") || target.starts_with("pipe:["))) {
      out.insert(target);
    }
  }
  return out;
}

class Program : public ::testing::Test {
 protected:
  // A successor started by a restart is no child of the test; one a failed test left behind
  // goes with it.
  void TearDown() override {
    for (const pid_t pid : instances_in(home.path())) {
      ::kill(pid, SIGKILL);
    }
  }

  void SetUp() override {
    ASSERT_TRUE(xvfb.ok()) << "no private X server";
    test::answer_as_order_backend(backend);
    test::answer_as_control_backend(admin);
    // Both fakes' CAs, as the system's trusted roots of the program.
    ca_file = home.path() / "backend-ca.pem";
    ASSERT_TRUE(write_file_atomically(ca_file, ca_file.string() + ".tmp",
                                      backend.ca_pem() + "\n" + admin.ca_pem()));

    // The settings folder the program finds through XDG_CONFIG_HOME.
    settings_dir = home.path() / "config" / "Zelmo";
    ASSERT_TRUE(create_private_directories(settings_dir));
    AppConfig config = test::paired_till_config(backend, admin, printer);
    config.http.enabled = true;
    config.http.port = free_port();
    ASSERT_NE(config.http.port, 0);
    http_port = config.http.port;
    ASSERT_TRUE(write_config_file(config, settings_dir / "config.json"));

    auto vars = test::program_environment(xvfb.display(), home.path(), ca_file);
    // The pages run in WebKitGTK's sandbox as on a till; only where bubblewrap cannot start
    // (a container without user namespaces) does the test turn it off for its copy. The
    // program itself never does.
    if (!output_of({"bwrap", "--ro-bind", "/", "/", "true"}, {}, home.path())) {
      vars["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
    }
    vars["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    for (const auto& [name, value] : vars) {
      env.push_back(name + "=" + value);
    }
  }

  // The local print interface's health answer comes within a few seconds.
  bool local_interface_answers() const {
    const std::string url = "http://127.0.0.1:" + std::to_string(http_port) + "/health";
    return eventually(
        [&] {
          return output_of({"curl", "-sf", "--max-time", "3", url}, {}, home.path()).has_value();
        },
        30s);
  }

  std::string log_text() const {
    std::string all;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(settings_dir / "logs", ec)) {
      if (auto text = read_file(entry.path())) {
        all += *text;
      }
    }
    return all;
  }
  bool logged(std::string_view line, std::chrono::milliseconds limit = 30s) const {
    return eventually([&] { return log_text().find(line) != std::string::npos; }, limit);
  }

  // Standard deviation of the grey levels inside the panel's window (at the screen's corner,
  // 1040 x 760): a page with nothing drawn is flat.
  std::optional<double> screen_contrast(const fs::path& shot) const {
    if (!output_of({"import", "-display", xvfb.display(), "-window", "root", shot.string()}, env,
                   home.path())) {
      return std::nullopt;
    }
    auto text = output_of({"convert", shot.string(), "-crop", "1000x700+0+0", "-colorspace", "gray",
                           "-format", "%[fx:standard_deviation]", "info:"},
                          env, home.path());
    if (!text) {
      return std::nullopt;
    }
    return std::strtod(text->c_str(), nullptr);
  }

  test::Xvfb xvfb;
  test::TempDir home;
  test::FakeBackend backend;
  // The remote control channel's back end.
  test::FakeBackend admin;
  test::FakePrinter printer;
  fs::path ca_file;
  fs::path settings_dir;
  std::uint16_t http_port = 0;
  std::vector<std::string> env;
};

TEST_F(Program, RunsFromStartToAStopSignal) {
  Child program({ZELMO_POS_PROGRAM}, env, home.path() / "program.out");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(logged("tray icon ready")) << log_text();

  // The panel is drawn: the screen is no longer flat.
  const fs::path shot = home.path() / "panel.png";
  std::optional<double> contrast;
  EXPECT_TRUE(eventually(
      [&] {
        contrast = screen_contrast(shot);
        return contrast && *contrast > 0.05;
      },
      60s))
      << "contrast " << contrast.value_or(-1);
  if (const char* keep = std::getenv("ZELMO_PROGRAM_SCREENSHOT")) {
    std::error_code ec;
    fs::copy_file(shot, keep, fs::copy_options::overwrite_existing, ec);
  }

  // An order from the back end prints at the kitchen printer.
  ASSERT_TRUE(backend.realtime().wait_subscribed(0, 30s)) << log_text();
  ASSERT_TRUE(backend.realtime().send_data(api::kOrderFeedField, order_value()));
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& record : printer.records()) {
          if (record.bytes.find("Buuz") != std::string::npos) {
            return true;
          }
        }
        return false;
      },
      30s))
      << log_text();

  // A pairing link opened through the desktop reaches the running copy by a second launch,
  // which ends with 0; the key is in no log line. This till is paired (a key and an active
  // printer), so the running copy refuses to be paired again.
  const std::string key = "PairingKey7Q2xW9";
  Child opener({"xdg-open", "zelmo-pos://activate?key=" + key}, env, home.path() / "open.out");
  ASSERT_TRUE(opener.started());
  EXPECT_EQ(opener.wait(30s), 0) << *read_file(home.path() / "open.out");
  EXPECT_TRUE(logged("second launch handed to the running instance")) << log_text();
  EXPECT_TRUE(logged("activation link ignored: this till is already set up")) << log_text();
  EXPECT_EQ(log_text().find(key), std::string::npos);

  // A stop signal takes the quit road: the agent stops and the program ends with 0.
  ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.wait(30s), 0) << *read_file(home.path() / "program.out");
  const std::string log = log_text();
  EXPECT_NE(log.find("stopping the agent before exit"), std::string::npos) << log;
  // The last line names the signal, not the tray that was never touched.
  EXPECT_NE(log.find("exiting on SIGTERM"), std::string::npos) << log;
  EXPECT_EQ(log.find("exiting from the tray"), std::string::npos) << log;
}

TEST_F(Program, AnInterruptTakesTheQuitRoadToo) {
  Child program({ZELMO_POS_PROGRAM}, env, home.path() / "program.out");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(logged("subscribed to print orders")) << log_text();
  ASSERT_EQ(::kill(program.pid(), SIGINT), 0);
  EXPECT_EQ(program.wait(30s), 0) << *read_file(home.path() / "program.out");
  EXPECT_NE(log_text().find("stopping the agent before exit"), std::string::npos) << log_text();
  EXPECT_NE(log_text().find("exiting on SIGINT"), std::string::npos) << log_text();
  EXPECT_EQ(log_text().find("exiting from the tray"), std::string::npos) << log_text();
}

TEST_F(Program, APageOfAForeignOriginInThePosWindowHearsNoEvent) {
  // The POS window shows a page of no POS origin (a loopback page), which asks for "/heard"
  // at every event it gets.
  test::PageServer pages;
  pages.add("/till", R"html(<!doctype html><title>till</title><script>
    __ZELMO__.listen('zelmo://agent', () => { new Image().src = '/heard?' + Date.now(); });
    new Image().src = '/ready';
  </script>)html");
  pages.add("/ready", "", "image/gif");
  pages.add("/heard", "", "image/gif");
  AppConfig config = read_config_file(settings_dir / "config.json").value();
  config.pos_url = pages.origin() + "/till";
  config.auto_open_pos = true;
  ASSERT_TRUE(write_config_file(config, settings_dir / "config.json"));
  Child program({ZELMO_POS_PROGRAM}, env, home.path() / "program.out");
  ASSERT_TRUE(program.started());
  const auto asked = [&](const std::string& path) {
    const auto paths = pages.requested();
    return std::count(paths.begin(), paths.end(), path);
  };
  ASSERT_TRUE(eventually([&] { return asked("/ready") > 0; }, 60s)) << log_text();

  // An order arrives and prints: the panel hears of it, the foreign page does not.
  ASSERT_TRUE(backend.realtime().wait_subscribed(0, 30s)) << log_text();
  ASSERT_TRUE(backend.realtime().send_data(api::kOrderFeedField, order_value()));
  EXPECT_TRUE(eventually(
      [&] {
        const auto records = printer.records();
        return std::any_of(records.begin(), records.end(),
                           [](const auto& r) { return r.bytes.find("Buuz") != std::string::npos; });
      },
      30s))
      << log_text();
  // Time for an event wrongly delivered to reach the page and its request the server.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(asked("/heard"), 0);
  ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.wait(30s), 0) << *read_file(home.path() / "program.out");
}

TEST_F(Program, AProgramStartedByALinkKeepsNoKeyInItsCommandLine) {
  const std::string key = "LinkKey4Vr8Zq";
  const std::string token = "aGVhZA.Ym9keQ.c2ln";
  Child program({ZELMO_POS_PROGRAM, "zelmo-pos://activate?key=" + key + "&token=" + token}, env,
                home.path() / "program.out");
  ASSERT_TRUE(program.started());
  // The link was taken: this paired till refuses it.
  ASSERT_TRUE(logged("activation link ignored: this till is already set up")) << log_text();
  auto cmdline = read_file(fs::path("/proc") / std::to_string(program.pid()) / "cmdline");
  ASSERT_TRUE(cmdline);
  EXPECT_TRUE(cmdline->starts_with(std::string(ZELMO_POS_PROGRAM) + '\0' + "zelmo-pos:"))
      << *cmdline;
  EXPECT_EQ(cmdline->find(key), std::string::npos);
  EXPECT_EQ(cmdline->find(token), std::string::npos);
  EXPECT_EQ(log_text().find(key), std::string::npos);
  ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.wait(30s), 0) << *read_file(home.path() / "program.out");
}

// The processes of the program running in this test's home folder.
std::vector<pid_t> instances_in(const fs::path& home) {
  std::vector<pid_t> out;
  std::error_code ec;
  const std::string wanted = "HOME=" + home.string();
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    auto cmdline = read_file(entry.path() / "cmdline");
    auto environment = read_file(entry.path() / "environ");
    auto stat = read_file(entry.path() / "stat");
    if (!cmdline || !environment || !stat) {
      continue;
    }
    const auto state = stat->find(") ");
    const bool zombie = state != std::string::npos && stat->compare(state + 2, 1, "Z") == 0;
    const std::string argv0 = cmdline->substr(0, cmdline->find('\0'));
    const bool ours = ("\0" + *environment + '\0').find("\0" + wanted + '\0') != std::string::npos;
    if (!zombie && ours && argv0 == ZELMO_POS_PROGRAM) {
      out.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return out;
}

TEST_F(Program, ARemoteRestartLeavesOneNewInstance) {
  Child program({ZELMO_POS_PROGRAM}, env, home.path() / "program.out");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(admin.realtime().wait_subscribed(0, 60s)) << log_text();
  ASSERT_TRUE(backend.realtime().wait_subscribed(0, 60s)) << log_text();
  ASSERT_TRUE(local_interface_answers()) << log_text();
  const std::set<std::string> held_before = shared_objects_of(program.pid());
  ASSERT_TRUE(admin.realtime().send_data(
      "onDeviceCommand",
      json::Value::object({{"id", "command-1"}, {"type", "RestartAgent"}, {"payload", nullptr}})));

  // The first copy ends by itself with 0 (no signal, no core) once its successor is started.
  EXPECT_EQ(program.wait(60s), 0) << *read_file(home.path() / "program.out");
  std::vector<pid_t> running;
  EXPECT_TRUE(eventually(
      [&] {
        running = instances_in(home.path());
        const std::string log = log_text();
        std::size_t ready = 0;
        for (auto at = log.find("tray icon ready"); at != std::string::npos;
             at = log.find("tray icon ready", at + 1)) {
          ++ready;
        }
        return ready == 2 && running.size() == 1;
      },
      60s))
      << running.size() << " instances\n"
      << log_text();
  const auto reports = admin.requests();
  EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](const auto& r) {
    return r.body.find("reportDeviceCommand") != std::string::npos &&
           r.body.find("command-1") != std::string::npos;
  }));

  // The successor took over: both back ends see the old sessions closed and new ones open,
  // and the local interface answers again, from the new copy.
  for (test::FakeBackend* end : {&backend, &admin}) {
    EXPECT_TRUE(end->realtime().wait_subscribed(1, 60s)) << log_text();
    EXPECT_TRUE(end->realtime().wait_until(
        [](const auto& sessions) { return !sessions.empty() && sessions[0].ended; }, 30s));
  }
  EXPECT_TRUE(local_interface_answers()) << log_text();
  EXPECT_EQ(log_text().find("Address already in use"), std::string::npos) << log_text();
  // The successor holds none of the old copy's sockets or pipes; what the test's own runner
  // handed down to both is not the program's.
  ASSERT_EQ(running.size(), 1u);
  const std::set<std::string> handed_down = shared_objects_of(::getpid());
  for (const std::string& object : shared_objects_of(running.front())) {
    EXPECT_FALSE(held_before.contains(object) && !handed_down.contains(object))
        << "the successor holds " << object;
  }

  // The successor is no child of the test: it is stopped as a till's user would stop it.
  for (const pid_t pid : running) {
    EXPECT_EQ(::kill(pid, SIGTERM), 0);
  }
  EXPECT_TRUE(eventually([&] { return instances_in(home.path()).empty(); }, 30s));
}

}  // namespace
}  // namespace zelmo
