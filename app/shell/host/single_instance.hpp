#pragma once

// One running copy of the program per user. The first launch holds an exclusive lock on a
// file in a private folder and listens on a Unix socket beside it; a later launch finds the
// lock taken, hands its arguments and working folder over the socket and ends with code 0.
// The listener reads every connection with a deadline of its own, so connections that say
// nothing never hold up a launch; a launch that cannot hand over tries again for a few
// seconds, logging each failed try, before it gives up.
//
// The folder must be the user's own with mode 0700 (it is made so when missing); the listener
// answers only peers of its own user (SO_PEERCRED), and a launch hands over only to a
// listener of its own user. A first copy killed outright leaves nothing in the way: the
// kernel drops its lock, and the next first copy replaces the socket it left behind.
//
// Threads: the listener runs on its own thread ("zelmo-instance") and calls the handler
// there; `release` may be called from any thread, once.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "app/shell/host/host.hpp"
#include "core/base/result.hpp"

namespace zelmo::shell::host {

struct InstanceError {
  std::string message;
};

class SingleInstance {
 public:
  using Handler = std::function<void(SecondLaunch)>;

  // The outcome of a launch: this process is the first (and holds the instance), or it
  // handed its launch to the running one and should end with code 0.
  struct HandedOver {};
  using Outcome = std::variant<std::unique_ptr<SingleInstance>, HandedOver>;

  static Result<Outcome, InstanceError> acquire(const std::filesystem::path& folder,
                                                const SecondLaunch& launch, Handler handler);
  // The second launch's half alone: hands `launch` to the running copy and waits (bounded)
  // for its receipt.
  static Result<void, InstanceError> hand_over(const std::filesystem::path& folder,
                                               const SecondLaunch& launch);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Stops listening, removes the socket and drops the lock, so a new process can take over
  // (restart). Later calls do nothing.
  void release();

 private:
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket, Handler handler);
  void listen_loop();
  // Hands a complete launch message to the handler and answers the receipt.
  void serve(int fd, std::string_view message);

  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_;
  Handler handler_;
  std::atomic<bool> running_{true};
  std::atomic<bool> released_{false};
  std::thread listener_;
};

// The launch message on the socket, and back (exposed for tests of the format's limits).
std::string encode_launch(const SecondLaunch& launch);
Result<SecondLaunch, InstanceError> decode_launch(std::string_view text);

}  // namespace zelmo::shell::host
