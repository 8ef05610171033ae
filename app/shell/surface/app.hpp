#pragma once

// The application handle: what every command, handler and thread of the shell reaches. It
// is shared (threads the shell leaves running hold it too), so it is made only by create().
//
// Seams are the facilities tests replace; the program uses the defaults. Places say where the
// shell's files are: start-up passes the user's (user_places()), tests their own.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/host/host.hpp"
#include "app/shell/surface/app_state.hpp"
#include "app/shell/surface/detached_thread.hpp"
#include "app/shell/surface/places.hpp"
#include "app/shell/surface/runtime.hpp"
#include "core/base/clock.hpp"
#include "core/base/guarded.hpp"
#include "core/base/result.hpp"
#include "core/discovery.hpp"
#include "core/platform/spooler.hpp"
#include "core/platform/system_info.hpp"

namespace zelmo::shell {

namespace updater {
class Updater;
}

// std::thread, with the system's refusal as a text instead of an exception.
Result<std::thread, std::string> start_unnamed(std::function<void()> body);
// Flushes the standard streams and ends the process with code 0, running nothing else.
[[noreturn]] void end_process_now();

struct Seams {
  // PEM roots that replace the system's for back-end TLS (tests trust their own CA).
  std::optional<std::string> backend_trusted_ca_pem;
  // Wall-clock time; must outlive the handle.
  const Clock* clock = &system_clock();
  // The scan for network printers (tests scan loopback addresses on their fake printers).
  std::function<Result<std::vector<PrinterProbe>, TransportError>()> scan_network =
      scan_network_printers;
  // The OS print queue; must outlive the handle.
  platform::Spooler* spooler = &platform::system_spooler();
  // Starts a thread without a name (the agent's event forwarder and every detached helper);
  // the error's text when the system refuses one.
  ThreadStart start_unnamed_thread = start_unnamed;
  // Ends the process at once after a restart for an update has started its successor: no
  // destructor runs under the agent's live threads. Tests record the call instead.
  std::function<void()> end_process = end_process_now;
  // What the machine says about itself, for the remote status answer; must outlive the handle.
  platform::SystemInfo* system_info = &platform::system_info();
  // The restart on a remote command comes no sooner than the delay and, once the command's
  // report was sent or failed, at once; it waits for that report at most the bound, counted
  // from the command.
  std::chrono::milliseconds remote_restart_delay{2000};
  std::chrono::milliseconds remote_restart_bound{45000};
  // The updater the start-up configures from the build (updater::make_build_updater); none
  // finds no update and makes no request.
  std::shared_ptr<updater::Updater> updater = nullptr;
};

class App : public std::enable_shared_from_this<App> {
 public:
  // `host` must outlive the handle.
  static std::shared_ptr<App> create(host::DesktopHost& host, Places places, Seams seams = {},
                                     RuntimeOptions runtime = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  host::DesktopHost& host;
  AppState state;
  PendingKey pending_key;
  CommandRuntime runtime;
  const Places places;
  const Seams seams;

 private:
  App(host::DesktopHost& host, Places places, Seams seams, RuntimeOptions runtime);
};

// Locks one of the state's locks for a command body; a lock an earlier holder failed inside
// answers "poisoned lock: another task failed inside".
template <class T>
Result<typename Guarded<T>::Guard, std::string> lock_for_command(Guarded<T>& guarded) {
  auto guard = guarded.lock();
  if (!guard) {
    return fail(std::string(guard.error().message()));
  }
  return std::move(*guard);
}

}  // namespace zelmo::shell
