#include "core/transport/socket_printer.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>

#ifndef _WIN32
#include <sys/socket.h>
#endif

#include "core/base/os_error.hpp"
#include "core/transport/unacknowledged.hpp"

namespace zelmo {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using std::chrono::milliseconds;

namespace {

// A write to a peer that has gone must come back as an error, never as SIGPIPE.
#ifdef MSG_NOSIGNAL
constexpr int kNoSignal = MSG_NOSIGNAL;
#else
constexpr int kNoSignal = 0;
#endif

// How often the acknowledgement of the last bytes is looked at: soon at first, since a
// printer on the local network acknowledges within a millisecond, then less often.
constexpr auto kFirstAckCheck = std::chrono::microseconds(50);
constexpr auto kLongestAckCheck = std::chrono::milliseconds(5);

std::string address_text(const std::string& host, std::uint16_t port) {
  return host + ":" + std::to_string(port);
}

using boost::system::error_code;

std::string cause_text(const std::error_code& ec) {
  return os_error_text(ec);
}
std::string cause_text(const error_code& ec) {
  return os_error_text(std::error_code(ec));
}

}  // namespace

struct PrinterStream::Impl {
  std::string address;
  asio::io_context io{1};
  tcp::socket socket{io};
  asio::steady_timer timer{io};
  std::optional<milliseconds> read_limit;
  milliseconds write_limit{5000};

  // A failed send must not go on after it was reported: a plain close would leave the kernel
  // delivering the rest of the ticket whenever the printer takes bytes again, and the ticket
  // sent again later would print twice. A reset drops what is still queued.
  void reset_on_close() {
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
  }

