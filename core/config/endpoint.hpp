#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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
// variant lacks are ignored) or an array whose first element is the tag. Both readers accept
// the same shapes and give the same messages; the text one adds the position.
Result<Endpoint, json::Error> read_endpoint(json::TextReader& reader);
Result<Endpoint, json::Error> endpoint_from_value(const json::Value& value);

// The endpoint's "kind" tag: "spooler", "socket" or "builtin".
std::string_view endpoint_kind(const Endpoint& endpoint);

// Always the object form, "kind" first, then the variant's fields.
void write_endpoint(json::Writer& writer, const Endpoint& endpoint);

// The command argument that names a printer on its own (test prints, probe).
Result<Endpoint, json::Error> read_endpoint_arg(const json::CommandArgs& args,
                                                std::string_view key = "endpoint");

}  // namespace zelmo

template <>
struct zelmo::json::Codec<zelmo::Endpoint> {
  static constexpr std::string_view expected() { return "internally tagged enum Endpoint"; }
  static Result<Endpoint, Error> read_text(TextReader& r) { return read_endpoint(r); }
  static Result<Endpoint, Error> read_value(const Value& v) { return endpoint_from_value(v); }
  static void write(Writer& w, const Endpoint& e) { write_endpoint(w, e); }
};
