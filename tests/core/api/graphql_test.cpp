/*
 * Exercises the GraphQL calls over HTTPS against a scripted fake back end, checking both the
 * requests sent and the value or error returned. On the API road a device token is fetched with
 * the app credential and then authorizes the catalog lists or the order feed. On the admin road a
 * control token is fetched with the admin key and then serves command reports or the control
 * connection. Answers are scripted before a call and used up in request order, so a script must
 * follow the sequence of requests that the call makes.
 */
#include <gtest/gtest.h>

#include "core/api/graphql.hpp"
#include "core/json/json.hpp"
#include "tests/support/fake_backend.hpp"

namespace zelmo::api {
namespace {

using json::Value;
using test::FakeBackend;
using test::ScriptedAnswer;

// Expected as the whole Authorization value, with no scheme word before it.
const std::string kAppKey = "appCredential0000000000000000000000000000000000000";

std::string device_token(std::string_view branch = "branch-7") {
  return test::make_jwt(Value::object({{"sub", "device-1"}, {"branch", branch}}));
}

std::string device_token_answer(const std::string& token) {
  return json::write_compact(Value::object(
      {{"data", Value::object({{"getDeviceToken", Value::object({{"token", token}})}})}}));
}

std::string control_token_answer(std::string_view token, std::string_view device_id) {
  return json::write_compact(Value::object(
      {{"data", Value::object({{"getDeviceControlToken",
                                Value::object({{"deviceId", device_id}, {"token", token}})}})}}));
}

class GraphqlTest : public ::testing::Test {
 protected:
  // The spaces around the till key are there to be seen: this road sends the key as it stands,
  // while the admin road trims it, trailing tab included.
  ApiEndpoint api() const { return {backend.url(), " till-key ", kAppKey}; }
  AdminEndpoint admin() const { return {backend.url("/admin"), " till-key\t", "admin-key"}; }
  // Passing the label explicitly, even as nullopt, overrides the default of CallContext, which is
  // the process-wide client version label. Otherwise the requests would depend on whether that
  // label had been set before. The context points at the fixture's client and must not outlive it.
  CallContext context(std::optional<std::string> label = std::nullopt) const {
    return CallContext{&client, std::move(label)};
  }

  FakeBackend backend;
  // Declared after backend because its options come from it, and members are initialized in
  // declaration order.
  net::HttpsClient client{backend.client_options()};
};

TEST_F(GraphqlTest, DeviceTokenRequestAndBranch) {
  const std::string token = device_token();
  backend.script(ScriptedAnswer::json(device_token_answer(token)));
  auto result = fetch_device_token(api(), context());
  ASSERT_TRUE(result.has_value()) << api_error_text(result.error());
  EXPECT_EQ(*result, (DeviceToken{token, "branch-7"}));

  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/graphql");
  // Header order is part of the check. Here Authorization precedes Content-Type; on the admin road
  // it follows.
  EXPECT_EQ(requests[0].header_names(),
            (std::vector<std::string>{"Host", "Authorization", "Content-Type", "Content-Length"}));
  EXPECT_EQ(requests[0].header("Authorization"), kAppKey);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // The key goes out untrimmed.
  EXPECT_EQ(requests[0].body,
            R"({"operationName":"getDeviceToken","query":"mutation getDeviceToken($token: )"
            R"(String!) { getDeviceToken(token: $token) { token } }","variables":{"token":)"
            R"(" till-key "}})");
}

// The lists are read leniently. Of six category entries three survive: a missing or empty name is
// replaced by the id, so "7" gives {7, 7} and "9" gives {9, 9}, while a numeric id (8), an empty
// id and a bare 5 are dropped without failing the call. A null errors field counts as no error.
// Both lists go out under one token, hence three requests and not four.
TEST_F(GraphqlTest, CatalogUsesTheDeviceTokenForBothLists) {
  const std::string token = device_token();
  backend.script({
      ScriptedAnswer::json(device_token_answer(token)),
      ScriptedAnswer::json(
          R"({"data":{"getCategories":[{"id":"7"},{"id":8,"name":"x"},{"id":"","name":"e"},)"
          R"(5,{"id":"9","name":""},{"id":"10","name":"Soups"}]}})"),
      ScriptedAnswer::json(R"({"errors":null,"data":{"getChannels":[{"id":"c1","name":"Web"}]}})"),
  });
  auto result = fetch_catalog(api(), context());
  ASSERT_TRUE(result.has_value()) << api_error_text(result.error());
  EXPECT_EQ(result->first, (std::vector<CatalogEntry>{{"7", "7"}, {"9", "9"}, {"10", "Soups"}}));
  EXPECT_EQ(result->second, (std::vector<CatalogEntry>{{"c1", "Web"}}));

  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].header("Authorization"), token);
  EXPECT_EQ(requests[1].body, R"({"query":"{ getCategories { id name } }"})");
  EXPECT_EQ(requests[2].header("Authorization"), token);
  EXPECT_EQ(requests[2].body, R"({"query":"{ getChannels { id name } }"})");
  EXPECT_EQ(requests[2].header_names()[1], "Authorization");
}

