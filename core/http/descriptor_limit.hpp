#pragma once

// The process's limit on open descriptors. Many systems start programs with a soft limit of
// 1024 while allowing far more; every connection to the local print interface, every printer
// connection and every file the agent opens counts against it, and at the limit new
// connections are refused by the system itself.

#include <cstdint>
#include <string>

#include "core/base/result.hpp"

namespace zelmo {

struct DescriptorLimit {
  std::uint64_t before = 0;  // the soft limit found
  std::uint64_t now = 0;     // the soft limit after the raise
};

// Raises the soft limit to the hard one. Call once at start, before threads open sockets.
// Fails with the system's reason. Where the system has no such limit (Windows) both are 0.
Result<DescriptorLimit, std::string> raise_descriptor_limit();

}  // namespace zelmo
