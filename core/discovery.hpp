#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/channel.hpp"
#include "core/base/guarded.hpp"
#include "core/base/result.hpp"
#include "core/base/transport_error.hpp"
#include "core/transport/printer_status.hpp"
#include "core/transport/socket_printer.hpp"

// Finding network printers on the till's own /24 network: every other address is tried on
// the raw-printing port, many at a time, and each host that accepts is asked for its ESC/POS
// status and identification. Nothing is kept between scans; each starts from scratch.
//
// Thread safety: every function may be called from any thread, and concurrent scans share
// nothing. A scan blocks its caller until every probing thread it started has ended; each of
// those threads only waits on sockets bounded by the connect and read limits.
namespace zelmo {

inline constexpr std::uint16_t kScanPort = 9100;
inline constexpr std::chrono::milliseconds kScanConnectLimit{300};
inline constexpr std::size_t kScanThreads = 64;
inline constexpr int kScanFirstHost = 1;
inline constexpr int kScanLastHost = 254;

// An IP address as text ("192.168.1.20") and a TCP port.
struct SocketAddress {
  std::string ip;
  std::uint16_t port = 0;
  bool operator==(const SocketAddress&) const = default;
};

// One host that accepted a connection on the probed port.
struct PrinterProbe {
  SocketAddress address;
  // All four unknown when the status connection failed.
  PrinterStatus status;
  // All four none when the identification connection failed.
  PrinterIdentity identity;
  // The host answered a status query (paper_out or cover_open known) or gave an
  // identification text: it speaks ESC/POS rather than merely having the port open.
  bool confirmed_escpos = false;
  bool operator==(const PrinterProbe&) const = default;
};

// Starts one probing thread with the given body; the error is the system's text. The default
// starts a thread named "zelmo-scan".
using ScanThreadStarter =
    std::function<Result<std::thread, std::string>(std::function<void()> body)>;
Result<std::thread, std::string> start_scan_thread(std::function<void()> body);

// What a scan uses besides its port, connect limit and thread count; the defaults are the
// program's, tests shrink the limits and replace the thread starter.
struct ProbeSettings {
  // The status and identification connections that follow an accepted probe (3 s connect,
  // 800 ms status reads, 400 ms identification reads). Its resolver serves the probe too.
  SocketSettings queries;
  ScanThreadStarter start_thread = start_scan_thread;
};

// The till's own IPv4 address: where a UDP socket would send to the public internet (nothing
// is sent). None when there is no route, or the address is 0.0.0.0, IPv6 or in 127.0.0.0/8.
std::optional<std::string> local_ipv4();

// Where a scan learns its own address; local_ipv4 unless a test says otherwise.
using LocalAddressSource = std::function<std::optional<std::string>()>;

// The till's /24 network on port 9100 with a 300 ms connect limit: scan_subnet's defaults.
Result<std::vector<PrinterProbe>, TransportError> scan_network_printers();

// Hosts 1 to 254 of the /24 network of the local address, leaving out that address itself,
// probed on `port` with 64 threads. No local address is the config error "no local IPv4
// address found", and then nothing is probed. The list is sorted as probe_all sorts it.
Result<std::vector<PrinterProbe>, TransportError> scan_subnet(
    std::uint16_t port, std::chrono::milliseconds connect_limit,
    const LocalAddressSource& local_address = local_ipv4, const ProbeSettings& settings = {});

// Probes every address with min(max(threads, 1), addresses) threads and gives the probes of
// the hosts that accepted, sorted by IP text compared byte by byte, then by port (stable).
// A thread that cannot be started is left out and the others do its share; when none starts
// the result is a config error holding the system's text.
Result<std::vector<PrinterProbe>, TransportError> probe_all(std::vector<SocketAddress> addresses,
                                                            std::chrono::milliseconds connect_limit,
                                                            std::size_t threads,
                                                            const ProbeSettings& settings = {});

// Connects within the limit and closes again at once without sending; none when the host did
// not accept. Then asks for the status and the identification, each over its own connection.
std::optional<PrinterProbe> probe_host(const SocketAddress& address,
                                       std::chrono::milliseconds connect_limit,
                                       const SocketSettings& queries = {});

// The addresses still to probe, shared by the probing threads and worked from the end.
using ProbeStack = Guarded<std::vector<SocketAddress>>;

// The body of one probing thread: takes addresses off the stack one at a time and sends each
// probe that came back; ends when the stack is empty. A send that fails is ignored.
void probe_worker(ProbeStack& stack, const Sender<PrinterProbe>& results,
                  std::chrono::milliseconds connect_limit, const SocketSettings& queries);

}  // namespace zelmo
