/*
 * Converts socket addresses to text and back, and lays out two lists as indented JSON.
 * SocketAddressCodec ties both directions to JSON: writing goes through socket_address_text,
 * reading through parse_socket_address, so a change to one form must be made in the other.
 */
#include "app/shell/pages/records.hpp"

#include <charconv>

namespace zelmo::web {

std::string socket_address_text(const SocketAddress& address) {
  const bool v6 = address.ip.find(':') != std::string::npos;
  std::string out;
  // The 8 spare characters cover two brackets, the colon and a port of five digits.
  out.reserve(address.ip.size() + 8);
  if (v6) {
    out += '[';
  }
  out += address.ip;
  if (v6) {
    out += ']';
  }
  out += ':';
  out += std::to_string(address.port);
  return out;
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  std::string_view ip;
  std::string_view port;
  if (text.starts_with('[')) {
    // In "[::1]:9100" the match is at index 4, so the ip is the 3 characters "::1" and the port
    // "9100".
    const auto close = text.find("]:");
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    ip = text.substr(1, close - 1);
    port = text.substr(close + 2);
    if (ip.find(':') == std::string_view::npos) {
      return std::nullopt;
    }
  } else {
    const auto colon = text.find(':');
    // Outside brackets a second colon would leave the start of the port unclear.
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
      return std::nullopt;
    }
    ip = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // At most five digits means at most 99999, so the number fits 32 bits and the range check below
  // sees its true value.
  if (ip.empty() || port.empty() || port.size() > 5) {
    return std::nullopt;
  }
  std::uint32_t number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // The end check refuses trailing text such as "91x".
  if (ec != std::errc{} || end != port.data() + port.size() || number > 65535) {
    return std::nullopt;
  }
  return SocketAddress{std::string(ip), static_cast<std::uint16_t>(number)};
}

std::string write_queue_list_pretty(const std::vector<QueueListEntry>& entries) {
  return json::write_pretty(entries);
}

std::string write_printer_probes_pretty(const std::vector<PrinterProbe>& probes) {
  return json::write_pretty(probes);
}

}  // namespace zelmo::web

namespace zelmo::json {

Result<SocketAddress, Error> SocketAddressCodec::read_value(const Value& v) {
  if (!v.is_string()) {
    return fail(Error{invalid_type_text(describe(v), expected())});
  }
  if (auto address = web::parse_socket_address(v.as_string())) {
    return *std::move(address);
  }
  return fail(Error{invalid_value_text(describe(v), expected())});
}

void SocketAddressCodec::write(Writer& w, const SocketAddress& address) {
  w.string(web::socket_address_text(address));
}

}  // namespace zelmo::json
