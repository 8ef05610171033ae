#pragma once

#include <cstdint>
#include <string>
#include <variant>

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

}  // namespace zelmo
