#include "core/api/protocol.hpp"

#include <atomic>
#include <chrono>

#include "core/base/base64.hpp"
#include "core/json/json.hpp"
#include "core/json/reader.hpp"

namespace zelmo::api {
namespace {

// The envelope of every received frame.
struct RawMessage {
  std::string type;
  // Kept as a free value because its shape depends on type; parse_server_message() looks inside
  // it.
  json::Value payload;  // absent and null alike
};

// The text after "://", or the whole address.
std::string_view after_scheme(std::string_view address) {
  const auto at = address.find("://");
  return at == std::string_view::npos ? address : address.substr(at + 3);
}

// from must not be empty. The search resumes after the inserted text, so a replacement that itself
// contains from cannot loop.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Letters, digits and -._~ stay; every other byte becomes %XX.
std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // char may be signed; without the cast a byte above 0x7F could give a negative index into hex.
    // For example '=' is 0x3D, so its halves 3 and D give %3D.
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
  return out;
}

json::Value authorization(std::string_view token, std::string_view host) {
  return json::Value::object({{"Authorization", token}, {"host", host}});
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A null result covers both a missing claim and claims that are not an object, so callers need one
// test before looking at the type.
const json::Value* claim(const json::Value& claims, std::string_view name) {
  return claims.find(name);  // nullptr for claims that are not an object
}

}  // namespace
}  // namespace zelmo::api

// Must be seen before json::read_text<RawMessage> is used below, and a specialisation has to stand
// outside the unnamed namespace, hence the break in it.
template <>
struct zelmo::json::Record<zelmo::api::RawMessage> {
  static constexpr std::string_view name = "RawMessage";
  static auto fields() {
    return std::tuple{json::required("type", &zelmo::api::RawMessage::type),
                      json::defaulted("payload", &zelmo::api::RawMessage::payload)};
  }
};

namespace zelmo::api {

Result<std::string, ApiError> api_host(std::string_view address) {
  const std::string_view rest = after_scheme(address);
  const std::string_view host = rest.substr(0, rest.find_first_of("/?"));
  if (host.empty()) {
    return fail(ApiError::config(json::concat({"no host in `", address, "`"})));
  }
  return std::string(host);
}

Result<std::string, ApiError> realtime_url(std::string_view http_address, std::string_view token) {
  auto host = api_host(http_address);
  if (!host) {
    return fail(host.error());
  }
  std::string_view scheme;
  if (http_address.starts_with("https://")) {
    scheme = "wss";
  } else if (http_address.starts_with("http://")) {
    scheme = "ws";
  } else {
    return fail(ApiError::config(
        json::concat({"`", http_address, "` must start with http:// or https://"})));
  }

  const std::string_view rest = after_scheme(http_address);
  std::string_view path;
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
    path = rest.substr(slash);
    path = path.substr(0, path.find('?'));
  }
  // Keeps the suffix added below from doubling a slash: /graphql/ becomes /graphql and then
  // /graphql/realtime. A path of just slashes becomes empty.
  while (path.ends_with('/')) {
    path.remove_suffix(1);
  }

  std::string realtime_host = *host;
  std::string realtime_path(path);
  // The dots on both sides make this match a whole label of the host name, not a part of a longer
  // one.
  if (contains(realtime_host, ".appsync-api.")) {
    realtime_host = replace_all(realtime_host, ".appsync-api.", ".appsync-realtime-api.");
  } else {
    realtime_path += "/realtime";
  }

  // Authorises against the HTTP host, not the renamed realtime host. start_frame() must be given
  // that same host, which run_subscription() gets from api_host().
  const std::string header = base64::encode(json::write_compact(authorization(token, *host)));
  // Base64 can contain +, / and =, which have meanings of their own in a query, so the header is
  // percent-encoded.
  return json::concat({scheme, "://", realtime_host, realtime_path,
                       "?header=", percent_encode(header), "&payload=e30%3D"});
}

std::string loggable_address(std::string_view address) {
  // When neither mark is present the search gives npos and the whole address is returned.
  return std::string(address.substr(0, address.find_first_of("?#")));
}

std::string connection_init_frame() {
  return json::write_compact(json::Value::object({{"type", "connection_init"}}));
}

std::string start_frame(std::string_view id, std::string_view query, const json::Value& variables,
                        std::string_view token, std::string_view api_host) {
  // The protocol wants data as a string holding JSON, so the query and variables are serialised
  // here and escaped again when the whole frame is written.
  const std::string inner =
      json::write_compact(json::Value::object({{"query", query}, {"variables", variables}}));
  json::Value payload = json::Value::object(
      {{"data", inner},
       {"extensions", json::Value::object({{"authorization", authorization(token, api_host)}})}});
  return json::write_compact(
      json::Value::object({{"id", id}, {"payload", std::move(payload)}, {"type", "start"}}));
}

std::string stop_frame(std::string_view id) {
  return json::write_compact(json::Value::object({{"id", id}, {"type", "stop"}}));
}

