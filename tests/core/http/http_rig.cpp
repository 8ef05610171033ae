/*
 * Implements the client, the stations, the gate and the log search that the interface's tests
 * share. Each client call runs its own io_context on the calling thread: connect, write and read
 * follow as callbacks, and the call returns when they finish or the limit passes. The gate lets a
 * printer's opening on a server thread meet the test's thread: one mutex guards the flag and the
 * count of waiting opens, and one condition variable carries news both ways.
 */
#include "tests/core/http/http_rig.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <thread>

#include "tests/support/builders.hpp"

namespace zelmo::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

bool HeaderLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // tolower is undefined for most negative values, so bytes above 0x7F are cast first.
    // "Content-Type" and "content-type" compare as equivalent and share one map entry.
    return std::tolower(static_cast<unsigned char>(x)) <
           std::tolower(static_cast<unsigned char>(y));
  });
}

Reply http_request(std::uint16_t port, std::string_view method, std::string_view target,
                   const Headers& headers, std::string body, std::chrono::milliseconds limit) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  // Set before the caller's headers, so that a Host among them replaces this one.
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [name, value] : headers) {
    request.set(name, value);
  }
  request.body() = std::move(body);
  // A POST without a body goes through here too, so that it states a length of 0.
  if (!request.body().empty() || method == "POST") {
    request.prepare_payload();
  }
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  Reply reply;
  // Set once for the whole exchange: connect, write and read share this deadline. When it passes,
  // the pending step fails, nothing follows it and the reply keeps status 0.
  stream.expires_after(limit);
  stream.async_connect(
      tcp::endpoint(asio::ip::address_v4::loopback(), port), [&](beast::error_code ec) {
        if (ec) {
          return;
        }
        http::async_write(stream, request, [&](beast::error_code wec, std::size_t) {
          if (wec) {
            return;
          }
          http::async_read(stream, buffer, parser, [&](beast::error_code rec, std::size_t) {
            if (rec) {
              return;
            }
            const auto& response = parser.get();
            reply.status = response.result_int();
            for (const auto& field : response) {
              reply.headers[std::string(field.name_string())] = std::string(field.value());
            }
            reply.body = response.body();
          });
        });
      });
  // The extra second lets the stream's own deadline fire first and its callback run. With no work
  // left, the call returns at once.
  io.run_for(limit + std::chrono::seconds(1));
  return reply;
}

std::string raw_exchange(std::uint16_t port, std::string_view bytes,
                         std::chrono::milliseconds limit, bool ipv6) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  std::string received;
  std::array<char, 16384> chunk{};
  // Held in a std::function because a lambda cannot call itself by name. It refers to locals of
  // this call, which stay alive while io runs below.
  std::function<void()> read_more = [&] {
    stream.async_read_some(asio::buffer(chunk), [&](beast::error_code ec, std::size_t n) {
      received.append(chunk.data(), n);
      if (!ec) {
        read_more();
      }
    });
  };
  stream.expires_after(limit);
  const asio::ip::address address = ipv6 ? asio::ip::address(asio::ip::address_v6::loopback())
                                         : asio::ip::address(asio::ip::address_v4::loopback());
  stream.async_connect(tcp::endpoint(address, port), [&](beast::error_code ec) {
    if (ec) {
      return;
    }
    // A failed write is ignored: the server may refuse and close before it has taken all the
    // bytes, and its answer is still worth reading.
    asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()),
                      [&](beast::error_code, std::size_t) {});
    // Reading starts without waiting for the write. With thousands of requests in one write, the
    // answers could fill the socket buffers and leave both sides blocked.
    read_more();
  });
  io.run_for(limit + std::chrono::seconds(1));
  return received;
}

PrinterConfig socket_station(std::string id, std::string name, std::uint16_t port, bool active) {
  PrinterConfig s = with_printer(station(std::move(id), active, {}, false, std::move(name)),
                                 SocketEndpoint{"127.0.0.1", port});
  s.channel_id = "*";
  return s;
}

Result<std::unique_ptr<TicketPrinter>, TransportError> GatedOpener::open(
    const Endpoint& endpoint) const {
  {
    std::unique_lock lock(mutex_);
    // Counted and announced before the wait, so that wait_held can notice this open. The wait
    // gives up the mutex, which lets release and wait_held take it.
    ++waiting_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !held_; });
    --waiting_;
  }
  // Outside the lock, so a slow connection does not block the gate for others.
  return system_.open(endpoint);
}

void GatedOpener::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void GatedOpener::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

bool GatedOpener::wait_held(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Checks the flag as well: after a release the count stays above 0 until the woken opens have
  // run.
  return changed_.wait_for(lock, limit, [&] { return held_ && waiting_ > 0; });
}

Result<std::size_t, TransportError> RigService::submit_order(const Order& order) {
  {
    // Recorded before on_submit, so orders it fails are listed too. The lock is dropped first, so
    // the callback may call submitted without a deadlock.
    std::lock_guard lock(mutex_);
    submitted_.push_back(order.id);
  }
  if (on_submit) {
    return on_submit(order);
  }
  return std::size_t{1};
}

std::vector<std::string> RigService::submitted() const {
  std::lock_guard lock(mutex_);
  return submitted_;
}

std::vector<std::string> LogCapture::lines() const {
  return log_->lines();
}

std::string LogCapture::find(std::string_view text) const {
  for (const auto& line : lines()) {
    if (line.find(text) != std::string::npos) {
      return line;
    }
  }
  return {};
}

std::string LogCapture::wait_for(std::string_view text, std::chrono::milliseconds limit) const {
  (void)log_->wait_for(text, limit);
  // Searches again whatever the outcome of the wait, so a line that never came gives "".
  return find(text);
}

}  // namespace zelmo::test
