/*
 * Sets one socket option, chosen at compile time by platform, and turns a refused call into the
 * system's error code; the caller still owns the socket.
 */
#include "core/http/listen_socket.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <cerrno>
#endif

namespace zelmo {

Result<void, std::error_code> prepare_listen_socket(std::intptr_t native_socket) {
  int on = 1;
#ifdef _WIN32
  if (setsockopt(static_cast<SOCKET>(native_socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    // Winsock reports its failures through WSAGetLastError, not errno.
    return fail(std::error_code(WSAGetLastError(), std::system_category()));
  }
#else
  if (setsockopt(static_cast<int>(native_socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return fail(std::error_code(errno, std::system_category()));
  }
#endif
  return {};
}

}  // namespace zelmo
