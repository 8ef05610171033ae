// One order's whole road on loopback, the way a till sees it: the fake back end writes a
// realtime data frame over WSS, the order feed reads it, the dispatch thread submits it, the
// print service renders and spools the ticket, the station's worker asks the printer for its
// status and sends. Timed from the moment the fake server began writing the frame to the first
// byte of the ticket at the fake printer, for a text station and a raster station. Orders go
// one at a time, each after the previous one left the spool. Each run reports the median and
// the 99th percentile; the goals are 5 ms (text) and 20 ms (raster).
//
// A feed order's tickets go to their workers once their spool files are written; the syncs of
// those files and of the printed-orders record run while the first ticket prints, and the
// tickets leave the spool only after them. The runs with tmpfs_spool:1 keep the spool in
// /dev/shm, where a sync costs nothing, and so show the rest of the road on its own.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/percentile.hpp"
#include "core/agent.hpp"
#include "core/json/writer.hpp"
#include "core/logs/log.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/station.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_tls.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zelmo::json::Value;

Value order_value(const std::string& id, bool raster_station) {
  std::vector<Value> items;
  for (int i = 0; i < 6; ++i) {
    items.push_back(
        Value::object({{"name", "Бууз " + std::to_string(i + 1)},
                       {"quantity", i + 1},
                       {"price", 4500},
                       {"categories", Value::array({Value(raster_station ? "raster" : "text")})},
                       {"options", Value::array({Value("no onion")})}}));
  }
  return Value::object({{"id", id},
                        {"number", "2405010042"},
                        {"createdAt", "2026-12-26T10:00:00Z"},
                        {"tableName", "12"},
                        {"items", Value::array(std::move(items))}});
}

zelmo::PrinterConfig station(std::string id, const zelmo::test::FakePrinter& printer, bool raster) {
  zelmo::PrinterConfig s = zelmo::test::socket_station(id, printer.host(), printer.port(), {id});
  s.raster = raster;
  return s;
}

// The agent with its spool in `spool_dir`, its feed from the fake back end.
auto launch_on(zelmo::test::FakeBackend& backend, const std::filesystem::path& spool_dir,
               std::vector<zelmo::PrinterConfig> stations) {
  const std::string token =
      zelmo::test::make_jwt(Value::object({{"sub", "device-1"}, {"branch", "branch-7"}}));
  backend.script(zelmo::test::ScriptedAnswer::json(zelmo::json::write_compact(Value::object(
      {{"data", Value::object({{"getDeviceToken", Value::object({{"token", token}})}})}}))));
  zelmo::ServiceSettings settings;
  settings.spool_dir = spool_dir;
  zelmo::api::SubscriptionSettings feed;
  feed.trusted_ca_pem = backend.ca_pem();
  feed.log_frames = false;
  return zelmo::launch_agent({backend.url(), "till-key", "app-credential"}, settings,
                             std::move(stations), zelmo::default_http_config(),
                             zelmo::order_feed_starter(feed));
}

// The first connection from `from` on whose first byte is ESC (a ticket, not a status query).
std::optional<zelmo::test::FakePrinter::Record> ticket_from(const zelmo::test::FakePrinter& printer,
                                                            std::size_t from, std::size_t& index) {
  for (std::size_t i = from; i < printer.connection_count(); ++i) {
    auto record = printer.record(i);
    if (record && !record->bytes.empty() && record->bytes[0] == '\x1b') {
      index = i;
      return record;
    }
  }
  return std::nullopt;
}

// Every frame benchmark's set-up: no log output; with a non-zero argument the run's temporary
// folders, the spool among them, on /dev/shm instead of the disk; then the folder and the back
// end (made after TMPDIR is set).
std::unique_ptr<zelmo::test::ScopedEnv> quiet_and_placed(const benchmark::State& state) {
  zelmo::log::set_filter(*zelmo::log::Filter::parse("off"));
  if (state.range(0) == 0) {
    return nullptr;
  }
  return std::make_unique<zelmo::test::ScopedEnv>("TMPDIR", "/dev/shm");
}

