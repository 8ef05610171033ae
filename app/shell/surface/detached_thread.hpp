#pragma once

// The one way the shell starts a detached helper thread (legacy takeover, panel auto-hide,
// web-cache timer, remote restart): through the application's thread seam, where tests can
// refuse it as a system out of threads would, each caller choosing what a refusal means.

#include <functional>
#include <string>
#include <thread>

#include "core/base/result.hpp"

namespace zelmo::shell {

// Starts a thread; the system's refusal as a text instead of an exception.
using ThreadStart = std::function<Result<std::thread, std::string>(std::function<void()>)>;

// Starts `body` on a detached thread; the refusal's text when it could not start.
Result<void, std::string> start_detached(const ThreadStart& start, std::function<void()> body);

// The same for a thread the program cannot do without: a refusal stops the program with
// "failed to spawn thread: " and the refusal's text.
void start_detached_or_stop(const ThreadStart& start, std::function<void()> body);

}  // namespace zelmo::shell
