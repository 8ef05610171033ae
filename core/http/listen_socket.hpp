#pragma once

#include <cstdint>
#include <system_error>

#include "core/base/result.hpp"

namespace zelmo {

// Makes a listening socket, before it is bound, the only one that may use its port. On
// Windows this is SO_EXCLUSIVEADDRUSE: without it another program could bind the same port
// with SO_REUSEADDR and take the interface's requests. Elsewhere the system already refuses a
// second listener, and address reuse is turned on only so that a restart is not refused while
// old connections linger in TIME_WAIT.
Result<void, std::error_code> prepare_listen_socket(std::intptr_t native_socket);

}  // namespace zelmo
