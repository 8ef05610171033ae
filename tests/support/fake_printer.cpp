#include "tests/support/fake_printer.hpp"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zelmo::test {
namespace {

using Clock = std::chrono::steady_clock;
using Fault = FakePrinter::Connection::Fault;

// The same loop runs on Winsock for the Windows build; these few calls are where the two
// differ. Winsock has no socket filters, so there a fault that must leave data unacknowledged
// is played as near as the stack allows (see prepare_listener).
#if defined(_WIN32)
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
constexpr short kPeerGone = 0;
// Winsock's poll tells of the peer's close as a hang-up alone, with nothing to read.
constexpr short kReadable = POLLIN | POLLHUP | POLLERR;
constexpr int kNoSignal = 0;
int close_socket(Socket s) {
  return closesocket(s);
}
bool would_block() {
  const int e = WSAGetLastError();
  return e == WSAEWOULDBLOCK || e == WSAEINTR;
}
std::string socket_error_text() {
  return "Winsock error " + std::to_string(WSAGetLastError());
}
// Non-blocking and not inherited by child processes.
Socket open_socket(int type, int protocol) {
  const Socket s = WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s != kNoSocket) {
    u_long one = 1;
    ioctlsocket(s, FIONBIO, &one);
  }
  return s;
}
Socket accept_socket(Socket listener) {
  const Socket s = accept(listener, nullptr, nullptr);
  if (s != kNoSocket) {
    u_long one = 1;
    ioctlsocket(s, FIONBIO, &one);
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  }
  return s;
}
int poll_sockets(std::vector<pollfd>& fds, int timeout_ms) {
  return WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms);
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
constexpr short kPeerGone = POLLRDHUP;
constexpr short kReadable = POLLIN;
constexpr int kNoSignal = MSG_NOSIGNAL;
int close_socket(Socket s) {
  return close(s);
}
bool would_block() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}
std::string socket_error_text() {
  return std::strerror(errno);
}
Socket open_socket(int type, int protocol) {
  return socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
}
Socket accept_socket(Socket listener) {
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}
int poll_sockets(std::vector<pollfd>& fds, int timeout_ms) {
  const int ready = poll(fds.data(), fds.size(), timeout_ms);
  return ready < 0 && errno == EINTR ? 0 : ready;
}
#endif

// Small enough that a stalled or closing printer holds only a few kilobytes the sender
// believes delivered, as a printer's own buffer does.
constexpr int kFaultReceiveBuffer = 4096;
constexpr auto kPollTick = std::chrono::milliseconds(50);
constexpr auto kChangeLimit = std::chrono::seconds(1);

// Drops every TCP segment that carries data, so the stack never acknowledges a byte; the
// handshake, FIN and RST pass. The filter sees the TCP header at offset 0 and the segment's
// length; the header length is the high nibble of byte 12 in 32-bit words.
#if !defined(_WIN32)
const std::array<sock_filter, 9> kDropDataFilter = {{
    {BPF_LD | BPF_B | BPF_ABS, 0, 0, 12},
    {BPF_ALU | BPF_RSH | BPF_K, 0, 0, 4},
    {BPF_ALU | BPF_LSH | BPF_K, 0, 0, 2},
    {BPF_MISC | BPF_TAX, 0, 0, 0},
    {BPF_LD | BPF_W | BPF_LEN, 0, 0, 0},
    {BPF_ALU | BPF_SUB | BPF_X, 0, 0, 0},
    {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0},
    {BPF_RET | BPF_K, 0, 0, 0xFFFFFFFF},
    {BPF_RET | BPF_K, 0, 0, 0},
}};
const sock_filter kDropAll = {BPF_RET | BPF_K, 0, 0, 0};
#endif

// True for the scripts under which no data byte may be acknowledged. close_after(5) is not among
// them, since its first five bytes have to arrive.
bool drops_data(const FakePrinter::Connection& c) {
  return c.fault == Fault::vanish || (c.fault == Fault::close_after && c.after_bytes == 0) ||
         (c.fault == Fault::reset_after && c.after_bytes == 0);
}

bool is_fault(const FakePrinter::Connection& c) {
  return c.fault != Fault::none;
}

bool is_loopback(const std::string& host, in_addr& out) {
  if (inet_pton(AF_INET, host.c_str(), &out) != 1) {
    return false;
  }
  return (ntohl(out.s_addr) >> 24) == 127;
}

void abort_socket(Socket fd) {
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  close_socket(fd);
}

}  // namespace

