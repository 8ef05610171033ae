#pragma once

#include <sys/types.h>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace zelmo::test {

// A CUPS scheduler of the test's own: started as root in a temporary folder with its own
// configuration, listening on a private socket only (CUPS_SERVER points there for the life of
// the object), with a private ServerBin whose one backend copies each job to a TCP listener on
// 127.0.0.1. Stopped and removed when the object goes; an orphan left by a crashed test ends
// by itself after a few minutes.
class PrivateCupsd {
 public:
  // Starts the scheduler and waits (bounded) for its socket. Gives null with the reason in
  // `why_not` when it did not start; `unavailable` is then set when this machine cannot run
  // one at all (not root, cupsd missing), which tests take as a reason to skip, not to fail.
  static std::unique_ptr<PrivateCupsd> start(std::string& why_not, bool& unavailable);
  ~PrivateCupsd();
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  // A raw queue, enabled and accepting, whose device sends each job to 127.0.0.1:port.
  // Gives an empty text or what went wrong.
  std::string add_raw_queue(const std::string& name, unsigned port);
  // Holds the queue's jobs in the queue (it keeps accepting new ones), or lets them go.
  std::string stop_queue(const std::string& name);
  std::string start_queue(const std::string& name);

  const std::filesystem::path& socket() const { return socket_; }
  // The scheduler's error log, for test failure messages.
  std::string error_log() const;

 private:
  PrivateCupsd() = default;
  std::string admin(const std::filesystem::path& tool, const std::vector<std::string>& args);

  TempDir dir_;
  std::filesystem::path socket_;
  pid_t pid_ = -1;
  std::unique_ptr<ScopedEnv> server_env_;
};

}  // namespace zelmo::test
