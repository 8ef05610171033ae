#include "tests/support/program_peers.hpp"

#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "tests/support/station.hpp"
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

AppConfig paired_till_config(const FakeBackend& backend, const FakeBackend& admin,
                             const FakePrinter& printer) {
  AppConfig config = default_config();
  config.api_url = backend.url();
  config.api_key = "till-key";
  config.admin_url = admin.url();
  config.pos_url = backend.url("/pos");
  config.auto_open_pos = false;
  config.http.enabled = false;
  config.printers = {socket_station("hot", printer.host(), printer.port())};
  return config;
}

}  // namespace zelmo::test
