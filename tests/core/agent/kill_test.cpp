#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "core/base/files.hpp"
#include "core/order/order.hpp"
#include "tests/core/service/burst_count.hpp"
#include "tests/core/service/crash_child/burst.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo {
namespace {

using namespace std::chrono_literals;
using test::FakePrinter;

// The port the child listens on, once it has written it; 0 when it did not within the limit.
std::uint16_t wait_for_port(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (auto text = read_file(file); text && !text->empty()) {
      return static_cast<std::uint16_t>(std::stoi(*text));
    }
    std::this_thread::sleep_for(5ms);
  }
  return 0;
}

// POSTs the order to /print on 127.0.0.1:port and answers whether a 202 came back within the
// limit; false for anything else, a refused connection or a connection the kill cut.
bool post_order(std::uint16_t port, const Order& order, std::chrono::milliseconds limit) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto until = std::chrono::steady_clock::now() + limit;
  const auto left = [&] {
    return static_cast<int>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(until -
                                                                 std::chrono::steady_clock::now())
               .count()));
  };
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
      errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    if (::poll(&p, 1, left()) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
        error == 0) {
      const std::string body = write_order(order);
      std::string request =
          "POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
          "Content-Type: application/json\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
      std::size_t sent = 0;
      // Bounded by the limit: every pass waits on poll with what is left of it.
      while (sent < request.size() && left() > 0) {
        pollfd w{fd, POLLOUT, 0};
        if (::poll(&w, 1, left()) != 1) {
          break;
        }
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
          break;
        }
        sent += static_cast<std::size_t>(n);
      }
      std::string answer;
      while (sent == request.size() && answer.size() < 12 && left() > 0) {
        pollfd r{fd, POLLIN, 0};
        if (::poll(&r, 1, left()) != 1) {
          break;
        }
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          break;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
      }
      ok = answer.starts_with("HTTP/1.1 202");
    }
  }
  ::close(fd);
  return ok;
}

// The real agent is killed with SIGKILL at random moments while a client sends it a burst of
// orders over the local HTTP interface, and started again on the same spool; the client
// resends every order it got no answer for, as a till's web page would. After the last life
// has drained the queue, every ticket printed whole at least once, and the only repeats are
// the tickets that were on their way to a printer at a kill: at most one per station per kill.
TEST(AgentKills, ResentOrdersPrintOnceAndOnlyTicketsInFlightRepeat) {
  std::array<FakePrinter, test::kBurstStations> printers;
  test::TempDir dir;
  const auto port_file = dir.path() / "port";
  std::vector<std::string> args = {ZELMO_AGENT_CHILD, (dir.path() / "spool").string(),
                                   port_file.string()};
  const auto stations = test::burst_stations_of(printers, args);
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment_ms(10, 200);

  std::set<int> unanswered;
  for (int i = 0; i < test::kBurstOrders; ++i) {
    unanswered.insert(i);
  }
  constexpr int kKills = 8;
  int kills = 0;
  // Each life: start, send what is unanswered until the kill cuts the client off.
  for (int life = 0; life <= kKills; ++life) {
    std::filesystem::remove(port_file);
    const pid_t pid = test::spawn_quiet(args);
    ASSERT_GT(pid, 0);
    const std::uint16_t port = wait_for_port(port_file, 10s);
    ASSERT_NE(port, 0) << "life " << life;
    // Every life but the last is killed, also once every order is answered (it is then killed
    // while it prints what is spooled); the last drains the queue.
    const bool last = life == kKills;
    std::atomic<bool> killed{false};
    std::thread killer;
    if (!last) {
      killer = std::thread([pid, &killed, delay = moment_ms(random)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        ::kill(pid, SIGKILL);
        killed = true;
      });
    }
    // Bounded: each order is sent at most once per life.
    for (auto it = unanswered.begin(); it != unanswered.end() && !killed.load();) {
      if (post_order(port, test::burst_order(*it), 5s)) {
        it = unanswered.erase(it);
      } else {
        ++it;
      }
    }
    if (killer.joinable()) {
      killer.join();
      ++kills;
    } else {
      // The last life drains the queue, then goes the same way.
      const auto until = std::chrono::steady_clock::now() + 30s;
      const auto pending = dir.path() / "spool" / "pending";
      while (std::chrono::steady_clock::now() < until) {
        std::error_code ec;
        if (std::filesystem::is_empty(pending, ec) && !ec) {
          break;
        }
        std::this_thread::sleep_for(20ms);
      }
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(unanswered.empty()) << unanswered.size() << " orders never answered";
  for (auto& printer : printers) {
    ASSERT_TRUE(printer.wait_for_ended(printer.connection_count(), 5s));
  }

  const test::BurstCount count = test::count_burst(printers, stations);
  test::expect_every_ticket_printed(count);
  const int repeats = count.repeats;
  std::printf("%d kills, %d tickets printed twice (%.2f per kill; at most %d allowed)\n", kills,
              repeats, kills > 0 ? static_cast<double>(repeats) / kills : 0.0,
              test::kBurstStations);
  EXPECT_LE(repeats, kills * test::kBurstStations);
}

}  // namespace
}  // namespace zelmo
