#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "core/base/result.hpp"
#include "core/json/json.hpp"

namespace zelmo {

// A printer of the Windows print spooler, by its printer name; tickets go to it as RAW jobs.
struct SpoolerEndpoint {
  std::string name;
  bool operator==(const SpoolerEndpoint&) const = default;
};

// A network printer reached over raw TCP.
struct SocketEndpoint {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const SocketEndpoint&) const = default;
};

// The printer built into the device.
struct BuiltinEndpoint {
  bool operator==(const BuiltinEndpoint&) const = default;
};

// Where a station's bytes go. The alternatives stand in the order of their JSON tags, which is
// also the order error messages list them in.
using Endpoint = std::variant<SpoolerEndpoint, SocketEndpoint, BuiltinEndpoint>;

// An endpoint is an object tagged by "kind" (found anywhere among its members; members its
// variant lacks are ignored) or an array whose first element is the tag; it is written as the
// object form, "kind" first, then the variant's fields (see json::TaggedCodec).
Result<Endpoint, json::Error> read_endpoint(json::TextReader& reader);
Result<Endpoint, json::Error> endpoint_from_value(const json::Value& value);
void write_endpoint(json::Writer& writer, const Endpoint& endpoint);

// The endpoint's "kind" tag: "spooler", "socket" or "builtin".
std::string_view endpoint_kind(const Endpoint& endpoint);

// The command argument that names a printer on its own (test prints, probe).
Result<Endpoint, json::Error> read_endpoint_arg(const json::CommandArgs& args,
                                                std::string_view key = "endpoint");

}  // namespace zelmo

template <>
struct zelmo::json::Record<zelmo::SpoolerEndpoint> {
  static constexpr std::string_view name = "variant Endpoint::Spooler";
  static auto fields() { return std::tuple{required("name", &SpoolerEndpoint::name)}; }
};

template <>
struct zelmo::json::Record<zelmo::SocketEndpoint> {
  static constexpr std::string_view name = "variant Endpoint::Socket";
  static auto fields() {
    return std::tuple{required("host", &SocketEndpoint::host),
                      required("port", &SocketEndpoint::port)};
  }
};

template <>
struct zelmo::json::Record<zelmo::BuiltinEndpoint> {
  static constexpr std::string_view name = "variant Endpoint::Builtin";
  static auto fields() { return std::tuple{}; }
};

template <>
struct zelmo::json::Tagged<zelmo::Endpoint> {
  static constexpr std::string_view name = "internally tagged enum Endpoint";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 3> names{"spooler", "socket", "builtin"};
};
