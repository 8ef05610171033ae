#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/transport_error.hpp"
#include "core/transport/printer_status.hpp"

// Raw TCP to network printers (port 9100 and the like): the ticket send, the real-time status
// query DLE EOT n and the identification query GS I n. Every operation opens its own
// connection and closes it before returning; nothing is shared between calls, so any thread
// may call any function here at any time. Every wait is bounded by the limits in
// SocketSettings, checked on timers, never by the OS receive timeout.
namespace zelmo {

// Turns a host name into address texts ("127.0.0.1", "::1"); the error is the resolver's.
using AddressResolver = std::function<Result<std::vector<std::string>, std::error_code>(
    const std::string& host, std::uint16_t port)>;

// The operating system's resolver (numeric addresses come back as they are).
Result<std::vector<std::string>, std::error_code> system_resolve(const std::string& host,
                                                                 std::uint16_t port);

struct SocketSettings {
  std::chrono::milliseconds connect_limit{3000};
  // Longest time without progress while the bytes go out and are acknowledged.
  std::chrono::milliseconds write_limit{5000};
  std::chrono::milliseconds status_read_limit{800};
  std::chrono::milliseconds identity_read_limit{400};
  // How long a ticket send waits, after its last byte was acknowledged and its side shut,
  // for a reset: a printer that stopped reading mid-ticket and reset the connection has
  // acknowledged bytes its TCP stack took but it never printed.
  std::chrono::milliseconds close_grace{250};
  AddressResolver resolve = system_resolve;
};

// One connection to a printer. Used by one thread at a time; closed when dropped.
class PrinterStream {
 public:
  struct Impl;
  explicit PrinterStream(std::unique_ptr<Impl> impl);
  PrinterStream(PrinterStream&&) noexcept;
  PrinterStream& operator=(PrinterStream&&) noexcept;
  ~PrinterStream();

  // host:port, as in the error texts.
  const std::string& address() const;

  // Writes every byte (a write interrupted by the OS is repeated; each write may take up to
  // the write limit) and then waits until the printer's TCP stack has acknowledged all of
  // them, failing when acknowledgement makes no progress for the write limit. Failure is
  // write failed with the bytes the printer acknowledged before it.
  Result<void, TransportError> send_all(std::string_view bytes);

  // Writes every byte as send_all does, without waiting for the acknowledgement: for queries,
  // whose answer is the proof of delivery.
  Result<void, TransportError> write_all(std::string_view bytes);

  // One read of at most buffer.size() bytes under the read limit; 0 bytes: the printer
  // closed the connection. Without a read limit the read waits for the printer.
  Result<std::size_t, std::error_code> read_some(std::span<char> buffer);

  // After send_all of `written` bytes: shuts the sending side and waits up to `grace` for the
  // printer's reaction. A reset (or an error already pending on the socket) is write failed
  // after `written` bytes; an orderly close or silence is success. Whatever the printer
  // sends meanwhile is read and dropped.
  Result<void, TransportError> finish_send(std::uint64_t written, std::chrono::milliseconds grace);

  void close();

 private:
  Result<void, TransportError> write(std::string_view bytes, bool wait_for_acknowledgement);

  std::unique_ptr<Impl> impl_;
};

// Resolves host and port and connects to the first address only, within the connect limit;
// TCP_NODELAY is on. Resolver and connect failures are unreachable, an empty resolution is
// config "`host:port` resolved to no address".
Result<PrinterStream, TransportError> connect_printer(
    const std::string& host, std::uint16_t port,
    std::optional<std::chrono::milliseconds> read_limit, const SocketSettings& settings = {});

// The send of a socket printer: connect, send_all, finish_send within the close grace, close.
// What the printer sends is never used.
Result<void, TransportError> send_over_socket(const std::string& host, std::uint16_t port,
                                              std::string_view bytes,
                                              const SocketSettings& settings = {});

// DLE EOT 2 (offline causes) and DLE EOT 4 (roll paper) over a fresh connection. A printer
// that answers neither is online with the rest unknown; only the connect can fail.
Result<PrinterStatus, TransportError> read_printer_status(const std::string& host,
                                                          std::uint16_t port,
                                                          const SocketSettings& settings = {});

// GS I 65 to 68 over a fresh connection; a query that fails leaves its field none.
Result<PrinterIdentity, TransportError> read_printer_identity(const std::string& host,
                                                              std::uint16_t port,
                                                              const SocketSettings& settings = {});

// Writes 10 04 n and reads one answer byte; none on any failure or without an answer.
std::optional<std::uint8_t> query_status_byte(PrinterStream& stream, std::uint8_t n);

// Writes 1D 49 n and reads the answer up to 00 (at most 64 bytes): a leading "_" dropped,
// only printable ASCII kept, spaces trimmed; none when nothing is left.
std::optional<std::string> query_identity(PrinterStream& stream, std::uint8_t n);

}  // namespace zelmo
