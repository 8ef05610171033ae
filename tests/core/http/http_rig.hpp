#pragma once

// What the local print interface's tests share: a print service standing in for the agent's
// (stations on fake network printers, a pause switch, a recorded /print), a small HTTP client
// with a bounded wait, and log capture.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http/handler.hpp"
#include "core/http/server.hpp"
#include "core/logs/log.hpp"
#include "tests/support/log_capture.hpp"

namespace zelmo::test {

// Case-insensitive header names, as HTTP has them.
struct HeaderLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::map<std::string, std::string, HeaderLess>;

struct Reply {
  unsigned status = 0;  // 0: no answer within the limit
  Headers headers;
  std::string body;
};

// One request on a fresh connection to 127.0.0.1:port, closed after the answer.
Reply http_request(std::uint16_t port, std::string_view method, std::string_view target,
                   const Headers& headers = {}, std::string body = {},
                   std::chrono::milliseconds limit = std::chrono::seconds(10));

// Writes the bytes as they stand and reads until the server closes or the limit passes; to
// 127.0.0.1, or to [::1] with `ipv6`.
std::string raw_exchange(std::uint16_t port, std::string_view bytes,
                         std::chrono::milliseconds limit = std::chrono::seconds(10),
                         bool ipv6 = false);

// A station printing to a socket printer on 127.0.0.1.
PrinterConfig socket_station(std::string id, std::string name, std::uint16_t port,
                             bool active = true);

// Opens printers as the program does, but while held every open waits (up to 20 s) until
// released, so a test can keep a print in progress for as long as it needs.
class GatedOpener final : public PrinterOpener {
 public:
  Result<std::unique_ptr<TicketPrinter>, TransportError> open(
      const Endpoint& endpoint) const override;
  void hold();
  void release();
  // Whether an open is waiting at the gate, once one is or the limit passed.
  bool wait_held(std::chrono::milliseconds limit) const;

 private:
  SystemPrinterOpener system_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool held_ = false;
  mutable std::size_t waiting_ = 0;
};

class RigService final : public LocalApiService {
 public:
  explicit RigService(std::vector<PrinterConfig> stations) : stations_(std::move(stations)) {}

  const std::vector<PrinterConfig>& stations() const override { return stations_; }
  bool kitchen_paused() const override { return paused.load(); }
  std::size_t pending_tickets() const override { return pending.load(); }
  Result<std::size_t, TransportError> submit_order(const Order& order) override;
  const PrinterOpener& opener() const override { return opener_; }

  std::atomic<bool> paused{false};
  std::atomic<std::size_t> pending{0};
  // What /print answers; by default one ticket per order.
  std::function<Result<std::size_t, TransportError>(const Order&)> on_submit;
  std::vector<std::string> submitted() const;
  GatedOpener& gate() { return opener_; }

 private:
  std::vector<PrinterConfig> stations_;
  GatedOpener opener_;
  mutable std::mutex mutex_;
  std::vector<std::string> submitted_;
};

// Collects log lines (without their time stamp) while it lives.
class LogCapture {
 public:
  std::vector<std::string> lines() const;
  // The first line containing the text, or "".
  std::string find(std::string_view text) const;
  // find, once the line is there or the limit passed.
  std::string wait_for(std::string_view text, std::chrono::milliseconds limit) const;

 private:
  CapturedLog log_{log::kDefaultFilter, LineForm::untimed};
};

}  // namespace zelmo::test
