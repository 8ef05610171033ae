/*
 * Splits an absolute address into the pieces a connection needs and decides which addresses may go
 * without TLS. split_address() parses, asks the caller's predicate, then copies the pieces out, so
 * the result does not depend on the url text. tls_or_plain_loopback() is a rule for such a
 * predicate, built on is_loopback_host(). Nothing here keeps state or resolves a name.
 */
#include "core/api/net/address.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>

#include "core/base/unicode.hpp"

namespace zelmo::api::net {

Result<Target, std::string> split_address(
    std::string_view url, const std::function<bool(const boost::urls::url_view& url)>& accepts,
    std::string_view refused) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) {
    return fail(std::string("not a valid address"));
  }
  const auto& u = *parsed;
  // After a host the path is empty or starts with "/"; the parser takes "127.0.0.1.example"
  // as the address 127.0.0.1 followed by a path ".example", which names no such host.
  if (!u.encoded_path().empty() && !u.encoded_path().starts_with('/')) {
    return fail(std::string("not a valid address"));
  }
  if (!accepts(u)) {
    return fail(std::string(refused));
  }
  Target t;
  t.host = std::string(u.encoded_host_address());
  if (t.host.empty()) {
    return fail(std::string("no host in the address"));
  }
  t.plain = unicode::equals_ascii_ignoring_case(u.scheme(), "http") ||
            unicode::equals_ascii_ignoring_case(u.scheme(), "ws");
  // The default port follows from plain, so plain has to be set first: 80 without TLS, 443 with
  // it.
  t.port = u.has_port() ? std::string(u.port()) : (t.plain ? "80" : "443");
  t.authority = std::string(u.encoded_host_and_port());
  t.path = std::string(u.encoded_target());
  // The request line needs a leading slash even when the address has no path: ?a=1 becomes /?a=1,
  // and an empty target becomes /.
  if (t.path.empty() || t.path.front() != '/') {
    t.path = "/" + t.path;
  }
  return t;
}

bool is_loopback_host(std::string_view host) {
  if (unicode::equals_ascii_ignoring_case(host, "localhost")) {
    return true;
  }
  boost::system::error_code ec;
  // With ec given, a name that is no literal address sets an error instead of throwing, and so
  // counts as not loopback.
  const auto address = boost::asio::ip::make_address(std::string(host), ec);
  return !ec && address.is_loopback();
}

bool tls_or_plain_loopback(const boost::urls::url_view& url, std::string_view tls,
                           std::string_view plain) {
  return unicode::equals_ascii_ignoring_case(url.scheme(), tls) ||
         (unicode::equals_ascii_ignoring_case(url.scheme(), plain) &&
          is_loopback_host(url.encoded_host_address()));
}

std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) {
    return std::to_string(limit.count() / 1000) + " s";
  }
  return std::to_string(limit.count()) + " ms";
}

}  // namespace zelmo::api::net
