/*
 * Accepts loopback connections on one background thread and answers each from a map of pages keyed
 * by path, closing the socket after a single response. The test thread adds pages and reads the
 * log of paths while serving goes on; one mutex guards both. Clients are handled strictly one
 * after another, so a slow one holds up the rest.
 */
#include "tests/support/page_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace zelmo::test {

PageServer::PageServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the kernel picks a free one, which getsockname reads back below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener_, 16);
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because serve() polls listener_ at once.
  thread_ = std::thread([this] { serve(); });
}

PageServer::~PageServer() {
  // serve() sees the flag after its current client or 100 ms poll; joining first keeps the
  // listener open while the thread may still use it.
  running_.store(false);
  thread_.join();
  ::close(listener_);
}

std::string PageServer::origin(const std::string& host) const {
  return "http://" + host + ":" + std::to_string(port_);
}

std::vector<std::string> PageServer::requested() {
  std::lock_guard lock(mutex_);
  return paths_;
}

void PageServer::add(const std::string& path, std::string body, std::string type,
                     std::string headers) {
  std::lock_guard lock(mutex_);
  pages_[path] = Page{std::move(type), std::move(body), std::move(headers)};
}

void PageServer::serve() {
  while (running_.load()) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0)
      continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
      continue;
    std::string request;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Reads up to the blank line that ends the headers, for at most 5 seconds or about 64 KiB;
    // whatever arrived by then is still answered.
    while (request.find("\r\n\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline && request.size() < 65536) {
      pollfd c{client, POLLIN, 0};
      if (::poll(&c, 1, 100) <= 0)
        continue;
      char buf[4096];
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0)
        break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    std::string path;
    if (auto sp = request.find(' '); sp != std::string::npos) {
      const auto end = request.find(' ', sp + 1);
      // "GET /a?x=1 HTTP/1.1" gives "/a".
      path = request.substr(sp + 1, end == std::string::npos ? std::string::npos : end - sp - 1);
      if (auto q = path.find('?'); q != std::string::npos)
        path.resize(q);
    }
    std::string response;
    {
      std::lock_guard lock(mutex_);
      // Logged before the lookup, so paths answered with 404 appear too.
      paths_.push_back(path);
      auto it = pages_.find(path);
      if (it == pages_.end()) {
        response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      } else {
        const Page& page = it->second;
        response = "HTTP/1.1 200 OK\r\nContent-Type: " + page.type + "\r\n" + page.headers +
                   "Content-Length: " + std::to_string(page.body.size()) +
                   "\r\nConnection: close\r\n\r\n" + page.body;
      }
    }
    std::size_t sent = 0;
    while (sent < response.size()) {
      // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that would
      // end the test process.
      const ssize_t n =
          ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (n <= 0)
        break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(client);
  }
}

}  // namespace zelmo::test
