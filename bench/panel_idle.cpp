// What the idle program costs with its printer panel shown and the feed live (the lamp
// pulsing): the real program on a private X server, software rendering, its peers the fake
// back end and a fake printer on loopback. Over a window of ZELMO_IDLE_SECONDS (60 by
// default) it reads /proc: CPU of the web processes (percent of one core) and wake-ups a
// second (voluntary + involuntary context switches) of the main process.
// Arg 0: the web views' compositing as a till has it; 1: compositing turned off.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/files.hpp"
#include "core/config/settings.hpp"
#include "core/config/settings_file.hpp"
#include "core/json/json.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/program_peers.hpp"
#include "tests/support/station.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

namespace zelmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Usage {
  double cpu_seconds = 0;
  long switches = 0;
};

std::optional<std::string> slurp(const fs::path& path) {
  std::ifstream in(path);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// utime + stime, and both context-switch counts, of one process.
std::optional<Usage> usage_of(pid_t pid) {
  const fs::path dir = fs::path("/proc") / std::to_string(pid);
  auto stat = slurp(dir / "stat");
  auto status = slurp(dir / "status");
  if (!stat || !status) {
    return std::nullopt;
  }
  const auto close = stat->rfind(')');
  if (close == std::string::npos) {
    return std::nullopt;
  }
  std::istringstream fields(stat->substr(close + 2));
  std::vector<std::string> f;
  for (std::string x; fields >> x && f.size() < 13;) {
    f.push_back(x);
  }
  if (f.size() < 13) {
    return std::nullopt;
  }
  Usage u;
  u.cpu_seconds =
      (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::istringstream lines(*status);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("voluntary_ctxt_switches:") ||
        line.starts_with("nonvoluntary_ctxt_switches:")) {
      u.switches += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return u;
}

pid_t parent_of(pid_t pid) {
  auto stat = slurp(fs::path("/proc") / std::to_string(pid) / "stat");
  if (!stat) {
    return -1;
  }
  const auto close = stat->rfind(')');
  std::istringstream fields(stat->substr(close + 2));
  std::string state;
  pid_t parent = -1;
  fields >> state >> parent;
  return parent;
}

// The web processes below `root` (through the sandbox's own processes).
std::vector<pid_t> web_processes(pid_t root) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const pid_t pid = std::stoi(name);
    auto comm = slurp(entry.path() / "comm");
    if (!comm || !comm->starts_with("WebKitWebProces")) {
      continue;
    }
    pid_t up = pid;
    for (int depth = 0; depth < 8 && up > 1; ++depth) {
      up = parent_of(up);
      if (up == root) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

void BM_PanelIdle(benchmark::State& state) {
  const bool no_compositing = state.range(0) != 0;
  const char* seconds_text = std::getenv("ZELMO_IDLE_SECONDS");
  const int seconds = std::clamp(seconds_text ? std::atoi(seconds_text) : 60, 5, 600);

  test::Xvfb xvfb;
  test::TempDir home;
  test::FakeBackend backend;
  test::FakeBackend admin;
  test::FakePrinter printer;
  if (!xvfb.ok()) {
    state.SkipWithError("no private X server");
    return;
  }
  test::answer_as_order_backend(backend);
  test::answer_as_control_backend(admin);
  const fs::path ca_file = home.path() / "backend-ca.pem";
  const fs::path settings_dir = home.path() / "config" / "Zelmo";
  const AppConfig config = test::paired_till_config(backend, admin, printer);
  if (!write_file_atomically(ca_file, ca_file.string() + ".tmp",
                             backend.ca_pem() + "\n" + admin.ca_pem()) ||
      !create_private_directories(settings_dir) ||
      !write_config_file(config, settings_dir / "config.json")) {
    state.SkipWithError("cannot write the settings");
    return;
  }

  auto vars = test::program_environment(xvfb.display(), home.path(), ca_file);
  if (no_compositing) {
    vars["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  }
  std::vector<std::string> env;
  for (const auto& [name, value] : vars) {
    env.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  std::string program_path = ZELMO_POS_PROGRAM;
  char* argv[] = {program_path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = (home.path() / "program.out").string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const bool spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!spawned) {
    state.SkipWithError("cannot start the program");
    return;
  }

  // Live feed, panel drawn, boot cover gone: then a settling pause before the window.
  const bool live = backend.realtime().wait_subscribed(0, 60s);
  std::this_thread::sleep_for(10s);
  std::vector<pid_t> web = web_processes(pid);
  if (!live || web.empty()) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    state.SkipWithError(live ? "no web process" : "the feed never subscribed");
    return;
  }

  for (auto _ : state) {
    auto total = [&](const std::vector<pid_t>& pids) {
      Usage sum;
      for (const pid_t p : pids) {
        if (auto u = usage_of(p)) {
          sum.cpu_seconds += u->cpu_seconds;
          sum.switches += u->switches;
        }
      }
      return sum;
    };
    const auto t0 = std::chrono::steady_clock::now();
    const Usage main0 = usage_of(pid).value_or(Usage{});
    const Usage web0 = total(web);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Usage main1 = usage_of(pid).value_or(Usage{});
    const Usage web1 = total(web);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(wall);
    state.counters["web_cpu_pct"] = 100.0 * (web1.cpu_seconds - web0.cpu_seconds) / wall;
    state.counters["web_wakeups_per_s"] = static_cast<double>(web1.switches - web0.switches) / wall;
    state.counters["main_cpu_pct"] = 100.0 * (main1.cpu_seconds - main0.cpu_seconds) / wall;
    state.counters["main_wakeups_per_s"] =
        static_cast<double>(main1.switches - main0.switches) / wall;
    state.counters["web_processes"] = static_cast<double>(web.size());
  }
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) != 0) {
      return;
    }
    std::this_thread::sleep_for(100ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_PanelIdle)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zelmo

BENCHMARK_MAIN();
