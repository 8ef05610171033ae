// The whole /24 scan as the till runs it (253 addresses, 64 threads, 300 ms connect limit,
// the program's read limits), on 127.0.0.x with the till's own address taken as .254:
//
// - Refusing: nothing listens but three printers that answer every query. Closed ports
//   refuse at once on loopback, so this is the cost of the threads and the probes.
// - Silent: every address drops what reaches it, the way an unused address on a real network
//   never answers, so each connect waits out the 300 ms limit; the bound is about
//   ceil(253 / 64) x 300 ms = 1.2 s.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/discovery.hpp"
#include "tests/support/fake_printer.hpp"

#if defined(__linux__)
#include <arpa/inet.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;
using zelmo::test::FakePrinter;

constexpr const char* kOwnAddress = "127.0.0.254";

std::optional<std::string> own_address() {
  return kOwnAddress;
}

std::unique_ptr<FakePrinter> answering_printer(const std::string& host, std::uint16_t port) {
  FakePrinter::Options options;
  options.host = host;
  options.port = port;
  auto printer = std::make_unique<FakePrinter>(options);
  printer->set_identity(65, std::string("_1.00\0", 6));
  printer->set_identity(66, std::string("_Maker\0", 7));
  printer->set_identity(67, std::string("_Model\0", 7));
  printer->set_identity(68, std::string("_Serial\0", 8));
  return printer;
}

void BM_ScanRefusingNetwork(benchmark::State& state) {
  auto first = answering_printer("127.0.0.1", 0);
  const auto port = first->port();
  auto second = answering_printer("127.0.0.100", port);
  auto third = answering_printer("127.0.0.200", port);
  for (auto _ : state) {
    const auto found = zelmo::scan_subnet(port, zelmo::kScanConnectLimit, own_address);
    if (!found || found->size() != 3) {
      state.SkipWithError("the scan did not find the three printers");
      break;
    }
  }
}

#if defined(__linux__)
// A listener whose socket filter drops every packet, the SYN too: connects to it neither
// succeed nor fail until their own limit.
class SilentHost {
 public:
  SilentHost(const std::string& host, std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      return;
    }
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    static sock_filter drop_all = BPF_STMT(BPF_RET | BPF_K, 0);
    sock_fprog program{1, &drop_all};
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1 ||
        setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd_, 8) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  ~SilentHost() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  SilentHost(const SilentHost&) = delete;
  SilentHost& operator=(const SilentHost&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

void BM_ScanSilentNetwork(benchmark::State& state) {
  std::vector<std::unique_ptr<SilentHost>> hosts;
  hosts.push_back(std::make_unique<SilentHost>("127.0.0.1", 0));
  const auto port = hosts.front()->port();
  for (int h = 2; h <= 253 && hosts.back()->ok(); ++h) {
    hosts.push_back(std::make_unique<SilentHost>("127.0.0." + std::to_string(h), port));
  }
  if (!hosts.back()->ok()) {
    state.SkipWithError("cannot set up the silent addresses");
    return;
  }
  for (auto _ : state) {
    const auto found = zelmo::scan_subnet(port, zelmo::kScanConnectLimit, own_address);
    if (!found || !found->empty()) {
      state.SkipWithError("a silent address was listed");
      break;
    }
  }
}
BENCHMARK(BM_ScanSilentNetwork)->Iterations(5)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK(BM_ScanRefusingNetwork)->Iterations(20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
