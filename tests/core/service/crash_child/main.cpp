// The child of the kill-and-restart test: runs the print service on the spool folder and the
// printer ports it is given, submits the whole burst (orders accepted in an earlier life are
// duplicates by then), waits until the pending folder is empty and exits 0. The test kills it
// with SIGKILL at random moments; only its last life runs to the end.
//
//   service_crash_child SPOOL_DIR PORT PORT PORT PORT

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/queue/spool.hpp"
#include "core/service.hpp"
#include "tests/core/service/crash_child/burst.hpp"

int main(int argc, char** argv) {
  using namespace zelmo;
  using namespace std::chrono_literals;
  if (argc != 2 + test::kBurstStations) {
    return 2;
  }
  const ServiceSettings settings = test::burst_settings(argv[1]);
  const std::vector<PrinterConfig> stations = test::burst_stations(argv + 2);
  auto service =
      start_print_service(settings, stations, std::make_shared<const SystemPrinterOpener>());
  if (!service) {
    return 3;
  }
  for (int i = 0; i < test::kBurstOrders; ++i) {
    if (!submit_order(**service, test::burst_order(i))) {
      return 4;
    }
    std::this_thread::sleep_for(1ms);
  }
  // Bounded: the printers are healthy, so the queue empties in well under this.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (count_pending_jobs((*service)->spool()) > 0) {
    if (std::chrono::steady_clock::now() >= until) {
      return 5;
    }
    std::this_thread::sleep_for(10ms);
  }
  shutdown_print_service(std::move(*service));
  return 0;
}
