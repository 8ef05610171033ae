/*
 * Sends the same JSON down two roads to an order, parse_order straight from the text and
 * order_from_value from an already parsed value, and requires equal orders or matching messages.
 * read_text and read_value reduce both roads to an order or a message string, so that one table
 * can drive both. The roads differ in known places: text errors carry a position, value errors
 * carry a label, and repeated keys or overlong arrays are noticed in different ways. The write
 * tests pin the exact output of write_order and then read it back with parse_order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/order/order.hpp"

namespace zelmo {
namespace {

// Used both to cut the position off before texts are compared and to prove that a position was
// there, so a change in the wording of positions must be followed here.
constexpr std::string_view kPositionMark = " at line ";

// The message without the " at line L column C" that every text-road message carries.
std::string without_position(const std::string& message) {
  // Searching from the end leaves an earlier copy of the same words, such as one inside a quoted
  // input string, in the message.
  const auto at = message.rfind(kPositionMark);
  return at == std::string::npos ? message : message.substr(0, at);
}

// Keeps just the message of an error, so that results of both roads have one type and compare with
// plain strings.
Result<Order, std::string> read_text(std::string_view text) {
  auto order = parse_order(text);
  if (!order) {
    return fail(order.error().message);
  }
  return *order;
}

// Parses first and converts second. Input that is no JSON gets a text of its own, which cannot be
// mistaken for the "undecodable order" message the tests wait for.
Result<Order, std::string> read_value(std::string_view text) {
  auto value = json::parse(text);
  if (!value) {
    return fail("test input is not JSON: " + value.error().message);
  }
  auto order = order_from_value(*value, "order");
  if (!order) {
    return fail(order.error().message);
  }
  return *order;
}

// One row of the failure table. The text road must fail on each row; the value road must fail too
// unless its message is nullptr.
struct Case {
  const char* name;
  const char* input;
  // Expected message of each road, without the text road's position and without the value
  // road's "undecodable order: " prefix; nullptr means the road reads an order.
  const char* text;
  const char* value;
};

// Recognised by its address, not by its content, so a row has to name kSame itself. A separate
// empty literal in a row may have another address and would then be taken as an expected empty
// message.
constexpr const char* kSame = "";  // the value road fails like the text road

// A repeated key shows how the roads part: for "id":"o","id":5 the text road stops at the second
// key before reading 5, while the parsed value holds the later 5 and fails on its type. An order
// array may end after ten elements, which leaves items at its default, so nine are too few and
// twelve too many. The text road meets the twelfth as trailing characters, whereas the value road
// knows the length and reports it. An item array needs its first three elements and takes at most
// eight.
const Case kFailures[] = {
    {"empty object names id first", "{}", "missing field `id`", kSame},
    {"only id", R"({"id":"o1"})", "missing field `createdAt`", kSame},
    {"keys are case-sensitive", R"({"ID":"o1","CreatedAt":"t"})", "missing field `id`", kSame},
    {"number integer", R"({"id":"o1","createdAt":"t","number":17})",
     "invalid type: integer `17`, expected a string", kSame},
    {"id null is not absent", R"({"id":null,"createdAt":"t"})",
     "invalid type: null, expected a string", kSame},
    {"createdAt map", R"({"id":"o","createdAt":{}})", "invalid type: map, expected a string",
     kSame},
    {"items null", R"({"id":"o1","createdAt":"t","items":null})",
     "invalid type: null, expected a sequence", kSame},
    {"items map", R"({"id":"o1","createdAt":"t","items":{}})",
     "invalid type: map, expected a sequence", kSame},
    {"category null",
     R"({"id":"o","createdAt":"t","items":[{"name":"a","quantity":1,"price":1,"categories":[null]}]})",
     "invalid type: null, expected a string", kSame},
    {"options true",
     R"({"id":"o","createdAt":"t","items":[{"name":"a","quantity":1,"price":1,"options":true}]})",
     "invalid type: boolean `true`, expected a sequence", kSame},
    {"duplicate null key", R"({"id":"o","createdAt":"t","number":null,"number":null})",
     "duplicate field `number`", nullptr},
    {"duplicate found before its value is read", R"({"id":"o","id":5,"createdAt":"t"})",
     "duplicate field `id`", "invalid type: integer `5`, expected a string"},
    {"quantity float",
     R"({"id":"o","createdAt":"t","items":[{"name":"a","quantity":2.0,"price":1}]})",
     "invalid type: floating point `2.0`, expected i32", kSame},
    {"quantity fraction",
     R"({"id":"o","createdAt":"t","items":[{"name":"a","quantity":2.5,"price":1}]})",
     "invalid type: floating point `2.5`, expected i32", kSame},
    {"quantity minus zero",
     R"({"id":"o","createdAt":"t","items":[{"name":"a","quantity":-0,"price":1}]})",
     "invalid type: floating point `-0.0`, expected i32", kSame},
    {"quantity above i32",
     R"({"id":"o","createdAt":"t","items":[{"name":"a","quantity":2147483648,"price":1}]})",
     "invalid value: integer `2147483648`, expected i32", kSame},
    {"quantity below i32",
     R"({"id":"o","createdAt":"t","items":[{"name":"a","quantity":-2147483649,"price":1}]})",
     "invalid value: integer `-2147483649`, expected i32", kSame},
    // Beyond 64 bits an integer is read as floating point.
    {"quantity beyond u64",
     R"({"id":"o","createdAt":"t","items":[{"name":"a","quantity":18446744073709551616,"price":1}]})",
     "invalid type: floating point `1.8446744073709552e19`, expected i32", kSame},
    {"quantity string",
     R"({"id":"o","createdAt":"t","items":[{"name":"a","quantity":"2","price":1}]})",
     "invalid type: string \"2\", expected i32", kSame},
    {"price string",
     R"({"id":"o","createdAt":"t","items":[{"name":"a","quantity":1,"price":"12"}]})",
     "invalid type: string \"12\", expected f64", kSame},
    {"price null", R"({"id":"o","createdAt":"t","items":[{"name":"a","quantity":1,"price":null}]})",
     "invalid type: null, expected f64", kSame},
    {"kitchen integer",
     R"({"id":"o","createdAt":"t","items":[{"name":"a","quantity":1,"price":1,"kitchen":1}]})",
     "invalid type: integer `1`, expected a boolean", kSame},
    {"kitchen text",
     R"({"id":"o","createdAt":"t","items":[{"name":"a","quantity":1,"price":1,"kitchen":"true"}]})",
     "invalid type: string \"true\", expected a boolean", kSame},
    {"kitchen null takes no default",
     R"({"id":"o","createdAt":"t","items":[{"name":"a","quantity":1,"price":1,"kitchen":null}]})",
     "invalid type: null, expected a boolean", kSame},
    {"item required in order", R"({"id":"o","createdAt":"t","items":[{"price":1}]})",
     "missing field `name`", kSame},
    {"item without price", R"({"id":"o","createdAt":"t","items":[{"name":"a","quantity":1}]})",
     "missing field `price`", kSame},
    {"item is a string", R"({"id":"o","createdAt":"t","items":["a"]})",
     "invalid type: string \"a\", expected struct OrderItem", kSame},
    {"item array of two", R"({"id":"o","createdAt":"t","items":[["a",1]]})",
     "invalid length 2, expected struct OrderItem with 8 elements", kSame},
    {"item array of nine",
     R"({"id":"o","createdAt":"t","items":[["a",1,1,false,[],[],null,null,0]]})",
     "trailing characters", "invalid length 9, expected fewer elements in array"},
    {"order array of nine", R"(["o",null,"t",null,null,null,null,null,null])",
     "invalid length 9, expected struct Order with 11 elements", kSame},
    {"order array of twelve", R"(["o",null,"t",null,null,null,null,null,null,null,[],0])",
     "trailing characters", "invalid length 12, expected fewer elements in array"},
    {"order array with a trailing comma",
     R"(["o",null,"t",null,null,null,null,null,null,null,[],])", "trailing comma", nullptr},
    {"tenth element is printType", R"(["o",null,"t",null,null,null,null,null,null,5])",
     "invalid type: integer `5`, expected a string", kSame},
    {"order string", R"("o1")", "invalid type: string \"o1\", expected struct Order", kSame},
    {"order integer", "5", "invalid type: integer `5`, expected struct Order", kSame},
    {"order null", "null", "invalid type: null, expected struct Order", kSame},
    {"order boolean", "false", "invalid type: boolean `false`, expected struct Order", kSame},
    {"found string escapes quote and backslash",
     R"({"id":"o","createdAt":"t","items":[{"name":"n","quantity":"a\"b\\c","price":1}]})",
     "invalid type: string \"a\\\"b\\\\c\", expected i32", kSame},
    // The value holds its members in byte order of the keys, so it names another member than
    // the sender's first wrong one.
    {"waiter before branchName in the text",
     R"({"id":"o","createdAt":"t","waiter":1,"branchName":2})",
     "invalid type: integer `1`, expected a string",
     "invalid type: integer `2`, expected a string"},
    {"type before id in the text", R"({"type":1,"id":2,"createdAt":"t"})",
     "invalid type: integer `1`, expected a string",
     "invalid type: integer `2`, expected a string"},
    {"wrong member before a missing one", R"({"number":[]})",
     "invalid type: sequence, expected a string", kSame},
    {"second document", R"({"id":"o","createdAt":"t"} {"id":"p","createdAt":"t"})",
     "trailing characters", nullptr},
    {"truncated", R"({"id":"o","createdAt":)", "EOF while parsing a value", nullptr},
    {"trailing comma in object", R"({"id":"o","createdAt":"t",})", "trailing comma", nullptr},
    {"bare key", R"({id:"o"})", "key must be a string", nullptr},
    {"unknown member must be well formed", R"({"id":"o","createdAt":"t","x":[1,})",
     "expected value", nullptr},
};

TEST(OrderRead, FailuresOnBothRoads) {
  for (const Case& c : kFailures) {
    // Names the row in the failure output, since all rows share the same assertions.
    SCOPED_TRACE(c.name);
    const auto text = read_text(c.input);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(without_position(text.error()), c.text);
    // without_position returns a message that has no mark unchanged, so the comparison above would
    // pass without a position. The mark needs this check of its own.
    EXPECT_NE(text.error().find(kPositionMark), std::string::npos) << text.error();

    if (c.value == nullptr) {
      // Either the value road reads it, or the text is no JSON value at all.
      if (auto parsed = json::parse(c.input)) {
        // The row with number given as null two times arrives here: the parsed value has the key
        // once, and a null number is allowed.
        EXPECT_TRUE(order_from_value(*parsed, "order").has_value());
      }
      continue;
    }
    // The prefix added below comes from the label "order" that read_value passes on, so the table
    // can hold one text for both roads.
    const std::string value_expected = c.value == kSame ? c.text : c.value;
    const auto value = read_value(c.input);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error(), "undecodable order: " + value_expected);
  }
}

// Where the text road says it stopped.
TEST(OrderRead, TextRoadMarksWhereReadingStopped) {
  struct Placed {
    const char* input;
    const char* message;
  };
  // A wrong value is placed at its last character: 17 on the third line starts in column 13 and is
  // reported at 14. A repeated key is placed at its closing quote, a missing field at the closing
  // brace, and a surplus element at its first character. A newline starts the column count again.
  const Placed cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {"{\n  \"id\": \"o\",\n  \"number\": 17\n}",
       "invalid type: integer `17`, expected a string at line 3 column 14"},
      {R"({"id":"o","createdAt":"t","number":null,"number":null})",
       "duplicate field `number` at line 1 column 48"},
      {R"(["o",null,"t",null,null,null,null,null,null,null,[],0])",
       "trailing characters at line 1 column 53"},
      {"{\"id\":\"o\",\"createdAt\":\"t\"}\n{}", "trailing characters at line 2 column 1"},
      {R"({"id":"o","createdAt":"t","items":[{"name":"a","quantity":2.0,"price":1}]})",
       "invalid type: floating point `2.0`, expected i32 at line 1 column 61"},
  };
  for (const Placed& c : cases) {
    SCOPED_TRACE(c.input);
    const auto order = read_text(c.input);
    ASSERT_FALSE(order.has_value());
    // Compares the whole message, position included, which the failure table leaves out.
    EXPECT_EQ(order.error(), c.message);
  }
}

// The same order comes as an object, as an array and as an object with swapped keys inside blanks.
// The array ends after printType, so its items come from the default just as they do for the
// objects.
TEST(OrderRead, MinimalOrderTakesDefaults) {
  for (const char* input :
       {R"({"id":"o1","createdAt":"2026-12-21T10:00:00Z"})",
        R"(["o1",null,"2026-12-21T10:00:00Z",null,null,null,null,null,null,null])",
        " \t\r\n{\"createdAt\":\"2026-12-21T10:00:00Z\",\"id\":\"o1\"} \n\r\t"}) {
    SCOPED_TRACE(input);
    Order expected;
    expected.id = "o1";
    expected.created_at = "2026-12-21T10:00:00Z";
    EXPECT_EQ(read_text(input), expected);
    EXPECT_EQ(read_value(input), expected);
  }
}

// The shared sample for reading and writing. The first item sets each of its fields to something
// other than the default, the second just the required ones, so together they cover set and unset
// optionals.
Order full_order() {
  Order order;
  order.id = "ord-1";
  order.number = "A-0017";
  order.created_at = "2026-12-21T10:00:00+08:00";
  order.branch_name = "Төв салбар";
  order.channel_id = "ch-1";
  order.type = "TableOrder";
  order.delivery_date = "2026-12-22";
  order.waiter = "Болд";
  order.table_name = "T5";
  order.print_type = "RETURN_ITEM";
  OrderItem soup;
  soup.name = "Банштай шөл \"том\"";
  // Negative quantities are valid; the limits are those of i32.
  soup.quantity = -2;
  soup.price = 12500.5;
  soup.kitchen = true;
  soup.categories = {"c1", "c2"};
  soup.options = {"no onion"};
  soup.comment = "line1\nline2\ttab\\";
  // Empty but present, which is not the same as unset: the writer gives "" here and null for the
  // item that has no code.
  soup.code = "";
  OrderItem tea;
  tea.name = "Tea";
  tea.quantity = 1;
  tea.price = 3000;
  order.items = {soup, tea};
  return order;
}

TEST(OrderRead, EveryFieldAndTheArrayForms) {
  // The keys of the first item run backwards, part of the branch name is written as escapes, and
  // the brace inside the ignored string must not end the member. "Name" with a wrong kind does no
  // harm, because keys match by exact case.
  const char* object = R"({
    "id": "ord-1", "number": "A-0017", "createdAt": "2026-12-21T10:00:00+08:00",
    "branchName": "\u0422\u04e9\u0432 салбар", "channelId": "ch-1", "type": "TableOrder",
    "deliveryDate": "2026-12-22", "waiter": "Болд", "tableName": "T5",
    "printType": "RETURN_ITEM", "ignored": {"deep": [1, {"x": [null, true]}], "s": "}"},
    "items": [
      {"code": "", "comment": "line1\nline2\ttab\\", "options": ["no onion"],
       "categories": ["c1", "c2"], "kitchen": true, "price": 12500.5, "quantity": -2,
       "name": "Банштай шөл \"том\"", "Name": 5},
      ["Tea", 1, 3000]
    ]
  })";
  // The forms can be mixed at each level: here an array order holds one array item and one object
  // item, while the object above holds an object item and a short array. Explicit nulls for
  // comment and code equal leaving them out.
  const char* array = R"(["ord-1", "A-0017", "2026-12-21T10:00:00+08:00", "Төв салбар",
    "ch-1", "TableOrder", "2026-12-22", "Болд", "T5", "RETURN_ITEM", [
      ["Банштай шөл \"том\"", -2, 12500.5, true, ["c1", "c2"], ["no onion"],
       "line1\nline2\ttab\\", ""],
      {"name": "Tea", "quantity": 1, "price": 3000, "comment": null, "code": null}]])";
  for (const char* input : {object, array}) {
    SCOPED_TRACE(input);
    EXPECT_EQ(read_text(input), full_order());
    EXPECT_EQ(read_value(input), full_order());
  }
}

TEST(OrderRead, FieldEdges) {
  // Puts the given member behind the required ones. The text before it already ends in a comma, so
  // the member must be neither empty nor start with a comma of its own.
  const auto item_with = [](std::string_view member) {
    return R"({"id":"o","createdAt":"t","items":[{"name":"a","quantity":1,"price":1,)" +
           std::string(member) + "}]}";
  };
  // The input is an owned string because item_with builds its result on the fly, and a pointer
  // into that temporary would dangle once the table is built.
  struct Edge {
    std::string input;
    std::function<bool(const Order&)> holds;
  };
  const Edge edges[] = {
      {R"({"id":"o","createdAt":"t","number":null})", [](const Order& o) { return !o.number; }},
      {R"({"id":"o","createdAt":"t","number":""})",
       [](const Order& o) { return o.number == std::optional<std::string>(""); }},
      {R"({"id":"","createdAt":""})", [](const Order& o) { return o.id.empty(); }},
      // A key that is not the record's may repeat; only the record's keys must be unique.
      {R"({"id":"o","x":1,"x":[2],"createdAt":"t"})", [](const Order& o) { return o.id == "o"; }},
      {item_with(R"("categories":[])"),
       [](const Order& o) { return o.items.at(0).categories.empty(); }},
      {item_with(R"("quantity2":0)"), [](const Order& o) { return o.items.at(0).quantity == 1; }},
      {R"({"id":"o","createdAt":"t","items":[{"name":"a","quantity":-2147483648,"price":12}]})",
       [](const Order& o) {
         // The lowest quantity that reads; one less is in the failure table as an invalid value.
         // The integer 12 is accepted for the price and becomes 12.0.
         return o.items.at(0).quantity == INT32_MIN && o.items.at(0).price == 12.0;
       }},
      {R"({"id":"o","createdAt":"t","items":[{"name":"a","quantity":2147483647,"price":-1.5e3}]})",
       [](const Order& o) {
         return o.items.at(0).quantity == INT32_MAX && o.items.at(0).price == -1500.0;
       }},
      {R"({"id":"o","createdAt":"t","items":[{"name":"a","quantity":0,"price":18446744073709551615}]})",
       [](const Order& o) {
         // The largest u64 has no exact double, so it rounds to 2^64. The literal on the right
         // rounds the same way, which lets the two compare equal.
         return o.items.at(0).quantity == 0 && o.items.at(0).price == 18446744073709551615.0;
       }},
      {R"({"id":"o","createdAt":"t","items":[{"name":"a","quantity":1,"price":1,"comment":null,"kitchen":false}]})",
       [](const Order& o) { return !o.items.at(0).comment && !o.items.at(0).kitchen; }},
  };
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.input);
    const auto text = read_text(e.input);
    // Stops before the result is dereferenced below, and prints the reader's message as the
    // reason.
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_TRUE(e.holds(*text));
    const auto value = read_value(e.input);
    ASSERT_TRUE(value.has_value()) << value.error();
    // The predicate looks at one field of the text result; comparing the two orders carries that
    // over to the value road and covers the remaining fields.
    EXPECT_EQ(*value, *text);
    EXPECT_FALSE(text->addition);
  }
}

TEST(OrderRead, OrderMemberOfALargerBody) {
  const std::string body = R"({"order": {"id":"o","createdAt":"t"} , "config": {}})";
  // The search starts at 1 to pass the outer brace, so the reader begins at index 10, on the brace
  // of the order itself.
  json::TextReader reader(body, body.find('{', 1));
  const auto order = parse_order(reader);
  ASSERT_TRUE(order.has_value()) << order.error().message;
  EXPECT_EQ(order->id, "o");
  // Parsing from a reader must leave what follows the order to the caller. The blank before the
  // comma does not hide it.
  EXPECT_EQ(reader.peek(), ',');

  const std::string bad = "{\"order\":\n {\"id\":\"o\"}}";
  json::TextReader bad_reader(bad, bad.find('{', 1));
  const auto missing = parse_order(bad_reader);
  ASSERT_FALSE(missing.has_value());
  // The place counts from the start of the whole body.
  EXPECT_EQ(missing.error().message, "missing field `createdAt` at line 2 column 11");
}

TEST(OrderRead, ValueRoadLabelAndInputUntouched) {
  auto value = json::parse(R"({"id":"o1","createdAt":null})");
  ASSERT_TRUE(value.has_value());
  // Taken before the conversion, so that the comparison afterwards shows that even a failed read
  // leaves the caller's value unchanged.
  const json::Value before = *value;
  const auto order = order_from_value(*value, "receipt order");
  ASSERT_FALSE(order.has_value());
  EXPECT_EQ(order.error().message,
            "undecodable receipt order: invalid type: null, expected a string");
  EXPECT_EQ(*value, before);

  // The label is the caller's choice: the same kind of failure now says "order" where it said
  // "receipt order" above.
  auto missing = json::parse(R"({"id":"o1"})");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(order_from_value(*missing, "order").error().message,
            "undecodable order: missing field `createdAt`");
}

TEST(OrderWrite, GoldenCompactForm) {
  Order order = full_order();
  order.addition = true;  // never written
  // An unset optional is still written, as null, so the key remains in its place in the output.
  order.number.reset();
  order.items.at(1).comment = "\x01";
  EXPECT_EQ(
      write_order(order),
      R"({"id":"ord-1","number":null,"createdAt":"2026-12-21T10:00:00+08:00",)"
      R"("branchName":"Төв салбар","channelId":"ch-1","type":"TableOrder",)"
      R"("deliveryDate":"2026-12-22","waiter":"Болд","tableName":"T5","printType":"RETURN_ITEM",)"
      R"("items":[{"name":"Банштай шөл \"том\"","quantity":-2,"price":12500.5,"kitchen":true,)"
      R"("categories":["c1","c2"],"options":["no onion"],"comment":"line1\nline2\ttab\\",)"
      R"("code":""},{"name":"Tea","quantity":1,"price":3000.0,"kitchen":false,)"
      R"("categories":[],"options":[],"comment":"\u0001","code":null}]})");

  // Shows the full set of keys for an order with nothing but the required fields: unset optionals
  // become null and the list becomes []. The price above, set as 3000, comes out as 3000.0.
  Order minimal;
  minimal.id = "o";
  minimal.created_at = "t";
  EXPECT_EQ(write_order(minimal),
            R"({"id":"o","number":null,"createdAt":"t","branchName":null,"channelId":null,)"
            R"("type":null,"deliveryDate":null,"waiter":null,"tableName":null,"printType":null,)"
            R"("items":[]})");
}

TEST(OrderWrite, WrittenOrderReadsBackWithoutTheAdditionFlag) {
  Order order = full_order();
  order.addition = true;
  // A copy must carry the flag along even though the written form does not.
  const Order copy = order;
  EXPECT_TRUE(copy.addition);
  auto back = parse_order(write_order(order));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_FALSE(back->addition);
  // Lowering the flag puts both sides in the same state, which leaves the comparison to the fields
  // that went through the text.
  order.addition = false;
  EXPECT_EQ(*back, order);
}

}  // namespace
}  // namespace zelmo
