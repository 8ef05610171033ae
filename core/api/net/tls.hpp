#pragma once

// The client side of TLS shared by every connection to the back end (the HTTPS requests and
// the realtime WebSocket): TLS 1.2 or later, the peer's chain always verified against the
// system's trusted roots or, in tests, against a CA given as PEM, and the peer's name or
// address always checked. There is deliberately no way to turn verification off.

#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include "core/base/result.hpp"

namespace zelmo::api::net {

struct NetError;

// A client context with peer verification on and the roots loaded: the PEM certificates when
// given (they replace the system's roots), else the system's. Fails when the roots cannot be
// loaded.
Result<void, NetError> prepare_client_context(boost::asio::ssl::context& ctx,
                                              const std::optional<std::string>& trusted_ca_pem);

// Sets the name (with SNI) or address the peer's certificate must carry. host has no brackets
// and no port.
Result<void, NetError> expect_peer(boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& stream,
                                   const std::string& host);

// Why a TLS handshake with host failed, naming OpenSSL's reason when the certificate was
// refused.
std::string handshake_failure_text(boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& stream,
                                   const std::string& host, const boost::system::error_code& ec);

}  // namespace zelmo::api::net
