#pragma once

// The pages' questions to the back end: does an address and till key work, could the remote
// control channel open, the branch's categories and channels, and which device this till is.
//
// The dispatcher runs each body on the blocking pool; every request is bounded by the HTTP
// client's time limit and trusts the handle's back-end roots. The application credential
// travels only in the token request's header; no key appears in an answer or a log line.
//
// `this_device` keeps the identity it found in the state's device cache, keyed by the trimmed
// till key alone. The cache lock is held only to compare, copy or replace, never across a
// request, so two calls on a cold cache both ask the back end.

#include <filesystem>
#include <optional>
#include <string>

#include "app/shell/surface/dispatcher.hpp"
#include "core/api/graphql.hpp"
#include "core/api/net/https_client.hpp"
#include "core/config/settings.hpp"

namespace zelmo::shell {

// The three reasons the control channel cannot open, first match wins.
inline constexpr std::string_view kNoAdminAddress = "no admin address is configured";
inline constexpr std::string_view kNoDeviceKey = "this till has no device key";
inline constexpr std::string_view kNoAdminKey = "no admin key is configured";
inline constexpr std::string_view kControlStaysClosed = " — the control channel stays closed.";
inline constexpr std::string_view kSetApiKeyFirst = "Set the API key on the Settings tab first.";

// The admin endpoint of the settings, each part trimmed.
api::AdminEndpoint admin_endpoint_of(const AppConfig& config);

// Why the control channel cannot open with this endpoint, first match wins; none when it is
// complete. A blank admin key next to an admin address is filled with the built-in one when
// the settings are loaded, so from a settings file the third reason needs a build without one.
std::optional<std::string_view> control_channel_gap(const api::AdminEndpoint& endpoint);

// The HTTP client of the back-end calls: the given trusted roots (the handle's) when there
// are any, else the system's.
class BackendClient {
 public:
  explicit BackendClient(const App& app);
  explicit BackendClient(const std::optional<std::string>& trusted_ca_pem);
  api::CallContext context() const;

 private:
  std::optional<api::net::HttpsClient> own_;
};

// What the back-end commands reach of the handle: the trusted roots of its seams, the
// settings file and the state's device cache. All outlive the surface.
struct BackendCommandParts {
  const std::optional<std::string>& trusted_ca_pem;
  const std::filesystem::path& config_file;
  Guarded<std::optional<DeviceCache>>& device_cache;
};

// The branch id of the device token for the address and key as given; the settings are not
// read.
Result<std::string, std::string> test_connection(const BackendCommandParts& parts,
                                                 cmd::TestConnection args);
// The device id of a control token for the settings' admin address and keys.
Result<std::string, std::string> test_admin_connection(const BackendCommandParts& parts,
                                                       cmd::TestAdminConnection args);
// The Catalog {categories, channels} in the back end's order.
Result<JsonText, std::string> load_catalog(const BackendCommandParts& parts, cmd::LoadCatalog args);
// The device status object {device, onboarded, printers {active, total}, version}; the back
// end failing only leaves "device" null.
Result<JsonText, std::string> this_device(const BackendCommandParts& parts, cmd::ThisDevice args);

void bind_backend_commands(CommandSurface& surface, BackendCommandParts parts);

}  // namespace zelmo::shell