  // Runs one asynchronous operation to its end, cancelling it when the limit passes first.
  // `start` is given the completion handler (error, bytes).
  template <class Start>
  std::pair<error_code, std::size_t> run(std::optional<milliseconds> limit, Start start) {
    error_code result;
    std::size_t bytes = 0;
    bool expired = false;
    start([&](const boost::system::error_code& ec, std::size_t n) {
      result = ec;
      bytes = n;
      timer.cancel();
    });
    if (limit) {
      timer.expires_after(*limit);
      timer.async_wait([&](const boost::system::error_code& ec) {
        if (!ec) {
          expired = true;
          boost::system::error_code ignored;
          socket.cancel(ignored);
        }
      });
    }
    io.restart();
    io.run();
    if (expired && result) {
      return {asio::error::timed_out, bytes};
    }
    return {result, bytes};
  }
};

PrinterStream::PrinterStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PrinterStream::PrinterStream(PrinterStream&&) noexcept = default;
PrinterStream& PrinterStream::operator=(PrinterStream&&) noexcept = default;
PrinterStream::~PrinterStream() {
  close();
}

const std::string& PrinterStream::address() const {
  return impl_->address;
}

void PrinterStream::close() {
  if (impl_ && impl_->socket.is_open()) {
    boost::system::error_code ignored;
    impl_->socket.close(ignored);
  }
}

Result<std::size_t, std::error_code> PrinterStream::read_some(std::span<char> buffer) {
  auto& s = *impl_;
  auto [ec, n] = s.run(s.read_limit, [&](auto handler) {
    s.socket.async_read_some(asio::buffer(buffer.data(), buffer.size()), handler);
  });
  if (ec == asio::error::eof) {
    return 0;
  }
  if (ec) {
    return fail(std::error_code(ec));
  }
  return n;
}

Result<void, TransportError> PrinterStream::send_all(std::string_view bytes) {
  return write(bytes, true);
}

Result<void, TransportError> PrinterStream::write_all(std::string_view bytes) {
  return write(bytes, false);
}

Result<void, TransportError> PrinterStream::write(std::string_view bytes,
                                                  bool wait_for_acknowledgement) {
  auto& s = *impl_;
  const auto fd = static_cast<NativeSocket>(s.socket.native_handle());
  std::uint64_t written = 0;
  // What the printer is known to have: the bytes written less those its stack has not
  // acknowledged. This, not the bytes the kernel took, is what a failure reports, so a
  // printer that vanished before taking anything stays retryable.
  std::uint64_t acknowledged = 0;
  const auto update_acknowledged = [&] {
    const auto pending = unacknowledged_bytes(fd, written);
    if (pending && *pending <= written) {
      acknowledged = std::max(acknowledged, written - *pending);
    }
    return pending;
  };
  const auto failed = [&](const auto& ec) {
    update_acknowledged();
    s.reset_on_close();
    return fail(TransportError::write_failed(acknowledged, cause_text(ec), s.address));
  };

  while (written < bytes.size()) {
    const auto rest = bytes.substr(written);
    auto [ec, n] = s.run(s.write_limit, [&](auto handler) {
      s.socket.async_send(asio::buffer(rest.data(), rest.size()), kNoSignal, handler);
    });
    if (ec == asio::error::interrupted) {
      continue;
    }
    if (ec) {
      return failed(ec);
    }
    if (n == 0) {
      update_acknowledged();
      s.reset_on_close();
      return fail(
          TransportError::write_failed(acknowledged, "printer closed the connection", s.address));
    }
    written += n;
  }
  if (!wait_for_acknowledgement) {
    return {};
  }

  // The kernel took the bytes, which only says they fit in its send buffer. A ticket is
  // accepted once the printer's stack has acknowledged the last byte; a stall of the write
  // limit without progress is the same failure a blocking write would give.
  auto check_every = std::chrono::duration_cast<std::chrono::nanoseconds>(kFirstAckCheck);
  auto last_progress = std::chrono::steady_clock::now();
  std::uint64_t seen = acknowledged;
  // The count of checks is bounded by the write limit over the first check interval for
  // every byte of progress, and progress is bounded by the ticket's size.
  for (;;) {
    const auto pending = update_acknowledged();
    if (!pending || *pending == 0) {
      return {};
    }
    asio::detail::socket_option::integer<SOL_SOCKET, SO_ERROR> error_option;
    boost::system::error_code option_ec;
    s.socket.get_option(error_option, option_ec);
    if (option_ec) {
      return failed(option_ec);
    }
    if (error_option.value() != 0) {
      return failed(std::error_code(error_option.value(), std::system_category()));
    }
    const auto now = std::chrono::steady_clock::now();
    if (acknowledged > seen) {
      seen = acknowledged;
      last_progress = now;
    } else if (now - last_progress >= s.write_limit) {
      return failed(error_code(asio::error::timed_out));
    }
    std::this_thread::sleep_for(check_every);
    check_every = std::min<std::chrono::nanoseconds>(check_every * 2, kLongestAckCheck);
  }
}

Result<std::vector<std::string>, std::error_code> system_resolve(const std::string& host,
                                                                 std::uint16_t port) {
  asio::io_context io{1};
  tcp::resolver resolver(io);
  boost::system::error_code ec;
  const auto results =
      resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
  if (ec) {
    return fail(std::error_code(ec));
  }
  std::vector<std::string> addresses;
  for (const auto& entry : results) {
    addresses.push_back(entry.endpoint().address().to_string());
  }
  return addresses;
}

Result<PrinterStream, TransportError> connect_printer(const std::string& host, std::uint16_t port,
                                                      std::optional<milliseconds> read_limit,
                                                      const SocketSettings& settings) {
  auto impl = std::make_unique<PrinterStream::Impl>();
  auto& s = *impl;
  s.address = address_text(host, port);
  s.read_limit = read_limit;
  s.write_limit = settings.write_limit;

  const auto resolved =
      settings.resolve ? settings.resolve(host, port) : system_resolve(host, port);
  if (!resolved) {
    return fail(TransportError::unreachable(s.address, cause_text(resolved.error())));
  }
  if (resolved->empty()) {
    return fail(TransportError::config("`" + s.address + "` resolved to no address"));
  }
  // Only the first address is tried: a printer has one, and trying others would multiply
  // the connect limit.
  boost::system::error_code parse_ec;
  const auto ip = asio::ip::make_address(resolved->front(), parse_ec);
  if (parse_ec) {
    return fail(TransportError::unreachable(s.address, cause_text(parse_ec)));
  }
  const tcp::endpoint target(ip, port);
  auto [ec, ignored] = s.run(settings.connect_limit, [&](auto handler) {
    s.socket.async_connect(
        target, [handler](const boost::system::error_code& e) mutable { handler(e, 0); });
  });
  if (ec) {
    return fail(TransportError::unreachable(s.address, cause_text(ec)));
  }
  // A failure to set the option costs only latency, not the ticket.
  boost::system::error_code nodelay_ec;
  s.socket.set_option(tcp::no_delay(true), nodelay_ec);
  return PrinterStream(std::move(impl));
}

Result<void, TransportError> send_over_socket(const std::string& host, std::uint16_t port,
                                              std::string_view bytes,
                                              const SocketSettings& settings) {
  auto stream = connect_printer(host, port, std::nullopt, settings);
  if (!stream) {
    return fail(std::move(stream.error()));
  }
  auto sent = stream->send_all(bytes);
  stream->close();
  return sent;
}

std::optional<std::uint8_t> query_status_byte(PrinterStream& stream, std::uint8_t n) {
  const char query[] = {0x10, 0x04, static_cast<char>(n)};
  if (!stream.write_all(std::string_view(query, sizeof query))) {
    return std::nullopt;
  }
  std::array<char, 1> answer{};
  const auto read = stream.read_some(answer);
  if (!read || *read != 1) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(answer[0]);
}

std::optional<std::string> query_identity(PrinterStream& stream, std::uint8_t n) {
  const char query[] = {0x1D, 0x49, static_cast<char>(n)};
  if (!stream.write_all(std::string_view(query, sizeof query))) {
    return std::nullopt;
  }
  std::string raw;
  for (int i = 0; i < 64; ++i) {
    std::array<char, 1> byte{};
    const auto read = stream.read_some(byte);
    if (!read || *read != 1 || byte[0] == '\0') {
      break;
    }
    raw.push_back(byte[0]);
  }
  std::string_view answer = raw;
  if (!answer.empty() && answer.front() == '_') {
    answer.remove_prefix(1);
  }
  std::string text;
  for (const char c : answer) {
    if (c >= 0x20 && c <= 0x7E) {
      text.push_back(c);
    }
  }
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    return std::nullopt;
  }
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

Result<PrinterStatus, TransportError> read_printer_status(const std::string& host,
                                                          std::uint16_t port,
                                                          const SocketSettings& settings) {
  auto stream = connect_printer(host, port, settings.status_read_limit, settings);
  if (!stream) {
    return fail(std::move(stream.error()));
  }
  PrinterStatus status;
  // Online comes from the offline-cause byte of DLE EOT 2 too; DLE EOT 1 is never asked.
  if (const auto b = query_status_byte(*stream, 2)) {
    status.online = (*b & 0x08) == 0;
    status.cover_open = (*b & 0x04) != 0;
  } else {
    status.online = true;
  }
  if (const auto b = query_status_byte(*stream, 4)) {
    status.paper_low = (*b & 0x0C) != 0;
    status.paper_out = (*b & 0x60) != 0;
  }
  stream->close();
  return status;
}

Result<PrinterIdentity, TransportError> read_printer_identity(const std::string& host,
                                                              std::uint16_t port,
                                                              const SocketSettings& settings) {
  auto stream = connect_printer(host, port, settings.identity_read_limit, settings);
  if (!stream) {
    return fail(std::move(stream.error()));
  }
  PrinterIdentity identity;
  identity.firmware = query_identity(*stream, 65);
  identity.maker = query_identity(*stream, 66);
  identity.model = query_identity(*stream, 67);
  identity.serial = query_identity(*stream, 68);
  stream->close();
  return identity;
}

}  // namespace zelmo
