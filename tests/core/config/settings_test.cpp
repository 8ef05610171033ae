/*
 * Pins the JSON form of the application's settings: the pretty and the compact text byte for byte,
 * the default values, the redacted answer, and what the readers make of missing, strange or wrong
 * input. Records go out through the serializers and come back both from text and from a parsed
 * value, and the two ways must agree save for positions and a few named cases. Nothing here
 * touches the settings file, and the readers alone leave a missing migration mark false.
 */
#include "core/config/settings.hpp"

#include <gtest/gtest.h>

#include "core/build_settings.hpp"

namespace zelmo {
namespace {

// A record with invented values, so the golden texts do not depend on the build's settings.
AppConfig sample() {
  AppConfig c;
  c.api_url = "https://backend.test/graphql";
  // The key holds a letter outside ASCII and quotes, so the golden texts show that the first is
  // written as it is and the second escaped.
  c.api_key = "k\u00f6y \"1\"";
  c.failover_to = std::nullopt;
  c.http = HttpConfig{true, 8080, {"http://localhost"}, "tok", false};
  c.pos_url = "https://pos.test";
  c.pos_cache_hours = 0;
  c.auto_open_pos = false;
  c.auto_start = true;
  c.admin_url = "https://admin.test/graphql";
  c.admin_key = "";
  c.onboarded = true;
  c.pos_domain_migrated = true;
  c.kitchen_paused = false;
  return c;
}

constexpr const char* kSamplePretty = R"({
  "apiUrl": "https://backend.test/graphql",
  "apiKey": "köy \"1\"",
  "printers": [],
  "failoverTo": null,
  "http": {
    "enabled": true,
    "port": 8080,
    "allowedOrigins": [
      "http://localhost"
    ],
    "token": "tok",
    "allowRaw": false
  },
  "posUrl": "https://pos.test",
  "posCacheHours": 0,
  "autoOpenPos": false,
  "autoStart": true,
  "adminUrl": "https://admin.test/graphql",
  "adminKey": "",
  "onboarded": true,
  "posDomainMigrated": true,
  "kitchenPaused": false
})";

// The same record in the same field order as the pretty text, without white space between the
// tokens.
constexpr const char* kSampleCompact =
    R"({"apiUrl":"https://backend.test/graphql","apiKey":"köy \"1\"","printers":[],)"
    R"("failoverTo":null,"http":{"enabled":true,"port":8080,"allowedOrigins":)"
    R"(["http://localhost"],"token":"tok","allowRaw":false},"posUrl":"https://pos.test",)"
    R"("posCacheHours":0,"autoOpenPos":false,"autoStart":true,)"
    R"("adminUrl":"https://admin.test/graphql","adminKey":"","onboarded":true,)"
    R"("posDomainMigrated":true,"kitchenPaused":false})";

std::string error_of(const Result<AppConfig, json::Error>& r) {
  return r ? std::string("(no error)") : r.error().message;
}

TEST(AppConfigJson, GoldenTextsAndRoundTrips) {
  const AppConfig config = sample();
  EXPECT_EQ(serialize_app_config(config), kSamplePretty);
  EXPECT_EQ(serialize_app_config_compact(config), kSampleCompact);
  EXPECT_EQ(serialize_http_config_compact(config.http),
            R"({"enabled":true,"port":8080,"allowedOrigins":["http://localhost"],)"
            R"("token":"tok","allowRaw":false})");
  EXPECT_EQ(serialize_http_config(default_http_config()), R"({
  "enabled": false,
  "port": 5001,
  "allowedOrigins": [
    "http://localhost",
    "http://127.0.0.1"
  ],
  "token": null,
  "allowRaw": false
})");

  AppConfig with_stations = config;
  // An empty failover is not the same as an absent one: it must come back as an empty text and not
  // as null.
  with_stations.failover_to = "";
  with_stations.http.token = std::nullopt;
  PrinterConfig kitchen;
  kitchen.id = "k1";
  kitchen.collection_ids = {"a", "b"};
  kitchen.active = true;
  // The second station is left at its default values, so a record that nobody filled in has to
  // survive the trip too.
  with_stations.printers = {kitchen, PrinterConfig{}};
  for (const AppConfig& c : {config, with_stations, default_config()}) {
    EXPECT_EQ(read_app_config(serialize_app_config(c)), c);
    EXPECT_EQ(read_app_config(serialize_app_config_compact(c)), c);
    EXPECT_EQ(app_config_from_value(json::parse(serialize_app_config(c)).value()), c);
  }
}

