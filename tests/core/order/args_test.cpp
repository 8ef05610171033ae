/*
 * Checks how the order argument of a print command is read from JSON, and the exact error text
 * when it can't be. A helper turns JSON text into command arguments and passes them to the reader,
 * flattening both kinds of failure into a string. The bytes payload has no JSON form, so that case
 * calls the reader directly.
 */
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "core/order/args.hpp"

namespace zelmo {
namespace {

constexpr const char* kPrefix = "invalid args `order` for command `print_receipt_ipc`: ";

Result<Order, std::string> read_arg(std::string_view args_text) {
  auto args = json::parse(args_text);
  if (!args) {
    // This message lacks the common prefix, so a typo in a table's JSON can't pass for an expected
    // failure.
    return fail("test input is not JSON: " + args.error().message);
  }
  auto order = read_order_arg(json::CommandArgs("print_receipt_ipc", *args));
  if (!order) {
    return fail(order.error().message);
  }
  return *order;
}

TEST(OrderArg, Failures) {
  struct Case {
    const char* args;
    const char* error;  // after the "invalid args" prefix
  };
  // An order may come as an object or as an array of its 11 fields in order. Twelve elements are
  // too many, and three leave out fields that have no default. Key names are case-sensitive, and
  // items may not be null.
  const Case cases[] = {
      {R"({"config":{}})", "command print_receipt_ipc missing required key order"},
      {R"({"Order":{"id":"o","createdAt":"t"}})",
       "command print_receipt_ipc missing required key order"},
      {R"({"order":null})", "invalid type: null, expected struct Order"},
      {R"({"order":"o"})", "invalid type: string \"o\", expected struct Order"},
      {R"({"order":{}})", "missing field `id`"},
      {R"({"order":{"ID":"o","createdAt":"t"}})", "missing field `id`"},
      {R"({"order":["o",null,"t",null,null,null,null,null,null,null,[],1]})",
       "invalid length 12, expected fewer elements in array"},
      {R"({"order":["o",null,"t"]})", "invalid length 3, expected struct Order with 11 elements"},
      {R"({"order":{"id":"o","createdAt":"t","items":null}})",
       "invalid type: null, expected a sequence"},
      // "id" sorts before "type", whatever the page wrote first.
      {R"({"order":{"type":1,"id":2,"createdAt":"t"}})",
       "invalid type: integer `2`, expected a string"},
      {R"({"order":{"id":"o","createdAt":"t","items":[["a",1.5,1]]}})",
       "invalid type: floating point `1.5`, expected i32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto order = read_arg(c.args);
    ASSERT_FALSE(order.has_value());
    EXPECT_EQ(order.error(), std::string(kPrefix) + c.error);
  }

  const auto bytes = read_order_arg(json::CommandArgs::bytes_payload("print_receipt_ipc"));
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().message,
            std::string(kPrefix) +
                "command print_receipt_ipc expected a value for key order but the IPC call used "
                "a bytes payload");
}

TEST(OrderArg, ReadsTheOrderLikeTheFeed) {
  // Ten elements are enough, because the missing eleventh, items, defaults to an empty list. The
  // unrelated config value has no effect, even with an odd type.
  const auto from_array =
      read_arg(R"({"order":["o",null,"t",null,null,null,null,null,null,null],"config":5})");
  ASSERT_TRUE(from_array.has_value()) << from_array.error();
  EXPECT_EQ(from_array->id, "o");
  EXPECT_TRUE(from_array->items.empty());

  const auto from_object = read_arg(
      R"({"order":{"id":"o","number":null,"createdAt":"t","items":[{"name":"a","quantity":2,"price":5}]}})");
  ASSERT_TRUE(from_object.has_value()) << from_object.error();
  EXPECT_FALSE(from_object->number.has_value());
  ASSERT_EQ(from_object->items.size(), 1u);
  EXPECT_EQ(from_object->items[0].quantity, 2);
  // The integer 5 is accepted for the floating-point price, whereas the failure table rejects 1.5
  // as a quantity.
  EXPECT_EQ(from_object->items[0].price, 5.0);
  EXPECT_FALSE(from_object->addition);
}

}  // namespace
}  // namespace zelmo
