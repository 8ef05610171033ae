/*
 * Checks the parser below the record layer: exact error texts with line and column, number kinds,
 * string escapes, object order and reading from the middle of a text. Most tests walk a table of
 * inputs and print the input when a row fails. Full parsing goes through json::parse, while the
 * last two tests drive TextReader directly to check where it stops. Skipping a value is held to
 * the same results as reading it, so a dropped member can't hide malformed text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/json/json.hpp"

namespace zelmo {
namespace {

struct SyntaxCase {
  std::string text;
  std::string message;
};

// Success is turned into "parsed: " and the value, so an input that should fail but parses gives a
// readable mismatch instead of a read of a missing error.
std::string parse_error(const std::string& text) {
  auto v = json::parse(text);
  return v ? "parsed: " + json::write_compact(*v) : v.error().message;
}

TEST(JsonReader, SyntaxMessagesAndPositions) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"x", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 7"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\)", "EOF while parsing a string at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e400]", "number out of range at line 1 column 7"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud800)", "EOF while parsing a string at line 1 column 7"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\t\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 2"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"[1]\n\n  x", "trailing characters at line 3 column 3"},
      {"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
      {"\r\n[1,\r\n]", "trailing comma at line 3 column 1"},
      {"\v1", "expected value at line 1 column 1"},
      {std::string(129, '['), "recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error(c.text), c.message) << c.text;
  }
  // 128 levels are allowed, only deeper nesting fails.
  EXPECT_TRUE(json::parse(std::string(128, '[') + std::string(128, ']')));
  // Objects and arrays count alike.
  std::string mixed;
  // Each round opens an object and an array, so 64 rounds reach the 128 levels exactly.
  for (int i = 0; i < 64; ++i) {
    mixed += R"({"a":[)";
  }
  std::string closing;
  // Each array is closed before the object that holds it, the reverse of the opening order.
  for (int i = 0; i < 64; ++i) {
    closing += "]}";
  }
  EXPECT_TRUE(json::parse(mixed + "1" + closing));
  // The opening part is 64 times 6 bytes, 384 in all, so the brace that goes one level too deep is
  // at column 385.
  EXPECT_EQ(parse_error(mixed + "{"), "recursion limit exceeded at line 1 column 385");
}

TEST(JsonReader, NumbersAreClassedAsTheTextWritesThem) {
  using K = json::Value::Kind;
  struct Case {
    const char* text;
    K kind;
    double value;
  };
  // The rows sit on both sides of each limit. One past the unsigned 64-bit maximum, or one below
  // the signed minimum, becomes floating instead of failing. "-0" is floating because an integer
  // can't keep the sign. Too small an exponent gives zero, while too large a one is an error in
  // the test above. 2.4703282292062328e-324 lies just over half of the smallest double, so it
  // rounds up to that and not to zero.
  const Case cases[] = {
      {"0", K::unsigned_integer, 0},
      {"18446744073709551615", K::unsigned_integer, 18446744073709551615.0},
      {"18446744073709551616", K::floating, 18446744073709551616.0},
      {"-1", K::negative_integer, -1},
      {"-9223372036854775808", K::negative_integer, -9223372036854775808.0},
      {"-9223372036854775809", K::floating, -9223372036854775809.0},
      {"-0", K::floating, -0.0},
      {"2.0", K::floating, 2.0},
      {"1e2", K::floating, 100.0},
      {"1E+2", K::floating, 100.0},
      {"0.1", K::floating, 0.1},
      {"2.4703282292062328e-324", K::floating, 5e-324},
      {"1e-400", K::floating, 0.0},
      {"-1e-400", K::floating, -0.0},
      {"0e99999999999", K::floating, 0.0},
      {"1e-99999999999", K::floating, 0.0},
      {"1.7976931348623157e308", K::floating, 1.7976931348623157e308},
      // Correct rounding of a long mantissa.
      {"0.30000000000000001665334536937734810635447502136230468750001", K::floating,
       0.30000000000000004},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    EXPECT_EQ(v->to_double(), c.value) << c.text;
    // 0.0 and -0.0 compare equal, so the sign of zero needs its own check.
    EXPECT_EQ(std::signbit(v->to_double()), std::signbit(c.value)) << c.text;
  }
  // The limits are read back as integers too, because as doubles 18446744073709551615 and
  // 18446744073709551616 are the same number.
  EXPECT_EQ(json::parse("-9223372036854775808")->as_negative(), INT64_MIN);
  EXPECT_EQ(json::parse("18446744073709551615")->as_unsigned(), UINT64_MAX);
}

TEST(JsonReader, StringsDecodeEscapes) {
  auto v = json::parse(R"("a\"\\\/\b\f\n\r\t\u00e9\u4e2d\ud83d\ude00")");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(v->as_string(), "a\"\\/\b\f\n\r\t\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
  // The expected string is built with a length, since a literal "\0" would convert to an empty
  // string.
  EXPECT_EQ(json::parse(R"("\u0000")")->as_string(), std::string(1, '\0'));
  EXPECT_EQ(json::parse("\"\xe4\xb8\xad\"")->as_string(), "\xe4\xb8\xad");
}

TEST(JsonReader, ObjectsKeepTheLastValueInByteOrder) {
  auto v = json::parse(R"({"b":1,"a":2,"b":3,"\u00e9":4,"Z":5})");
  ASSERT_TRUE(v) << v.error().message;
  // The second "b" replaces the first, so 3 is left. Capitals sort before small letters, and é
  // comes last because its first byte is 0xC3.
  EXPECT_EQ(json::write_compact(*v), "{\"Z\":5,\"a\":2,\"b\":3,\"\xc3\xa9\":4}");
}

TEST(JsonReader, ReadsOneValueFromTheMiddleOfABody) {
  const std::string body = R"({"station":"s", "order" : {"id":"1","x":[1,{}]} ,"rest":true})";
  // The search for the colon begins at "order", so the colon after "station" is not taken. Reading
  // starts on the space behind it, which the reader skips.
  json::TextReader reader(body, body.find(':', body.find("order")) + 1);
  auto order = reader.read_value();
  ASSERT_TRUE(order) << order.error().message;
  EXPECT_EQ(json::write_compact(*order), R"({"id":"1","x":[1,{}]})");
  // The reader stops right behind the closing brace and leaves the space and comma unread, so a
  // caller can go on from offset().
  EXPECT_EQ(body.substr(reader.offset(), 2), " ,");
  // Positions count from the start of the whole text.
  json::TextReader bad(body, body.find("true"));
  // Column 60 is the last byte of true in the whole body. Counted from the reader's start it would
  // be 4.
  EXPECT_EQ(bad.read_string("a string").error().message,
            "invalid type: boolean `true`, expected a string at line 1 column 60");
}

TEST(JsonReader, SkippedValuesFailAsTheyWouldWhenRead) {
  // A dropped value is read as fully as a kept one: the same failure at the same place, and
  // on success the reader stands at the same place.
  const std::string cases[] = {
      R"([1e2, "\u00e9", {"a": [true, null, -0.5e-3]}] )",
      R"({"a":1,"a":{}})",
      "1e400",
      R"("\ud800")",
      "\"\xff\"",
      std::string(128, '[') + std::string(128, ']'),
      std::string(129, '[') + std::string(129, ']'),
      "[1,]",
      R"({"a":1,})",
      "[1 2]",
      R"({"a" 1})",
      R"({"a":1)",
      "[1",
      "-",
      "1.",
      "01",
      "\"a\tb\"",
      R"("\q")",
      "nul",
      "}",
  };
  for (const auto& text : cases) {
    // Two readers are needed because each one moves its own offset as it goes.
    json::TextReader reader(text);
    json::TextReader skipper(text);
    auto read = reader.read_value();
    auto skipped = skipper.skip_value();
    // Both outcomes become strings, so one comparison covers a mismatch in success as well as one
    // in message or position.
    EXPECT_EQ(skipped ? std::string("ok") : skipped.error().message,
              read ? std::string("ok") : read.error().message)
        << text;
    // Offsets are compared only on success. After an error the position is already part of the
    // message.
    if (read && skipped) {
      EXPECT_EQ(skipper.offset(), reader.offset()) << text;
    }
  }
}

}  // namespace
}  // namespace zelmo
