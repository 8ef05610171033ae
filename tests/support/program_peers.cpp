#include "tests/support/program_peers.hpp"

#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "tests/support/test_tls.hpp"

namespace zelmo::test {

void answer_as_order_backend(FakeBackend& backend) {
  const std::string token =
      make_jwt(json::Value::object({{"sub", "device-1"}, {"branch", "branch-7"}}));
  const std::string answer = json::write_compact(json::Value::object(
      {{"data",
        json::Value::object({{"getDeviceToken", json::Value::object({{"token", token}})}})}}));
  backend.set_responder([answer](const RecordedRequest& request) {
    return std::optional(ScriptedAnswer::json(
        request.body.find("getDeviceToken") != std::string::npos ? answer : R"({"data":{}})"));
  });
}

void answer_as_control_backend(FakeBackend& admin) {
  admin.set_responder([](const RecordedRequest& request) {
    return std::optional(ScriptedAnswer::json(
        request.body.find("getDeviceControlToken") != std::string::npos
            ? R"({"data":{"getDeviceControlToken":{"token":"control-token","deviceId":"device-1"}}})"
            : R"({"data":{"reportDeviceCommand":true}})"));
  });
}

}  // namespace zelmo::test
