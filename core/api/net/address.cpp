/*
 * Splits an address with Boost.URL into what a connection needs, leaving the choice of schemes to
 * the caller's predicate, and words time limits for error texts.
 */
#include "core/api/net/address.hpp"

#include <boost/url/parse.hpp>

namespace zelmo::api::net {

Result<Target, std::string> split_address(std::string_view url,
                                          bool (*accepts)(const boost::urls::url_view& url),
                                          std::string_view refused) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) {
    return fail(std::string("not a valid address"));
  }
  const auto& u = *parsed;
  if (!accepts(u)) {
    return fail(std::string(refused));
  }
  Target t;
  // An IPv6 host loses its brackets here, as resolving and verifying need, but keeps them in the
  // authority.
  t.host = std::string(u.encoded_host_address());
  if (t.host.empty()) {
    return fail(std::string("no host in the address"));
  }
  t.port = u.has_port() ? std::string(u.port()) : "443";
  t.authority = std::string(u.encoded_host_and_port());
  t.path = std::string(u.encoded_target());
  // A request line needs a path that starts with a slash: an empty target becomes "/", and "?a=1"
  // becomes "/?a=1".
  if (t.path.empty() || t.path.front() != '/') {
    t.path = "/" + t.path;
  }
  return t;
}

std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) {
    return std::to_string(limit.count() / 1000) + " s";
  }
  return std::to_string(limit.count()) + " ms";
}

}  // namespace zelmo::api::net
