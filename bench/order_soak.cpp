// Memory over a long day: orders one after another through the print service to one kitchen
// station, each waited for until printed. After a warm-up that fills the printed-orders
// record to its cap (two keys an order), RssAnon is read, then again after the soak's orders;
// the counters are both and the growth. Goal: 20,000 orders after warm-up add under 1 MB.
// The printer is a fake one in a child process, so that the tickets it keeps are not counted.
// ZELMO_SOAK_WARMUP and ZELMO_SOAK_ORDERS change the two counts (12,000 and 20,000).

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <variant>

#include "core/logs/log.hpp"
#include "core/service.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

class DroppingSink final : public zelmo::log::Sink {
 public:
  zelmo::Result<std::size_t, std::error_code> write(std::string_view line) override {
    return line.size();
  }
};

long rss_anon_kb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("RssAnon:")) {
      return std::atol(line.c_str() + 8);
    }
  }
  return -1;
}

int count_from_env(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int n = text != nullptr ? std::atoi(text) : fallback;
  return n > 0 && n <= 1'000'000 ? n : fallback;
}

// A fake printer in a child process; it ends when the parent closes the pipe, or after an
// hour. Answers its port, 0 when it could not start.
struct PrinterChild {
  pid_t pid = -1;
  int keep_open = -1;
  std::uint16_t port = 0;

  PrinterChild() {
    int to_child[2];
    int to_parent[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0) {
      return;
    }
    if (::pipe2(to_parent, O_CLOEXEC) != 0) {
      ::close(to_child[0]);
      ::close(to_child[1]);
      return;
    }
    pid = ::fork();
    if (pid == 0) {
      ::close(to_child[1]);
      ::close(to_parent[0]);
      {
        zelmo::test::FakePrinter printer;
        const std::uint16_t p = printer.port();
        (void)!::write(to_parent[1], &p, sizeof p);
        pollfd fd{to_child[0], POLLIN, 0};
        (void)::poll(&fd, 1, 3'600'000);
      }
      ::_exit(0);
    }
    ::close(to_child[0]);
    ::close(to_parent[1]);
    keep_open = to_child[1];
    pollfd fd{to_parent[0], POLLIN, 0};
    if (pid > 0 && ::poll(&fd, 1, 10'000) == 1 &&
        ::read(to_parent[0], &port, sizeof port) != sizeof port) {
      port = 0;
    }
    ::close(to_parent[0]);
  }
  ~PrinterChild() {
    if (keep_open >= 0) {
      ::close(keep_open);
    }
    if (pid > 0) {
      ::waitpid(pid, nullptr, 0);
    }
  }
};

zelmo::Order order_of(int i) {
  zelmo::Order o;
  o.id = "soak-" + std::to_string(i);
  o.number = "S" + std::to_string(100000 + i);
  o.created_at = "2026-12-26T12:00:00Z";
  zelmo::OrderItem soup;
  soup.name = "Soup";
  soup.quantity = 2;
  soup.options = {"no onion"};
  soup.categories = {"food"};
  zelmo::OrderItem bread = soup;
  bread.name = "Bread";
  bread.options = {};
  o.items = {soup, bread};
  return o;
}

void BM_OrderSoak(benchmark::State& state) {
  const int warmup = count_from_env("ZELMO_SOAK_WARMUP", 12'000);
  const int orders = count_from_env("ZELMO_SOAK_ORDERS", 20'000);
  zelmo::log::set_sink(std::make_shared<DroppingSink>());
  zelmo::log::set_filter(*zelmo::log::Filter::parse(zelmo::log::kDefaultFilter));
  PrinterChild printer;
  if (printer.port == 0) {
    state.SkipWithError("no fake printer");
    return;
  }
  zelmo::test::TempDir dir;
  zelmo::ServiceSettings settings;
  settings.spool_dir = dir.path() / "spool";
  zelmo::PrinterConfig station;
  station.id = "hot";
  station.endpoint = zelmo::SocketEndpoint{"127.0.0.1", printer.port};
  station.channel_id = "*";
  station.collection_ids = {"food"};
  station.collection_name = "Kitchen";
  station.type = zelmo::PrinterType::normal;
  station.active = true;
  auto service = zelmo::start_print_service(settings, {station},
                                            std::make_shared<const zelmo::SystemPrinterOpener>());
  if (!service) {
    state.SkipWithError("service did not start");
    return;
  }
  auto events = zelmo::take_event_stream(**service);
  // Submits order i and waits (at most 10 s) for its printed event.
  auto print_one = [&](int i) {
    if (!zelmo::submit_order(**service, order_of(i))) {
      return false;
    }
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      auto event = events->recv_for(100ms);
      if (event && std::holds_alternative<zelmo::PrintEvent::Printed>(event->kind)) {
        return true;
      }
    }
    return false;
  };
  for (auto _ : state) {
    int i = 0;
    bool ok = true;
    for (; ok && i < warmup; ++i) {
      ok = print_one(i);
    }
    const long before = rss_anon_kb();
    const auto start = std::chrono::steady_clock::now();
    for (; ok && i < warmup + orders; ++i) {
      ok = print_one(i);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long after = rss_anon_kb();
    if (!ok) {
      state.SkipWithError("an order did not print");
      break;
    }
    state.SetIterationTime(seconds);
    state.counters["rss_anon_warm_kb"] = static_cast<double>(before);
    state.counters["rss_anon_end_kb"] = static_cast<double>(after);
    state.counters["growth_kb"] = static_cast<double>(after - before);
    state.counters["ms_per_order"] = 1000.0 * seconds / orders;
  }
  zelmo::shutdown_print_service(std::move(*service));
}
BENCHMARK(BM_OrderSoak)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
