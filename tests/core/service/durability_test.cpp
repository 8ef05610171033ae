#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <random>
#include <thread>

#include "tests/core/service/burst_count.hpp"
#include "tests/core/service/crash_child/burst.hpp"
#include "tests/core/service/service_rig.hpp"
#include "tests/support/child_process.hpp"

namespace zelmo {
namespace {

using namespace std::chrono_literals;
using test::FakePrinter;

// The service is killed with SIGKILL at random moments of a burst of orders and started again
// on the same spool, the burst submitted again each time. Every ticket prints at least once;
// a ticket prints more than once only when a kill came while it was being sent (an order whose
// tickets were on disk but not yet recorded is known by the fingerprints in its ticket files);
// nothing stays pending.
TEST(PrintServiceDurability, KilledAtRandomMomentsLosesNoTicket) {
  std::array<FakePrinter, test::kBurstStations> printers;
  test::TempDir dir;
  std::vector<std::string> args = {ZELMO_SERVICE_CHILD, (dir.path() / "spool").string()};
  const auto stations = test::burst_stations_of(printers, args);
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment_ms(5, 250);

  constexpr int kKills = 6;
  for (int round = 0; round < kKills; ++round) {
    const pid_t pid = test::spawn_quiet(args);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  const pid_t last = test::spawn_quiet(args);
  ASSERT_GT(last, 0);
  ASSERT_EQ(test::wait_child(last, 60s), 0);
  for (auto& printer : printers) {
    ASSERT_TRUE(printer.wait_for_ended(printer.connection_count(), 5s));
  }

  const test::BurstCount count = test::count_burst(printers, stations);
  test::expect_every_ticket_printed(count);
  const int extra = count.repeats;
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
