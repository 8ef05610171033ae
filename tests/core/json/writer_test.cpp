#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json/json.hpp"

namespace zelmo {
namespace {

TEST(JsonWriter, FloatsInShortestForm) {
  struct Case {
    double x;
    const char* text;
  };
  const Case cases[] = {
      {2.0, "2.0"},
      {2.5, "2.5"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e20, "1e20"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {1e-5, "0.00001"},
      {1.25e-5, "0.0000125"},
      {9.99e-6, "9.99e-6"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-1.5e-7, "-1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::format_double(c.x), c.text);
    EXPECT_EQ(json::write_compact(json::Value(c.x)), c.text);
    EXPECT_EQ(json::describe(json::Value(c.x)), std::string("floating point `") + c.text + "`");
    // What is written reads back as the same double.
    auto back = json::parse(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(back->as_double(), c.x) << c.text;
  }
  EXPECT_EQ(json::write_compact(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(json::write_compact(std::nan("")), "null");
  // A 32-bit float is written with its own shortest digits.
  EXPECT_EQ(json::write_compact(0.1f), "0.1");
  EXPECT_EQ(json::write_compact(10.0f), "10.0");
  // Its digits are its own, the layout is the same as a double's.
  EXPECT_EQ(json::write_compact(1e13f), "10000000000000.0");
  EXPECT_EQ(json::write_compact(1e16f), "1e16");
  EXPECT_EQ(json::write_compact(1e-5f), "0.00001");
  EXPECT_EQ(json::write_compact(1e-6f), "1e-6");
  EXPECT_EQ(json::write_compact(1e-7f), "1e-7");
  // Built into a value first, it still writes the same and reads back as the same float.
  for (float x : {0.1f, 10.0f, 1e-7f, 3.4028235e38f, -2.5f}) {
    const auto v = json::to_value(x);
    EXPECT_EQ(json::write_compact(v), json::write_compact(x));
    EXPECT_EQ(*json::read_value<float>(v), x);
  }
}

TEST(JsonWriter, FoundTexts) {
  struct Case {
    json::Value v;
    const char* text;
  };
  const Case cases[] = {
      {json::Value(), "null"},
      {json::Value(true), "boolean `true`"},
      {json::Value(false), "boolean `false`"},
      {json::Value(5), "integer `5`"},
      {json::Value(-5), "integer `-5`"},
      {json::Value(UINT64_MAX), "integer `18446744073709551615`"},
      {json::Value(2.0), "floating point `2.0`"},
      {json::Value::array(), "sequence"},
      {json::Value::object(), "map"},
      {json::Value("x"), "string \"x\""},
      {json::Value(std::string("q\"b\\n\nr\rt\tz\0e\x1b\x7f/\xc3\xa9\xc2\x85 ", 21)),
       "string \"q\\\"b\\\\n\\nr\\rt\\tz\\0e\\u{1b}\\u{7f}/\xc3\xa9\\u{85} \""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::describe(c.v), c.text);
  }
  // The text road names what it read the same way.
  EXPECT_EQ(json::read_text<bool>(R"("a\u001bb")").error().message,
            "invalid type: string \"a\\u{1b}b\", expected a boolean at line 1 column 10");
}

TEST(JsonWriter, StringEscapes) {
  const std::string raw("\"\\/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9\xf0\x9f\x98\x80", 17);
  EXPECT_EQ(json::write_compact(json::Value(raw)),
            "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\xf0\x9f\x98\x80\"");
  EXPECT_EQ(json::parse(json::write_compact(json::Value(raw)))->as_string(), raw);
}

// Broken UTF-8 in a text or a key is written as U+FFFD per maximal invalid part, so whatever
// is written reads back.
TEST(JsonWriter, InvalidUtf8IsNeverWritten) {
  struct Case {
    std::string raw, written;
  };
  const std::vector<Case> cases = {
      {"a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xf0\x9f\x98", "\xEF\xBF\xBD"},                          // a 4-byte character cut short
      {"\xf0\x9f\x98\xc3\xa9", "\xEF\xBF\xBD\xc3\xa9"},          // then a whole one
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // over-long: two parts
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xef\xbf\xbd\xe2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // a real U+FFFD is kept
      {"end\xe2", "end\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const json::Value object = json::Value::object({{c.raw, json::Value(c.raw)}});
    const std::string text = json::write_compact(object);
    EXPECT_EQ(text, "{\"" + c.written + "\":\"" + c.written + "\"}") << c.raw;
    auto back = json::parse(text);
    ASSERT_TRUE(back) << c.raw;
    EXPECT_EQ(json::write_compact(*back), text);
  }
}

TEST(JsonWriter, PrettyAndCompactLayout) {
  const auto v = *json::parse(R"({"b":[1,[],{},{"c":null}],"a":{"x":-1.5},"e":[]})");
  EXPECT_EQ(json::write_compact(v), R"({"a":{"x":-1.5},"b":[1,[],{},{"c":null}],"e":[]})");
  EXPECT_EQ(json::write_pretty(v),
            "{\n"
            "  \"a\": {\n"
            "    \"x\": -1.5\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    [],\n"
            "    {},\n"
            "    {\n"
            "      \"c\": null\n"
            "    }\n"
            "  ],\n"
            "  \"e\": []\n"
            "}");
  EXPECT_EQ(json::write_pretty(json::Value::array()), "[]");
  EXPECT_EQ(json::write_pretty(json::Value("s")), "\"s\"");
}

TEST(JsonWriter, ValueModeBuildsTheSameDocument) {
  const auto v = *json::parse(R"({"b":[1,[2,{"d":[]}],{}],"a":"x","c":-3})");
  json::Writer w(json::Writer::Mode::value);
  w.value(v);
  EXPECT_EQ(w.take_value(), v);
}

}  // namespace
}  // namespace zelmo
