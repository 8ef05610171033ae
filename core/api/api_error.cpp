#include "core/api/api_error.hpp"

#include "core/logs/redaction.hpp"

namespace zelmo::api {

std::string api_error_text(const ApiError& error) {
  switch (error.kind) {
    case ApiError::Kind::config:
      return "api configuration: " + error.text;
    case ApiError::Kind::protocol:
      return "protocol: " + logs::server_text(error.text);
    case ApiError::Kind::network:
      return "network: " + error.text;
    case ApiError::Kind::unauthorized:
      return "unauthorized \xE2\x80\x94 the device token was rejected";
    case ApiError::Kind::server:
      return "server returned errors: " + logs::server_text(error.text);
  }
  return "protocol: " + logs::server_text(error.text);
}

}  // namespace zelmo::api
