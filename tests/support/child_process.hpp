#pragma once

// Child processes of the kill tests: started with their output dropped, waited for with a limit.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zelmo::test {

// Starts args[0] with the arguments, stdout and stderr going to /dev/null; -1 when it could
// not be started.
pid_t spawn_quiet(const std::vector<std::string>& args);

// The child's exit status, or -1 when it did not exit normally within the limit (it is then
// killed and reaped).
int wait_child(pid_t pid, std::chrono::milliseconds limit);

}  // namespace zelmo::test