TEST(AppConfigJson, RemoteAnswerHidesTheKeysThatAreSet) {
  AppConfig config = sample();
  // A key that is one blank is still set, so it is redacted; the empty text is what stays visible.
  config.admin_key = " ";
  std::string expected = kSamplePretty;
  const auto swap = [&](std::string_view from, std::string_view to) {
    const auto at = expected.find(from);
    // The text must be present, so a changed golden text fails here and does not turn the swap
    // into a silent no-op. A failed ASSERT leaves just the lambda, and the test goes on.
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  };
  swap(R"("apiKey": "köy \"1\"")", R"("apiKey": "[redacted]")");
  swap(R"("adminKey": "")", R"("adminKey": "[redacted]")");
  swap(R"("token": "tok")", R"("token": "[redacted]")");
  EXPECT_EQ(serialize_app_config_redacted(config), expected);

  // An empty key stays empty and an absent token null: the answer still tells that they are
  // missing.
  config.api_key = "";
  config.admin_key = "";
  config.http.token = std::nullopt;
  // These swaps start from the redacted text made above, so they depend on the first three having
  // run.
  swap(R"("apiKey": "[redacted]")", R"("apiKey": "")");
  swap(R"("adminKey": "[redacted]")", R"("adminKey": "")");
  swap(R"("token": "[redacted]")", R"("token": null)");
  EXPECT_EQ(serialize_app_config_redacted(config), expected);
}

TEST(AppConfigJson, DefaultSettings) {
  const AppConfig d = default_config();
  EXPECT_EQ(d.api_url, build::kDefaultApiUrl);
  EXPECT_EQ(d.api_key, "");
  EXPECT_TRUE(d.printers.empty());
  EXPECT_EQ(d.failover_to, std::nullopt);
  EXPECT_EQ(
      d.http,
      (HttpConfig{false, 5001, {"http://localhost", "http://127.0.0.1"}, std::nullopt, false}));
  EXPECT_EQ(d.pos_url, build::kDefaultPosUrl);
  EXPECT_EQ(d.pos_cache_hours, 2u);
  EXPECT_TRUE(d.auto_open_pos);
  EXPECT_TRUE(d.auto_start);
  EXPECT_EQ(d.admin_url, build::kDefaultAdminUrl);
  EXPECT_EQ(d.admin_key, build::kDefaultAdminKey);
  EXPECT_FALSE(d.onboarded);
  EXPECT_TRUE(d.pos_domain_migrated);
  EXPECT_FALSE(d.kitchen_paused);
  EXPECT_EQ(retired_pos_url(), build::kRetiredPosUrl);

  // The same text without "posDomainMigrated" has not been through the POS address move.
  std::string text = serialize_app_config(d);
  const auto at = text.find("  \"posDomainMigrated\": true,\n");
  ASSERT_NE(at, std::string::npos);
  // The whole line goes, comma and line break included, and it is not the last field, so the rest
  // is still valid JSON.
  text.erase(at, std::string("  \"posDomainMigrated\": true,\n").size());
  auto read = read_app_config(text);
  ASSERT_TRUE(read) << error_of(read);
  EXPECT_FALSE(read->pos_domain_migrated);
}

