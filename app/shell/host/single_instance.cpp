/*
 * Keeps one running copy per private folder on systems other than Windows: an exclusive lock on
 * instance.lock decides which copy is first, and a Unix socket beside it carries later launches to
 * that copy. acquire either takes the lock and starts a listener thread, or sends its launch over
 * the socket and reports it handed over. The listener gathers each message until the sender ends
 * its side, runs the handler on its own thread, then answers with a receipt. release stops that
 * thread before it gives up the socket and the lock.
 */
#include "app/shell/host/single_instance.hpp"

#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/thread.hpp"
#include "core/logs/log.hpp"

namespace zelmo::shell::host {
namespace {

constexpr std::string_view kTarget = "zelmo_pos_lib";
constexpr std::size_t kMaxMessage = 1 << 20;
// Serves three waits: a launch's attempts to connect, its wait for the receipt, and the time the
// listener gives a connection to finish its message.
constexpr std::chrono::milliseconds kPeerBound{3000};
constexpr const char* kReceipt = "ok";
// Connections read at once; when all are taken, the oldest gives way to a new one.
constexpr std::size_t kMaxConnections = 16;
// How long a launch keeps trying to hand over, and how often at most.
constexpr std::chrono::milliseconds kHandOverWindow{6000};
// Whichever limit comes first ends the tries. Quick refusals use all 5 with four pauses, about 1
// s; when nothing listens, each try lasts about 3 s, so the second ends near 6.25 s, past the
// window, and is the last.
constexpr int kMaxHandOverTries = 5;
constexpr std::chrono::milliseconds kHandOverPause{250};

std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Makes the folder when missing and insists it is ours alone.
Result<void, InstanceError> private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return fail(InstanceError{"cannot make " + folder.string() + ": " + ec.message()});
  // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
  // test below even when it points to a folder of this user.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    return fail(InstanceError{errno_text("cannot look at " + folder.string())});
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return fail(InstanceError{folder.string() + " is not a folder of this user"});
  }
  // An existing folder, or one made under a looser umask, is tightened here: 0755 becomes 0700.
  if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return fail(InstanceError{errno_text("cannot make " + folder.string() + " private")});
  }
  return {};
}

Result<sockaddr_un, InstanceError> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The path needs room for its closing NUL, so a text exactly as long as sun_path is refused
  // rather than cut short.
  if (text.size() >= sizeof addr.sun_path) {
    return fail(InstanceError{"socket path too long: " + text});
  }
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

// Compares the user the kernel recorded for the other end with our effective user; when the kernel
// gives no answer, the peer counts as foreign.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// Reads until the peer shuts its side, within the bound and the size limit.
Result<std::string, InstanceError> read_all(int fd, std::chrono::milliseconds bound) {
  std::string out;
  // One deadline for the whole read, not for each piece, so a peer that sends a byte now and then
  // cannot stretch it.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return fail(InstanceError{"peer too slow"});
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return fail(InstanceError{"peer too slow"});
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return fail(InstanceError{errno_text("reading from the peer")});
    if (n == 0)
      return out;
    out.append(buf, static_cast<std::size_t>(n));
    // Checked after each piece is added, so the text can pass the limit by at most one buffer
    // before it is refused.
    if (out.size() > kMaxMessage)
      return fail(InstanceError{"message too long"});
  }
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Result<void, InstanceError> SingleInstance::hand_over(const std::filesystem::path& folder,
                                                      const SecondLaunch& launch) {
  auto addr = socket_address(folder / "instance.sock");
  if (!addr)
    return fail(addr.error());
  // The first copy may hold the lock but not listen yet: try again for a short while.
  const auto deadline = std::chrono::steady_clock::now() + kPeerBound;
  int fd = -1;
  for (;;) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return fail(InstanceError{errno_text("socket")});
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0)
      break;
    ::close(fd);
    fd = -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(InstanceError{errno_text("the running copy does not answer")});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!peer_is_us(fd)) {
    ::close(fd);
    return fail(InstanceError{"the running copy belongs to another user"});
  }
  // Shutting the sending side marks the end of the message; without it the listener would keep
  // waiting for more. The receiving side stays open for the receipt.
  const bool sent = send_all(fd, encode_launch(launch)) && ::shutdown(fd, SHUT_WR) == 0;
  auto receipt = sent ? read_all(fd, kPeerBound) : fail(InstanceError{"could not send"});
  ::close(fd);
  if (!receipt)
    return fail(receipt.error());
  // A listener that cannot decode the message closes without a receipt, which arrives here as an
  // empty text and counts as a refusal.
  if (*receipt != kReceipt)
    return fail(InstanceError{"the running copy refused the launch"});
  return {};
}

