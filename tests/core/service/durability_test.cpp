#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "core/printers/ticket.hpp"
#include "tests/core/service/crash_child/burst.hpp"
#include "tests/core/service/service_rig.hpp"

extern char** environ;

namespace zelmo {
namespace {

using namespace std::chrono_literals;
using test::FakePrinter;

pid_t spawn_child(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The child's exit status, or -1 when it did not end within the limit (it is then killed).
int wait_child(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The service is killed with SIGKILL at random moments of a burst of orders and started again
// on the same spool, the burst submitted again each time. Every ticket prints at least once;
// a ticket prints more than once only when a kill came while it was being sent (an order whose
// tickets were on disk but not yet recorded is known by the fingerprints in its ticket files);
// nothing stays pending.
TEST(PrintServiceDurability, KilledAtRandomMomentsLosesNoTicket) {
  std::array<FakePrinter, test::kBurstStations> printers;
  test::TempDir dir;
  std::vector<std::string> args = {ZELMO_SERVICE_CHILD, (dir.path() / "spool").string()};
  std::vector<PrinterConfig> stations;
  for (int k = 0; k < test::kBurstStations; ++k) {
    args.push_back(std::to_string(printers[k].port()));
    stations.push_back(test::burst_station(k, printers[k].port()));
  }
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment_ms(5, 250);

  constexpr int kKills = 6;
  for (int round = 0; round < kKills; ++round) {
    const pid_t pid = spawn_child(args);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  const pid_t last = spawn_child(args);
  ASSERT_GT(last, 0);
  ASSERT_EQ(wait_child(last, 60s), 0);
  for (auto& printer : printers) {
    ASSERT_TRUE(printer.wait_for_ended(printer.connection_count(), 5s));
  }

  // What each station's ticket of each order looks like when it arrived whole.
  std::array<std::map<std::string, int>, test::kBurstStations> whole;
  for (int i = 0; i < test::kBurstOrders; ++i) {
    for (int k = 0; k < test::kBurstStations; ++k) {
      const auto tickets = render_station_tickets(test::burst_order(i),
                                                  std::span<const PrinterConfig>(&stations[k], 1));
      ASSERT_EQ(tickets.size(), 1u);
      whole[k].emplace(tickets[0].bytes, i);
    }
  }
  std::vector<std::array<int, test::kBurstStations>> printed(test::kBurstOrders);
  int extra = 0;
  for (int k = 0; k < test::kBurstStations; ++k) {
    for (const auto& bytes : test::tickets_of(printers[k])) {
      const auto found = whole[k].find(bytes);
      if (found == whole[k].end()) {
        continue;  // cut off by a kill during its send; sent again after the restart
      }
      if (++printed[found->second][k] > 1) {
        ++extra;
      }
    }
  }
  for (int i = 0; i < test::kBurstOrders; ++i) {
    for (int k = 0; k < test::kBurstStations; ++k) {
      EXPECT_GE(printed[i][k], 1) << test::burst_number(i) << " on st" << k;
    }
  }
  // Per kill: one send under way per station.
  EXPECT_LE(extra, kKills * test::kBurstStations);
  std::size_t left = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(dir.path() / "spool" / "pending")) {
    ++left;
  }
  EXPECT_EQ(left, 0u);
}

}  // namespace
}  // namespace zelmo
