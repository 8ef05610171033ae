/*
 * Runs a throwaway CUPS scheduler and manages its queues through the CUPS command line tools. The
 * start method checks for root and the tools, lays out the folder tree and configuration, spawns
 * cupsd under timeout and polls until the socket appears. An early return after construction
 * leaves the clean-up to the destructor, which uses pid_ to tell whether a process still has to be
 * stopped. The queue methods share one helper that turns a tool's outcome into a text, empty on
 * success.
 */
#include "tests/support/private_cupsd.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/platform/process.hpp"

// Handed to posix_spawn below, so the scheduler inherits the test program's environment.
extern char** environ;

namespace zelmo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kCupsd = "/usr/sbin/cupsd";
const fs::path kCupsExec = "/usr/lib/cups/daemon/cups-exec";
const fs::path kLpadmin = "/usr/sbin/lpadmin";
const fs::path kDisable = "/usr/sbin/cupsdisable";
const fs::path kEnable = "/usr/sbin/cupsenable";
const fs::path kTimeout = "/usr/bin/timeout";

// An orphaned scheduler (the test crashed before its teardown) is ended by `timeout` after
// this long; no test needs it nearly as long.
constexpr const char* kLifetimeLimit = "300";
constexpr auto kStartLimit = 10s;
constexpr auto kStopLimit = 5s;

// Reads the host and port from DEVICE_URI (zelmotest://127.0.0.1:PORT) and copies the job
// there; run by the scheduler as the lp user.
constexpr const char* kBackend = R"(#!/bin/bash
if [ $# -eq 0 ]; then
  echo 'network zelmotest "Unknown" "Zelmo test TCP sink"'
  exit 0
fi
hostport=${DEVICE_URI#*://}
host=${hostport%%:*}
port=${hostport##*:}
case "$host" in 127.*) ;; *) echo "ERROR: loopback only" >&2; exit 1 ;; esac
exec 3<>"/dev/tcp/$host/$port" || exit 1
if [ -n "$6" ]; then cat "$6" >&3; else cat >&3; fi
exec 3>&-
exit 0
)";

bool write_file(const fs::path& path, const std::string& text, fs::perms perms) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  // Checked after close, because buffered text may fail to reach the disk only when it is flushed
  // there.
  if (!out)
    return false;
  std::error_code ec;
  // The mode of a newly created file depends on the umask, so the wanted one is set explicitly.
  fs::permissions(path, perms, ec);
  return !ec;
}

}  // namespace

