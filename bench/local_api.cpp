// The local print interface over loopback, one keep-alive client connection: GET /health, and
// POST /print/raw of a 4 KB ticket that the interface sends on to a fake network printer
// (a new printer connection per request, as the route does). Reports requests per second
// (items_per_second) and the median round trip of one request in microseconds.

#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/percentile.hpp"
#include "core/base/base64.hpp"
#include "core/http/server.hpp"
#include "core/logs/log.hpp"
#include "tests/support/fake_printer.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Both benchmarks go through run(), which starts the interface over a BenchService, opens one
// blocking client socket to it and repeats a single prepared request. BenchService answers with
// constants, apart from one active station, k1, whose endpoint is the fake printer's port, so a
// raw print to k1 ends at that printer. Printer, server and socket are made anew in each run()
// call, outside the timed loop.
class BenchService final : public zelmo::LocalApiService {
 public:
  explicit BenchService(std::uint16_t printer_port) {
    zelmo::PrinterConfig station;
    station.id = "k1";
    station.collection_name = "Kitchen";
    station.endpoint = zelmo::SocketEndpoint{"127.0.0.1", printer_port};
    station.active = true;
    stations_.push_back(station);
  }
  const std::vector<zelmo::PrinterConfig>& stations() const override { return stations_; }
  bool kitchen_paused() const override { return false; }
  std::size_t pending_tickets() const override { return 0; }
  zelmo::Result<std::size_t, zelmo::TransportError> submit_order(const zelmo::Order&) override {
    return std::size_t{0};
  }
  const zelmo::PrinterOpener& opener() const override { return opener_; }

 private:
  std::vector<zelmo::PrinterConfig> stations_;
  zelmo::SystemPrinterOpener opener_;
};

std::string ticket_4k() {
  std::string bytes = "\x1b@";
  while (bytes.size() < 4096 - 4) {
    bytes += "2 x Burger, no onion, extra cheese        \n";
  }
  // The loop overshoots: 2 bytes and 96 lines of 43 make 4130, so the last line is cut to end the
  // text at 4092.
  bytes.resize(4096 - 4);
  bytes += "\x1dV\x41\x00";
  return bytes;
}

void run(benchmark::State& state, http::verb verb, const std::string& target,
         const std::string& body, unsigned expected_status) {
  zelmo::log::set_filter(*zelmo::log::Filter::parse("off"));
  zelmo::test::FakePrinter printer;
  zelmo::HttpConfig config;
  config.enabled = true;
  config.allow_raw = true;
  auto server = zelmo::start_local_api(config, std::make_shared<BenchService>(printer.port()));
  if (!server) {
    state.SkipWithError(zelmo::format_transport_error(server.error()).c_str());
    return;
  }
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), (*server)->port()));
  // Without this, Nagle's algorithm could hold back a small write until earlier data is
  // acknowledged, and that wait would count as round trip.
  socket.set_option(tcp::no_delay(true));
  // 11 is HTTP/1.1, where connections persist by default, so the loop can reuse the socket.
  http::request<http::string_body> request(verb, target, 11);
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::content_type, "application/json");
  request.body() = body;
  // Derives Content-Length from the body, so it has to follow the assignment above.
  request.prepare_payload();
  // Kept across iterations because a read may take in bytes beyond the current response, which the
  // next read needs.
  beast::flat_buffer buffer;
  std::vector<double> round_trip_us;
  for (auto _ : state) {
    const auto start = Clock::now();
    http::write(socket, request);
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    round_trip_us.push_back(
        std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (response.result_int() != expected_status) {
      state.SkipWithError(("unexpected answer: " + response.body()).c_str());
      // SkipWithError does not leave the loop by itself.
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  if (!round_trip_us.empty()) {
    state.counters["median_us"] = percentile(round_trip_us, 50);
  }
  socket.close();
  zelmo::stop_local_api(std::move(*server));
}

void BM_Health(benchmark::State& state) {
  run(state, http::verb::get, "/health", "", 200);
}
// Wall time sets the rate: this thread mostly sleeps in the socket read, so its CPU time would
// make the rate look far higher.
BENCHMARK(BM_Health)->UseRealTime()->MinTime(2.0);

void BM_RawPrint4K(benchmark::State& state) {
  // Base64 output has no quotes or backslashes, so it can go into the JSON string unescaped.
  const std::string body =
      R"({"station":"k1","data":")" + zelmo::base64::encode(ticket_4k()) + "\"}";
  run(state, http::verb::post, "/print/raw", body, 202);
}
BENCHMARK(BM_RawPrint4K)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
