#pragma once

// The plain GraphQL requests to the back end: the till's key exchanged for a device token, the
// branch's categories and channels, the till and admin keys exchanged for a remote-control
// token, and the reports of remote commands.
//
// Every call is blocking, keeps no state and may run on any thread, several at once; each
// makes fresh requests (nothing is cached here). Requests are POSTs of compact JSON with
// members in byte order, bounded by the client's time limit (15 s). Credentials travel only in
// the Authorization header or the variables the back end expects, never in an error text.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api/api_error.hpp"
#include "core/api/connection_params.hpp"
#include "core/api/net/https_client.hpp"
#include "core/base/result.hpp"
#include "core/build_settings.hpp"
#include "core/json/value.hpp"

namespace zelmo::api {

namespace document {
inline constexpr std::string_view kDeviceToken =
    "mutation getDeviceToken($token: String!) { getDeviceToken(token: $token) { token } }";
inline constexpr std::string_view kCategories = "{ getCategories { id name } }";
inline constexpr std::string_view kChannels = "{ getChannels { id name } }";
inline constexpr std::string_view kControlTokenWithVersion =
    "mutation getDeviceControlToken($key: String!, $appVersion: String) { "
    "getDeviceControlToken(key: $key, appVersion: $appVersion) { token deviceId } }";
inline constexpr std::string_view kControlToken =
    "mutation getDeviceControlToken($key: String!) { getDeviceControlToken(key: $key) { token "
    "deviceId } }";
inline constexpr std::string_view kCommandReport =
    "mutation reportDeviceCommand($id: ID!, $ok: Boolean!, $output: String) { "
    "reportDeviceCommand(id: $id, ok: $ok, output: $output) { id deviceId ok output completedAt "
    "} }";
inline constexpr std::string_view kOrderFeed =
    "subscription onPrintOrder($branchId: ID!){ onPrintOrder(branchId: $branchId){ id number "
    "createdAt branchName channelId type deliveryDate tableName waiter printType items {name "
    "code quantity price kitchen categories options comment} } }";
inline constexpr std::string_view kControlChannel =
    "subscription onDeviceCommand($deviceId: ID!){ onDeviceCommand(deviceId: $deviceId){ id "
    "deviceId type payload issuedAt issuedBy } }";
}  // namespace document

// The main API: its address, the till's key and the application credential (a build setting,
// the same for every till).
struct ApiEndpoint {
  std::string api_url;
  std::string api_key;
  std::string app_key = build::kAppCredential;
};

// The admin API: its address, the till's key and the admin key.
struct AdminEndpoint {
  std::string admin_url;
  std::string device_key;
  std::string admin_key;
};

// All three fields non-empty after trimming white space.
bool admin_endpoint_configured(const AdminEndpoint& endpoint);

struct DeviceToken {
  std::string token;   // a JSON Web Token
  std::string branch;  // its claim "branch"
  friend bool operator==(const DeviceToken&, const DeviceToken&) = default;
};

struct ControlToken {
  std::string token;
  std::string device_id;
  friend bool operator==(const ControlToken&, const ControlToken&) = default;
};

struct CatalogEntry {
  std::string id;
  std::string name;
  friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;
};

// The categories, then the channels.
using CatalogLists = std::pair<std::vector<CatalogEntry>, std::vector<CatalogEntry>>;

// The process-wide version label ("{package version} windows"), absent until the shell's
// set-up writes it. Only the first write counts; reading is safe from any thread.
void set_client_version_label(std::string label);
std::optional<std::string> client_version_label();

// What a call uses besides its endpoint: the HTTP client (tests pass one trusting their own
// CA, with a shorter time limit) and the version label, read when the context is made.
struct CallContext {
  const net::HttpsClient* client = &net::default_https_client();
  std::optional<std::string> version_label = client_version_label();
};

// Config "no API key configured" for a blank key (sent untrimmed otherwise); the answer's
// token and its branch claim, or the mapped failure.
Result<DeviceToken, ApiError> fetch_device_token(const ApiEndpoint& endpoint,
                                                 const CallContext& context = {});

// A device token, then the categories, then the channels; the first failure is the result.
Result<CatalogLists, ApiError> fetch_catalog(const ApiEndpoint& endpoint,
                                             const CallContext& context = {});

// The order feed's authentication: the device token, scoped by its branch.
Result<ConnectionParams, ApiError> order_feed_connection_params(const ApiEndpoint& endpoint,
                                                                const CallContext& context = {});

// Config "remote control is not configured" before any request when the endpoint is
// incomplete. Sends the version label when there is one, and once more without it when the
// back end answers with a Server error naming appVersion.
Result<ControlToken, ApiError> fetch_control_token(const AdminEndpoint& endpoint,
                                                   const CallContext& context = {});

// The control channel's authentication: the control token, scoped by the device id.
Result<ConnectionParams, ApiError> control_connection_params(const AdminEndpoint& endpoint,
                                                             const CallContext& context = {});

// Reports a remote command's outcome with a fresh control token.
Result<void, ApiError> report_device_command(const AdminEndpoint& endpoint, std::string_view id,
                                             bool ok, std::string_view output,
                                             const CallContext& context = {});

// The steps the calls share, exposed for their tests.
namespace detail {
// Transport failure, HTTP status and JSON reading of an answer; `unreadable` prefixes the
// reader's error ("unreadable auth response: ").
Result<json::Value, ApiError> read_answer(const Result<net::HttpResponse, net::NetError>& answer,
                                          std::string_view unreadable);
Result<void, ApiError> check_graphql_errors(const json::Value& answer);
std::vector<CatalogEntry> catalog_entries(const json::Value::Array& items);
std::string control_token_body(std::string_view key, const std::optional<std::string>& label);
}  // namespace detail

}  // namespace zelmo::api