struct FakePrinter::State {
  struct Pending {
    Clock::time_point due;
    std::string bytes;
  };
  struct Live {
    Socket fd = kNoSocket;
    std::size_t index = 0;
    Connection script;
    std::string tail;  // up to the last two bytes, for queries split across reads
    // In order of due time, because all answers on one connection share the same delay; looking at
    // the front is therefore enough.
    std::deque<Pending> answers;
    std::size_t read = 0;
  };

  Options options;
  in_addr address{};
  std::uint16_t port = 0;
  Socket listener = kNoSocket;
  // Wakes the loop: a pipe, or on Windows (whose poll takes sockets only) a loopback UDP
  // socket connected to itself.
#if defined(_WIN32)
  Socket wake_socket = kNoSocket;
#else
  int wake[2] = {-1, -1};
#endif
  std::thread thread;
  std::atomic<bool> running{true};
  // keep_open connections whose sender's end was read: left unanswered and no longer polled,
  // since Winsock's poll reports the sender's end itself as a hang-up, at once and for ever.
  // They are closed with the printer.
  std::vector<Socket> kept_open;
  // Zero until the first listener has been measured.
  int default_receive_buffer = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::uint8_t, std::string> status;
  std::map<std::uint8_t, std::string> identity;
  std::deque<Connection> scripted;
  Connection fallback;
  bool refusing = false;
  std::uint64_t requested = 0;  // generation of listener changes asked for / done
  std::uint64_t applied = 0;
  bool listen_failed = false;
  std::vector<Record> records;
  std::size_t ended = 0;

  void notify() {
    const char b = 1;
#if defined(_WIN32)
    [[maybe_unused]] auto n = send(wake_socket, &b, 1, 0);
#else
    [[maybe_unused]] auto n = write(wake[1], &b, 1);
#endif
  }

  bool open_wake() {
#if defined(_WIN32)
    wake_socket = open_socket(SOCK_DGRAM, IPPROTO_UDP);
    if (wake_socket == kNoSocket) {
      return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof sa;
    return bind(wake_socket, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
           getsockname(wake_socket, reinterpret_cast<sockaddr*>(&sa), &len) == 0 &&
           connect(wake_socket, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
#else
    return pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0;
#endif
  }

  Socket wake_reader() const {
#if defined(_WIN32)
    return wake_socket;
#else
    return wake[0];
#endif
  }

  void drain_wake() {
    std::array<char, 64> drain{};
#if defined(_WIN32)
    for (int i = 0; i < 64 && recv(wake_socket, drain.data(), drain.size(), 0) > 0; ++i) {
    }
#else
    [[maybe_unused]] auto n = read(wake[0], drain.data(), drain.size());
#endif
  }

  void close_wake() {
#if defined(_WIN32)
    close_socket(wake_socket);
#else
    close(wake[0]);
    close(wake[1]);
#endif
  }

  Connection next_script_locked() const {
    return scripted.empty() ? fallback : scripted.front();
  }

  bool open_listener() {
    listener = open_socket(SOCK_STREAM, IPPROTO_TCP);
    if (listener == kNoSocket) {
      return false;
    }
#if !defined(_WIN32)
    // On Windows this option would let another socket take the port over.
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = address;
    sa.sin_port = htons(port);
    if (bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(listener, 64) != 0) {
      close_socket(listener);
      listener = kNoSocket;
      return false;
    }
    socklen_t len = sizeof sa;
    getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    if (default_receive_buffer == 0) {
      len = sizeof default_receive_buffer;
      getsockopt(listener, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&default_receive_buffer),
                 &len);
#if !defined(_WIN32)
      // The kernel reports twice what it was given.
      default_receive_buffer /= 2;
#endif
    }
    return true;
  }

  // Accepted sockets inherit the listener's receive buffer and socket filter, and data can
  // arrive before accept returns, so the listener is set up for the connection that comes
  // next before it comes.
  void prepare_listener(const Connection& next) {
    if (listener == kNoSocket) {
      return;
    }
    const int buffer = is_fault(next) ? kFaultReceiveBuffer : default_receive_buffer;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer),
               sizeof buffer);
#if defined(_WIN32)
    // Without a filter the stack acknowledges what arrives before accept: a connection
    // closed or reset at once may have taken the first bytes, and a vanished one reads nothing
    // but still answers the close.
    (void)drops_data;
#else
    if (drops_data(next)) {
      sock_fprog prog{static_cast<unsigned short>(kDropDataFilter.size()),
                      const_cast<sock_filter*>(kDropDataFilter.data())};
      if (setsockopt(listener, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) != 0) {
        throw std::runtime_error(std::string("fake printer cannot filter: ") +
                                 std::strerror(errno));
      }
    } else {
      int dummy = 0;
      setsockopt(listener, SOL_SOCKET, SO_DETACH_FILTER, &dummy, sizeof dummy);
    }
#endif
  }

