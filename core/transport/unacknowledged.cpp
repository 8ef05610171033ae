#include "core/transport/unacknowledged.hpp"

#ifdef _WIN32
// SIO_TCP_INFO and TCP_INFO_v0 exist from Windows 10 1703 on.
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000003
#endif
#include <winsock2.h>
// mstcpip.h needs the socket types of winsock2.h first.
#include <mstcpip.h>
#else
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace zelmo {

#ifdef _WIN32

std::optional<std::uint64_t> unacknowledged_bytes(NativeSocket socket, std::uint64_t written) {
  DWORD version = 0;
  TCP_INFO_v0 info{};
  DWORD returned = 0;
  if (WSAIoctl(static_cast<SOCKET>(socket), SIO_TCP_INFO, &version, sizeof version, &info,
               sizeof info, &returned, nullptr, nullptr) != 0) {
    return std::nullopt;
  }
  // Windows counts what went on the wire and what is in flight; bytes still waiting in the
  // send buffer are the ones handed over and not yet sent.
  const std::uint64_t sent = info.BytesOut - info.BytesRetrans;
  const std::uint64_t unsent = written > sent ? written - sent : 0;
  return unsent + info.BytesInFlight;
}

#else

std::optional<std::uint64_t> unacknowledged_bytes(NativeSocket socket, std::uint64_t) {
  int pending = 0;
  if (ioctl(socket, SIOCOUTQ, &pending) != 0 || pending < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(pending);
}

#endif

}  // namespace zelmo
