#pragma once

// Sockets that no child process receives. Asio opens and accepts sockets without
// close-on-exec, so a program started while they are open (the successor of a restart, a
// web view's helper, a tool the agent runs) would hold them: a listener that accepts
// connections nobody answers, back-end sessions that stay open after this process ended.
// These open and accept with the flag set by the system call itself, so a spawn on another
// thread in between cannot catch the descriptor without it.
//
// Windows: the socket is made with WSA_FLAG_NO_HANDLE_INHERIT; accepted sockets take it from
// their listener.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cerrno>
#include <system_error>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace zelmo {

// Opens `socket` (an Asio socket or acceptor, closed) for `protocol`.
template <class Socket>
boost::system::error_code open_no_inherit(Socket& socket,
                                          const typename Socket::protocol_type& protocol) {
  boost::system::error_code ec;
#if defined(_WIN32)
  const SOCKET fd = ::WSASocketW(protocol.family(), protocol.type(), protocol.protocol(), nullptr,
                                 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (fd == INVALID_SOCKET) {
    return {::WSAGetLastError(), boost::system::system_category()};
  }
  socket.assign(protocol, fd, ec);
  if (ec) {
    ::closesocket(fd);
  }
#else
  const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) {
    return {errno, boost::system::system_category()};
  }
  socket.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
  }
#endif
  return ec;
}

// Connects `socket` to the first of `endpoints` that answers, each on a socket opened
// by open_no_inherit; the error of the last attempt when none did.
template <class Socket, class Endpoints>
boost::asio::awaitable<boost::system::error_code> connect_no_inherit(Socket& socket,
                                                                     const Endpoints& endpoints) {
  boost::system::error_code ec = boost::asio::error::host_not_found;
  for (const auto& entry : endpoints) {
    boost::system::error_code ignored;
    socket.close(ignored);
    ec = open_no_inherit(socket, entry.endpoint().protocol());
    if (ec) {
      continue;
    }
    co_await socket.async_connect(entry.endpoint(),
                                  boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (!ec) {
      co_return ec;
    }
  }
  boost::system::error_code ignored;
  socket.close(ignored);
  co_return ec;
}

// Takes one waiting connection off `acceptor` into `socket` (closed), without blocking:
// would_block when none is waiting (it went away between the wake-up and the accept).
template <class Acceptor, class Socket>
boost::system::error_code accept_no_inherit(Acceptor& acceptor, Socket& socket) {
  boost::system::error_code ec;
  acceptor.non_blocking(true, ec);
  if (ec) {
    return ec;
  }
#if defined(_WIN32)
  acceptor.accept(socket, ec);
#else
  const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    // Nothing waiting any more, or a connection that failed before it was taken (a client that
    // reset it, or a network error Linux reports here): the listener is fine, so these read as
    // "none waiting" and the next one is taken at once.
    switch (e) {
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
      case ENETDOWN:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case EOPNOTSUPP:
      case ENETUNREACH:
        return boost::asio::error::would_block;
      default:
        return boost::system::error_code(e, boost::system::system_category());
    }
  }
  socket.assign(acceptor.local_endpoint(ec).protocol(), fd, ec);
  if (ec) {
    ::close(fd);
  }
#endif
  return ec;
}

}  // namespace zelmo
