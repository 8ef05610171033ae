#include "app/shell/surface/access.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cctype>
#include <optional>
#include <string>

#include "core/build_settings.hpp"

namespace zelmo::shell {
namespace {

struct ParsedOrigin {
  std::string scheme;
  std::string host;
  std::string port;  // the scheme's default filled in
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::optional<ParsedOrigin> parse_origin(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) {
    return std::nullopt;
  }
  const boost::urls::url_view& url = *parsed;
  if (!url.has_authority() || url.has_userinfo() || url.encoded_host().empty() ||
      url.host_type() != boost::urls::host_type::name) {
    return std::nullopt;
  }
  ParsedOrigin out{lower(url.scheme()), lower(url.encoded_host()), std::string(url.port())};
  if (out.port.empty()) {
    if (out.scheme == "https") {
      out.port = "443";
    } else if (out.scheme == "http") {
      out.port = "80";
    }
  }
  return out;
}

// `host` is `domain` with at least one more label in front.
bool is_subdomain(std::string_view host, std::string_view domain) {
  return host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.' && host.front() != '.' &&
         host.find("..") == std::string_view::npos;
}

}  // namespace

bool is_pos_origin(std::string_view origin, std::string_view pos_host, std::string_view domain,
                   bool development_build) {
  auto parsed = parse_origin(origin);
  if (!parsed) {
    return false;
  }
  const auto& [scheme, host, port] = *parsed;
  if (scheme == "https" && port == "443") {
    return host == pos_host || is_subdomain(host, domain);
  }
  // Any local program could listen on the development server's port: only a development
  // build trusts it.
  if (!development_build || port != "3000") {
    return false;
  }
  if (scheme == "http") {
    return host == "localhost" || is_subdomain(host, "localhost");
  }
  return scheme == "https" && is_subdomain(host, "localhost");
}

bool is_pos_origin(std::string_view origin) {
  return is_pos_origin(origin, build::kPosOriginHost, build::kPosOriginDomain,
                       build::kDevelopmentBuild);
}

bool caller_allowed(Callers callers, std::string_view window, const host::CallerOrigin& origin) {
  if (window == "main") {
    return origin.local;
  }
  if (window == "pos" && callers == Callers::main_and_pos) {
    return origin.local || is_pos_origin(origin.origin);
  }
  return false;
}

bool events_allowed(std::string_view window, const host::CallerOrigin& origin) {
  return caller_allowed(Callers::main_and_pos, window, origin);
}

}  // namespace zelmo::shell
