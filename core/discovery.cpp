#include "core/discovery.hpp"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>
#include <utility>

#include "core/base/no_inherit.hpp"
#include "core/base/thread.hpp"

namespace zelmo {

namespace asio = boost::asio;
using std::chrono::milliseconds;

namespace {

// Any routable address serves: a UDP connect only picks the route, and nothing is sent.
constexpr const char* kRouteProbeAddress = "8.8.8.8";
constexpr std::uint16_t kRouteProbePort = 80;

constexpr const char* kNoLocalAddress = "no local IPv4 address found";

std::vector<SocketAddress> subnet_hosts(const asio::ip::address_v4& own, std::uint16_t port) {
  const auto bytes = own.to_bytes();
  std::vector<SocketAddress> hosts;
  hosts.reserve(kScanLastHost - kScanFirstHost + 1);
  for (int h = kScanFirstHost; h <= kScanLastHost; ++h) {
    if (h == bytes[3]) {
      continue;
    }
    auto host = bytes;
    host[3] = static_cast<unsigned char>(h);
    hosts.push_back({asio::ip::address_v4(host).to_string(), port});
  }
  return hosts;
}

void sort_probes(std::vector<PrinterProbe>& probes) {
  std::stable_sort(probes.begin(), probes.end(), [](const PrinterProbe& a, const PrinterProbe& b) {
    if (a.address.ip != b.address.ip) {
      return a.address.ip < b.address.ip;
    }
    return a.address.port < b.address.port;
  });
}

}  // namespace

Result<std::thread, std::string> start_scan_thread(std::function<void()> body) {
  return spawn_named("zelmo-scan", std::move(body));
}

std::optional<std::string> local_ipv4() {
  asio::io_context io{1};
  asio::ip::udp::socket socket(io);
  boost::system::error_code ec;
  ec = open_no_inherit(socket, asio::ip::udp::v4());
  if (ec) {
    return std::nullopt;
  }
  socket.bind({asio::ip::address_v4::any(), 0}, ec);
  if (ec) {
    return std::nullopt;
  }
  const auto target = asio::ip::make_address_v4(kRouteProbeAddress, ec);
  if (ec) {
    return std::nullopt;
  }
  socket.connect({target, kRouteProbePort}, ec);
  if (ec) {
    return std::nullopt;
  }
  const auto local = socket.local_endpoint(ec);
  if (ec || !local.address().is_v4()) {
    return std::nullopt;
  }
  const auto v4 = local.address().to_v4();
  if (v4.is_unspecified() || v4.to_bytes()[0] == 127) {
    return std::nullopt;
  }
  return v4.to_string();
}

Result<std::vector<PrinterProbe>, TransportError> scan_network_printers() {
  return scan_subnet(kScanPort, kScanConnectLimit);
}

Result<std::vector<PrinterProbe>, TransportError> scan_subnet(
    std::uint16_t port, milliseconds connect_limit, const LocalAddressSource& local_address,
    const ProbeSettings& settings) {
  // An empty source function counts as finding no address and ends in the same config error as
  // text that does not parse.
  const auto own_text = local_address ? local_address() : std::nullopt;
  if (!own_text) {
    return fail(TransportError::config(kNoLocalAddress));
  }
  boost::system::error_code ec;
  const auto own = asio::ip::make_address_v4(*own_text, ec);
  if (ec) {
    return fail(TransportError::config(kNoLocalAddress));
  }
  return probe_all(subnet_hosts(own, port), connect_limit, kScanThreads, settings);
}

std::optional<PrinterProbe> probe_host(const SocketAddress& address, milliseconds connect_limit,
                                       const SocketSettings& queries) {
  // The copy carries the connect limit of the probe alone; the status and identification queries
  // below keep the limits given in queries.
  SocketSettings probe = queries;
  probe.connect_limit = connect_limit;
  auto connection = connect_printer(address.ip, address.port, std::nullopt, probe);
  if (!connection) {
    return std::nullopt;
  }
  connection->close();

  PrinterProbe result;
  result.address = address;
  // A failed query leaves its part at the defaults and the host is still returned, with
  // confirmed_escpos false when neither query tells anything.
  if (auto status = read_printer_status(address.ip, address.port, queries)) {
    result.status = *status;
  }
  if (auto identity = read_printer_identity(address.ip, address.port, queries)) {
    result.identity = std::move(*identity);
  }
  const auto& id = result.identity;
  result.confirmed_escpos = result.status.paper_out.has_value() ||
                            result.status.cover_open.has_value() || id.firmware.has_value() ||
                            id.maker.has_value() || id.model.has_value() || id.serial.has_value();
  return result;
}

void probe_worker(ProbeStack& stack, const Sender<PrinterProbe>& results,
                  milliseconds connect_limit, const SocketSettings& queries) {
  // Each pass takes one address, so the loop ends after at most the stack's size.
  for (;;) {
    std::optional<SocketAddress> next;
    {
      // The guard lives only in this block, since holding it during probe_host would make the
      // threads take turns. Testing and popping under one lock keeps two threads from both going
      // for the last address.
      auto guard = stack.lock();
      if (!guard || (*guard)->empty()) {
        return;
      }
      next = std::move((*guard)->back());
      (*guard)->pop_back();
    }
    if (auto probe = probe_host(*next, connect_limit, queries)) {
      (void)results.send(std::move(*probe));
    }
  }
}

Result<std::vector<PrinterProbe>, TransportError> probe_all(std::vector<SocketAddress> addresses,
                                                            milliseconds connect_limit,
                                                            std::size_t threads,
                                                            const ProbeSettings& settings) {
  if (addresses.empty()) {
    return std::vector<PrinterProbe>{};
  }
  const std::size_t total = addresses.size();
  // At least one thread and at most one per address: 64 threads for 253 addresses stay 64, while 0
  // threads for 3 addresses become 1.
  const std::size_t wanted = std::min(std::max<std::size_t>(threads, 1), total);
  ProbeStack stack(std::move(addresses));
  auto [sender, receiver] = make_channel<PrinterProbe>();

  std::vector<std::thread> workers;
  workers.reserve(wanted);
  std::string start_failure;
  for (std::size_t i = 0; i < wanted; ++i) {
    // Each body owns a copy of the sender but borrows the stack and the queries, so the workers
    // must be joined before this function returns.
    auto body = [&stack, results = sender, connect_limit, &queries = settings.queries] {
      probe_worker(stack, results, connect_limit, queries);
    };
    auto started = settings.start_thread ? settings.start_thread(std::move(body))
                                         : start_scan_thread(std::move(body));
    if (started) {
      workers.push_back(std::move(*started));
    } else {
      // Counted out: the threads that did start share its addresses.
      start_failure = std::move(started.error());
    }
  }
  {
    // The channel closes once every worker is done with its sending end.
    [[maybe_unused]] auto dropped = std::move(sender);
  }
  if (workers.empty()) {
    // The text is that of the last failed start, as each failure overwrites the one before.
    return fail(TransportError::config(start_failure));
  }

  // Every probe is bounded by its connect and read limits, so the workers end on their own;
  // the channel is unbounded, so nothing waits on the caller while it joins.
  for (auto& worker : workers) {
    worker.join();
  }
  std::vector<PrinterProbe> probes;
  // An address yields at most one probe, so total bounds the loop. With the workers joined,
  // everything sent is already queued, and an empty receive means the end.
  for (std::size_t i = 0; i < total; ++i) {
    auto probe = receiver.try_recv();
    if (!probe) {
      break;
    }
    probes.push_back(std::move(*probe));
  }
  sort_probes(probes);
  return probes;
}

}  // namespace zelmo
