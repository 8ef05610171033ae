/*
 * Runs the printer search against fake printers listening on loopback addresses, from the whole
 * subnet scan through the threaded probing of a host list down to a single host. The fakes share
 * one port on different 127.0.0.x addresses and are set up to answer fully, partly or not at all.
 * Results are compared as complete probe records, in order, and the connection counters of the
 * fakes show which hosts were contacted. Two hooks in the settings, for resolving a host and for
 * starting a thread, let the tests cause failures that are hard to get from a real system.
 */
#include "core/discovery.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fake_printer.hpp"

namespace zelmo {
namespace {

using namespace std::chrono_literals;
using test::FakePrinter;
using Clock = std::chrono::steady_clock;

// Short read limits, so the hosts that never answer are waited out quickly.
ProbeSettings quick_settings() {
  // Only the waits are shortened; everything else stays as in a default ProbeSettings. A host that
  // never answers costs two status reads of 150 ms and four identification reads of 100 ms,
  // together 0.7 s.
  ProbeSettings s;
  s.queries.connect_limit = 1s;
  s.queries.status_read_limit = 150ms;
  s.queries.identity_read_limit = 100ms;
  return s;
}

// Port 0 asks the system for a free port, to be read back with port(). The result owns the
// listener, so it has to stay in scope for as long as the address is to be reachable.
std::unique_ptr<FakePrinter> printer_at(const std::string& host, std::uint16_t port) {
  FakePrinter::Options options;
  options.host = host;
  options.port = port;
  return std::make_unique<FakePrinter>(options);
}

// An identification answer framed as a printer sends it.
std::string framed(const std::string& text) {
  // The zero byte is built by count, because a '\0' inside a string literal would end the text
  // when converted. framed("1.07") is six bytes: underscore, four characters, zero.
  return "_" + text + std::string(1, '\0');
}

PrinterProbe probe_of(std::string ip, std::uint16_t port, PrinterStatus status,
                      PrinterIdentity identity, bool confirmed) {
  return {{std::move(ip), port}, status, std::move(identity), confirmed};
}

TEST(Discovery, SubnetScanFindsEachPrinterSortedByAddressText) {
  // The printer on 127.0.0.1 takes a free port first; the others share it on their own
  // addresses, so no listener of another test can be on the scanned port.
  auto first = printer_at("127.0.0.1", 0);
  const auto port = first->port();
  auto full = printer_at("127.0.0.9", port);
  full->set_identity(65, framed("1.07"));
  full->set_identity(66, framed("Kitchenware"));
  full->set_identity(67, framed("KP-80"));
  full->set_identity(68, framed("SN0009"));
  auto faulty = printer_at("127.0.0.10", port);
  faulty->set_status(2, 0x1E);  // offline, cover open
  faulty->set_status(4, 0x7E);  // paper low and out
  auto maker_only = printer_at("127.0.0.77", port);
  // Neither status query is answered here. The maker's name alone is enough for the host to count
  // as confirmed.
  maker_only->set_status(2, std::nullopt);
  maker_only->set_status(4, std::nullopt);
  maker_only->set_identity(66, framed("Barfield"));
  auto silent = printer_at("127.0.0.130", port);
  silent->set_default(FakePrinter::Connection::vanish());
  auto own = printer_at("127.0.0.200", port);

  const auto started = Clock::now();
  // The address given as the machine's own decides which hosts are scanned, here the 127.0.0.x
  // range, and is itself left out. A listener runs on it all the same, so that its counter can
  // prove this.
  const auto found = scan_subnet(
      port, 300ms, [] { return std::optional<std::string>("127.0.0.200"); }, quick_settings());
  const auto took = Clock::now() - started;
  ASSERT_TRUE(found) << format_transport_error(found.error());

  const PrinterStatus ready{true, false, false, false};
  const std::vector<PrinterProbe> expected{
      probe_of("127.0.0.1", port, ready, {}, true),
      probe_of("127.0.0.10", port, {false, true, true, true}, {}, true),
      // Silent: an unanswered offline query reads as online, everything else unknown.
      probe_of("127.0.0.130", port, {true, {}, {}, {}}, {}, false),
      probe_of("127.0.0.77", port, {true, {}, {}, {}}, {{}, "Barfield", {}, {}}, true),
      probe_of("127.0.0.9", port, ready, {"1.07", "Kitchenware", "KP-80", "SN0009"}, true),
  };
  EXPECT_EQ(*found, expected);
  EXPECT_EQ(own->connection_count(), 0u) << "the till's own address is never probed";
  // The silent host costs its connects plus the shortened reads (0.7 s), not the
  // program's 3.2 s of reads.
  EXPECT_LT(took, 2500ms);
}

// No address and an unreadable one end in the same error, before any host is contacted. A printer
// is listening during both calls, so a scan that went ahead would show up in its counter.
TEST(Discovery, WithoutALocalAddressNothingIsProbed) {
  auto printer = printer_at("127.0.0.1", 0);
  for (const auto& local :
       {std::optional<std::string>(), std::optional<std::string>("not an address")}) {
    const auto found = scan_subnet(
        printer->port(), 300ms, [&] { return local; }, quick_settings());
    ASSERT_FALSE(found);
    EXPECT_EQ(format_transport_error(found.error()),
              "configuration error: no local IPv4 address found");
  }
  EXPECT_EQ(printer->connection_count(), 0u);
}

TEST(Discovery, HostIsKeptWhenOnlyTheProbeConnects) {
  auto printer = printer_at("127.0.0.1", 0);
  const SocketAddress address{"127.0.0.1", printer->port()};
  // The probe's own connect resolves; the status and identification connections do not.
  auto resolves = std::make_shared<std::atomic<int>>(0);
  auto settings = quick_settings().queries;
  settings.resolve = [resolves](
                         const std::string& host,
                         std::uint16_t port) -> Result<std::vector<std::string>, std::error_code> {
    // fetch_add returns the count before the call, so just the first call gets 0 and resolves.
    // Later ones fail as unreachable.
    if (resolves->fetch_add(1) == 0) {
      return system_resolve(host, port);
    }
    return fail(std::make_error_code(std::errc::host_unreachable));
  };
  const auto probe = probe_host(address, 300ms, settings);
  ASSERT_TRUE(probe);
  // Being able to connect is enough to be listed. With no query answered, status and identity stay
  // at their defaults and the host is unconfirmed.
  EXPECT_EQ(*probe, probe_of("127.0.0.1", printer->port(), {}, {}, false));
  // The fake serves its connections on its own time. Waiting for the first one to end makes the
  // count and the received bytes final before they are checked.
  ASSERT_TRUE(printer->wait_for_ended(1, 2s));
  EXPECT_EQ(printer->connection_count(), 1u);
  EXPECT_TRUE(printer->received(0).empty()) << "nothing is sent on the probe connection";

  // With the connect itself refused there is no result at all, in contrast to the unconfirmed one
  // above.
  ASSERT_TRUE(printer->set_refusing(true));
  EXPECT_FALSE(probe_host(address, 300ms, quick_settings().queries));
}

TEST(Discovery, ThreadsThatCannotStartAreCountedOut) {
  auto a = printer_at("127.0.0.1", 0);
  const auto port = a->port();
  auto b = printer_at("127.0.0.2", port);
  auto c = printer_at("127.0.0.3", port);
  std::vector<SocketAddress> hosts;
  // Eight hosts, of which only .1, .2 and .3 have a listener; each successful case must find
  // exactly these three.
  for (int h = 1; h <= 8; ++h) {
    hosts.push_back({"127.0.0." + std::to_string(h), port});
  }

  struct Case {
    std::size_t threads;
    int can_start;  // threads the starter lets run before it fails
    std::size_t expected_starts;
    bool expected_ok;
  };
  const Case cases[] = {
      {0, 100, 1, true},   // at least one thread
      {64, 100, 8, true},  // never more than there are hosts
      {64, 2, 2, true},    // the two that started probe every host
      {4, 0, 0, false},    // none: the system's text
  };
  for (const auto& tc : cases) {
    auto starts = std::make_shared<std::atomic<int>>(0);
    auto settings = quick_settings();
    settings.start_thread = [starts,
                             tc](std::function<void()> body) -> Result<std::thread, std::string> {
      // Checked before counting, so `starts` holds the threads that really ran. With can_start = 2
      // the third request fails and the count stays at 2.
      if (starts->load() >= tc.can_start) {
        return fail(std::string("Resource temporarily unavailable (os error 11)"));
      }
      starts->fetch_add(1);
      return start_scan_thread(std::move(body));
    };
    const auto found = probe_all(hosts, 300ms, tc.threads, settings);
    EXPECT_EQ(static_cast<std::size_t>(starts->load()), tc.expected_starts) << tc.threads;
    ASSERT_EQ(found.has_value(), tc.expected_ok) << tc.threads;
    if (found) {
      // The result does not depend on the number of threads. In the third case two threads take
      // over the hosts meant for more, so a failed start loses no host.
      ASSERT_EQ(found->size(), 3u) << tc.threads;
      EXPECT_EQ((*found)[2].address, (SocketAddress{"127.0.0.3", port}));
    } else {
      EXPECT_EQ(format_transport_error(found.error()),
                "configuration error: Resource temporarily unavailable (os error 11)");
    }
  }
  // An empty host list is a success with an empty result, not a failure.
  EXPECT_EQ(probe_all({}, 300ms, 4, quick_settings()), std::vector<PrinterProbe>{});
}

TEST(Discovery, OneAddressWithSeveralPortsSortsByPort) {
  auto low = printer_at("127.0.0.1", 0);
  auto high = printer_at("127.0.0.1", 0);
  // The system hands out the two ports in no given order, so they are swapped if needed to make
  // the names true.
  if (low->port() > high->port()) {
    std::swap(low, high);
  }
  // The higher port is passed first, so the expected order can come only from sorting.
  const auto found = probe_all({{"127.0.0.1", high->port()}, {"127.0.0.1", low->port()}}, 300ms, 2,
                               quick_settings());
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].address.port, low->port());
  EXPECT_EQ((*found)[1].address.port, high->port());
}

}  // namespace
}  // namespace zelmo