Result<SingleInstance::Outcome, InstanceError> SingleInstance::acquire(
    const std::filesystem::path& folder, const SecondLaunch& launch, Handler handler) {
  if (auto made = private_folder(folder); !made)
    return fail(made.error());
  const auto lock_path = folder / "instance.lock";
  // The lock belongs to this open file, so O_CLOEXEC keeps a program started later from inheriting
  // it and holding the lock after this copy is gone.
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0)
    return fail(InstanceError{errno_text("cannot open " + lock_path.string())});
  // A running copy that cannot take the launch now (busy, starting, ending) is asked again
  // for a few seconds; one that ended meanwhile leaves the lock to this launch.
  const auto give_up = std::chrono::steady_clock::now() + kHandOverWindow;
  // Each round tries the lock first, so a launch is handed over only while another copy holds it.
  // Leaving the loop by its condition means this process is now the first copy.
  for (int attempt = 1; ::flock(lock_fd, LOCK_EX | LOCK_NB) != 0; ++attempt) {
    const int err = errno;
    if (err != EWOULDBLOCK) {
      ::close(lock_fd);
      errno = err;
      return fail(InstanceError{errno_text("cannot lock " + lock_path.string())});
    }
    auto handed = hand_over(folder, launch);
    if (handed) {
      ::close(lock_fd);
      return Outcome{HandedOver{}};
    }
    if (attempt >= kMaxHandOverTries || std::chrono::steady_clock::now() >= give_up) {
      ::close(lock_fd);
      return fail(InstanceError{"the running copy did not take the launch after " +
                                std::to_string(attempt) + " tries: " + handed.error().message});
    }
    log::warn(kTarget, "could not hand the launch to the running copy; trying again",
              {{"error", handed.error().message}, {"attempt", std::to_string(attempt)}});
    std::this_thread::sleep_for(kHandOverPause);
  }

  const auto socket_path = folder / "instance.sock";
  auto addr = socket_address(socket_path);
  if (!addr) {
    ::close(lock_fd);
    return fail(addr.error());
  }
  // Whatever socket is there was left by a copy that ended without releasing: we hold the
  // lock, so nobody listens on it.
  ::unlink(socket_path.c_str());
  const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // bind creates the socket file under this mask, so it is at most 0600 from the start. The mask
  // belongs to the whole process and is put back straight after.
  const mode_t old_mask = ::umask(0177);
  const bool bound =
      listen_fd >= 0 &&
      ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0 &&
      ::listen(listen_fd, 8) == 0;
  ::umask(old_mask);
  if (!bound) {
    // The text is built before the closes, which could change errno.
    auto error = InstanceError{errno_text("cannot listen on " + socket_path.string())};
    if (listen_fd >= 0)
      ::close(listen_fd);
    ::close(lock_fd);
    return fail(error);
  }
  // From here the new object owns both descriptors, and release closes them.
  return Outcome{std::unique_ptr<SingleInstance>(
      new SingleInstance(lock_fd, listen_fd, socket_path, std::move(handler)))};
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket,
                               Handler handler)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      socket_(std::move(socket)),
      handler_(std::move(handler)) {
  auto thread = spawn_named("zelmo-instance", [this] { listen_loop(); });
  if (thread) {
    listener_ = std::move(*thread);
  } else {
    // The copy still holds the lock in this case, but later launches find nobody to accept them
    // and fail after their tries.
    log::error(kTarget, "could not start the second-launch listener", {{"error", thread.error()}});
  }
}

SingleInstance::~SingleInstance() {
  release();
}

