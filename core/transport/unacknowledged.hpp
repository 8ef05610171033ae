#pragma once

#include <cstdint>
#include <optional>

namespace zelmo {

// The OS handle of a connected TCP socket (a file descriptor, or a SOCKET on Windows).
#ifdef _WIN32
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

// How many of the `written` bytes handed to the socket its peer's TCP stack has not
// acknowledged yet: queued and not sent, or sent and not acknowledged. None when the
// platform cannot tell. A connection that was reset still answers with the count it had.
std::optional<std::uint64_t> unacknowledged_bytes(NativeSocket socket, std::uint64_t written);

}  // namespace zelmo