struct FrameRig {
  explicit FrameRig(const benchmark::State& state) : in_memory(quiet_and_placed(state)) {}
  std::unique_ptr<zelmo::test::ScopedEnv> in_memory;
  zelmo::test::TempDir dir;
  zelmo::test::FakeBackend backend;
};

void frame_to_printer(benchmark::State& state, bool raster) {
  FrameRig rig(state);
  auto& dir = rig.dir;
  auto& backend = rig.backend;
  zelmo::test::FakePrinter text_printer;
  zelmo::test::FakePrinter raster_printer;
  auto agent =
      launch_on(backend, dir.path() / "spool",
                {station("text", text_printer, false), station("raster", raster_printer, true)});
  if (!agent || !backend.realtime().wait_subscribed(0, 10s)) {
    state.SkipWithError("the agent did not subscribe");
    return;
  }
  auto events = agent->take_events();
  const zelmo::test::FakePrinter& printer = raster ? raster_printer : text_printer;

  std::vector<double> latency_us;
  std::size_t next_connection = 0;
  std::size_t sent = 0;
  for (auto _ : state) {
    const std::string id = "o-" + std::to_string(++sent);
    if (!backend.realtime().send_data(zelmo::api::kOrderFeedField, order_value(id, raster))) {
      state.SkipWithError("the frame was not sent");
      break;
    }
    std::optional<zelmo::test::FakePrinter::Record> ticket;
    std::size_t index = 0;
    const auto until = Clock::now() + 10s;
    while (!(ticket = ticket_from(printer, next_connection, index)) && Clock::now() < until) {
      std::this_thread::sleep_for(50us);
    }
    // The next order goes once this one has left the spool.
    while (zelmo::queue_depth(*agent) > 0 && Clock::now() < until) {
      std::this_thread::sleep_for(50us);
    }
    // The fake notes the frame once its write has completed, which under load can be after
    // the ticket printed.
    auto sessions = backend.realtime().sessions();
    while (sessions.size() == 1 && sessions[0].data_written.size() < sent && Clock::now() < until) {
      std::this_thread::sleep_for(50us);
      sessions = backend.realtime().sessions();
    }
    if (!ticket || sessions.size() != 1 || sessions[0].data_written.size() < sent) {
      const std::string why =
          "order " + std::to_string(sent) + ": ticket " + (ticket ? "arrived" : "missing") + ", " +
          std::to_string(sessions.size()) + " realtime sessions, " +
          (sessions.empty() ? "0" : std::to_string(sessions[0].data_written.size())) +
          " frames written, " + std::to_string(zelmo::queue_depth(*agent)) + " tickets pending";
      state.SkipWithError(why.c_str());
      break;
    }
    next_connection = index + 1;
    const std::chrono::duration<double> took =
        ticket->first_byte - sessions[0].data_written[sent - 1];
    state.SetIterationTime(took.count());
    latency_us.push_back(took.count() * 1e6);
    while (events && events->try_recv()) {
    }
  }
  state.counters["median_us"] = percentile(latency_us, 50);
  state.counters["p99_us"] = percentile(latency_us, 99);
  zelmo::shutdown_agent(std::move(*agent));
}

