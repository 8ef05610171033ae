/*
 * Reads JSON text into a generic value and into a typed record, then writes both back, to check
 * that reading and writing agree.
 */
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "tests/core/json/fixture.hpp"

namespace zelmo {
namespace {

using json_test::Shade;
using json_test::Station;

TEST(JsonSmoke, ValueRoundTrip) {
  // Keys come out sorted: `b` is read first but written after `a`.
  auto v = json::parse(R"({"b":[1,-2,2.5,"x",null,true],"a":{}})");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(json::write_compact(*v), R"({"a":{},"b":[1,-2,2.5,"x",null,true]})");
}

TEST(JsonSmoke, RecordRoundTrip) {
  // The input says `tag`, yet the field is written as `tags`; copies, shade, note and table are
  // absent here and get their defaults.
  const char* text = R"({"id":"k","address":{"host":"h","port":9100},"tag":["a"],"active":true})";
  auto s = json::read_text<Station>(text);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->tags, std::vector<std::string>{"a"});
  EXPECT_EQ(s->copies, 1u);
  EXPECT_EQ(s->shade, Shade::dark);
  EXPECT_EQ(json::write_compact(*s),
            R"({"id":"k","address":{"host":"h","port":9100},"tags":["a"],"active":true,)"
            R"("note":null,"copies":1,"shade":"dark","table":null})");
  auto v = json::read_value<Station>(json::to_value(*s));
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(*v, *s);
  EXPECT_EQ(json::read_text<Station>("{}").error().message,
            "missing field `id` at line 1 column 2");
}

}  // namespace
}  // namespace zelmo