void SingleInstance::release() {
  // Only the first call does the work, so an explicit release followed by the destructor closes
  // nothing twice.
  if (released_.exchange(true))
    return;
  running_.store(false);
  // The listener uses the socket, so it must end before the descriptors close; it notices the flag
  // within about 200 ms if no handler is busy. Joining also means release must not be called from
  // the handler, which runs on that thread. The socket file goes while the lock is still held,
  // otherwise the next copy's new socket could be the one removed.
  if (listener_.joinable())
    listener_.join();
  ::unlink(socket_.c_str());
  ::close(listen_fd_);
  // Closing the file drops the lock.
  ::close(lock_fd_);
}

namespace {

// A connection of a second launch being read: its own deadline, so one that says nothing
// delays no other.
struct Connection {
  int fd = -1;
  std::string message;
  std::chrono::steady_clock::time_point deadline;
};

}  // namespace

void SingleInstance::serve(int fd, std::string_view message) {
  auto launch = decode_launch(message);
  if (!launch) {
    log::warn(kTarget, "second launch not understood", {{"error", launch.error().message}});
    return;
  }
  // The launch is handed on before the receipt, so it has reached this copy by the time
  // the second one ends.
  try {
    if (handler_)
      handler_(std::move(*launch));
  } catch (const std::exception& e) {
    // A handler that throws is logged and the receipt still goes out, so the sender does not
    // repeat the launch.
    log::error(kTarget, "second launch handler failed", {{"error", std::string(e.what())}});
  }
  send_all(fd, kReceipt);
}

void SingleInstance::listen_loop() {
  std::vector<Connection> open;
  auto drop = [&open](std::size_t i, std::string_view why) {
    if (!why.empty())
      log::warn(kTarget, "second launch not understood", {{"error", std::string(why)}});
    ::close(open[i].fd);
    open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
  };
  while (running_.load()) {
    const auto now = std::chrono::steady_clock::now();
    // At most the running flag's period; sooner when a connection's time runs out.
    auto wait = std::chrono::milliseconds(200);
    // Walks backwards because drop erases an entry and shifts those after it, which have already
    // been visited.
    for (std::size_t i = open.size(); i-- > 0;) {
      if (open[i].deadline <= now) {
        drop(i, "peer too slow");
        continue;
      }
      // Rounded up: with 0.4 ms left, rounding down would give a wait of 0 and spin until the
      // deadline.
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(open[i].deadline - now));
    }
    // Slot 0 is the listening socket and slot i + 1 belongs to open[i]. The backward walk below
    // keeps that pairing true while entries are dropped.
    std::vector<pollfd> fds;
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const auto& c : open)
      fds.push_back({c.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), static_cast<int>(wait.count())) <= 0)
      continue;
    for (std::size_t i = open.size(); i-- > 0;) {
      // Hang-ups and errors also set revents, so recv gets to report them. One read per round is
      // enough, as poll returns again while data remains.
      if (fds[i + 1].revents == 0)
        continue;
      char buf[4096];
      const ssize_t n = ::recv(open[i].fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        continue;
      if (n < 0) {
        drop(i, errno_text("reading from the peer"));
      } else if (n > 0) {
        open[i].message.append(buf, static_cast<std::size_t>(n));
        if (open[i].message.size() > kMaxMessage)
          drop(i, "message too long");
      } else {
        serve(open[i].fd, open[i].message);
        drop(i, {});
      }
    }
    if ((fds[0].revents & POLLIN) == 0)
      continue;
    // Accepting comes after the reads, since adding a connection or dropping the oldest earlier
    // would break the match between fds and open.
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
      continue;
    if (!peer_is_us(fd)) {
      log::warn(kTarget, "second launch refused: another user's process");
      ::close(fd);
      continue;
    }
    // New connections go to the back, so index 0 is the oldest.
    if (open.size() >= kMaxConnections)
      drop(0, "too many waiting connections");
    open.push_back(Connection{fd, {}, std::chrono::steady_clock::now() + kPeerBound});
  }
  // Connections still unfinished at the stop are closed without a log line or a receipt; their
  // senders see a refusal and may try again.
  for (std::size_t i = open.size(); i-- > 0;)
    drop(i, {});
}

}  // namespace zelmo::shell::host

#endif
