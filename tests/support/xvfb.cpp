/*
 * Starts an Xvfb process for tests that need an X display and stops it again. The child reports
 * its display number through a pipe, and the constructor waits for it up to 15 seconds; display_
 * stays empty if none arrives.
 */
#include "tests/support/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace zelmo::test {

Xvfb::Xvfb(int width, int height) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
    // cleared by hand; a real duplicate starts without it.
    if (fds[1] == 3) {
      ::fcntl(3, F_SETFD, 0);
    } else {
      ::dup2(fds[1], 3);
    }
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    return;
  }
  // Xvfb writes its display number once it accepts clients.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0)
      continue;
    char buf[16];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    // End of file means the child has gone: the parent closed its own write end above.
    if (n <= 0)
      break;
    number.append(buf, static_cast<std::size_t>(n));
    if (number.find('\n') != std::string::npos)
      break;
  }
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r'))
    number.pop_back();
  // "99\n" becomes ":99".
  if (!number.empty())
    display_ = ":" + number;
}

Xvfb::~Xvfb() {
  if (pid_ <= 0)
    return;
  ::kill(pid_, SIGTERM);
  // Allows about five seconds, 50 times 100 ms, before SIGKILL.
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace zelmo::test
