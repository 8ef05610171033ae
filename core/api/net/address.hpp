#pragma once

// What the back-end clients take from an address, and how they word a time limit.

#include <boost/url/url_view.hpp>
#include <chrono>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace zelmo::api::net {

struct Target {
  std::string host;       // as connected to and verified: no brackets, no port
  std::string port;       // "443" unless given
  std::string authority;  // the Host header: host and port as written
  std::string path;       // path and query
};

// Takes an absolute address apart for a connection. Fails with "not a valid address", with
// `refused` when `accepts` turns its scheme down, or with "no host in the address".
Result<Target, std::string> split_address(std::string_view url,
                                          bool (*accepts)(const boost::urls::url_view& url),
                                          std::string_view refused);

// "10 s" for whole seconds, "1500 ms" otherwise.
std::string limit_text(std::chrono::milliseconds limit);

}  // namespace zelmo::api::net
