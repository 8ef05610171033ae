#pragma once

#include <string>

#include "core/json/value.hpp"

namespace zelmo::api {

// One authentication of a realtime subscription: the token sent in the realtime address and in
// the start frame, what the subscription is keyed by (branch id or device id), and the GraphQL
// variables of its document ({"branchId": ...} or {"deviceId": ...}).
struct ConnectionParams {
  std::string token;
  std::string scope;
  json::Value variables = json::Value::object();

  friend bool operator==(const ConnectionParams&, const ConnectionParams&) = default;
};

}  // namespace zelmo::api