TEST_F(GraphqlTest, OrderFeedParamsAreScopedByTheBranch) {
  const std::string token = device_token("b-1");
  backend.script(ScriptedAnswer::json(device_token_answer(token)));
  auto params = order_feed_connection_params(api(), context());
  ASSERT_TRUE(params.has_value()) << api_error_text(params.error());
  // The branch claim appears twice, once on its own and once as branchId in the JSON object.
  EXPECT_EQ(*params, (ConnectionParams{token, "b-1", Value::object({{"branchId", "b-1"}})}));
}

TEST_F(GraphqlTest, AnswersMapToErrors) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    ApiError expected;  // protocol texts ending in ": " are compared as prefixes
  };
  const std::string no_branch = test::make_jwt(Value::object({{"sub", "s"}}));
  // A 401 or 403 needs nothing from its body, while other failing statuses keep the body after the
  // code. An errors value other than null fails the call, even as an empty list, and the exact
  // word Unauthorized or Forbidden in it decides the kind, so lowercase unauthorized stays a
  // server error. That JSON is written again with sorted keys, which turns z, message into
  // message, z.
  const Case cases[] = {
      {"empty errors list", ScriptedAnswer::json(R"({"data":null,"errors":[]})"),
       ApiError::server("[]")},
      {"errors naming Unauthorized",
       ScriptedAnswer::json(R"({"errors":[{"message":"Unauthorized","b":1}]})"),
       ApiError::unauthorized()},
      {"errors naming Forbidden", ScriptedAnswer::json(R"({"errors":"Forbidden"})"),
       ApiError::unauthorized()},
      {"other errors", ScriptedAnswer::json(R"({"errors":[{"z":1,"message":"unauthorized"}]})"),
       ApiError::server(R"([{"message":"unauthorized","z":1}])")},
      {"401", ScriptedAnswer::text(401, "no"), ApiError::unauthorized()},
      {"403", ScriptedAnswer::text(403, ""), ApiError::unauthorized()},
      {"500", ScriptedAnswer::text(500, "boom"), ApiError::server("HTTP 500: boom")},
      {"404 unreadable body", ScriptedAnswer::text(404, "\xFF\xFE"),
       ApiError::server("HTTP 404: ")},
      {"HTML", ScriptedAnswer::text(200, "<html>hi</html>", "text/html"),
       ApiError::protocol("unreadable auth response: ")},
      {"empty body", ScriptedAnswer::json(""), ApiError::protocol("unreadable auth response: ")},
      {"no data", ScriptedAnswer::json(R"({"data":null})"),
       ApiError::protocol("response contained no device token")},
      {"token not a string", ScriptedAnswer::json(R"({"data":{"getDeviceToken":{"token":5}}})"),
       ApiError::protocol("response contained no device token")},
      {"answer not an object", ScriptedAnswer::json("[1]"),
       ApiError::protocol("response contained no device token")},
      {"empty token", ScriptedAnswer::json(device_token_answer("")),
       ApiError::protocol("device token was empty")},
      {"no branch claim", ScriptedAnswer::json(device_token_answer(no_branch)),
       ApiError::protocol("token has no `branch` claim")},
      {"not a JWT", ScriptedAnswer::json(device_token_answer("opaque")),
       ApiError::protocol("token is not a JWT")},
  };
  for (const Case& c : cases) {
    backend.script(c.answer);
    auto result = fetch_device_token(api(), context());
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind, c.expected.kind) << c.name << ": " << result.error().text;
    // Parse errors end in details that are not fixed here, but something must follow the prefix.
    // "HTTP 404: " has the same ending, yet it is a server error and is compared whole: the body
    // FF FE is not valid UTF-8 and adds nothing.
    if (c.expected.kind == ApiError::Kind::protocol && c.expected.text.ends_with(": ")) {
      EXPECT_TRUE(result.error().text.starts_with(c.expected.text)) << result.error().text;
      EXPECT_GT(result.error().text.size(), c.expected.text.size()) << c.name;
    } else {
      EXPECT_EQ(result.error().text, c.expected.text) << c.name;
    }
  }
  // One request for each case, so none of these failures is retried.
  EXPECT_EQ(backend.requests().size(), std::size(cases));
}

