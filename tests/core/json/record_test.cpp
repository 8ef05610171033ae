/*
 * Checks how typed values are read and written through the Record, Enum and codec definitions of
 * the fixture. Nearly every input is read twice, once straight from text and once from a parsed
 * json::Value, because the two paths must agree on the result but differ in their messages. Text
 * errors end with a line and column, value errors have none, and a parsed object has already lost
 * repeated keys and the order of its members. The tables therefore hold an expected result for
 * each path. The last tests cover command arguments and leniently read fields.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/json/json.hpp"
#include "tests/core/json/fixture.hpp"

namespace zelmo {
namespace {

using json_test::Address;
using json_test::Shade;
using json_test::Station;
using json_test::Width;

// Holds the required fields alone, so whatever else a Station contains after reading this comes
// from defaults.
constexpr const char* kMinimal =
    R"({"id":"k","address":{"host":"h","port":9100},"tags":["a"],"active":true})";

// Gives the fixed word "read" for success, so rows that should pass and rows that should fail fit
// in one table.
std::string text_error(const std::string& text) {
  auto s = json::read_text<Station>(text);
  return s ? "read" : s.error().message;
}

// Malformed text never becomes a value, so it is marked "unparsable: " with the parser's message
// behind it. The tables give just the first word and compare prefixes.
std::string value_error(const std::string& text) {
  auto v = json::parse(text);
  if (!v) {
    return "unparsable: " + v.error().message;
  }
  auto s = json::read_value<Station>(*v);
  return s ? "read" : s.error().message;
}

TEST(JsonRecord, DefaultsFillMissingKeysInBothForms) {
  // The array form goes by position. The null stands for note, which can't be left out, and the
  // three defaulted fields after it are missing.
  const std::string array = R"(["k",["h",9100],["a"],true,null])";
  for (const std::string& text : {std::string(kMinimal), array}) {
    auto s = json::read_text<Station>(text);
    ASSERT_TRUE(s) << text << ": " << s.error().message;
    EXPECT_EQ(s->id, "k");
    EXPECT_EQ(s->address, (Address{"h", 9100}));
    // The member initializers are 0 and light, so 1 and dark prove that the defaults of the Record
    // were applied.
    EXPECT_EQ(s->copies, 1u);
    EXPECT_EQ(s->shade, Shade::dark);
    EXPECT_FALSE(s->note);
    EXPECT_FALSE(s->table);
    // Parsing needs no check of its own here, as the same text was read successfully just above.
    auto v = json::read_value<Station>(*json::parse(text));
    ASSERT_TRUE(v) << text << ": " << v.error().message;
    EXPECT_EQ(*v, *s);
  }
}

TEST(JsonRecord, WritesEveryFieldInDeclarationOrder) {
  // The input mixes what a reader has to accept: keys out of order, the alias "tag", an address as
  // an array and a shade as a map with one key. copies is left out to take its default.
  auto s = json::read_text<Station>(
      R"({"tag":["a","b"],"table":46,"note":"n\u00e9","active":false,"id":"k",)"
      R"("address":["h",1],"shade":{"darkest":null}})");
  ASSERT_TRUE(s) << s.error().message;
  // Writing has one form whatever was read: "tags" for the alias, an object for the address, a
  // plain string for the shade, and the default copies written out.
  const std::string compact =
      "{\"id\":\"k\",\"address\":{\"host\":\"h\",\"port\":1},\"tags\":[\"a\",\"b\"],"
      "\"active\":false,\"note\":\"n\xc3\xa9\",\"copies\":1,\"shade\":\"darkest\",\"table\":46}";
  EXPECT_EQ(json::write_compact(*s), compact);
  EXPECT_EQ(json::write_pretty(*s),
            "{\n"
            "  \"id\": \"k\",\n"
            "  \"address\": {\n"
            "    \"host\": \"h\",\n"
            "    \"port\": 1\n"
            "  },\n"
            "  \"tags\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"active\": false,\n"
            "  \"note\": \"n\xc3\xa9\",\n"
            "  \"copies\": 1,\n"
            "  \"shade\": \"darkest\",\n"
            "  \"table\": 46\n"
            "}");
  // Round trips through text and through a value.
  EXPECT_EQ(*json::read_text<Station>(json::write_pretty(*s)), *s);
  // Compares whole structs, so a field lost on the way through json::Value fails here even if its
  // text looks right.
  EXPECT_EQ(*json::read_value<Station>(json::to_value(*s)), *s);
  // This changes the record, so it has to come after the round trips above.
  s->tags.clear();
  // An empty list stays on one line even in the pretty form, with no line break between the
  // brackets.
  EXPECT_NE(json::write_pretty(*s).find("\"tags\": [],"), std::string::npos);
}

// One input with its expected result on each path. from_value is compared only as a prefix, so it
// may be just "unparsable".
struct Case {
  std::string text;
  std::string from_text;
  std::string from_value;
};

TEST(JsonRecord, ObjectFormFailures) {
  // A missing field is reported at the closing brace of its object, so "{}" gives column 2. A
  // wrong scalar is reported at its last byte, but a wrong array or object just before its opening
  // bracket: in {"copies":[1]} the bracket is at 11 and the error at 10. A repeated key is
  // reported at its closing quote, column 14 in the first such row, or one further when a space or
  // brace follows instead of the colon. Parsed values keep only the last of two equal keys, so
  // there the complaint moves on to the next missing field. "tags" and "tag" are different keys,
  // so both paths catch them.
  const Case cases[] = {
      {"{}", "missing field `id` at line 1 column 2", "missing field `id`"},
      {R"({"id":"k"})", "missing field `address` at line 1 column 10", "missing field `address`"},
      // Keys are exact; an unknown key with any value is dropped.
      {R"({"ID":"k","x":{"y":[1,{"z":null}]},"id":"k"})",
       "missing field `address` at line 1 column 44", "missing field `address`"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":"k","id":"j"})", "duplicate field `id` at line 1 column 14",
       "missing field `address`"},
      {R"({"id":"k","id" : "j"})", "duplicate field `id` at line 1 column 15",
       "missing field `address`"},
      {R"({"note":null,"note":null})", "duplicate field `note` at line 1 column 19",
       "missing field `id`"},
      {R"({"id":"k","id"})", "duplicate field `id` at line 1 column 15", "unparsable"},
      // An alias is the same field.
      {R"({"tags":[],"tag":[]})", "duplicate field `tags` at line 1 column 16",
       "duplicate field `tags`"},
      {R"({"address":{"host":"h"}})", "missing field `port` at line 1 column 23",
       "missing field `port`"},
      {R"({"address":{"host":"h","port":70000}})",
       "invalid value: integer `70000`, expected u16 at line 1 column 35",
       "invalid value: integer `70000`, expected u16"},
      {R"({"copies":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 12",
       "invalid value: integer `-1`, expected u32"},
      {R"({"copies":2.0})", "invalid type: floating point `2.0`, expected u32 at line 1 column 13",
       "invalid type: floating point `2.0`, expected u32"},
      {R"({"copies":"2"})", "invalid type: string \"2\", expected u32 at line 1 column 13",
       "invalid type: string \"2\", expected u32"},
      {R"({"copies":null})", "invalid type: null, expected u32 at line 1 column 14",
       "invalid type: null, expected u32"},
      {R"({"copies":[1]})", "invalid type: sequence, expected u32 at line 1 column 10",
       "invalid type: sequence, expected u32"},
      {R"({"copies":{}})", "invalid type: map, expected u32 at line 1 column 10",
       "invalid type: map, expected u32"},
      {R"({"table":256})", "invalid value: integer `256`, expected u8 at line 1 column 12",
       "invalid value: integer `256`, expected u8"},
      {R"({"tags":"a"})", "invalid type: string \"a\", expected a sequence at line 1 column 11",
       "invalid type: string \"a\", expected a sequence"},
      {R"({"tags":[null]})", "invalid type: null, expected a string at line 1 column 13",
       "invalid type: null, expected a string"},
      {R"({"active":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 16",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"active":1})", "invalid type: integer `1`, expected a boolean at line 1 column 11",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"address":"h:1"})",
       "invalid type: string \"h:1\", expected struct Address at line 1 column 16",
       "invalid type: string \"h:1\", expected struct Address"},
      // Members of a value are taken in byte order of their keys.
      {R"({"tags":5,"id":5})", "invalid type: integer `5`, expected a sequence at line 1 column 9",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":"k",})", "trailing comma at line 1 column 11", "unparsable"},
      // A dropped member is still read in full.
      {R"({"x":[1,]})", "trailing comma at line 1 column 9", "unparsable"},
      {R"({"x":1e400,"id":"k"})", "number out of range at line 1 column 10", "unparsable"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error(c.text), c.from_text) << c.text;
    // Cutting the message to the length of the expected text makes this a prefix check. A shorter
    // message is left whole and simply compares unequal.
    EXPECT_EQ(value_error(c.text).substr(0, c.from_value.size()), c.from_value) << c.text;
  }
  // The nesting limit counts dropped members too: the record is one level, so 128 more go one
  // past it.
  auto nested = [](int depth) {
    // Builds one unknown member holding that many nested arrays, so the limit is reached inside a
    // value that will be dropped.
    return R"({"x":)" + std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') + "}";
  };
  // The closing brace is at 5 + 127 + 127 + 1 = 260. Getting as far as the missing field shows
  // that the nesting itself was accepted.
  EXPECT_EQ(text_error(nested(127)), "missing field `id` at line 1 column 260");
  // The 128th bracket stands at 5 + 128 = 133, and together with the record it would open level
  // 129.
  EXPECT_EQ(text_error(nested(128)), "recursion limit exceeded at line 1 column 133");
}

TEST(JsonRecord, ArrayFormFailures) {
  // The message counts all 8 fields, although 5 elements are enough because the last three are
  // defaulted. Four elements fail at the closing bracket, column 21. With a ninth element the text
  // path stops where it begins, column 39, without knowing how many follow, while the value path
  // has the whole array and can say "invalid length 9". A null in the place of copies is not taken
  // as missing, so it fails as a wrong type.
  const Case cases[] = {
      {"[]", "invalid length 0, expected struct Station with 8 elements at line 1 column 2",
       "invalid length 0, expected struct Station with 8 elements"},
      // An optional field must stand in the array; a defaulted one need not.
      {R"(["k",["h",1],[],true])",
       "invalid length 4, expected struct Station with 8 elements at line 1 column 21",
       "invalid length 4, expected struct Station with 8 elements"},
      {R"(["k",["h"],[],true,null])",
       "invalid length 1, expected struct Address with 2 elements at line 1 column 10",
       "invalid length 1, expected struct Address with 2 elements"},
      {R"(["k",["h",1],[],true,null,2,"light",7])", "read", "read"},
      {R"(["k",["h",1],[],true,null,2,"light",7,1])", "trailing characters at line 1 column 39",
       "invalid length 9, expected fewer elements in array"},
      {R"(["k",["h",1],[],true,null,2,"light",7 , ])", "trailing comma at line 1 column 41",
       "unparsable"},
      {R"(["k",["h",1,2],[],true,null])", "trailing characters at line 1 column 13",
       "invalid length 3, expected fewer elements in array"},
      {R"(["k",["h",1],[],true,null,null])", "invalid type: null, expected u32 at line 1 column 30",
       "invalid type: null, expected u32"},
      {R"(["k" "x"])", "expected `,` or `]` at line 1 column 6", "unparsable"},
      {"\"x\"", "invalid type: string \"x\", expected struct Station at line 1 column 3",
       "invalid type: string \"x\", expected struct Station"},
      {"5", "invalid type: integer `5`, expected struct Station at line 1 column 1",
       "invalid type: integer `5`, expected struct Station"},
      {"null", "invalid type: null, expected struct Station at line 1 column 4",
       "invalid type: null, expected struct Station"},
      {"", "EOF while parsing a value at line 1 column 0", "unparsable"},
      {R"(["k",["h",1],[],true,null] {})", "trailing characters at line 1 column 28", "unparsable"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error(c.text), c.from_text) << c.text;
    // Prefixes again, for the rows where the text can't be parsed and only the marker is given.
    EXPECT_EQ(value_error(c.text).substr(0, c.from_value.size()), c.from_value) << c.text;
  }
}

TEST(JsonRecord, EnumerationForms) {
  // The text path and the value path share no wording for a wrong kind, so each row states both
  // results in full.
  struct EnumCase {
    std::string text;
    std::string from_text;  // "ok:<name>" when read
    std::string from_value;
  };
  // A variant is either a string or a map with that one key and null as its value. Names match
  // exactly, so a capital or a leading space makes an unknown variant. The text path rejects
  // another kind with "expected value" before looking further, whereas the value path names the
  // kind it found. With two keys the text path stops at the comma, column 13, where it needs the
  // closing brace. An unknown key fails at its own end, before its value is read.
  const EnumCase cases[] = {
      {R"("dark")", "ok:dark", "ok:dark"},
      {R"({"dark":null})", "ok:dark", "ok:dark"},
      {R"( { "dark" : null } )", "ok:dark", "ok:dark"},
      {R"("Dark")",
       "unknown variant `Dark`, expected one of `light`, `dark`, `darkest` at line 1 column 6",
       "unknown variant `Dark`, expected one of `light`, `dark`, `darkest`"},
      {R"(" dark")",
       "unknown variant ` dark`, expected one of `light`, `dark`, `darkest` at line 1 column 7",
       "unknown variant ` dark`, expected one of `light`, `dark`, `darkest`"},
      {"1", "expected value at line 1 column 1",
       "invalid type: integer `1`, expected string or map"},
      {"null", "expected value at line 1 column 1", "invalid type: null, expected string or map"},
      {"[\"dark\"]", "expected value at line 1 column 1",
       "invalid type: sequence, expected string or map"},
      {"{}", "expected value at line 1 column 2",
       "invalid value: map, expected map with a single key"},
      {R"({"dark":null,"darkest":null})", "expected value at line 1 column 13",
       "invalid value: map, expected map with a single key"},
      {R"({"dark":1})", "invalid type: integer `1`, expected unit at line 1 column 9",
       "invalid type: integer `1`, expected unit"},
      {R"({"pale":null})",
       "unknown variant `pale`, expected one of `light`, `dark`, `darkest` at line 1 column 7",
       "unknown variant `pale`, expected one of `light`, `dark`, `darkest`"},
      {R"({1:null})", "key must be a string at line 1 column 2", "unparsable"},
      {"{", "EOF while parsing an object at line 1 column 1", "unparsable"},
      {R"({"dark":null)", "EOF while parsing an object at line 1 column 12", "unparsable"},
      {"", "EOF while parsing a value at line 1 column 0", "unparsable"},
  };
  // Puts "ok:" before the name of a variant that was read, so it can't be confused with an error
  // message.
  auto show = [](const Result<Shade, json::Error>& r) {
    return r ? "ok:" + std::string(json::EnumCodec<Shade>::name_of(*r)) : r.error().message;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(json::read_text<Shade>(c.text)), c.from_text) << c.text;
    auto v = json::parse(c.text);
    // Compared in full, unlike the record tables, because "unparsable" stands here without the
    // parser's message.
    EXPECT_EQ(v ? show(json::read_value<Shade>(*v)) : "unparsable", c.from_value) << c.text;
  }
  // With two variants the names are joined by "or", while the three of Shade are listed after "one
  // of". Column 4 is the closing quote.
  EXPECT_EQ(json::read_text<Width>(R"("90")").error().message,
            "unknown variant `90`, expected `58` or `80` at line 1 column 4");
  // Reading and writing both go through the string names, so narrow becomes "58" with its quotes
  // and never a bare number.
  EXPECT_EQ(json::write_compact(Width::narrow), R"("58")");
  EXPECT_EQ(*json::read_text<Width>(R"("80")"), Width::wide);
}

TEST(JsonRecord, IntegerRanges) {
  // Each field holds the expected outcome for one integer type: the number as decimal text, or the
  // error without its position.
  struct IntCase {
    std::string text;
    std::string i32;
    std::string u8;
    std::string i64;
    std::string u64;
  };
  // The rows step over the limits one at a time: 255 fits u8 and 256 does not, 2147483647 fits i32
  // and 2147483648 does not. An integer out of range is an "invalid value". A number the parser
  // classes as floating is an "invalid type" even when it is whole, so 1e2 is refused by all four
  // types, as is -0. 18446744073709551616 is refused the same way, since it no longer fits an
  // unsigned 64-bit integer and was parsed as floating.
  const IntCase cases[] = {
      {"0", "0", "0", "0", "0"},
      {"255", "255", "255", "255", "255"},
      {"256", "256", "invalid value: integer `256`, expected u8", "256", "256"},
      {"-1", "-1", "invalid value: integer `-1`, expected u8", "-1",
       "invalid value: integer `-1`, expected u64"},
      {"2147483647", "2147483647", "invalid value: integer `2147483647`, expected u8", "2147483647",
       "2147483647"},
      {"2147483648", "invalid value: integer `2147483648`, expected i32",
       "invalid value: integer `2147483648`, expected u8", "2147483648", "2147483648"},
      {"-2147483649", "invalid value: integer `-2147483649`, expected i32",
       "invalid value: integer `-2147483649`, expected u8", "-2147483649",
       "invalid value: integer `-2147483649`, expected u64"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i32",
       "invalid value: integer `9223372036854775808`, expected u8",
       "invalid value: integer `9223372036854775808`, expected i64", "9223372036854775808"},
      {"-0", "invalid type: floating point `-0.0`, expected i32",
       "invalid type: floating point `-0.0`, expected u8",
       "invalid type: floating point `-0.0`, expected i64",
       "invalid type: floating point `-0.0`, expected u64"},
      {"1e2", "invalid type: floating point `100.0`, expected i32",
       "invalid type: floating point `100.0`, expected u8",
       "invalid type: floating point `100.0`, expected i64",
       "invalid type: floating point `100.0`, expected u64"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected i32",
       "invalid type: floating point `1.8446744073709552e19`, expected u8",
       "invalid type: floating point `1.8446744073709552e19`, expected i64",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"true", "invalid type: boolean `true`, expected i32",
       "invalid type: boolean `true`, expected u8", "invalid type: boolean `true`, expected i64",
       "invalid type: boolean `true`, expected u64"},
  };
  // Removes the position, which only the text path adds, so that messages of the two paths can be
  // compared. A message without one comes back unchanged.
  auto strip = [](std::string m) {
    const auto at = m.find(" at line ");
    return at == std::string::npos ? m : m.substr(0, at);
  };
  // The argument serves only to choose the type T, and its value is ignored. Both paths are
  // checked against each other here, and one result is returned for the caller to check against
  // the table.
  auto both = [&](auto tag, const std::string& text) {
    using T = decltype(tag);
    auto t = json::read_text<T>(text);
    // The parsed value is used unchecked, so a new row in the table must be well-formed JSON.
    auto v = json::read_value<T>(*json::parse(text));
    // Unary plus widens an 8-bit result to int, so 255 is turned into digits and not handled as a
    // character.
    const std::string from_text = t ? std::to_string(+*t) : strip(t.error().message);
    const std::string from_value = v ? std::to_string(+*v) : v.error().message;
    // After this check either string could be returned. On a mismatch this line names the input,
    // and the caller then compares the text result.
    EXPECT_EQ(from_text, from_value) << text;
    return from_text;
  };
  // Every row runs for all four types, so a limit that is right for one type but wrong for another
  // shows up at once.
  for (const auto& c : cases) {
    EXPECT_EQ(both(std::int32_t{}, c.text), c.i32) << c.text;
    EXPECT_EQ(both(std::uint8_t{}, c.text), c.u8) << c.text;
    EXPECT_EQ(both(std::int64_t{}, c.text), c.i64) << c.text;
    EXPECT_EQ(both(std::uint64_t{}, c.text), c.u64) << c.text;
  }
  // Float fields take every number.
  EXPECT_EQ(*json::read_text<double>("12"), 12.0);
  // -0.5 is exact in binary, so float and double agree and no tolerance is needed.
  EXPECT_EQ(*json::read_text<float>("-0.5"), -0.5f);
  // Numbers in quotes are not converted, for floating fields just as for integers.
  EXPECT_EQ(json::read_text<double>(R"("12")").error().message,
            "invalid type: string \"12\", expected f64 at line 1 column 4");
  // The value is built directly and never had a text, so the message has no position.
  EXPECT_EQ(json::read_value<float>(json::Value(true)).error().message,
            "invalid type: boolean `true`, expected f32");
}

TEST(JsonRecord, OptionalAndMapCodecs) {
  using Map = std::map<std::string, std::uint64_t>;
  // A map takes a repeated key and keeps the last value, where a record field given twice is an
  // error. "a" is written first because std::map sorts its keys.
  auto m = json::read_text<Map>(R"({"b":2,"a":1,"b":3})");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(json::write_compact(*m), R"({"a":1,"b":3})");
  // Errors from an element come out unchanged, with the position of the element: column 7 is the
  // last digit of -1.
  EXPECT_EQ(json::read_text<Map>(R"({"a":-1})").error().message,
            "invalid value: integer `-1`, expected u64 at line 1 column 7");
  // The opening bracket has not been consumed when the kind is found to be wrong, so the column is
  // 0.
  EXPECT_EQ(json::read_text<Map>("[]").error().message,
            "invalid type: sequence, expected a map at line 1 column 0");
  // The outer value() unwraps the Result, and what is compared is the optional inside it. A null
  // is a successful read of an empty optional.
  EXPECT_EQ(json::read_text<std::optional<std::string>>("null").value(), std::nullopt);
  EXPECT_EQ(json::read_text<std::optional<std::string>>(R"("x")").value(), "x");
  EXPECT_EQ(json::write_compact(std::optional<std::string>()), "null");
  EXPECT_EQ(json::read_text<std::vector<int>>("[1,2,]").error().message,
            "trailing comma at line 1 column 6");
  // Reading into json::Value keeps the structure as it is, and white space around the top-level
  // value is allowed.
  EXPECT_EQ(json::read_text<json::Value>(R"( [1, {"a": null}] )").value(),
            json::Value(json::Value::Array{
                json::Value(1), json::Value(json::Value::Object{{"a", json::Value()}})}));
}

TEST(JsonArgs, RequiredAndOptionalArguments) {
  // The arguments cover the cases needed below: a valid record, an explicit null, and a string
  // that suits neither type asked for.
  const auto object = *json::parse(R"({"endpoint":{"host":"h","port":1},"dpi":null,"n":"x"})");
  const json::CommandArgs args("probe_printer", object);
  EXPECT_EQ(json::required_arg<Address>(args, "endpoint").value(), (Address{"h", 1}));
  // The key appears both in the outer text and in the reason, so a missing argument can be told
  // from one that is present but wrong.
  EXPECT_EQ(json::required_arg<Address>(args, "printer").error().message,
            "invalid args `printer` for command `probe_printer`: command probe_printer missing "
            "required key printer");
  // Arguments are read from a parsed value, so the reason inside the message carries no line or
  // column.
  EXPECT_EQ(json::required_arg<Address>(args, "n").error().message,
            "invalid args `n` for command `probe_printer`: invalid type: string \"x\", expected "
            "struct Address");
  // An explicit null and an absent key both mean that no argument was given.
  EXPECT_EQ(json::optional_arg<Width>(args, "dpi").value(), std::nullopt);
  EXPECT_EQ(json::optional_arg<Width>(args, "absent").value(), std::nullopt);
  // An optional argument that is present still has to be valid. A wrong one is an error and is not
  // treated as absent.
  EXPECT_EQ(json::optional_arg<Width>(args, "n").error().message,
            "invalid args `n` for command `probe_printer`: unknown variant `x`, expected `58` or "
            "`80`");
  // A bytes payload has no keys to look up, so asking it for an argument gives a reason of its own
  // instead of "missing required key".
  const auto bytes = json::CommandArgs::bytes_payload("print_receipt_ipc");
  EXPECT_EQ(json::required_arg<Address>(bytes, "order").error().message,
            "invalid args `order` for command `print_receipt_ipc`: command print_receipt_ipc "
            "expected a value for key order but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace zelmo

namespace zelmo {
namespace {

using json_test::Settings;

TEST(JsonRecord, LenientFieldsAndFreeObjects) {
  // The two flags have different defaults, so each row shows whether a value was converted or
  // filled in.
  struct LenientCase {
    const char* text;
    bool logo;
    bool staff;
  };
  // An empty array is accepted because all three fields are defaulted, while a Station needs at
  // least five elements. A null for staff gives false and not its default of true, since the key
  // is there. [true] is an array and so false, 0.5 is not zero and so true, and in the last row -1
  // gives true while "yes" is not one of the accepted words.
  const LenientCase cases[] = {
      {"{}", false, true},
      {"[]", false, true},
      {R"({"logo":"1","staff":null})", true, false},
      {R"({"logo":[true],"staff":0.5})", false, true},
      {R"([-1,"yes"])", true, false},
  };
  for (const auto& c : cases) {
    auto t = json::read_text<Settings>(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().message;
    EXPECT_EQ(t->logo, c.logo) << c.text;
    EXPECT_EQ(t->staff, c.staff) << c.text;
    // The value path has to convert the same way, so the complete structs are compared, including
    // the empty map.
    EXPECT_EQ(*json::read_value<Settings>(*json::parse(c.text)), *t) << c.text;
  }
  // Lenient fields fail only on malformed text and repeats.
  EXPECT_EQ(json::read_text<Settings>(R"({"logo":tru})").error().message,
            "expected ident at line 1 column 12");
  EXPECT_EQ(json::read_text<Settings>(R"({"logo":1,"logo":2})").error().message,
            "duplicate field `logo` at line 1 column 16");
  // The record has three fields, so the fourth element at column 9 is one too many, whatever its
  // kind.
  EXPECT_EQ(json::read_text<Settings>(R"([1,2,{},4])").error().message,
            "trailing characters at line 1 column 9");
  auto s = json::read_text<Settings>(R"({"seen":{"z|1":5,"a|2":7}})");
  ASSERT_TRUE(s) << s.error().message;
  // The flags come out as real booleans with their defaults filled in, and the keys of seen are
  // sorted, so "a|2" moves ahead of "z|1".
  EXPECT_EQ(json::write_compact(*s), R"({"logo":false,"staff":true,"seen":{"a|2":7,"z|1":5}})");
}

}  // namespace
}  // namespace zelmo
