/*
 * Checks the pure text side of the subscription protocol, with no network: building the realtime
 * URL and the client's frames, parsing the server's frames, picking an item out of a data frame,
 * making subscription ids and reading claims from a device token. Most tests are tables of input
 * and expected result. Exact strings are compared on purpose, since the frames must fit what the
 * server expects and the error texts reach people. Only the id test uses threads, to show that ids
 * stay unique.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/api/protocol.hpp"
#include "core/base/base64.hpp"
#include "core/json/json.hpp"
#include "tests/support/test_tls.hpp"

namespace zelmo::api {
namespace {

using json::Value;

// Undoes the encoding of the header parameter in reverse order: cut it out between "?header=" and
// "&payload=", replace the percent escapes, then decode the base64. The URL must hold both
// markers; the 8 is the length of "?header=".
std::string decode_header(const std::string& url) {
  const auto begin = url.find("?header=") + 8;
  const auto end = url.find("&payload=");
  std::string encoded = url.substr(begin, end - begin);
  std::string plain;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      // For "%3D" the two digits give 0x3D, which is "=". Skipping two here plus the loop's own
      // step passes all three characters.
      plain.push_back(static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      plain.push_back(encoded[i]);
    }
  }
  auto bytes = base64::decode(plain);
  EXPECT_TRUE(bytes.has_value()) << plain;
  // A bad base64 text has already failed the expectation above; the empty string lets the test go
  // on without reading an empty optional.
  return bytes ? std::string(bytes->begin(), bytes->end()) : "";
}

TEST(RealtimeUrl, AddressForms) {
  struct Case {
    const char* address;
    const char* prefix;  // up to "?header="
    const char* header_host;
  };
  // The scheme maps https to wss and http to ws. A host with ".appsync-api." has each occurrence
  // changed to ".appsync-realtime-api." and keeps its path. Other hosts keep their name and get
  // /realtime after the path, with trailing slashes removed first. "appsync-api.example" has no
  // dot in front, so it counts as an ordinary host.
  const Case cases[] = {
      {"https://abc.appsync-api.region.example/graphql",
       "wss://abc.appsync-realtime-api.region.example/graphql", "abc.appsync-api.region.example"},
      {"http://localhost:4000/graphql/", "ws://localhost:4000/graphql/realtime", "localhost:4000"},
      {"https://h.example/graphql//", "wss://h.example/graphql/realtime", "h.example"},
      {"https://h.example/", "wss://h.example/realtime", "h.example"},
      {"https://h.example", "wss://h.example/realtime", "h.example"},
      {"https://h.example?x=1", "wss://h.example/realtime", "h.example"},
      {"https://h.example?x=a/b", "wss://h.example/b/realtime", "h.example"},
      {"https://h.example/graphql?x=1", "wss://h.example/graphql/realtime", "h.example"},
      {"https://a.appsync-api.b.appsync-api.c/g",
       "wss://a.appsync-realtime-api.b.appsync-realtime-api.c/g", "a.appsync-api.b.appsync-api.c"},
      {"https://appsync-api.example/g", "wss://appsync-api.example/g/realtime",
       "appsync-api.example"},
      {"https://h.example:8443/gql", "wss://h.example:8443/gql/realtime", "h.example:8443"},
  };
  for (const Case& c : cases) {
    auto url = realtime_url(c.address, "tok");
    ASSERT_TRUE(url.has_value()) << c.address;
    EXPECT_EQ(url->substr(0, url->find("?header=")), c.prefix) << c.address;
    EXPECT_TRUE(url->ends_with("&payload=e30%3D")) << *url;
    // The host inside the header is the one from the address, port included, even where the URL's
    // own host was rewritten to the realtime name.
    EXPECT_EQ(decode_header(*url),
              std::string(R"({"Authorization":"tok","host":")") + c.header_host + "\"}")
        << c.address;
  }
}

TEST(RealtimeUrl, TokenIsEscapedAndTheHeaderIsPercentEncoded) {
  // The quote and the backslash must be escaped in the JSON; "+", "/" and "=" must come through
  // the base64 and the percent encoding unchanged.
  const std::string token = "a\"b\\c+/=";
  auto url = realtime_url("https://h.example/graphql", token);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(decode_header(*url), R"({"Authorization":"a\"b\\c+/=","host":"h.example"})");
  const std::string header = url->substr(url->find("?header=") + 8);
  // Stops at the "&" that ends the parameter. Base64 can contain "+", "/" and "=", which have a
  // meaning in a query, so up to there only letters, digits and percent signs may appear.
  for (std::size_t i = 0; i < header.find('&'); ++i) {
    const char c = header[i];
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '%') << header;
  }
  // The header's base64 of this JSON has padding, written as %3D.
  EXPECT_NE(header.find("%3D&payload"), std::string::npos) << header;
}

TEST(RealtimeUrl, Failures) {
  struct Case {
    const char* address;
    const char* text;
  };
  const Case cases[] = {
      {"https://", "no host in `https://`"},
      {"", "no host in ``"},
      {"https:///graphql", "no host in `https:///graphql`"},
      {"HTTPS://h.example/graphql",
       "`HTTPS://h.example/graphql` must start with http:// or https://"},
      {"ftp://h.example/graphql", "`ftp://h.example/graphql` must start with http:// or https://"},
      {"h.example/graphql", "`h.example/graphql` must start with http:// or https://"},
  };
  for (const Case& c : cases) {
    auto url = realtime_url(c.address, "t");
    ASSERT_FALSE(url.has_value()) << c.address;
    EXPECT_EQ(url.error(), ApiError::config(c.text)) << c.address;
  }
}

TEST(ApiHost, HostWithPort) {
  // Unlike realtime_url, api_host takes an address without a scheme: "h.example/x" gives
  // "h.example". The host ends at the first "/" or "?", and a port stays part of it.
  const std::pair<const char*, const char*> cases[] = {
      {"https://h.example:8443/graphql", "h.example:8443"},
      {"h.example/x", "h.example"},
      {"http://h?q", "h"},
      {"https://h", "h"},
  };
  for (const auto& [address, host] : cases) {
    EXPECT_EQ(api_host(address), std::string(host)) << address;
  }
  EXPECT_EQ(api_host("https://?x").error(), ApiError::config("no host in `https://?x`"));
}

TEST(LoggableAddress, DropsTheQueryThatCarriesTheToken) {
  auto url = realtime_url("https://h.example/graphql", "secret-token");
  ASSERT_TRUE(url.has_value());
  // The token sits in the header parameter, only encoded and so readable by anyone with the log.
  // The whole query is therefore cut off.
  EXPECT_EQ(loggable_address(*url), "wss://h.example/graphql/realtime");
}

TEST(Frames, TextsByteForByte) {
  EXPECT_EQ(connection_init_frame(), R"({"type":"connection_init"})");
  EXPECT_EQ(stop_frame("zelmo-1-2"), R"({"id":"zelmo-1-2","type":"stop"})");
  // Given with branchId first, yet "a" comes first in the frame, as object keys are written in
  // sorted order. The "data" member is itself JSON inside a string, so the quote in b"1 is escaped
  // twice, first as \" and then as \\\".
  const Value variables = Value::object({{"branchId", "b\"1"}, {"a", 1}});
  EXPECT_EQ(start_frame("id1", "subscription s { x }", variables, "to\\k", "h.example:443"),
            R"({"id":"id1","payload":{"data":"{\"query\":\"subscription s { x }\",)"
            R"(\"variables\":{\"a\":1,\"branchId\":\"b\\\"1\"}}","extensions":{"authorization":)"
            R"({"Authorization":"to\\k","host":"h.example:443"}}},"type":"start"})");
}

TEST(ParseServerMessage, Kinds) {
  struct Case {
    const char* text;
    ServerMessage expected;
  };
  // The flag in Error marks a rejected token. It is true for payloads containing
  // "UnauthorizedException" or "Forbidden" and false for lower-case "unauthorized". An error's
  // text is its payload written again with sorted keys, hence "errors" before "z", and
  // "unspecified" when the payload is absent or null. A null "data" is still a Data message, and
  // an unfamiliar type is no error but Unknown with its name.
  const Case cases[] = {
      {R"({"type":"connection_ack","payload":{"connectionTimeoutMs":300000}})", ConnectionAck{}},
      {R"({"type":"start_ack","id":"x"})", StartAck{}},
      {R"({"type":"ka"})", KeepAlive{}},
      {R"({"id":"other","type":"data","payload":{"data":{"onPrintOrder":{"id":"o1"}}}})",
       Data{Value::object({{"onPrintOrder", Value::object({{"id", "o1"}})}})}},
      {R"({"type":"data","payload":{"data":null}})", Data{Value()}},
      {R"({"type":"error"})", Error{"unspecified", false}},
      {R"({"type":"error","payload":null})", Error{"unspecified", false}},
      {R"({"type":"error","payload":{"z":1,"errors":[{"errorType":"x UnauthorizedException"}]}})",
       Error{R"({"errors":[{"errorType":"x UnauthorizedException"}],"z":1})", true}},
      {R"({"type":"connection_error","payload":{"m":"Forbidden"}})",
       Error{R"({"m":"Forbidden"})", true}},
      {R"({"type":"error","payload":{"m":"unauthorized"}})",
       Error{R"({"m":"unauthorized"})", false}},
      {R"({"type":"complete","id":"x"})", Unknown{"complete"}},
      {R"({"type":"KA"})", Unknown{"KA"}},
      {R"({"type":"ka","extra":[1,2]})", KeepAlive{}},
  };
  for (const Case& c : cases) {
    auto message = parse_server_message(c.text);
    ASSERT_TRUE(message.has_value()) << c.text << ": " << message.error().text;
    EXPECT_EQ(*message, c.expected) << c.text;
  }
}

TEST(ParseServerMessage, BadFrames) {
  // In turn: a repeated key, no type, a type that is not a string, text that is not JSON, an empty
  // frame, and valid JSON with something after it.
  const char* unparseable[] = {
      R"({"type":"ka","type":"ka"})", R"({"payload":{}})", R"({"type":5})", "plain text", "",
      R"({"type":"ka"} x)",
  };
  for (const char* text : unparseable) {
    auto message = parse_server_message(text);
    ASSERT_FALSE(message.has_value()) << text;
    EXPECT_EQ(message.error().kind, ApiError::Kind::protocol);
    EXPECT_TRUE(message.error().text.starts_with("unparseable frame: ")) << message.error().text;
    // There must be a reason after the prefix, not the prefix alone.
    EXPECT_GT(message.error().text.size(), std::string("unparseable frame: ").size());
  }
  // Column 19 is the closing quote of the second "type" key, counting from 1: the brace is 1, the
  // first key 2 to 7, the colon 8, "ka" 9 to 12, the comma 13 and the second key 14 to 19.
  EXPECT_EQ(parse_server_message(R"({"type":"ka","type":"ka"})").error().text,
            "unparseable frame: duplicate field `type` at line 1 column 19");
  // A missing field is only known at the end of the object, so the position is the final brace,
  // column 14.
  EXPECT_EQ(parse_server_message(R"({"payload":{}})").error().text,
            "unparseable frame: missing field `type` at line 1 column 14");
  // These frames parse, but have no place to read the data from: payload absent, null, an array,
  // or an object without "data". That differs from "data":null, which is accepted.
  for (const char* text :
       {R"({"type":"data"})", R"({"type":"data","payload":null})",
        R"({"type":"data","payload":[1]})", R"({"type":"data","payload":{"other":1}})"}) {
    EXPECT_EQ(parse_server_message(text).error(), ApiError::protocol("data frame has no `data`"))
        << text;
  }
}

TEST(DataItem, MemberOrFieldMessage) {
  const Value data = Value::object({{"onPrintOrder", Value()}, {"x", 1}});
  auto item = data_item(data, "onPrintOrder");
  ASSERT_TRUE(item.has_value());
  // Compares addresses: the result refers to the member inside data and is no copy, so data must
  // outlive it. The member is null here, which still counts as present.
  EXPECT_EQ(&item->get(), data.find("onPrintOrder"));
  EXPECT_EQ(data_item(data, "onDeviceCommand").error(),
            ApiError::protocol("data frame has no `onDeviceCommand`"));
  // A value that is not an object gives the same error as an object without the member, so callers
  // handle one case.
  EXPECT_EQ(data_item(Value(), "onPrintOrder").error(),
            ApiError::protocol("data frame has no `onPrintOrder`"));
}

TEST(DataItem, TheItemsTextAsItStandsInTheFrame) {
  // The text is cut from the frame itself, so inner spaces and repeated keys survive, where
  // writing out a parsed value would lose them. A missing field, data that is no object, a frame
  // that breaks off and text that is not JSON all give no value rather than an error.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"type":"data","payload":{"data":{"f":{"a":1,"a":2}}}})", R"({"a":1,"a":2})"},
      {R"({ "payload" : { "data" : { "g" : 0 , "f" : [ 1 , "x" ] } } , "type" : "data" })",
       R"([ 1 , "x" ])"},
      // The last of a repeated key, as the parsed frame has it.
      {R"({"payload":{"data":{"f":1,"f":{"b":true}}}})", R"({"b":true})"},
      {R"({"payload":{"data":{"f":null}}})", "null"},
      {R"({"payload":{"data":{"g":1}}})", std::nullopt},
      {R"({"payload":{"data":[1]}})", std::nullopt},
      {R"({"payload":{"data":{"f":)", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [frame, expected] : cases) {
    auto text = data_item_text(frame, "f");
    ASSERT_EQ(text.has_value(), expected.has_value()) << frame;
    if (expected) {
      EXPECT_EQ(*text, *expected) << frame;
    }
  }
}

TEST(SubscriptionId, ClockAndCounter) {
  ManualClock clock(SystemTime(std::chrono::seconds(2)));
  const std::string a = next_subscription_id(clock);
  const std::string b = next_subscription_id(clock);
  // The middle part is the clock in nanoseconds: 2 s is 2000000000.
  ASSERT_TRUE(a.starts_with("zelmo-2000000000-")) << a;
  const auto counter = [](const std::string& id) {
    return std::stoull(id.substr(id.rfind('-') + 1));
  };
  // The counter goes on from earlier calls in the same process, so only the step of one is checked
  // and not its value.
  EXPECT_EQ(counter(b), counter(a) + 1);
  // A time before 1970 is written as 0; a minus sign would add another dash to an id whose parts
  // are separated by dashes.
  clock.set(SystemTime(std::chrono::seconds(-5)));
  EXPECT_TRUE(next_subscription_id(clock).starts_with("zelmo-0-"));

  // Ids taken at once on several threads in the same nanosecond never repeat.
  std::vector<std::vector<std::string>> taken(4);
  std::vector<std::thread> threads;
  for (auto& out : taken) {
    // Each thread writes only to its own vector, so no lock is needed. The clock stands still at
    // -5 s and gives each id the same middle part, so uniqueness rests on the counter alone.
    threads.emplace_back([&out, &clock] {
      for (int i = 0; i < 200; ++i) {
        out.push_back(next_subscription_id(clock));
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  std::set<std::string> unique;
  for (const auto& out : taken) {
    unique.insert(out.begin(), out.end());
  }
  // 4 threads with 200 ids each; a single repeat would leave fewer than 800 in the set.
  EXPECT_EQ(unique.size(), 800u);
}

TEST(TokenClaims, ReadFromTheSecondSegment) {
  const std::string token = test::make_jwt(
      Value::object({{"sub", "dev-1"}, {"name", "Till 1"}, {"branchName", 5}, {"branch", ""}}));
  // A branchName that is not a string (5 here) reads as empty instead of failing, since only sub
  // is required. An empty branch is likewise returned as it is and not treated as missing.
  EXPECT_EQ(read_token_claims(token), (TokenClaims{"dev-1", "Till 1", ""}));
  EXPECT_EQ(token_branch(token), std::string());

  // Two segments, no signature: the claims are still the second one.
  const std::string two = "x." + test::base64url(R"({"sub":"s","branchName":"B","branch":"b7"})");
  EXPECT_EQ(read_token_claims(two), (TokenClaims{"s", "", "B"}));
  EXPECT_EQ(token_branch(two), std::string("b7"));
}

TEST(TokenClaims, Failures) {
  struct Case {
    std::string token;
    const char* prefix;
  };
  // The payload must be unpadded base64url, so a trailing "=" and a "+" are both refused as
  // undecodable. After that come text that is not JSON, then sub claims that are empty, a number,
  // or looked for in an array; these last three share one message.
  const Case cases[] = {
      {"no-dots-here", "token is not a JWT"},
      {"a." + test::base64url(R"({"sub":"s"})") + "=", "undecodable token payload: "},
      {"a.e30=.b", "undecodable token payload: "},
      {"a.ab+c.b", "undecodable token payload: "},
      {"a." + test::base64url("not json") + ".b", "unparseable token claims: "},
      {"a." + test::base64url(R"({"sub":""})") + ".b", "token has no `sub` claim"},
      {"a." + test::base64url(R"({"sub":7})") + ".b", "token has no `sub` claim"},
      {"a." + test::base64url(R"(["sub"])") + ".b", "token has no `sub` claim"},
  };
  for (const Case& c : cases) {
    auto claims = read_token_claims(c.token);
    ASSERT_FALSE(claims.has_value()) << c.token;
    EXPECT_EQ(claims.error().kind, ApiError::Kind::protocol);
    EXPECT_TRUE(claims.error().text.starts_with(c.prefix)) << claims.error().text;
  }
  // token_branch is stricter than the optional claims above: a branch that is not a string is an
  // error, as are claims that are no object.
  EXPECT_EQ(token_branch("a." + test::base64url(R"({"sub":"s","branch":3})")).error(),
            ApiError::protocol("token has no `branch` claim"));
  EXPECT_EQ(token_branch("a." + test::base64url("5")).error(),
            ApiError::protocol("token has no `branch` claim"));
}

TEST(ApiErrorText, DisplayTexts) {
  EXPECT_EQ(api_error_text(ApiError::config("x")), "api configuration: x");
  EXPECT_EQ(api_error_text(ApiError::protocol("x")), "protocol: x");
  EXPECT_EQ(api_error_text(ApiError::network("x")), "network: x");
  // The one kind here built without a detail text, so its whole message is fixed.
  EXPECT_EQ(api_error_text(ApiError::unauthorized()),
            "unauthorized \u2014 the device token was rejected");
  EXPECT_EQ(api_error_text(ApiError::server("[]")), "server returned errors: []");
}

}  // namespace
}  // namespace zelmo::api
