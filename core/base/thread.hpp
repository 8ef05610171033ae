#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/result.hpp"

namespace zelmo {

// Starts a thread under a name (zelmo-agent, zelmo-print-<id>, ...). The OS name is cut to
// the platform's limit; the full name stays available to the logger through
// current_thread_name(). The body runs inside a catch-all: an escaping exception is reported
// to the thread failure handler and the thread ends cleanly. A thread that cannot be started
// is an error value, never an exception.
Result<std::thread, std::string> spawn_named(std::string name, std::function<void()> body);

// The full name given to spawn_named, or "" for a thread not started through it.
std::string_view current_thread_name();

// Names the calling thread (for the main thread and threads started elsewhere).
void set_current_thread_name(std::string name);

// Called with the thread's name and the exception's text when a body throws. The default
// writes to standard error; the logging layer installs one that logs.
using ThreadFailureHandler = void (*)(std::string_view thread, std::string_view what);
void set_thread_failure_handler(ThreadFailureHandler handler);

// Cuts a name to at most max_bytes without splitting a UTF-8 sequence.
std::string truncate_utf8(std::string_view text, std::size_t max_bytes);

}  // namespace zelmo
