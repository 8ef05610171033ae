#pragma once

// The pieces of the realtime subscription dialect that do no input or output: the WebSocket
// address derived from the HTTP GraphQL address, the frames this program sends, the reading of
// the frames it receives, subscription ids and the claims of a device token (a JSON Web Token).
//
// Every function here is pure (next_subscription_id shares one atomic counter) and may be
// called from any thread. Failures are ApiError values: config for a bad configured address,
// protocol for whatever the server or a token gets wrong. Frames are compact JSON with the
// members of every object in byte order of their keys.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/api/api_error.hpp"
#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/json/value.hpp"

namespace zelmo::api {

// The host of an address with its port ("host:8443"): the text after "://" (or all of it) up
// to the first '/' or '?'. Config "no host in `{address}`" when that is empty.
Result<std::string, ApiError> api_host(std::string_view address);

// The realtime address of an HTTP GraphQL address, authorised by token: wss for https, ws for
// http (exact, lower-case prefixes), AppSync hosts renamed to their realtime host, other hosts
// get "/realtime" after the path; the query of the address is dropped. The result carries the
// token in its query string: never log it whole (see loggable_address).
Result<std::string, ApiError> realtime_url(std::string_view http_address, std::string_view token);

// Scheme, host and path of an address, without its query or fragment: what may be logged of a
// realtime address, whose query holds the token.
std::string loggable_address(std::string_view address);

// {"type":"connection_init"}
std::string connection_init_frame();
// {"id":id,"payload":{"data":"{\"query\":...,\"variables\":...}","extensions":{"authorization":
// {"Authorization":token,"host":api_host}}},"type":"start"}
std::string start_frame(std::string_view id, std::string_view query, const json::Value& variables,
                        std::string_view token, std::string_view api_host);
// {"id":id,"type":"stop"}
std::string stop_frame(std::string_view id);

// A received frame after reading.
struct ConnectionAck {
  friend bool operator==(const ConnectionAck&, const ConnectionAck&) = default;
};
struct StartAck {
  friend bool operator==(const StartAck&, const StartAck&) = default;
};
struct KeepAlive {
  friend bool operator==(const KeepAlive&, const KeepAlive&) = default;
};
struct Data {
  json::Value data;  // the payload's member "data", which may be null
  friend bool operator==(const Data&, const Data&) = default;
};
struct Error {
  std::string message;  // "unspecified" without payload, else the payload as compact JSON
  bool unauthorized = false;
  friend bool operator==(const Error&, const Error&) = default;
};
struct Unknown {
  std::string type;
  friend bool operator==(const Unknown&, const Unknown&) = default;
};
using ServerMessage = std::variant<ConnectionAck, StartAck, KeepAlive, Data, Error, Unknown>;

// Protocol "unparseable frame: {}" when the text is not an object with a string "type" (each
// member once); Protocol "data frame has no `data`" for a data frame without payload data.
Result<ServerMessage, ApiError> parse_server_message(std::string_view text);

// The text of the item as it stands in a data frame's text (payload, data, then the field;
// the last of a repeated key, as the parsed frame has it), so that what parsing hides, a key
// given twice inside the item, can still be seen. None when the frame holds no such item.
std::optional<std::string_view> data_item_text(std::string_view frame, std::string_view field);

// The member named field of a data frame's data (a null member counts); Protocol
// "data frame has no `{field}`" otherwise. The reference points into data.
Result<std::reference_wrapper<const json::Value>, ApiError> data_item(const json::Value& data,
                                                                      std::string_view field);

// "zelmo-{nanoseconds since 1970}-{process-wide counter}"; the counter never repeats.
std::string next_subscription_id(const Clock& clock = system_clock());

// The claims of a token: its second dot-separated segment, URL-safe base64 without padding,
// read as JSON (any value). The signature is not checked here: the back end checks it, and
// the claims only say which branch and device the till is.
Result<json::Value, ApiError> token_payload(std::string_view token);

struct TokenClaims {
  std::string sub;          // never empty
  std::string name;         // empty when absent or not a string
  std::string branch_name;  // the claim "branchName"
  friend bool operator==(const TokenClaims&, const TokenClaims&) = default;
};

Result<TokenClaims, ApiError> read_token_claims(std::string_view token);

// The claim "branch" (an empty string is accepted).
Result<std::string, ApiError> token_branch(std::string_view token);

}  // namespace zelmo::api