TEST(AppConfigJson, MissingKeysTakeTheFileDefaults) {
  // Starts from a plain record and not from default_config(), because a file that lacks keys does
  // not get the defaults throughout: pos_domain_migrated is false here and true there.
  AppConfig expected;
  expected.api_url = "https://backend.test/graphql";
  expected.http = default_http_config();
  expected.pos_url = default_pos_url();
  expected.admin_url = default_admin_url();
  expected.admin_key = default_admin_key();
  expected.pos_domain_migrated = false;
  // The second text is the array form, where a value's place names the field and the missing rest
  // takes its defaults. In the third, `ApiUrl` is another key than `apiUrl`, so its number is
  // skipped and not refused.
  for (const char* text :
       {R"({"apiUrl": "https://backend.test/graphql"})", R"(  ["https://backend.test/graphql"]  )",
        R"({"ApiUrl": 5, "apiUrl": "https://backend.test/graphql", "x": [{}]})"}) {
    EXPECT_EQ(read_app_config(text), expected) << text;
    EXPECT_EQ(app_config_from_value(json::parse(text).value()), expected) << text;
  }
}

TEST(AppConfigJson, ReadFailures) {
  const std::string http_ok =
      R"("http": {"enabled": false, "port": 1, "allowedOrigins": [], "allowRaw": false})";
  struct Case {
    std::string text;
    std::string from_text;
    // A dash stands for a text that is no single JSON value and so cannot take the value road.
    std::string from_value;  // empty: same as from_text without its position
  };
  // Two columns worked out: in the row with a null key `null` fills columns 27 to 30, and in the
  // duplicate row the second `"printers"` ends at 42. The duplicate is refused on the text road
  // alone; the value road reads that row without error. The array of 15 elements has one too many
  // and gets a different message on each road, so both are spelled out.
  const std::vector<Case> cases = {
      {"{}", "missing field `apiUrl` at line 1 column 2", ""},
      {"[]", "invalid length 0, expected struct AppConfig with 14 elements at line 1 column 2", ""},
      {R"({"apiurl": "x"})", "missing field `apiUrl` at line 1 column 15", ""},
      {R"({"apiUrl": "x", "apiKey": null})",
       "invalid type: null, expected a string at line 1 column 30", ""},
      {"\"x\"", "invalid type: string \"x\", expected struct AppConfig at line 1 column 3", ""},
      {R"({"apiUrl": "x", "printers": [], "printers": []})",
       "duplicate field `printers` at line 1 column 42", "(no error)"},
      {R"({"apiUrl": "x", "posCacheHours": -1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 35", ""},
      {R"({"apiUrl": "x", "posCacheHours": 2.0})",
       "invalid type: floating point `2.0`, expected u64 at line 1 column 36", ""},
      {R"({"apiUrl": "x", "http": null})",
       "invalid type: null, expected struct HttpConfig at line 1 column 28", ""},
      {R"({"apiUrl": "x", "http": {"enabled": true, "allowedOrigins": [], "allowRaw": true}})",
       "missing field `port` at line 1 column 81", ""},
      {R"({"apiUrl": "x", "http": [true, 1, []]})",
       "invalid length 3, expected struct HttpConfig with 5 elements at line 1 column 37", ""},
      {R"({"apiUrl": "x", "http": {"enabled": true, "port": 70000, "allowedOrigins": [], "allowRaw": true}})",
       "invalid value: integer `70000`, expected u16 at line 1 column 55", ""},
      {R"({"apiUrl": "x"} {})", "trailing characters at line 1 column 17", "-"},
      {R"(["x", "", [], null, {"enabled": false, "port": 1, "allowedOrigins": [], "token": null, "allowRaw": false}, "p", 2, true, true, "a", "k", false, false, false, 1])",
       "trailing characters at line 1 column 159",
       "invalid length 15, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(read_app_config(c.text)), c.from_text) << c.text;
    if (c.from_value == "-") {
      continue;
    }
    std::string expected = c.from_value;
    if (expected.empty()) {
      expected = c.from_text.substr(0, c.from_text.rfind(" at line "));
    }
    EXPECT_EQ(error_of(app_config_from_value(json::parse(c.text).value())), expected) << c.text;
  }
  // An "http" object without a token reads it as absent.
  auto read = read_app_config(R"({"apiUrl": "x", )" + http_ok + "}");
  ASSERT_TRUE(read) << error_of(read);
  EXPECT_EQ(read->http, (HttpConfig{false, 1, {}, std::nullopt, false}));
}

}  // namespace
}  // namespace zelmo