  void end(Live& c, bool reset) {
    if (c.fd != kNoSocket) {
      if (reset) {
        abort_socket(c.fd);
      } else {
        close_socket(c.fd);
      }
      c.fd = kNoSocket;
    }
    std::string bytes;
    {
      std::lock_guard lock(mutex);
      records[c.index].ended = true;
      ++ended;
      bytes = records[c.index].bytes;
    }
    changed.notify_all();
    if (options.on_ended) {
      options.on_ended(c.index, bytes);
    }
  }

  // False when no connection was waiting.
  bool accept_one(std::vector<Live>& live) {
    const Socket fd = accept_socket(listener);
    if (fd == kNoSocket) {
      return false;
    }
    Live c;
    c.fd = fd;
    {
      std::lock_guard lock(mutex);
      c.script = next_script_locked();
      if (!scripted.empty()) {
        scripted.pop_front();
      }
      c.index = records.size();
      const auto now = Clock::now();
      records.push_back({"", false, now, now, now});
      prepare_listener(next_script_locked());
    }
    changed.notify_all();
    const bool zero =
        (c.script.fault == Fault::close_after || c.script.fault == Fault::reset_after) &&
        c.script.after_bytes == 0;
    if (zero) {
      if (c.script.fault == Fault::close_after) {
        // Shut both ways while data is still dropped, then let the sender's retransmission
        // through: a socket shut for reading answers data with a reset, so the sender learns
        // of the close at once instead of by its write limit, and no byte was acknowledged.
#if defined(_WIN32)
        shutdown(fd, SD_BOTH);
#else
        shutdown(fd, SHUT_RDWR);
        int dummy = 0;
        setsockopt(fd, SOL_SOCKET, SO_DETACH_FILTER, &dummy, sizeof dummy);
#endif
      }
      live.push_back(std::move(c));
      end(live.back(), live.back().script.fault == Fault::reset_after);
      live.pop_back();
      return true;
    }
#if !defined(_WIN32)
    if (c.script.fault == Fault::vanish) {
      // Answer nothing at all from now on, not even the close.
      sock_fprog prog{1, const_cast<sock_filter*>(&kDropAll)};
      setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog);
    }
#endif
    live.push_back(std::move(c));
    return true;
  }

  // Searches the old tail and the new bytes as one window. If one read ends in 10 and the next
  // brings 04 01, the window is 10 04 01 and the answer for status 1 is queued. Only queued:
  // send_due() writes it once its delay has passed.
  void answer_queries(Live& c, std::string_view data) {
    std::string window = c.tail;
    window.append(data);
    const auto now = Clock::now();
    // A query is three bytes; the first two of it may have come with the previous read.
    for (std::size_t i = 0; i + 2 < window.size(); ++i) {
      if (i + 3 <= c.tail.size()) {
        continue;
      }
      const auto a = static_cast<std::uint8_t>(window[i]);
      const auto b = static_cast<std::uint8_t>(window[i + 1]);
      const auto n = static_cast<std::uint8_t>(window[i + 2]);
      const std::map<std::uint8_t, std::string>* table = nullptr;
      if (a == 0x10 && b == 0x04) {
        table = &status;
      } else if (a == 0x1D && b == 0x49) {
        table = &identity;
      }
      if (table == nullptr) {
        continue;
      }
      std::lock_guard lock(mutex);
      // A number without an entry gets no answer. The bytes are copied, so changing the table
      // later does not alter an answer already queued.
      const auto found = table->find(n);
      if (found != table->end()) {
        c.answers.push_back({now + c.script.answer_delay, found->second});
      }
    }
    // Two bytes can never hold a whole query, so none is answered twice.
    c.tail = window.size() > 2 ? window.substr(window.size() - 2) : window;
  }

  // Reads what is there; false when the connection ended.
  bool read_from(Live& c) {
    std::array<char, 65536> buffer{};
    for (int rounds = 0; rounds < 64; ++rounds) {
      std::size_t want = buffer.size();
      const bool limited =
          c.script.fault == Fault::close_after || c.script.fault == Fault::reset_after;
      if (limited) {
        want = std::min(want, c.script.after_bytes - c.read);
      }
      const auto n = recv(c.fd, buffer.data(), static_cast<int>(want), 0);
      if (n > 0) {
        const std::string_view data(buffer.data(), static_cast<std::size_t>(n));
        c.read += data.size();
        {
          std::lock_guard lock(mutex);
          Record& record = records[c.index];
          const auto now = Clock::now();
          if (record.bytes.empty()) {
            record.first_byte = now;
          }
          record.bytes.append(data);
          record.last_byte = now;
        }
        answer_queries(c, data);
        if (limited && c.read >= c.script.after_bytes) {
          end(c, c.script.fault == Fault::reset_after);
          return false;
        }
        continue;
      }
      if (n < 0 && would_block()) {
        return true;
      }
      if (n == 0 && c.script.fault == Fault::keep_open) {
        kept_open.push_back(c.fd);
        c.fd = kNoSocket;
        {
          std::lock_guard lock(mutex);
          records[c.index].ended = true;
          ++ended;
        }
        changed.notify_all();
        return false;
      }
      end(c, false);
      return false;
    }
    return true;
  }

  void send_due(Live& c) {
    const auto now = Clock::now();
    while (!c.answers.empty() && c.answers.front().due <= now) {
      const auto& bytes = c.answers.front().bytes;
      // Answers are a few bytes; a full send buffer means the peer stopped reading them.
      [[maybe_unused]] auto n = send(c.fd, bytes.data(), static_cast<int>(bytes.size()), kNoSignal);
      c.answers.pop_front();
    }
  }

  void apply_listener_changes() {
    std::unique_lock lock(mutex);
    if (applied == requested) {
      return;
    }
    const bool want_refusing = refusing;
    const auto generation = requested;
    lock.unlock();
    bool failed = false;
    if (want_refusing && listener != kNoSocket) {
      close_socket(listener);
      listener = kNoSocket;
    } else if (!want_refusing && listener == kNoSocket) {
      failed = !open_listener();
    }
    lock.lock();
    prepare_listener(next_script_locked());
    applied = generation;
    listen_failed = failed;
    lock.unlock();
    changed.notify_all();
  }

  void run() {
    std::vector<Live> live;
    while (running.load()) {
      apply_listener_changes();
      std::vector<pollfd> fds;
      fds.push_back({wake_reader(), POLLIN, 0});
      if (listener != kNoSocket) {
        fds.push_back({listener, POLLIN, 0});
      }
      const std::size_t first = fds.size();
      auto timeout = kPollTick;
      const auto now = Clock::now();
      for (const auto& c : live) {
        short events = kPeerGone;
        if (c.script.fault != Fault::never_read && c.script.fault != Fault::vanish) {
          events |= POLLIN;
        }
        fds.push_back({c.fd, events, 0});
        if (!c.answers.empty()) {
          const auto wait =
              std::chrono::duration_cast<std::chrono::milliseconds>(c.answers.front().due - now);
          timeout = std::max(std::chrono::milliseconds(0), std::min(timeout, wait));
        }
      }
      if (poll_sockets(fds, static_cast<int>(timeout.count())) < 0) {
        break;
      }
      if (fds[0].revents & POLLIN) {
        drain_wake();
      }
      // Connections accepted in this round are polled from the next one.
      const std::size_t polled = live.size();
      for (std::size_t i = 0; i < polled; ++i) {
        auto& c = live[i];
        const short revents = fds[first + i].revents;
        const bool reads = c.script.fault != Fault::never_read && c.script.fault != Fault::vanish;
        if (reads && (revents & kReadable)) {
          if (!read_from(c)) {
            continue;
          }
        } else if (revents & (kPeerGone | POLLHUP | POLLERR)) {
          // A connection that is never read notices only the peer leaving.
          if (c.script.fault == Fault::never_read || c.script.fault == Fault::vanish) {
            end(c, false);
            continue;
          }
        }
        send_due(c);
      }
      std::erase_if(live, [](const Live& c) { return c.fd == kNoSocket; });
      if (listener != kNoSocket && first == 2 && (fds[1].revents & POLLIN)) {
        for (int i = 0; i < 16 && accept_one(live); ++i) {
        }
      }
    }
    for (auto& c : live) {
      if (c.fd != kNoSocket) {
        close_socket(c.fd);
      }
    }
    for (const Socket fd : kept_open) {
      close_socket(fd);
    }
  }
};