TEST_F(GraphqlTest, ListAndControlTokenAnswersMapToErrors) {
  const std::string token = device_token();
  backend.script({ScriptedAnswer::json(device_token_answer(token)),
                  ScriptedAnswer::json(R"({"data":{"getCategories":{"id":"1"}}})")});
  EXPECT_EQ(fetch_catalog(api(), context()).error(),
            ApiError::protocol("response had no `getCategories` list"));
  // The empty getCategories list is accepted, and the call goes on to fail at getChannels, which
  // the error names.
  backend.script({ScriptedAnswer::json(device_token_answer(token)),
                  ScriptedAnswer::json(R"({"data":{"getCategories":[]}})"),
                  ScriptedAnswer::text(200, "garbage")});
  auto garbled = fetch_catalog(api(), context());
  ASSERT_FALSE(garbled.has_value());
  EXPECT_TRUE(garbled.error().text.starts_with("unreadable getChannels response: "))
      << garbled.error().text;

  struct Case {
    const char* body;
    const char* text;
  };
  const Case cases[] = {
      {R"({"data":{}})", "response contained no control token"},
      {R"({"data":{"getDeviceControlToken":{"token":1,"deviceId":"d"}}})",
       "control token response has no `token`"},
      {R"({"data":{"getDeviceControlToken":{"token":"t"}}})",
       "control token response has no `deviceId`"},
      {"<html>", "unreadable admin response: "},
  };
  for (const Case& c : cases) {
    backend.script(ScriptedAnswer::json(c.body));
    auto result = fetch_control_token(admin(), context());
    ASSERT_FALSE(result.has_value()) << c.body;
    EXPECT_EQ(result.error().kind, ApiError::Kind::protocol);
    EXPECT_TRUE(result.error().text.starts_with(c.text)) << result.error().text;
  }
  backend.script(ScriptedAnswer::json(control_token_answer("", "")));
  EXPECT_EQ(fetch_control_token(admin(), context()), (ControlToken{"", ""}));
}

TEST_F(GraphqlTest, ControlTokenCarriesTheLabelAndTheTrimmedKey) {
  backend.script(ScriptedAnswer::json(control_token_answer("ctl", "dev-9")));
  auto params = control_connection_params(admin(), context("1.4.0 windows"));
  ASSERT_TRUE(params.has_value()) << api_error_text(params.error());
  EXPECT_EQ(*params, (ConnectionParams{"ctl", "dev-9", Value::object({{"deviceId", "dev-9"}})}));

  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/admin");
  EXPECT_EQ(requests[0].header_names(),
            (std::vector<std::string>{"Host", "Content-Type", "Authorization", "Content-Length"}));
  EXPECT_EQ(requests[0].header("Authorization"), "admin-key");
  // The label travels as $appVersion, and the key has lost the space and tab that admin() put
  // around it.
  EXPECT_EQ(requests[0].body,
            R"({"operationName":"getDeviceControlToken","query":"mutation getDeviceControlToken()"
            R"($key: String!, $appVersion: String) { getDeviceControlToken(key: $key, appVersion: )"
            R"($appVersion) { token deviceId } }","variables":{"appVersion":"1.4.0 windows",)"
            R"("key":"till-key"}})");
}

