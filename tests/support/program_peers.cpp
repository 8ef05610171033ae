/*
 * Scripts two fake back ends and builds the settings and environment that point a run of the
 * program at them. The responders pick an answer by searching the request body for an operation's
 * name, without parsing it. The environment starts as a copy of this process's own, then loses
 * some variables and has others overwritten.
 */
#include "tests/support/program_peers.hpp"

#ifndef _WIN32
#include <unistd.h>

extern char** environ;
#endif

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
  // The answer is built once and captured by value, since the responder is called after this
  // function has returned.
  backend.set_responder([answer](const RecordedRequest& request) {
    return std::optional(ScriptedAnswer::json(
        request.body.find("getDeviceToken") != std::string::npos ? answer : R"({"data":{}})"));
  });
}

void answer_as_control_backend(FakeBackend& admin) {
  admin.set_responder([](const RecordedRequest& request) {
    // Any body that doesn't ask for the token gets the accepted report, whatever it holds.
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
  // The station keeps socket_station's defaults: category "food", name "Kitchen".
  config.printers = {socket_station("hot", printer.host(), printer.port())};
  return config;
}

#ifndef _WIN32
std::map<std::string, std::string> program_environment(const std::string& display,
                                                       const std::filesystem::path& home,
                                                       const std::filesystem::path& ca_file) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Splits at the first '=', so "A=b=c" gives A the value "b=c"; an entry without one is left
    // out.
    if (const auto eq = entry.find('='); eq != std::string::npos) {
      vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  // With WAYLAND_DISPLAY left in place, a GTK program could open on the user's Wayland session
  // instead of the X display set below.
  for (const char* gone :
       {"WAYLAND_DISPLAY", "GDK_BACKEND", "XDG_CURRENT_DESKTOP", "XDG_RUNTIME_DIR", "ZELMO_LOG",
        "BROWSER", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
    vars.erase(gone);
  }
  vars["DISPLAY"] = display;
  vars["HOME"] = home.string();
  vars["XDG_CONFIG_HOME"] = (home / "config").string();
  vars["XDG_DATA_HOME"] = (home / "data").string();
  vars["XDG_CACHE_HOME"] = (home / "cache").string();
  vars["XDG_DATA_DIRS"] = "/usr/local/share:/usr/share";
  // An address under the test's home keeps the program from finding the user's session bus.
  vars["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home / "no-bus").string();
  vars["SSL_CERT_FILE"] = ca_file.string();
  vars["NO_AT_BRIDGE"] = "1";
  return vars;
}
#endif

}  // namespace zelmo::test
