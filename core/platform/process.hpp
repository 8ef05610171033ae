#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace zelmo::platform {

struct ProcessOutput {
  int exit_code = -1;
  std::string standard_output;
  std::string standard_error;
};

struct ProcessOptions {
  // Start without a console window (Windows); nothing to hide elsewhere.
  bool hide_window = true;
  // The child is killed when it runs longer; its output so far is discarded. Once it has
  // exited, its pipes are read for a few seconds more at most (within this time), in case a
  // process it left behind holds them open.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

// Runs a program by its full path with an argument list (never through a shell, so no
// argument can change what runs) and collects its output to the end before waiting for it.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual Result<ProcessOutput, std::string> run(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args,
                                                 const ProcessOptions& options = {}) = 0;
};

// The operating system's runner.
ProcessRunner& system_process_runner();

// A tool of the operating system by its full path in the system folder (System32 on
// Windows), so neither the application folder nor the current folder can shadow it. None
// where the platform has no such folder.
std::optional<std::filesystem::path> system_tool(const std::string& file_name);

}  // namespace zelmo::platform
