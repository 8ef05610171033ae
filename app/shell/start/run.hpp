#pragma once

// The program's entry on the desktop: logging, the host's facilities and hooks, the shared
// state, the set-up step and the command handler, the application context (built on a thread
// with an 8 MiB stack), then the host's event loop on the calling thread until quit, a
// restart or a fatal stop. SIGINT and SIGTERM take the tray's quit road: the agent is stopped
// and the program ends with code 0.
//
// Never returns: the process ends with the loop's exit code once the loop is over, without
// running the destructors of what the detached threads still use.

#include <string>
#include <vector>

namespace zelmo::shell {

// `argv` as the program got it, its name first.
[[noreturn]] void run(std::vector<std::string> argv);

}  // namespace zelmo::shell
