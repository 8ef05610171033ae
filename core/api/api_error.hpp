#pragma once

#include <string>
#include <string_view>

namespace zelmo::api {

// The error of every back-end call, realtime or HTTP. Callers show api_error_text as it stands.
//   config        the settings are incomplete or malformed
//   protocol      an answer, a frame or a token could not be understood
//   network       a transport failure of any kind (resolve, connect, TLS, time limit, read)
//   unauthorized  the back end refused the credential (no text)
//   server        the back end answered with an error
struct ApiError {
  enum class Kind { config, protocol, network, unauthorized, server };
  Kind kind = Kind::protocol;
  std::string text;

  static ApiError config(std::string t) { return {Kind::config, std::move(t)}; }
  static ApiError protocol(std::string t) { return {Kind::protocol, std::move(t)}; }
  static ApiError network(std::string t) { return {Kind::network, std::move(t)}; }
  static ApiError unauthorized() { return {Kind::unauthorized, {}}; }
  static ApiError server(std::string t) { return {Kind::server, std::move(t)}; }

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

// "api configuration: {}", "protocol: {}", "network: {}",
// "unauthorized — the device token was rejected", "server returned errors: {}". A server
// may echo what it was sent: the texts of "protocol" and "server" come from it, so they are
// cut to a short prefix and the known secrets masked (logs::server_text).
std::string api_error_text(const ApiError& error);

}  // namespace zelmo::api
