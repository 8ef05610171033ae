/*
 * Fixes the JSON form of Endpoint, a choice of socket, spooler or builtin marked by a kind tag.
 * Accepted and refused inputs are run both straight from text and through an already parsed value,
 * and the two roads must agree on the result or on the message, with the text road adding a
 * position. Further tests cover what only text can show, such as repeated members and syntax
 * errors, then the written form and the reading of an endpoint from command arguments.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/config/endpoint.hpp"
#include "tests/core/config/roads.hpp"

namespace zelmo {
namespace {

using test::from_text;
using test::from_value;

TEST(Endpoint, ReadsEveryShapeOnBothRoads) {
  struct Case {
    const char* json;
    Endpoint expected;
  };
  // An object may hold its members in any order and may carry unknown ones, which are ignored. An
  // array gives the tag first and then the fields by position. Names may be empty and ports span 0
  // to 65535, so reading checks types and ranges, not whether the endpoint makes sense.
  const Case cases[] = {
      {R"({"kind":"socket","host":"10.0.0.5","port":9100})", SocketEndpoint{"10.0.0.5", 9100}},
      {R"({"port":9100,"kind":"socket","host":"10.0.0.5"})", SocketEndpoint{"10.0.0.5", 9100}},
      {R"(["socket","10.0.0.5",9100])", SocketEndpoint{"10.0.0.5", 9100}},
      {R"({"kind":"socket","host":"","port":0})", SocketEndpoint{"", 0}},
      {R"({"kind":"socket","host":"h","port":65535})", SocketEndpoint{"h", 65535}},
      {R"(["builtin"])", BuiltinEndpoint{}},
      {R"({"kind":"builtin","name":"x"})", BuiltinEndpoint{}},
      {R"(["spooler","Kitchen"])", SpoolerEndpoint{"Kitchen"}},
      {R"({"kind":"spooler","name":"Kitchen","host":"x"})", SpoolerEndpoint{"Kitchen"}},
      {R"({"kind":"spooler","name":""})", SpoolerEndpoint{""}},
      {R"({"name":"Бар","extra":{"a":[1,2,{"b":null}]},"kind":"spooler"})", SpoolerEndpoint{"Бар"}},
  };
  for (const auto& c : cases) {
    auto text = from_text<Endpoint>(c.json);
    // The error is streamed only when the assertion fails, so error() is not called on a result
    // that holds a value.
    ASSERT_TRUE(text.has_value()) << c.json << ": " << text.error();
    EXPECT_EQ(*text, c.expected) << c.json;
    auto value = from_value<Endpoint>(c.json);
    ASSERT_TRUE(value.has_value()) << c.json << ": " << value.error();
    EXPECT_EQ(*value, c.expected) << c.json;
  }
}

TEST(Endpoint, WritesTheTagFirstThenTheFields) {
  // Output takes the object form even though arrays are read too, and the order of members is part
  // of the expected text.
  EXPECT_EQ(json::write_compact(Endpoint{SocketEndpoint{"10.0.0.5", 9100}}),
            R"({"kind":"socket","host":"10.0.0.5","port":9100})");
  EXPECT_EQ(json::write_compact(Endpoint{SpoolerEndpoint{"Kitchen"}}),
            R"({"kind":"spooler","name":"Kitchen"})");
  EXPECT_EQ(json::write_compact(Endpoint{BuiltinEndpoint{}}), R"({"kind":"builtin"})");
  EXPECT_EQ(json::write_pretty(Endpoint{SocketEndpoint{"h", 1}}),
            "{\n  \"kind\": \"socket\",\n  \"host\": \"h\",\n  \"port\": 1\n}");
}

TEST(Endpoint, RefusesWithTheMessageOfTheFirstFault) {
  using test::after;
  using test::at_end;
  // One message serves both roads; only the text road appends a position to it.
  struct Failure {
    std::string json;
    std::string error;
    std::string position;  // of the text road; empty: the end of the text
  };
  // A bad tag is reported right behind the tag's value, a bad or missing field at the end of the
  // text. Array lengths leave out the tag: ["socket","h",1,2,3] has length 4. Too few elements
  // name the variant that was being filled, too many only the number expected. A port written as
  // 9100.0 or 1e3 is a floating point number and is refused even though its value is whole.
  const Failure failures[] = {
      {R"({"kind":"socket","host":"10.0.0.5","port":"9100"})",
       R"(invalid type: string "9100", expected u16)", ""},
      {R"({"kind":"socket","host":"h","port":65536})",
       "invalid value: integer `65536`, expected u16", ""},
      {R"({"kind":"socket","host":"h","port":-1})", "invalid value: integer `-1`, expected u16",
       ""},
      {R"({"kind":"socket","host":"h","port":9100.0})",
       "invalid type: floating point `9100.0`, expected u16", ""},
      {R"({"kind":"socket","host":"h","port":1e3})",
       "invalid type: floating point `1000.0`, expected u16", ""},
      {R"({"kind":"socket","host":"h","port":true})", "invalid type: boolean `true`, expected u16",
       ""},
      {R"({"kind":"socket","host":"h","port":null})", "invalid type: null, expected u16", ""},
      {R"({"kind":"socket","host":7,"port":1})", "invalid type: integer `7`, expected a string",
       ""},
      {R"({"kind":"spooler","name":null})", "invalid type: null, expected a string", ""},
      {R"({"kind":"Socket","host":"h","port":1})",
       "unknown variant `Socket`, expected one of `spooler`, `socket`, `builtin`",
       after(R"({"kind":"Socket","host":"h","port":1})", R"("Socket")")},
      {R"({"kind":"spooler"})", "missing field `name`", ""},
      {R"({"kind":"socket"})", "missing field `host`", ""},
      {R"({"kind":"socket","host":"h"})", "missing field `port`", ""},
      {R"({"host":"h","port":1})", "missing field `kind`", ""},
      {"{}", "missing field `kind`", ""},
      {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier",
       after(R"({"kind":1})", "1")},
      {R"({"kind":null,"name":"x"})", "invalid type: null, expected variant identifier",
       after(R"({"kind":null,"name":"x"})", "null")},
      {"[]", "missing field `kind`", ""},
      {R"(["spooler"])",
       "invalid length 0, expected struct variant Endpoint::Spooler with 1 element", ""},
      {R"(["socket"])",
       "invalid length 0, expected struct variant Endpoint::Socket with 2 elements", ""},
      {R"(["socket","h"])",
       "invalid length 1, expected struct variant Endpoint::Socket with 2 elements", ""},
      {R"(["spooler","a","b"])", "invalid length 2, expected 1 element in sequence", ""},
      {R"(["socket","h",1,2,3])", "invalid length 4, expected 2 elements in sequence", ""},
      {R"(["builtin",1])", "invalid length 1, expected 0 elements in sequence", ""},
      {R"(["socket","h",70000])", "invalid value: integer `70000`, expected u16", ""},
      {R"([1,"h"])", "invalid type: integer `1`, expected variant identifier",
       after(R"([1,"h"])", "1")},
      {R"(["x"])", "unknown variant `x`, expected one of `spooler`, `socket`, `builtin`",
       after(R"(["x"])", R"("x")")},
      {R"("spooler")",
       R"(invalid type: string "spooler", expected internally tagged enum Endpoint)", ""},
      {"null", "invalid type: null, expected internally tagged enum Endpoint", ""},
      {"9100", "invalid type: integer `9100`, expected internally tagged enum Endpoint", ""},
  };
  for (const auto& f : failures) {
    auto value = from_value<Endpoint>(f.json);
    ASSERT_FALSE(value.has_value()) << f.json;
    EXPECT_EQ(value.error(), f.error) << f.json;
    auto text = from_text<Endpoint>(f.json);
    ASSERT_FALSE(text.has_value()) << f.json;
    // An empty position stands for the end of the text, which at_end works out from the input
    // itself.
    EXPECT_EQ(text.error(), f.error + (f.position.empty() ? at_end(f.json) : f.position)) << f.json;
  }
}

// A parsed value keeps one member per key, so repeats can only be met in text.
TEST(Endpoint, RepeatedMembersFailInText) {
  using test::after;
  using test::at_end;
  const std::string kind = R"({"kind":"spooler","kind":"socket","name":"x"})";
  // The needle starts with a comma, so it finds the second kind and not the first, which follows
  // the brace. A repeated tag is reported at that point, before the rest of the text is read.
  EXPECT_EQ(from_text<Endpoint>(kind).error(),
            "duplicate field `kind`" + after(kind, R"(,"kind")"));
  const std::string name = R"({"kind":"spooler","name":"a","name":"b"})";
  EXPECT_EQ(from_text<Endpoint>(name).error(), "duplicate field `name`" + at_end(name));
  // The first port comes before the tag and the second after it, so the repeat must be noticed
  // across the point where the variant becomes known.
  const std::string port = R"({"port":1,"kind":"socket","host":"h","port":2})";
  EXPECT_EQ(from_text<Endpoint>(port).error(), "duplicate field `port`" + at_end(port));
  // Of two faults the first met is reported: here a bad port before a repeated host.
  const std::string order = R"({"kind":"socket","port":"1","host":"a","host":"b"})";
  EXPECT_EQ(from_text<Endpoint>(order).error(),
            R"(invalid type: string "1", expected u16)" + at_end(order));
}

// Members beside the tag are kept for later, so they must still be well-formed JSON.
TEST(Endpoint, MalformedMembersFailWithTheSyntaxError) {
  using test::at;
  // The builtin variant has no fields and would ignore x, yet the broken array inside it still
  // fails the whole text.
  const std::string member = R"({"kind":"builtin","x":[1,]})";
  EXPECT_EQ(from_text<Endpoint>(member).error(), "trailing comma" + at(member, "]}"));
  const std::string element = R"(["socket","h",9100,])";
  EXPECT_EQ(from_text<Endpoint>(element).error(), "trailing comma" + at(element, "]"));
  // The text ends where a value is due, so the syntax error wins over any complaint about the name
  // field.
  const std::string cut = R"({"kind":"spooler","name":)";
  EXPECT_EQ(from_text<Endpoint>(cut).error(), "EOF while parsing a value" + test::at_end(cut));
}

TEST(Endpoint, CommandArgument) {
  const auto endpoint = [](const json::CommandArgs& a) { return read_endpoint_arg(a); };
  using test::read_arg;
  // Command arguments accept the array form as well as the object form.
  auto ok = read_arg(endpoint, "probe_printer", R"({"endpoint":["socket","127.0.0.1",9100]})");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*ok, (Endpoint{SocketEndpoint{"127.0.0.1", 9100}}));
  // A missing argument and a malformed one share the same prefix naming the argument and the
  // command; only the part after the colon differs.
  EXPECT_EQ(read_arg(endpoint, "probe_printer", "{}").error(),
            "invalid args `endpoint` for command `probe_printer`: command probe_printer missing "
            "required key endpoint");
  // No position follows the message here, as on the road through a parsed value.
  EXPECT_EQ(read_arg(endpoint, "print_codepage_test", R"({"endpoint":{"kind":"x"}})").error(),
            "invalid args `endpoint` for command `print_codepage_test`: unknown variant `x`, "
            "expected one of `spooler`, `socket`, `builtin`");
}

}  // namespace
}  // namespace zelmo