FakePrinter::FakePrinter() : FakePrinter(Options{}) {}

FakePrinter::FakePrinter(Options options) : state_(std::make_unique<State>()) {
  auto& s = *state_;
  s.options = std::move(options);
  if (!is_loopback(s.options.host, s.address)) {
    throw std::invalid_argument("the fake printer listens on loopback addresses only");
  }
  s.port = s.options.port;
  for (std::uint8_t n = 1; n <= 4; ++n) {
    s.status[n] = std::string(1, '\x12');
  }
#if defined(_WIN32)
  WSADATA wsa{};
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    throw std::runtime_error("fake printer cannot start Winsock");
  }
#endif
  if (!s.open_wake() || !s.open_listener()) {
    throw std::runtime_error("fake printer cannot listen: " + socket_error_text());
  }
  s.prepare_listener(s.fallback);
  s.thread = std::thread([&s] { s.run(); });
}

FakePrinter::~FakePrinter() {
  auto& s = *state_;
  s.running.store(false);
  s.notify();
  if (s.thread.joinable()) {
    s.thread.join();
  }
  if (s.listener != kNoSocket) {
    close_socket(s.listener);
  }
  s.close_wake();
#if defined(_WIN32)
  WSACleanup();
#endif
}

const std::string& FakePrinter::host() const {
  return state_->options.host;
}
std::uint16_t FakePrinter::port() const {
  return state_->port;
}
std::string FakePrinter::address() const {
  return host() + ":" + std::to_string(port());
}

