#pragma once

// What the back-end clients take from an address, and how they word a time limit.

#include <boost/url/url_view.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace zelmo::api::net {

struct Target {
  std::string host;       // as connected to and verified: no brackets, no port
  std::string port;       // "443" unless given ("80" for plain http:// and ws://)
  std::string authority;  // the Host header: host and port as written
  std::string path;       // path and query
  bool plain = false;     // http:// or ws://, no TLS
};

// Takes an absolute address apart for a connection. Fails with "not a valid address", with
// `refused` when `accepts` turns it down, or with "no host in the address".
Result<Target, std::string> split_address(
    std::string_view url, const std::function<bool(const boost::urls::url_view& url)>& accepts,
    std::string_view refused);

// The names of this machine that never leave it: localhost, 127.0.0.0/8 and ::1 (without
// brackets). Plain connections are made only to these, since a credential sent over them
// crosses no network.
bool is_loopback_host(std::string_view host);

// Whether the address's scheme is `tls` (https, wss), or `plain` (http, ws) with a loopback
// host.
bool tls_or_plain_loopback(const boost::urls::url_view& url, std::string_view tls,
                           std::string_view plain);

// "10 s" for whole seconds, "1500 ms" otherwise.
std::string limit_text(std::chrono::milliseconds limit);

}  // namespace zelmo::api::net
