#pragma once

// A small HTTP server on 127.0.0.1 for pages that web views load in tests: fixed pages by
// path, one request per connection, its own thread, stopped in the destructor.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelmo::test {

class PageServer {
 public:
  PageServer();
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" (or with another loopback name, which is another origin).
  std::string origin(const std::string& host = "127.0.0.1") const;
  // `headers`: extra response header lines, each ending in CRLF (pages are not cached
  // unless they say otherwise).
  void add(const std::string& path, std::string body, std::string type = "text/html",
           std::string headers = "Cache-Control: no-store\r\n");
  // The paths asked for so far (without their query), in order.
  std::vector<std::string> requested();

 private:
  void serve();
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> running_{true};
  std::mutex mutex_;
  struct Page {
    std::string type;
    std::string body;
    std::string headers;
  };
  std::map<std::string, Page> pages_;
  std::vector<std::string> paths_;
  std::thread thread_;
};

}  // namespace zelmo::test
