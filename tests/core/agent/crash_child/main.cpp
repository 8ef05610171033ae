// The child of the agent's kill test: the real agent, with its local HTTP interface on a port
// the OS picks, printing to the four stations of the burst on the ports it is given. It
// writes the port to PORT_FILE once it listens and then runs until it is killed (at most a
// minute). The order feed is left out: orders come over HTTP, from a client that resends
// every order it got no answer for.
//
//   agent_crash_child SPOOL_DIR PORT_FILE PORT PORT PORT PORT

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/agent.hpp"
#include "core/base/files.hpp"
#include "tests/core/service/crash_child/burst.hpp"

int main(int argc, char** argv) {
  using namespace zelmo;
  using namespace std::chrono_literals;
  if (argc != 3 + test::kBurstStations) {
    return 2;
  }
  const ServiceSettings settings = test::burst_settings(argv[1]);
  const std::vector<PrinterConfig> stations = test::burst_stations(argv + 3);
  HttpConfig http;
  http.enabled = true;
  http.port = 0;
  const OrderFeedStarter no_feed = [](api::ApiEndpoint, Sender<api::SubscriptionEvent>) {
    return api::SubscriptionHandle(std::make_shared<std::atomic<bool>>(true), std::nullopt);
  };
  auto agent = launch_agent(api::ApiEndpoint{}, settings, stations, http, no_feed);
  if (!agent || !agent->local_api_port()) {
    return 3;
  }
  const std::filesystem::path port_file = argv[2];
  std::filesystem::path temp = port_file;
  temp += ".tmp";
  if (!write_file_atomically(port_file, temp, std::to_string(*agent->local_api_port()))) {
    return 4;
  }
  // Bounded: the test kills it long before.
  std::this_thread::sleep_for(60s);
  shutdown_agent(std::move(*agent));
  return 0;
}
