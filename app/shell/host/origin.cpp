/*
 * Reduces a web address to its origin through Boost.URL, so that two addresses can be compared as
 * plain strings, and builds asset addresses under the program's own scheme. caller_origin_of runs
 * origin_of and marks the result local only when it equals the asset origin exactly.
 */
#include "app/shell/host/origin.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cctype>

namespace zelmo::shell::host {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws")
    return "80";
  if (scheme == "https" || scheme == "wss")
    return "443";
  return {};
}

}  // namespace

std::optional<std::string> origin_of(std::string_view address) {
  auto parsed = boost::urls::parse_uri(address);
  if (!parsed) {
    return std::nullopt;
  }
  const boost::urls::url_view& url = *parsed;
  if (!url.has_authority() || url.encoded_host().empty() || url.has_userinfo()) {
    return std::nullopt;
  }
  std::string scheme = lower(url.scheme());
  std::string out = scheme + "://" + lower(url.encoded_host());
  // With https, ":443" and a bare ":" are dropped while ":8443" stays.
  if (url.has_port() && !url.port().empty() && url.port() != default_port(scheme)) {
    out += ":" + std::string(url.port());
  }
  return out;
}

std::optional<CallerOrigin> caller_origin_of(std::string_view address) {
  auto origin = origin_of(address);
  if (!origin) {
    return std::nullopt;
  }
  const std::string local = std::string(kAssetScheme) + "://" + std::string(kAssetHost);
  return CallerOrigin{*origin == local, *origin};
}

std::string asset_address(std::string_view path) {
  while (!path.empty() && path.front() == '/') {
    path.remove_prefix(1);
  }
  return std::string(kAssetScheme) + "://" + std::string(kAssetHost) + "/" + std::string(path);
}

}  // namespace zelmo::shell::host
