#pragma once

// The one HTTP client of the back-end calls and the updater: HTTP/1.1 POST or GET over TLS, one
// connection per request; for the back end, which may run on the till itself while it is
// developed or tested, plain http:// to a loopback host too (plain_loopback). The peer's
// certificate chain and host name are always verified (SNI set for host names), against the
// system's trusted roots or, in tests, against a CA given in the options; there is no way to turn
// verification off. The whole request (resolve, connect, handshake, write, read) runs under one
// time limit kept by a timer; the answer's body is capped; redirects are returned as answers, never
// followed.
//
// A client holds only its options: post() may be called from any number of threads at once,
// each call running its own I/O context on the calling thread. Error texts name the host but
// never the path, query or any header value, so credentials stay out of them.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace zelmo::api::net {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpResponse {
  unsigned status = 0;
  std::string body;
};

// A transport failure; the text is shown inside the caller's own messages.
struct NetError {
  std::string message;
};

struct HttpsOptions {
  // PEM certificates that replace the system's roots (tests trust their own CA this way).
  std::optional<std::string> trusted_ca_pem;
  std::chrono::milliseconds time_limit{15000};
  std::size_t body_limit = 8 * 1024 * 1024;
  // Also http:// addresses whose host is localhost, 127.0.0.0/8 or ::1, connected only to
  // loopback addresses. Off for the updater, whose downloads come from elsewhere.
  bool plain_loopback = false;
};

class HttpsClient {
 public:
  explicit HttpsClient(HttpsOptions options = {}) : options_(std::move(options)) {}

  // POSTs body to an https:// address (or a plain loopback one, see plain_loopback) with the
  // headers in the order given (after Host, before Content-Length). Any answer that arrives
  // whole is a response, whatever its status.
  Result<HttpResponse, NetError> post(std::string_view url, const std::vector<HttpHeader>& headers,
                                      std::string_view body) const;
  // GETs an https:// address, as post() does without a body.
  Result<HttpResponse, NetError> get(std::string_view url,
                                     const std::vector<HttpHeader>& headers = {}) const;

  const HttpsOptions& options() const { return options_; }

 private:
  HttpsOptions options_;
};

// The client of the back-end calls outside tests: system roots, 15 s, 8 MiB, plain loopback.
const HttpsClient& default_https_client();

}  // namespace zelmo::api::net