Result<ServerMessage, ApiError> parse_server_message(std::string_view text) {
  auto raw = json::read_text<RawMessage>(text);
  if (!raw) {
    return fail(ApiError::protocol("unparseable frame: " + raw.error().message));
  }
  // A reference into raw, which therefore has to live until the return.
  const std::string& type = raw->type;
  if (type == "ka") {
    return KeepAlive{};
  }
  if (type == "start_ack") {
    return StartAck{};
  }
  if (type == "connection_ack") {
    return ConnectionAck{};
  }
  if (type == "data") {
    // Tests for presence, not for null: a payload whose data is null still becomes a Data message.
    // A missing payload or one that is not an object has no such member and fails.
    const json::Value* data = raw->payload.find("data");
    if (data == nullptr) {
      return fail(ApiError::protocol("data frame has no `data`"));
    }
    return Data{*data};
  }
  if (type == "error" || type == "connection_error") {
    Error error;
    error.message = raw->payload.is_null() ? "unspecified" : json::write_compact(raw->payload);
    // A case-sensitive search through the whole serialised payload, so the word counts wherever
    // the server puts it. The flag makes the session end and the token be fetched again.
    error.unauthorized = contains(error.message, "Unauthorized") ||
                         contains(error.message, "UnauthorizedException") ||
                         contains(error.message, "Forbidden");
    return error;
  }
  return Unknown{type};
}

namespace {

// The text of the object member `key` (the last one when it repeats); none when the text is
// not an object or has no such member.
std::optional<std::string_view> member_text(std::string_view object, std::string_view key) {
  json::TextReader reader(object);
  if (reader.peek() != '{' || !reader.enter()) {
    return std::nullopt;
  }
  std::optional<std::string_view> found;
  bool first = true;
  for (;;) {
    auto next = reader.next_key(first);
    if (!next) {
      return std::nullopt;
    }
    if (!*next) {
      return found;
    }
    const bool wanted = **next == key;
    if (!reader.colon() || !reader.peek()) {
      return std::nullopt;
    }
    const std::size_t begin = reader.offset();
    if (!reader.skip_value()) {
      return std::nullopt;
    }
    if (wanted) {
      found = object.substr(begin, reader.offset() - begin);
    }
  }
}

}  // namespace

std::optional<std::string_view> data_item_text(std::string_view frame, std::string_view field) {
  std::optional<std::string_view> text = frame;
  for (const std::string_view key :
       {std::string_view("payload"), std::string_view("data"), field}) {
    text = member_text(*text, key);
    if (!text) {
      return std::nullopt;
    }
  }
  return text;
}

Result<std::reference_wrapper<const json::Value>, ApiError> data_item(const json::Value& data,
                                                                      std::string_view field) {
  const json::Value* item = data.find(field);
  if (item == nullptr) {
    return fail(ApiError::protocol(json::concat({"data frame has no `", field, "`"})));
  }
  // Hands out a reference to avoid copying the item, so data must outlive its use.
  return std::cref(*item);
}

std::string next_subscription_id(const Clock& clock) {
  static std::atomic<std::uint64_t> counter{0};
  const auto since = clock.now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // Relaxed order is enough: the increment alone makes the numbers distinct, and no other memory
  // depends on it. Two ids made at the same nanosecond still differ in this last part.
  const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  return "zelmo-" + std::to_string(nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos)) + "-" +
         std::to_string(n);
}

Result<json::Value, ApiError> token_payload(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) {
    return fail(ApiError::protocol("token is not a JWT"));
  }
  // For a.b.c this leaves b. A token with a single dot is accepted too, its second segment running
  // to the end.
  std::string_view segment = token.substr(first + 1);
  segment = segment.substr(0, segment.find('.'));
  auto bytes = base64::decode_url_unpadded(segment);
  if (!bytes) {
    return fail(ApiError::protocol("undecodable token payload: " + bytes.error().message));
  }
  // A view over the decoded bytes, valid while bytes lives; the parse below happens within that
  // time.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto claims = json::parse(text);
  if (!claims) {
    return fail(ApiError::protocol("unparseable token claims: " + claims.error().message));
  }
  return std::move(*claims);
}

// Strict about sub, lenient about the rest: a missing or wrongly typed name or branchName leaves
// an empty string, while a missing, empty or non-string sub fails.
Result<TokenClaims, ApiError> read_token_claims(std::string_view token) {
  auto claims = token_payload(token);
  if (!claims) {
    return fail(claims.error());
  }
  const json::Value* sub = claim(*claims, "sub");
  if (sub == nullptr || !sub->is_string() || sub->as_string().empty()) {
    return fail(ApiError::protocol("token has no `sub` claim"));
  }
  TokenClaims out;
  out.sub = sub->as_string();
  if (const json::Value* name = claim(*claims, "name"); name != nullptr && name->is_string()) {
    out.name = name->as_string();
  }
  if (const json::Value* branch = claim(*claims, "branchName");
      branch != nullptr && branch->is_string()) {
    out.branch_name = branch->as_string();
  }
  return out;
}

// Reads branch, a different claim from the branchName that read_token_claims() takes, and treats
// its absence as an error.
Result<std::string, ApiError> token_branch(std::string_view token) {
  auto claims = token_payload(token);
  if (!claims) {
    return fail(claims.error());
  }
  const json::Value* branch = claim(*claims, "branch");
  if (branch == nullptr || !branch->is_string()) {
    return fail(ApiError::protocol("token has no `branch` claim"));
  }
  return branch->as_string();
}

}  // namespace zelmo::api