// One order for 64 text stations, each with its own printer: timed from the frame to the last
// byte of the last of its 64 tickets, and (settled_*) to the moment the spool is empty again,
// which comes only after the order's one batch of syncs (seen to within the 50 µs poll).
void frame_to_every_station(benchmark::State& state) {
  constexpr int kStations = 64;
  FrameRig rig(state);
  auto& dir = rig.dir;
  auto& backend = rig.backend;
  std::vector<std::unique_ptr<zelmo::test::FakePrinter>> printers;
  std::vector<zelmo::PrinterConfig> stations;
  std::vector<Value> items;
  for (int i = 0; i < kStations; ++i) {
    printers.push_back(std::make_unique<zelmo::test::FakePrinter>());
    const std::string id = "s" + std::to_string(i);
    stations.push_back(station(id, *printers.back(), false));
    items.push_back(Value::object({{"name", "Бууз " + std::to_string(i + 1)},
                                   {"quantity", 1},
                                   {"price", 4500},
                                   {"categories", Value::array({Value(id)})}}));
  }
  auto agent = launch_on(backend, dir.path() / "spool", std::move(stations));
  if (!agent || !backend.realtime().wait_subscribed(0, 10s)) {
    state.SkipWithError("the agent did not subscribe");
    return;
  }
  auto events = agent->take_events();

  std::vector<double> latency_us;
  std::vector<double> settled_us;
  std::vector<std::size_t> next_connection(kStations, 0);
  std::size_t sent = 0;
  for (auto _ : state) {
    const std::string id = "o-" + std::to_string(++sent);
    Value order = Value::object({{"id", id},
                                 {"number", "2405010042"},
                                 {"createdAt", "2026-12-26T10:00:00Z"},
                                 {"tableName", "12"},
                                 {"items", Value::array(items)}});
    if (!backend.realtime().send_data(zelmo::api::kOrderFeedField, std::move(order))) {
      state.SkipWithError("the frame was not sent");
      break;
    }
    const auto until = Clock::now() + 20s;
    Clock::time_point last{};
    int arrived = 0;
    for (int i = 0; i < kStations && Clock::now() < until; ++i) {
      std::optional<zelmo::test::FakePrinter::Record> ticket;
      std::size_t index = 0;
      while (!((ticket = ticket_from(*printers[i], next_connection[i], index)) && ticket->ended) &&
             Clock::now() < until) {
        std::this_thread::sleep_for(50us);
      }
      if (ticket && ticket->ended) {
        next_connection[i] = index + 1;
        last = std::max(last, ticket->last_byte);
        ++arrived;
      }
    }
    while (zelmo::queue_depth(*agent) > 0 && Clock::now() < until) {
      std::this_thread::sleep_for(50us);
    }
    const Clock::time_point settled = Clock::now();
    auto sessions = backend.realtime().sessions();
    while (sessions.size() == 1 && sessions[0].data_written.size() < sent && Clock::now() < until) {
      std::this_thread::sleep_for(50us);
      sessions = backend.realtime().sessions();
    }
    if (arrived < kStations || sessions.size() != 1 || sessions[0].data_written.size() < sent) {
      const std::string why = "order " + std::to_string(sent) + ": " + std::to_string(arrived) +
                              " of 64 tickets arrived, " +
                              std::to_string(zelmo::queue_depth(*agent)) + " tickets pending";
      state.SkipWithError(why.c_str());
      break;
    }
    const std::chrono::duration<double> took = last - sessions[0].data_written[sent - 1];
    state.SetIterationTime(took.count());
    latency_us.push_back(took.count() * 1e6);
    settled_us.push_back(
        std::chrono::duration<double>(settled - sessions[0].data_written[sent - 1]).count() * 1e6);
    while (events && events->try_recv()) {
    }
  }
  state.counters["median_us"] = percentile(latency_us, 50);
  state.counters["p99_us"] = percentile(latency_us, 99);
  state.counters["settled_median_us"] = percentile(settled_us, 50);
  state.counters["settled_p99_us"] = percentile(settled_us, 99);
  zelmo::shutdown_agent(std::move(*agent));
}

void BM_FrameToPrinterText(benchmark::State& state) {
  frame_to_printer(state, false);
}
void BM_FrameToPrinterRaster(benchmark::State& state) {
  frame_to_printer(state, true);
}

}  // namespace

BENCHMARK(BM_FrameToPrinterText)
    ->ArgName("tmpfs_spool")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameToPrinterRaster)
    ->ArgName("tmpfs_spool")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(frame_to_every_station)
    ->Name("BM_FrameToEveryStation64")
    ->ArgName("tmpfs_spool")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