TEST_F(GraphqlTest, ControlTokenRetriesOnceWithoutTheLabel) {
  // The retry must drop appVersion from the query text as well as from the variables, since a
  // server that does not know the argument rejects a query for naming it.
  const std::string without_label =
      R"({"operationName":"getDeviceControlToken","query":"mutation getDeviceControlToken()"
      R"($key: String!) { getDeviceControlToken(key: $key) { token deviceId } }",)"
      R"("variables":{"key":"till-key"}})";
  struct Case {
    const char* name;
    std::optional<std::string> label;
    std::vector<ScriptedAnswer> answers;
    std::size_t requests;
    Result<ControlToken, ApiError> expected;
  };
  const std::string unknown_argument =
      R"({"errors":[{"message":"Unknown argument \"appVersion\""}]})";
  // A second request is made only if a label was sent and the failure is a server error whose text
  // contains appVersion: "HTTP 500: bad appVersion" qualifies, "HTTP 500: boom" does not. An
  // answer naming Unauthorized is classed as unauthorized, so the appVersion beside it has no
  // effect. There is at most one retry, and its outcome is returned even if it is the same error.
  const Case cases[] = {
      {"server error naming appVersion",
       "1.0 windows",
       {ScriptedAnswer::json(unknown_argument),
        ScriptedAnswer::json(control_token_answer("t", "d"))},
       2,
       ControlToken{"t", "d"}},
      {"the second answer stands whatever it is",
       "1.0 windows",
       {ScriptedAnswer::json(unknown_argument), ScriptedAnswer::json(unknown_argument)},
       2,
       fail(ApiError::server(R"([{"message":"Unknown argument \"appVersion\""}])"))},
      {"unauthorized is not retried",
       "1.0 windows",
       {ScriptedAnswer::json(R"({"errors":[{"message":"Unauthorized appVersion"}]})")},
       1,
       fail(ApiError::unauthorized())},
      {"an HTTP status naming appVersion is a server error too",
       "1.0 windows",
       {ScriptedAnswer::text(500, "bad appVersion"),
        ScriptedAnswer::json(control_token_answer("t", "d"))},
       2,
       ControlToken{"t", "d"}},
      {"other server errors are not retried",
       "1.0 windows",
       {ScriptedAnswer::text(500, "boom")},
       1,
       fail(ApiError::server("HTTP 500: boom"))},
      {"without a label nothing is retried",
       std::nullopt,
       {ScriptedAnswer::json(unknown_argument)},
       1,
       fail(ApiError::server(R"([{"message":"Unknown argument \"appVersion\""}])"))},
  };
  for (const Case& c : cases) {
    // A new backend and client keep the request count to one case and stop an unused answer from
    // serving the next.
    FakeBackend fresh;
    const net::HttpsClient fresh_client(fresh.client_options());
    fresh.script(c.answers);
    const AdminEndpoint endpoint{fresh.url(), "till-key", "admin-key"};
    EXPECT_EQ(fetch_control_token(endpoint, CallContext{&fresh_client, c.label}), c.expected)
        << c.name;
    const auto requests = fresh.requests();
    ASSERT_EQ(requests.size(), c.requests) << c.name;
    // The last request must lack appVersion exactly when it was a retry or no label was given. In
    // the unauthorized case, 1 request and a label make both sides false; after a retry, 2
    // requests make both true.
    EXPECT_EQ(requests.back().body.find("appVersion") == std::string::npos,
              c.requests == 2 || !c.label)
        << c.name;
    if (c.requests == 2 || !c.label) {
      EXPECT_EQ(requests.back().body, without_label) << c.name;
    }
  }
}

