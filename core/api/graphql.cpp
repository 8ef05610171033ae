#include "core/api/graphql.hpp"

#include <atomic>
#include <mutex>

#include "core/api/protocol.hpp"
#include "core/base/unicode.hpp"
#include "core/base/utf8.hpp"
#include "core/json/json.hpp"
#include "core/logs/redaction.hpp"

namespace zelmo::api {
namespace {

using json::Value;

// Stays null until set_client_version_label has stored its string, which is how a reader tells an
// absent label from a set one.
std::atomic<const std::string*> g_version_label{nullptr};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Passes null through, so a chain such as data, getDeviceToken, token needs a single null test at
// its end, whichever link was missing.
const Value* member(const Value* v, std::string_view key) {
  return v == nullptr ? nullptr : v->find(key);
}

// Absent parts are left out of the body rather than written as null. The catalog queries pass
// neither a name nor variables, so their body holds the member query alone.
std::string request_body(std::optional<std::string_view> operation, std::string_view query,
                         std::optional<Value> variables) {
  Value::Object body;
  if (operation) {
    body.emplace("operationName", *operation);
  }
  body.emplace("query", query);
  if (variables) {
    body.emplace("variables", std::move(*variables));
  }
  return json::write_compact(Value(std::move(body)));
}

// The main API takes the credential first, the admin API after the content type.
Result<Value, ApiError> main_post(std::string_view url, std::string_view credential,
                                  const std::string& body, std::string_view unreadable,
                                  const CallContext& context) {
  // What is sent may come back in an error text.
  logs::remember_secret(credential);
  const std::vector<net::HttpHeader> headers{{"Authorization", std::string(credential)},
                                             {"Content-Type", "application/json"}};
  return detail::read_answer(context.client->post(url, headers, body), unreadable);
}

Result<Value, ApiError> admin_post(std::string_view url, std::string_view credential,
                                   const std::string& body, const CallContext& context) {
  logs::remember_secret(credential);
  const std::vector<net::HttpHeader> headers{{"Content-Type", "application/json"},
                                             {"Authorization", std::string(credential)}};
  return detail::read_answer(context.client->post(url, headers, body),
                             "unreadable admin response: ");
}

Result<DeviceToken, ApiError> read_device_token_answer(const Value& answer) {
  if (auto ok = detail::check_graphql_errors(answer); !ok) {
    return fail(ok.error());
  }
  const Value* token = member(member(answer.find("data"), "getDeviceToken"), "token");
  if (token == nullptr || !token->is_string()) {
    return fail(ApiError::protocol("response contained no device token"));
  }
  if (token->as_string().empty()) {
    return fail(ApiError::protocol("device token was empty"));
  }
  logs::remember_secret(token->as_string());
  auto branch = token_branch(token->as_string());
  if (!branch) {
    return fail(branch.error());
  }
  return DeviceToken{token->as_string(), std::move(*branch)};
}

// An empty array is a valid answer and gives an empty list; a missing member or one of another
// type is a protocol error.
Result<std::vector<CatalogEntry>, ApiError> read_list_answer(const Value& answer,
                                                             std::string_view field) {
  if (auto ok = detail::check_graphql_errors(answer); !ok) {
    return fail(ok.error());
  }
  const Value* list = member(answer.find("data"), field);
  if (list == nullptr || !list->is_array()) {
    return fail(ApiError::protocol(json::concat({"response had no `", field, "` list"})));
  }
  return detail::catalog_entries(list->as_array());
}

// The field does two jobs: it is the member read under data, so it must match the name inside the
// query document, and it words the error, as in "unreadable getChannels response: ".
Result<std::vector<CatalogEntry>, ApiError> graphql_query(std::string_view url,
                                                          std::string_view token,
                                                          std::string_view query,
                                                          std::string_view field,
                                                          const CallContext& context) {
  const std::string unreadable = json::concat({"unreadable ", field, " response: "});
  auto answer =
      main_post(url, token, request_body(std::nullopt, query, std::nullopt), unreadable, context);
  if (!answer) {
    return fail(answer.error());
  }
  return read_list_answer(*answer, field);
}

Result<ControlToken, ApiError> read_control_token_answer(const Value& answer) {
  if (auto ok = detail::check_graphql_errors(answer); !ok) {
    return fail(ok.error());
  }
  const Value* control = member(answer.find("data"), "getDeviceControlToken");
  if (control == nullptr) {
    return fail(ApiError::protocol("response contained no control token"));
  }
  const Value* token = control->find("token");
  if (token == nullptr || !token->is_string()) {
    return fail(ApiError::protocol("control token response has no `token`"));
  }
  const Value* device_id = control->find("deviceId");
  if (device_id == nullptr || !device_id->is_string()) {
    return fail(ApiError::protocol("control token response has no `deviceId`"));
  }
  logs::remember_secret(token->as_string());
  return ControlToken{token->as_string(), device_id->as_string()};
}

// A single attempt with a ready body, kept apart so that fetch_control_token can repeat it with a
// different one.
Result<ControlToken, ApiError> request_control_token(const AdminEndpoint& endpoint,
                                                     const std::string& body,
                                                     const CallContext& context) {
  auto answer = admin_post(endpoint.admin_url, endpoint.admin_key, body, context);
  if (!answer) {
    return fail(answer.error());
  }
  return read_control_token_answer(*answer);
}

}  // namespace

// Guards fetch_control_token, and through it the control channel and the command reports, so an
// incomplete endpoint fails before a request is made.
bool admin_endpoint_configured(const AdminEndpoint& endpoint) {
  return !unicode::is_blank(endpoint.admin_url) && !unicode::is_blank(endpoint.device_key) &&
         !unicode::is_blank(endpoint.admin_key);
}

// The string is a function-local static, so its address stays fixed and the published pointer
// remains usable after the call returns. Later calls change nothing, and callers racing with the
// first wait in call_once until it has finished.
void set_client_version_label(std::string label) {
  static std::once_flag once;
  std::call_once(once, [&] {
    static const std::string stored = std::move(label);
    // Release pairs with the acquire in client_version_label: a thread that sees the pointer also
    // sees the completed string behind it.
    g_version_label.store(&stored, std::memory_order_release);
  });
}

std::optional<std::string> client_version_label() {
  const std::string* label = g_version_label.load(std::memory_order_acquire);
  if (label == nullptr) {
    return std::nullopt;
  }
  return *label;
}

namespace detail {

// The status is judged before the JSON, since an error page need not be JSON. For example, 403
// gives unauthorized, 500 with the body "busy" gives "HTTP 500: busy", and 302, being below 400,
// goes on to the parser like a success.
Result<Value, ApiError> read_answer(const Result<net::HttpResponse, net::NetError>& answer,
                                    std::string_view unreadable) {
  if (!answer) {
    return fail(ApiError::network(answer.error().message));
  }
  if (answer->status >= 400) {
    if (answer->status == 401 || answer->status == 403) {
      return fail(ApiError::unauthorized());
    }
    // A body that is not text is left out rather than shown garbled.
    std::string_view body = answer->body;
    if (!utf8::is_valid(body)) {
      body = {};
    }
    return fail(
        ApiError::server(json::concat({"HTTP ", std::to_string(answer->status), ": ", body})));
  }
  auto value = json::parse(answer->body);
  if (!value) {
    return fail(ApiError::protocol(json::concat({unreadable, value.error().message})));
  }
  return std::move(*value);
}

// GraphQL can report a failure inside an answer with a good status, which read_answer lets
// through, so each call runs this check as well. Absent or null errors pass; any other value
// fails, even an empty list.
Result<void, ApiError> check_graphql_errors(const Value& answer) {
  const Value* errors = answer.find("errors");
  if (errors == nullptr || errors->is_null()) {
    return {};
  }
  std::string text = json::write_compact(*errors);
  // The words are searched, case-sensitively, in the whole serialised member, so a message
  // "Forbidden resource" counts as unauthorized. Other errors keep their full JSON text, which
  // fetch_control_token relies on when it looks for appVersion.
  if (contains(text, "Unauthorized") || contains(text, "Forbidden")) {
    return fail(ApiError::unauthorized());
  }
  return fail(ApiError::server(std::move(text)));
}

// Keeps the order and any duplicates of the answer. An entry without a non-empty string id is
// skipped instead of failing the list, so a numeric id 7 is dropped; id "7" with an empty or
// missing name is kept and shown as "7".
std::vector<CatalogEntry> catalog_entries(const Value::Array& items) {
  std::vector<CatalogEntry> out;
  for (const Value& item : items) {
    const Value* id = item.find("id");
    if (id == nullptr || !id->is_string() || id->as_string().empty()) {
      continue;
    }
    const Value* name = item.find("name");
    const bool named = name != nullptr && name->is_string() && !name->as_string().empty();
    out.push_back({id->as_string(), named ? name->as_string() : id->as_string()});
  }
  return out;
}

// Document and variables are chosen as a pair: appVersion may be sent only with the document that
// declares it.
std::string control_token_body(std::string_view key, const std::optional<std::string>& label) {
  if (label) {
    return request_body("getDeviceControlToken", document::kControlTokenWithVersion,
                        Value::object({{"appVersion", *label}, {"key", key}}));
  }
  return request_body("getDeviceControlToken", document::kControlToken,
                      Value::object({{"key", key}}));
}

}  // namespace detail

Result<DeviceToken, ApiError> fetch_device_token(const ApiEndpoint& endpoint,
                                                 const CallContext& context) {
  if (unicode::is_blank(endpoint.api_key)) {
    return fail(ApiError::config("no API key configured"));
  }
  logs::remember_secret(endpoint.api_key);
  const std::string body = request_body("getDeviceToken", document::kDeviceToken,
                                        Value::object({{"token", endpoint.api_key}}));
  auto answer =
      main_post(endpoint.api_url, endpoint.app_key, body, "unreadable auth response: ", context);
  if (!answer) {
    return fail(answer.error());
  }
  return read_device_token_answer(*answer);
}

// The requests run one after another, each with the client's full time limit, so a slow back end
// can hold the caller for about three limits. Both queries use the same device token, and a
// failure in the second discards the categories already read.
Result<CatalogLists, ApiError> fetch_catalog(const ApiEndpoint& endpoint,
                                             const CallContext& context) {
  auto token = fetch_device_token(endpoint, context);
  if (!token) {
    return fail(token.error());
  }
  auto categories = graphql_query(endpoint.api_url, token->token, document::kCategories,
                                  "getCategories", context);
  if (!categories) {
    return fail(categories.error());
  }
  auto channels =
      graphql_query(endpoint.api_url, token->token, document::kChannels, "getChannels", context);
  if (!channels) {
    return fail(channels.error());
  }
  return CatalogLists{std::move(*categories), std::move(*channels)};
}

Result<ConnectionParams, ApiError> order_feed_connection_params(const ApiEndpoint& endpoint,
                                                                const CallContext& context) {
  auto token = fetch_device_token(endpoint, context);
  if (!token) {
    return fail(token.error());
  }
  // The branch is put both into the variables, for the subscription document, and into the scope,
  // as its key; the two must stay equal.
  ConnectionParams params;
  params.variables = Value::object({{"branchId", token->branch}});
  params.scope = token->branch;
  params.token = std::move(token->token);
  return params;
}

Result<ControlToken, ApiError> fetch_control_token(const AdminEndpoint& endpoint,
                                                   const CallContext& context) {
  if (!admin_endpoint_configured(endpoint)) {
    return fail(ApiError::config("remote control is not configured"));
  }
  const std::string_view key = unicode::trim(endpoint.device_key);
  logs::remember_secret(key);
  auto result = request_control_token(
      endpoint, detail::control_token_body(key, context.version_label), context);
  // A back end that does not know the version argument names it in its error.
  if (context.version_label && !result && result.error().kind == ApiError::Kind::server &&
      contains(result.error().text, "appVersion")) {
    return request_control_token(endpoint, detail::control_token_body(key, std::nullopt), context);
  }
  return result;
}

Result<ConnectionParams, ApiError> control_connection_params(const AdminEndpoint& endpoint,
                                                             const CallContext& context) {
  auto token = fetch_control_token(endpoint, context);
  if (!token) {
    return fail(token.error());
  }
  ConnectionParams params;
  params.variables = Value::object({{"deviceId", token->device_id}});
  params.scope = token->device_id;
  params.token = std::move(token->token);
  return params;
}

// Makes at least two requests, or three when the version label is refused. The report itself is
// authorised by the control token, not by the admin key.
Result<void, ApiError> report_device_command(const AdminEndpoint& endpoint, std::string_view id,
                                             bool ok, std::string_view output,
                                             const CallContext& context) {
  auto token = fetch_control_token(endpoint, context);
  if (!token) {
    return fail(token.error());
  }
  const std::string body =
      request_body("reportDeviceCommand", document::kCommandReport,
                   Value::object({{"id", id}, {"ok", ok}, {"output", output}}));
  auto answer = admin_post(endpoint.admin_url, token->token, body, context);
  if (!answer) {
    return fail(answer.error());
  }
  // The returned command record is not read; the report counts as delivered when the answer has no
  // GraphQL errors.
  return detail::check_graphql_errors(*answer);
}

}  // namespace zelmo::api