std::unique_ptr<PrivateCupsd> PrivateCupsd::start(std::string& why_not, bool& unavailable) {
  // Stays true through the checks of the machine itself and turns false once they pass, so a later
  // failure counts as a real one.
  unavailable = true;
  if (::geteuid() != 0) {
    why_not = "a private cupsd needs root";
    return nullptr;
  }
  for (const auto& tool : {kCupsd, kCupsExec, kLpadmin, kDisable, kEnable, kTimeout}) {
    if (!fs::exists(tool)) {
      why_not = tool.string() + " is missing (tools/setup installs cups-daemon and cups-client)";
      return nullptr;
    }
  }
  unavailable = false;

  std::unique_ptr<PrivateCupsd> cupsd(new PrivateCupsd());
  const fs::path root = cupsd->dir_.path();
  std::error_code ec;
  // The scheduler drops to lp for backends, which must reach their ServerBin through here;
  // it also refuses programs in folders others may write to.
  fs::permissions(root, fs::perms(0755), ec);
  // Parents are listed as well as their children, so that each folder gets its mode set regardless
  // of the umask.
  for (const char* sub :
       {"etc", "bin", "bin/backend", "bin/daemon", "spool", "cache", "state", "log", "tmp"}) {
    fs::create_directories(root / sub, ec);
    fs::permissions(root / sub, fs::perms(0755), ec);
  }
  // ServerBin points at the private bin folder, and cupsd looks for its cups-exec helper under
  // daemon there.
  fs::copy_file(kCupsExec, root / "bin/daemon/cups-exec", ec);
  if (ec) {
    why_not = "cannot copy cups-exec: " + ec.message();
    return nullptr;
  }
  fs::permissions(root / "bin/daemon/cups-exec", fs::perms(0755), ec);
  cupsd->socket_ = root / "cupsd.sock";

  const std::string conf = "Listen " + cupsd->socket_.string() +
                           "\n"
                           "LogLevel warn\n"
                           "WebInterface No\n"
                           "Browsing Off\n"
                           "DefaultAuthType None\n"
                           "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                           "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                           "  </Limit>\n</Policy>\n";
  // Spool, cache, state, temporary files and logs all go below the private root, apart from those
  // of a system scheduler.
  const std::string files =
      "ServerRoot " + (root / "etc").string() + "\nServerBin " + (root / "bin").string() +
      "\nRequestRoot " + (root / "spool").string() + "\nCacheDir " + (root / "cache").string() +
      "\nStateDir " + (root / "state").string() + "\nTempDir " + (root / "tmp").string() +
      "\nErrorLog " + (root / "log/error_log").string() + "\nAccessLog " +
      (root / "log/access_log").string() + "\nPageLog " + (root / "log/page_log").string() +
      "\nUser lp\nGroup lp\nSystemGroup root\n";
  // The backend's file name must equal the scheme of the device URI, since that is how CUPS finds
  // it. It also needs the execute bits, unlike the two configuration files.
  if (!write_file(root / "etc/cupsd.conf", conf, fs::perms(0644)) ||
      !write_file(root / "etc/cups-files.conf", files, fs::perms(0644)) ||
      !write_file(root / "bin/backend/zelmotest", kBackend, fs::perms(0755))) {
    why_not = "cannot write the cupsd configuration";
    return nullptr;
  }

  std::vector<std::string> args = {kTimeout.string(),
                                   kLifetimeLimit,
                                   kCupsd.string(),
                                   "-f",
                                   "-c",
                                   (root / "etc/cupsd.conf").string(),
                                   "-s",
                                   (root / "etc/cups-files.conf").string()};
  // These pointers refer to the strings in args, so args must not change or go away before the
  // spawn. The list ends with the null pointer that posix_spawn requires.
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string out_log = (root / "log/stdout").string();
  posix_spawn_file_actions_addopen(&actions, 1, out_log.c_str(), O_WRONLY | O_CREAT, 0644);
  // The actions run in order: descriptor 1 must already be the log file when it is copied to 2.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int rc =
      ::posix_spawn(&cupsd->pid_, kTimeout.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // The pid is unspecified after a failed spawn; -1 keeps the destructor from signalling some
    // other process.
    cupsd->pid_ = -1;
    why_not = "cannot start cupsd";
    return nullptr;
  }

  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (!fs::exists(cupsd->socket_)) {
    int status = 0;
    // A match means the process has ended and been reaped. Its number may be reused from then on,
    // so pid_ is cleared and the destructor sends no signal.
    if (::waitpid(cupsd->pid_, &status, WNOHANG) == cupsd->pid_) {
      cupsd->pid_ = -1;
      why_not = "cupsd ended at start: " + cupsd->error_log();
      return nullptr;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The log text is copied into why_not before the return destroys the object and its folder.
      // Here pid_ stays set, so the destructor stops the process.
      why_not = "cupsd did not open its socket in time: " + cupsd->error_log();
      return nullptr;
    }
    std::this_thread::sleep_for(20ms);
  }
  // Set only once the socket exists, so a failed start leaves CUPS_SERVER untouched.
  cupsd->server_env_ = std::make_unique<ScopedEnv>("CUPS_SERVER", cupsd->socket_.string());
  return cupsd;
}

PrivateCupsd::~PrivateCupsd() {
  // CUPS_SERVER gets its former value back before the scheduler goes. The folder is a member, so
  // it is removed only after this body has waited for the process.
  server_env_.reset();
  if (pid_ <= 0)
    return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
  int status = 0;
  // The pid belongs to timeout, which passes SIGTERM on to cupsd. Polling every 20 ms allows a
  // bounded wait.
  while (::waitpid(pid_, &status, WNOHANG) != pid_) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
}

std::string PrivateCupsd::admin(const fs::path& tool, const std::vector<std::string>& args) {
  auto out = platform::system_process_runner().run(tool, args, {.timeout = 10s});
  // Two kinds of failure are told apart: the runner gave no result, or the tool ran and reported a
  // non-zero exit code, in which case its standard error is included.
  if (!out)
    return out.error();
  if (out->exit_code != 0)
    return tool.filename().string() + " failed: " + out->standard_error;
  return {};
}

std::string PrivateCupsd::add_raw_queue(const std::string& name, unsigned port) {
  return admin(kLpadmin, {"-p", name, "-v", "zelmotest://127.0.0.1:" + std::to_string(port), "-m",
                          "raw", "-E"});
}

std::string PrivateCupsd::stop_queue(const std::string& name) {
  return admin(kDisable, {name});
}

std::string PrivateCupsd::start_queue(const std::string& name) {
  return admin(kEnable, {name});
}

std::string PrivateCupsd::error_log() const {
  // A log that does not exist yet yields an empty text, not an error.
  std::ifstream in(dir_.path() / "log/error_log");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace zelmo::test
