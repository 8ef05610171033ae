#pragma once

// How the program stops when it cannot go on (the log cannot be installed, the context or a
// thread set-up needs cannot be made, set-up or the event loop failed): the text goes to the
// log and to standard error, then the process ends at once with the code given. Nothing else
// runs, so no destructor races the threads still working.

#include <string_view>

namespace zelmo::shell {

// The exit code of a fatal stop.
inline constexpr int kFatalExitCode = 101;

[[noreturn]] void fatal_stop(std::string_view text, int code = kFatalExitCode);

}  // namespace zelmo::shell
