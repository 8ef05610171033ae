// The local print interface for the browser tests: one station on a fake network printer,
// an allowed origin, a token and raw printing on. It prints "listening {port}" once the
// interface is up and "printed {base64}" for each connection the printer saw end, and stops
// when its standard input closes (or after two minutes, should nobody close it).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "core/base/base64.hpp"
#include "core/http/server.hpp"
#include "tests/core/http/http_rig.hpp"
#include "tests/support/fake_printer.hpp"

int main() {
  using namespace zelmo;
  std::mutex out;
  test::FakePrinter::Options options;
  options.on_ended = [&out](std::size_t, const std::string& bytes) {
    if (bytes.empty()) {
      return;
    }
    std::lock_guard lock(out);
    std::cout << "printed " << base64::encode(bytes) << std::endl;
  };
  test::FakePrinter printer(options);
  auto service = std::make_shared<test::RigService>(
      std::vector<PrinterConfig>{test::socket_station("k1", "Kitchen", printer.port())});
  HttpConfig config;
  config.enabled = true;
  config.allowed_origins = {"http://pos.allowed.test"};
  config.token = "browser-token";
  config.allow_raw = true;
  auto server = start_local_api(config, service);
  if (!server) {
    std::cerr << format_transport_error(server.error()) << std::endl;
    return 1;
  }
  {
    std::lock_guard lock(out);
    std::cout << "listening " << (*server)->port() << std::endl;
  }
  std::atomic<bool> input_closed{false};
  std::thread reader([&] {
    while (std::getchar() != EOF) {
    }
    input_closed = true;
  });
  reader.detach();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!input_closed && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop_local_api(std::move(*server));
  return 0;
}