TEST_F(GraphqlTest, CommandReportUsesAFreshControlToken) {
  // A report costs two requests, one for a control token and then the report under it. A null
  // reportDeviceCommand in the answer still counts as success.
  backend.script({ScriptedAnswer::json(control_token_answer("ctl-1", "dev-9")),
                  ScriptedAnswer::json(R"({"data":{"reportDeviceCommand":null}})")});
  EXPECT_TRUE(report_device_command(admin(), "cmd-1", false, "line \"1\"\n", context()));
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Authorization"), "ctl-1");
  EXPECT_EQ(requests[1].header_names()[1], "Content-Type");
  EXPECT_EQ(requests[1].body,
            R"({"operationName":"reportDeviceCommand","query":"mutation reportDeviceCommand()"
            R"($id: ID!, $ok: Boolean!, $output: String) { reportDeviceCommand(id: $id, ok: $ok, )"
            R"(output: $output) { id deviceId ok output completedAt } }","variables":{"id":)"
            R"("cmd-1","ok":false,"output":"line \"1\"\n"}})");

  // The second report has to ask for a token again. If ctl-1 were reused, the token answer would
  // be taken as the reply to the report and the expected error would not come.
  backend.script({ScriptedAnswer::json(control_token_answer("ctl-2", "dev-9")),
                  ScriptedAnswer::json(R"({"errors":[{"message":"no such command"}]})")});
  EXPECT_EQ(report_device_command(admin(), "cmd-2", true, "", context()).error(),
            ApiError::server(R"([{"message":"no such command"}])"));
}

TEST_F(GraphqlTest, IncompleteSettingsFailBeforeAnyRequest) {
  EXPECT_EQ(fetch_device_token({backend.url(), " \t ", kAppKey}, context()).error(),
            ApiError::config("no API key configured"));
  EXPECT_EQ(fetch_catalog({backend.url(), "", kAppKey}, context()).error(),
            ApiError::config("no API key configured"));
  // Blank is judged after trimming, for the address as well as the key, and U+3000, the
  // ideographic space, counts as whitespace too.
  const AdminEndpoint incomplete[] = {
      {" ", "key", "admin"}, {backend.url(), "\u3000", "admin"}, {backend.url(), "key", ""}};
  const ApiError not_configured = ApiError::config("remote control is not configured");
  for (const AdminEndpoint& endpoint : incomplete) {
    EXPECT_FALSE(admin_endpoint_configured(endpoint));
    EXPECT_EQ(fetch_control_token(endpoint, context("1 windows")).error(), not_configured);
    EXPECT_EQ(control_connection_params(endpoint, context()).error(), not_configured);
    EXPECT_EQ(report_device_command(endpoint, "c", true, "", context()).error(), not_configured);
  }
  EXPECT_TRUE(admin_endpoint_configured(admin()));
  EXPECT_TRUE(backend.requests().empty());
}

TEST_F(GraphqlTest, TransportFailuresAreNetworkErrorsWithoutCredentials) {
  backend.script(ScriptedAnswer::failing(ScriptedAnswer::Fault::close_at_once));
  auto result = fetch_device_token(api(), context());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ApiError::Kind::network);
  // The text must carry neither the key from the request body nor the credential from its header.
  EXPECT_EQ(result.error().text.find("till-key"), std::string::npos);
  EXPECT_EQ(result.error().text.find(kAppKey), std::string::npos);

  // The default client trusts only the system's roots, never the fake's CA.
  const ApiEndpoint endpoint = api();
  // The empty braces give the context no version label. The certificate is refused during the TLS
  // handshake, which is reported as a network error just like a dropped connection.
  auto refused = fetch_device_token(endpoint, CallContext{&net::default_https_client(), {}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ApiError::Kind::network);
}

// The label belongs to the process and the first call wins, so 9.9.9 is ignored. A CallContext
// built without a label picks up the current one. The first check holds only if nothing earlier in
// the process has set the label, and the label stays set after this test.
TEST(ClientVersionLabel, WrittenOnce) {
  EXPECT_EQ(client_version_label(), std::nullopt);
  EXPECT_EQ(CallContext{}.version_label, std::nullopt);
  set_client_version_label("1.2.3 windows");
  set_client_version_label("9.9.9 windows");
  EXPECT_EQ(client_version_label(), "1.2.3 windows");
  EXPECT_EQ(CallContext{}.version_label, "1.2.3 windows");
}

}  // namespace
}  // namespace zelmo::api