// Does not wait for the thread: the table is looked up when a query is read, so the change applies
// from the next one.
void FakePrinter::set_status(std::uint8_t n, std::optional<std::uint8_t> byte) {
  std::lock_guard lock(state_->mutex);
  if (byte) {
    state_->status[n] = std::string(1, static_cast<char>(*byte));
  } else {
    state_->status.erase(n);
  }
}

void FakePrinter::set_identity(std::uint8_t n, std::optional<std::string> answer) {
  std::lock_guard lock(state_->mutex);
  if (answer) {
    state_->identity[n] = std::move(*answer);
  } else {
    state_->identity.erase(n);
  }
}

void FakePrinter::script(std::initializer_list<Connection> connections) {
  {
    std::lock_guard lock(state_->mutex);
    // Added behind entries not yet used, so two calls queue up rather than replace each other.
    state_->scripted.insert(state_->scripted.end(), connections.begin(), connections.end());
    ++state_->requested;
  }
  state_->notify();
  // The listener is set up for the first scripted connection before this returns.
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, kChangeLimit,
                           [&] { return state_->applied == state_->requested; });
}

void FakePrinter::set_default(Connection connection) {
  {
    std::lock_guard lock(state_->mutex);
    // The listener keeps its setup for the front of the script while scripted connections remain.
    state_->fallback = connection;
    ++state_->requested;
  }
  state_->notify();
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, kChangeLimit,
                           [&] { return state_->applied == state_->requested; });
}

bool FakePrinter::set_refusing(bool refusing) {
  {
    std::lock_guard lock(state_->mutex);
    state_->refusing = refusing;
    ++state_->requested;
  }
  state_->notify();
  std::unique_lock lock(state_->mutex);
  const bool done = state_->changed.wait_for(lock, kChangeLimit,
                                             [&] { return state_->applied == state_->requested; });
  // False also when the thread did not apply the change within kChangeLimit.
  return done && !state_->listen_failed;
}

std::size_t FakePrinter::connection_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->records.size();
}

std::vector<FakePrinter::Record> FakePrinter::records() const {
  std::lock_guard lock(state_->mutex);
  // A copy, because the thread may be appending to the same records; entries are never removed, so
  // an index stays valid.
  return state_->records;
}

std::optional<FakePrinter::Record> FakePrinter::record(std::size_t index) const {
  std::lock_guard lock(state_->mutex);
  if (index >= state_->records.size()) {
    return std::nullopt;
  }
  return state_->records[index];
}

std::string FakePrinter::received(std::size_t index) const {
  std::lock_guard lock(state_->mutex);
  return index < state_->records.size() ? state_->records[index].bytes : std::string();
}

bool FakePrinter::wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // Counts from construction, so it returns at once when enough connections have already come.
  return state_->changed.wait_for(lock, limit, [&] { return state_->records.size() >= count; });
}

bool FakePrinter::wait_for_ended(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // Counts endings in whatever order they happen: a count of 1 can be met by the second connection
  // while the first is still open.
  return state_->changed.wait_for(lock, limit, [&] { return state_->ended >= count; });
}

}  // namespace zelmo::test
