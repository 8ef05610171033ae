/*
 * Checks how receipt settings, receipt content and money lines are read, both from text through a
 * TextReader and from a parsed json::Value. Most tests send one document down both roads and
 * expect the same record. Leniency applies to the fields: a wrong kind there turns into an empty
 * or zero value, while a wrong kind for a record or a list is an error. A missing key keeps the
 * default, but a present null is converted, and the two differ where the default is not zero. The
 * last tests check where a reader stands after taking a record out of a larger body.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/order/receipt.hpp"

namespace zelmo {
namespace {

// Both roads for one document: the text reader from the start, and the parsed value.
template <class T, class FromText, class FromValue>
void read_both(const std::string& doc, FromText from_text, FromValue from_value,
               Result<T, json::Error>& text_result, Result<T, json::Error>& value_result) {
  json::TextReader reader(doc);
  text_result = from_text(reader);
  auto value = json::parse(doc);
  ASSERT_TRUE(value.has_value()) << doc << ": " << value.error().message;
  value_result = from_value(*value);
}

// A fresh reader starts at the beginning of the document, so positions in its errors count from
// there.
Result<ReceiptConfig, json::Error> config_text(const std::string& doc) {
  json::TextReader reader(doc);
  return parse_receipt_config(reader);
}

// Hands a parse failure on as the result's own error, so a broken document shows up through the
// same path as a refused record.
Result<ReceiptConfig, json::Error> config_value(const std::string& doc) {
  auto value = json::parse(doc);
  if (!value) {
    return fail(value.error());
  }
  return receipt_config_from_value(*value);
}

// The text road for the content, parallel to config_text, so the loops below can take either
// record.
Result<ReceiptExtras, json::Error> extras_text(const std::string& doc) {
  json::TextReader reader(doc);
  return parse_receipt_extras(reader);
}

// Goes through a complete json::Value first, so its record errors no longer know a position in the
// text.
Result<ReceiptExtras, json::Error> extras_value(const std::string& doc) {
  auto value = json::parse(doc);
  if (!value) {
    return fail(value.error());
  }
  return receipt_extras_from_value(*value);
}

// A success becomes a text that no expected message equals. A document accepted by mistake
// therefore fails the comparison visibly instead of asking a success for its error.
std::string error_of(const auto& result) {
  return result ? std::string("(no error)") : result.error().message;
}

// Every JSON kind into every lenient field kind, through the settings record so that both
// the text reader and the value reader convert it.
TEST(ReceiptLenient, EveryKindIntoEveryField) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string json;
    // Numbers count as true when they are not zero, negatives and fractions included. Of the
    // strings just "true" and "1" do, in exactly this spelling, so the number 58 is true but the
    // string "58" is false.
    bool flag;
    // Filled from JSON strings alone and kept as it stands, blanks and newline included. Numbers
    // and booleans are not turned into text.
    std::string text;
    // Needs a whole number from 0 to 4294967295, either as an integer or as text. 58.0 and 8e1 are
    // whole in value but written as floating point, so they give 0.
    std::uint32_t count;
    // Takes numbers of all spellings and numeric text, rounded to float. Booleans, null, arrays
    // and objects give 0, so true sets the flag but not the number.
    float number;
  };
  const Case cases[] = {
      {"true", true, "", 0, 0.0f},
      {"false", false, "", 0, 0.0f},
      {"null", false, "", 0, 0.0f},
      {"0", false, "", 0, 0.0f},
      {"1", true, "", 1, 1.0f},
      {"58", true, "", 58, 58.0f},
      {"2", true, "", 2, 2.0f},
      {"58.0", true, "", 0, 58.0f},
      {"8e1", true, "", 0, 80.0f},
      {"-58", true, "", 0, -58.0f},
      {"-1", true, "", 0, -1.0f},
      {"0.5", true, "", 0, 0.5f},
      {"0.0", false, "", 0, 0.0f},
      {"-0.0", false, "", 0, -0.0f},
      {"-0", false, "", 0, -0.0f},
      {"4294967295", true, "", 4294967295u, 4294967295.0f},
      {"4294967296", true, "", 0, 4294967296.0f},
      {"18446744073709551615", true, "", 0, 18446744073709551615.0f},
      {"18446744073709551616", true, "", 0, 18446744073709551616.0f},
      {"-9223372036854775808", true, "", 0, -9223372036854775808.0f},
      // Beyond a float: infinity or zero as rounding gives, never an undefined conversion.
      {"1e39", true, "", 0, inf},
      {"-1e300", true, "", 0, -inf},
      {"1e-50", true, "", 0, 0.0f},
      {"\"true\"", true, "true", 0, 0.0f},
      {"\"1\"", true, "1", 1, 1.0f},
      {"\"\\u0031\"", true, "1", 1, 1.0f},
      {"\"TRUE\"", false, "TRUE", 0, 0.0f},
      {"\"True\"", false, "True", 0, 0.0f},
      {"\"yes\"", false, "yes", 0, 0.0f},
      {"\"0\"", false, "0", 0, 0.0f},
      {"\"false\"", false, "false", 0, 0.0f},
      {"\"\"", false, "", 0, 0.0f},
      {"\" 1\"", false, " 1", 0, 0.0f},
      {"\"58\"", false, "58", 58, 58.0f},
      {"\"+58\"", false, "+58", 58, 58.0f},
      {"\" 58\"", false, " 58", 0, 0.0f},
      {"\"-58\"", false, "-58", 0, -58.0f},
      {"\"58.0\"", false, "58.0", 0, 58.0f},
      {"\"12.5\"", false, "12.5", 0, 12.5f},
      {"\"12,5\"", false, "12,5", 0, 0.0f},
      {"\"1e39\"", false, "1e39", 0, inf},
      {"\"-Infinity\"", false, "-Infinity", 0, -inf},
      {"\"nan\"", false, "nan", 0, 0.0f},
      {"\"4294967296\"", false, "4294967296", 0, 4294967296.0f},
      {"\"Өглөө\\n\"", false, "Өглөө\n", 0, 0.0f},
      {"[true]", false, "", 0, 0.0f},
      {"[]", false, "", 0, 0.0f},
      {"{\"a\": 1}", false, "", 0, 0.0f},
      {"{}", false, "", 0, 0.0f},
      {"[[[\"1\"]], {\"x\": [null]}]", false, "", 0, 0.0f},
  };
  for (const auto& c : cases) {
    // Puts the same JSON into one field of each lenient kind, so a single document tests all four
    // conversions.
    const std::string doc = "{\"copy\": " + c.json + ", \"grateful\": " + c.json +
                            ", \"size\": " + c.json + ", \"fontSize\": " + c.json + "}";
    // Both roads have to pass the same checks; a difference between them fails on one pass of this
    // loop.
    for (const auto& got : {config_text(doc), config_value(doc)}) {
      ASSERT_TRUE(got.has_value()) << doc << ": " << got.error().message;
      EXPECT_EQ(got->copy, c.flag) << c.json;
      EXPECT_EQ(got->grateful, c.text) << c.json;
      EXPECT_EQ(got->size, c.count) << c.json;
      EXPECT_EQ(got->font_size, c.number) << c.json;
      // EXPECT_EQ takes 0.0f and -0.0f as equal, so the sign that "-0" and "-0.0" must keep is
      // compared on its own.
      EXPECT_EQ(std::signbit(got->font_size), std::signbit(c.number)) << c.json;
    }
  }
}

TEST(ReceiptConfig, DefaultsAgainstPresentNulls) {
  // The record that a null in each position must give. The four fields set here are those whose
  // defaults are not already zero, false or empty.
  ReceiptConfig zero;
  zero.size = 0;
  zero.font_size = 0.0f;
  zero.address_phone = false;
  zero.staff = false;
  const std::string all_null =
      "{\"size\": null, \"fontSize\": null, \"copy\": null, \"copyNoVat\": null, \"logo\": null, "
      "\"buyer\": null, \"deliveryQr\": null, \"paymentMethod\": null, \"addressPhone\": null, "
      "\"staff\": null, \"grateful\": null, \"info\": null}";
  // One null changes its own field and leaves the others at their defaults, which tells conversion
  // of a null apart from a reset of the record.
  ReceiptConfig staff_null;
  staff_null.staff = false;
  ReceiptConfig size_null;
  size_null.size = 0;
  struct Case {
    std::string json;
    ReceiptConfig expected;
  };
  // In an array, a position that is present counts like a present key and one beyond the end like
  // a missing key. So [null] gives size 0 and keeps the font size at 10, while [] changes nothing.
  const Case cases[] = {
      {"{}", ReceiptConfig{}},
      {"[]", ReceiptConfig{}},
      {" \n{ } ", ReceiptConfig{}},
      {all_null, zero},
      {"[null, null, null, null, null, null, null, null, null, null, null, null]", zero},
      {"{\"staff\": null}", staff_null},
      {"{\"size\": null}", size_null},
      {"[null]", size_null},
  };
  // The table compares against ReceiptConfig{} itself and would follow a changed default without
  // failing, so the actual numbers are pinned here.
  EXPECT_EQ(ReceiptConfig{}.size, 80u);
  EXPECT_EQ(ReceiptConfig{}.font_size, 10.0f);
  EXPECT_TRUE(ReceiptConfig{}.address_phone);
  EXPECT_TRUE(ReceiptConfig{}.staff);
  for (const auto& c : cases) {
    for (const auto& got : {config_text(c.json), config_value(c.json)}) {
      ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
      EXPECT_EQ(*got, c.expected) << c.json;
    }
  }
}

TEST(ReceiptConfig, EveryKeyAndArrayPosition) {
  // Each field gets a value other than its default, so a key that is not picked up shows as a
  // difference.
  ReceiptConfig expected;
  expected.size = 58;
  expected.font_size = 12.5f;
  expected.copy = true;
  expected.copy_no_vat = true;
  expected.logo = true;
  expected.buyer = true;
  expected.delivery_qr = true;
  expected.payment_method = true;
  expected.address_phone = false;
  expected.staff = false;
  expected.grateful = "Баярлалаа";
  expected.info = "<b>info</b>";
  // The keys run in reverse order and the values mix kinds, such as "58", 0, 2 and -1, to go
  // through the lenient conversions. Neither "Size" nor the size nested in the unknown member may
  // replace the real one.
  const std::string object =
      "{\"info\": \"<b>info</b>\", \"grateful\": \"Баярлалаа\", \"staff\": false, "
      "\"addressPhone\": 0, \"paymentMethod\": \"1\", \"deliveryQr\": 1, \"buyer\": true, "
      "\"logo\": \"true\", \"copyNoVat\": 2, \"copy\": -1, \"fontSize\": \"12.5\", "
      "\"size\": \"58\", \"Size\": 76, \"unknown\": {\"size\": [1, 2]}}";
  // Gives the fields by position instead of by key. This order is part of the format, so a new
  // setting in the middle would shift those behind it.
  const std::string array =
      "[58, 12.5, true, true, true, true, true, true, false, false, \"Баярлалаа\", "
      "\"<b>info</b>\"]";
  for (const auto& doc : {object, array}) {
    for (const auto& got : {config_text(doc), config_value(doc)}) {
      ASSERT_TRUE(got.has_value()) << doc << ": " << got.error().message;
      EXPECT_EQ(*got, expected) << doc;
    }
  }
  // A short array fills fields from the front, here the first two, and leaves the other ten at
  // their defaults.
  ReceiptConfig short_array;
  short_array.size = 76;
  short_array.font_size = 12.0f;
  for (const auto& got : {config_text("[76, 12]"), config_value("[76, 12]")}) {
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, short_array);
  }
  // A key spelled in other capitals matches nothing.
  EXPECT_EQ(config_text("{\"Size\": 58}")->size, 80u);
}

TEST(ReceiptExtras, EveryKeyAndArrayPosition) {
  // Each text field holds its own key, so a key mapped to the wrong field shows.
  ReceiptExtras expected;
  expected.logo = "logo";
  expected.logo_width = 384;
  expected.branch_name = "branchName";
  // The trailing underscore is there because register is a C++ keyword; the JSON key has none.
  expected.register_ = "register";
  expected.address = "address";
  expected.phone = "phone";
  expected.vat_data = "vatData";
  expected.vat_bill_id = "vatBillId";
  expected.lottery = "lottery";
  expected.delivery_code = "deliveryCode";
  expected.delivery_cutlery = true;
  expected.cashier = "cashier";
  expected.total = "total";
  expected.vat_amount = "vatAmount";
  expected.paid = "paid";
  expected.payment_method = "paymentMethod";
  // The second amount is sent as the number 15000. Lenient text accepts strings alone, so it ends
  // up empty and is not turned into "15000".
  expected.payment_items = {{"Бэлэн", "15,000.00"}, {"card", ""}};
  expected.printed_at = "printedAt";
  expected.terminal_code = "terminalCode";
  expected.order_number = "orderNumber";
  expected.channel = "channel";
  expected.discount = "discount";
  expected.discount_items = {{"d", "1"}};
  expected.loyalty = "loyalty";
  expected.fee = "fee";
  // Comes from a one-element array, so the amount is left at its empty default.
  expected.charge_items = {{"c", ""}};
  expected.city_tax = "cityTax";
  expected.payable = "payable";
  expected.vat_include_amount = "vatIncludeAmount";
  expected.employee_code = "employeeCode";
  expected.employee_first_balance = "employeeFirstBalance";
  expected.employee_last_balance = "employeeLastBalance";
  expected.show_buyer = true;
  expected.buyer_org = true;
  expected.buyer_emphasis = true;
  expected.buyer_register = "buyerRegister";
  expected.buyer_company = "buyerCompany";
  expected.buyer_name = "buyerName";
  expected.buyer_phone = "buyerPhone";
  expected.buyer_address = "buyerAddress";
  expected.delivery_time_label = "deliveryTimeLabel";
  expected.delivery_time = "deliveryTime";
  expected.order_comment = "orderComment";
  expected.note = "note";

  // Pairs of key and raw JSON value, in the order of the array form. It has to be a sequence and
  // not a map, because the array document below takes its positions from it.
  const std::vector<std::pair<std::string, std::string>> members = {
      {"logo", "\"logo\""},
      {"logoWidth", "\"384\""},
      {"branchName", "\"branchName\""},
      {"register", "\"register\""},
      {"address", "\"address\""},
      {"phone", "\"phone\""},
      {"vatData", "\"vatData\""},
      {"vatBillId", "\"vatBillId\""},
      {"lottery", "\"lottery\""},
      {"deliveryCode", "\"deliveryCode\""},
      {"deliveryCutlery", "\"1\""},
      {"cashier", "\"cashier\""},
      {"total", "\"total\""},
      {"vatAmount", "\"vatAmount\""},
      {"paid", "\"paid\""},
      {"paymentMethod", "\"paymentMethod\""},
      {"paymentItems",
       "[{\"name\": \"Бэлэн\", \"amount\": \"15,000.00\", \"x\": 1}, {\"name\": \"card\", "
       "\"amount\": 15000}]"},
      {"printedAt", "\"printedAt\""},
      {"terminalCode", "\"terminalCode\""},
      {"orderNumber", "\"orderNumber\""},
      {"channel", "\"channel\""},
      {"discount", "\"discount\""},
      {"discountItems", "[[\"d\", \"1\"]]"},
      {"loyalty", "\"loyalty\""},
      {"fee", "\"fee\""},
      {"chargeItems", "[[\"c\"]]"},
      {"cityTax", "\"cityTax\""},
      {"payable", "\"payable\""},
      {"vatIncludeAmount", "\"vatIncludeAmount\""},
      {"employeeCode", "\"employeeCode\""},
      {"employeeFirstBalance", "\"employeeFirstBalance\""},
      {"employeeLastBalance", "\"employeeLastBalance\""},
      {"showBuyer", "true"},
      {"buyerOrg", "2"},
      {"buyerEmphasis", "\"true\""},
      {"buyerRegister", "\"buyerRegister\""},
      {"buyerCompany", "\"buyerCompany\""},
      {"buyerName", "\"buyerName\""},
      {"buyerPhone", "\"buyerPhone\""},
      {"buyerAddress", "\"buyerAddress\""},
      {"deliveryTimeLabel", "\"deliveryTimeLabel\""},
      {"deliveryTime", "\"deliveryTime\""},
      {"orderComment", "\"orderComment\""},
      {"note", "\"note\""},
  };
  // Guards the list against a lost entry, which would shift the later array positions. 44 is also
  // the longest array the record accepts.
  ASSERT_EQ(members.size(), 44u);
  std::string object = "{";
  std::string array = "[";
  for (const auto& [key, value] : members) {
    // A size above 1 means that a member already follows the opening brace, so a comma is needed
    // before the next one.
    object += (object.size() > 1 ? ", \"" : "\"") + key + "\": " + value;
    array += (array.size() > 1 ? ", " : "") + value;
  }
  object += "}";
  array += "]";
  // Both documents are built from the same values, so a key or a position bound to the wrong field
  // shows against the one expected record.
  for (const auto& doc : {object, array}) {
    for (const auto& got : {extras_text(doc), extras_value(doc)}) {
      ASSERT_TRUE(got.has_value()) << doc << ": " << got.error().message;
      EXPECT_EQ(*got, expected) << doc;
    }
  }
}

TEST(ReceiptExtras, DefaultsArraysAndLists) {
  ReceiptExtras logo_width;
  logo_width.logo_width = 384;
  ReceiptExtras one_payment;
  one_payment.payment_items = {{"Карт", "12,500.50"}};
  // Amounts are text and stay as they were sent, separators included; nothing here parses
  // "1,234,567.89" as a number.
  ReceiptExtras kept;
  kept.logo = "AAEC";
  kept.total = "1,234,567.89";
  // Left at its defaults on purpose: -1 and 1.5 are no unsigned integers, so the width becomes 0,
  // which is the default as well.
  ReceiptExtras bad_width;
  ReceiptExtras buyer;
  buyer.show_buyer = true;
  // Starts with one null and the loop adds 43, which makes the full 44 positions. The result
  // equals an empty record, because the content, unlike the settings, has no default other than
  // zero, false or empty.
  std::string all_null = "[null";
  for (int i = 1; i < 44; ++i) {
    all_null += ", null";
  }
  all_null += "]";
  struct Case {
    std::string json;
    ReceiptExtras expected;
  };
  // An unknown key may repeat without error, as "x" does. A wrong kind in a text field, such as 12
  // for branchName, leaves it empty, and null for a list means an empty list.
  const Case cases[] = {
      {"{}", ReceiptExtras{}},
      {"[]", ReceiptExtras{}},
      {all_null, ReceiptExtras{}},
      {"[\"\", 384]", logo_width},
      {"{\"logoWidth\": \"384\"}", logo_width},
      {"{\"logoWidth\": -1}", bad_width},
      {"{\"logoWidth\": 1.5}", bad_width},
      {"{\"Logo\": \"AAEC\"}", ReceiptExtras{}},
      {"{\"x\": 1, \"x\": [2]}", ReceiptExtras{}},
      {"{\"logo\": \"AAEC\", \"logoWidth\": 0, \"total\": \"1,234,567.89\"}", kept},
      {"{\"branchName\": 12, \"paymentItems\": null, \"discountItems\": [], \"note\": {}}",
       ReceiptExtras{}},
      {"{\"paymentItems\": [{\"name\": \"Карт\", \"amount\": \"12,500.50\"}]}", one_payment},
      {"{\"showBuyer\": \"1\"}", buyer},
      {"{\"showBuyer\": \"true\"}", buyer},
      {"{\"showBuyer\": 2}", buyer},
      {"{\"showBuyer\": \"on\"}", ReceiptExtras{}},
  };
  for (const auto& c : cases) {
    for (const auto& got : {extras_text(c.json), extras_value(c.json)}) {
      ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
      EXPECT_EQ(*got, c.expected) << c.json;
    }
  }
}

// In the result the k-th null ends in column 5k, which gives the positions expected below: after
// 12 nulls the comma is column 61, so a thirteenth element or a stray bracket is reported at 62.
std::string nulls(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    out += i == 0 ? "null" : ",null";
  }
  return out + "]";
}

// Failures with their exact texts: the text road places them, the value road does not.
TEST(ReceiptRecords, Failures) {
  // One document with the expected message of each road. The text message ends with a position, so
  // the two cannot share one string.
  struct Case {
    std::string json;
    std::string text_error;
    std::string value_error;  // empty: the document is not valid JSON at all
    bool extras;              // read as the content, else as the settings
  };
  // The nesting case has 9 characters before its brackets, so column 137 is the last of the 128
  // opening ones: depth is limited even in a field that would discard the array. Broken JSON
  // inside an unknown member is an error too, since skipping a member still reads it. Empty input
  // is placed at column 0 because no character was read.
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected struct ReceiptConfig at line 1 column 1",
       "invalid type: integer `5`, expected struct ReceiptConfig", false},
      {"\"58\"", "invalid type: string \"58\", expected struct ReceiptConfig at line 1 column 4",
       "invalid type: string \"58\", expected struct ReceiptConfig", false},
      {"true", "invalid type: boolean `true`, expected struct ReceiptExtras at line 1 column 4",
       "invalid type: boolean `true`, expected struct ReceiptExtras", true},
      {"1.5",
       "invalid type: floating point `1.5`, expected struct ReceiptExtras at line 1 column 3",
       "invalid type: floating point `1.5`, expected struct ReceiptExtras", true},
      {"null", "invalid type: null, expected struct ReceiptExtras at line 1 column 4",
       "invalid type: null, expected struct ReceiptExtras", true},
      {nulls(13), "trailing characters at line 1 column 62",
       "invalid length 13, expected fewer elements in array", false},
      {nulls(12).substr(0, 60) + ",]", "trailing comma at line 1 column 62", "", false},
      {nulls(45), "trailing characters at line 1 column 222",
       "invalid length 45, expected fewer elements in array", true},
      {nulls(44).substr(0, 220) + ",]", "trailing comma at line 1 column 222", "", true},
      {"[null,]", "trailing comma at line 1 column 7", "", true},
      {"{\"size\": 58, \"size\": 58}", "duplicate field `size` at line 1 column 19", "", false},
      {"{\"logo\": null, \"logo\": \"AA\"}", "duplicate field `logo` at line 1 column 21", "",
       true},
      {"{\"x\": tru}", "expected ident at line 1 column 10", "", true},
      {"{\"size\": [1, 2}", "expected `,` or `]` at line 1 column 15", "", false},
      {"{\"logo\" \"a\"}", "expected `:` at line 1 column 9", "", true},
      {"{\"logo\": \"a\"", "EOF while parsing an object at line 1 column 12", "", true},
      {"{1: 2}", "key must be a string at line 1 column 2", "", true},
      {"", "EOF while parsing a value at line 1 column 0", "", true},
      // The outer object is the first level.
      {"{\"note\": " + std::string(128, '[') + std::string(128, ']') + "}",
       "recursion limit exceeded at line 1 column 137", "", true},
      {"{\"paymentItems\": \"cash\"}",
       "invalid type: string \"cash\", expected a sequence at line 1 column 23",
       "invalid type: string \"cash\", expected a sequence", true},
      {"{\"discountItems\": {}}", "invalid type: map, expected a sequence at line 1 column 18",
       "invalid type: map, expected a sequence", true},
      {"{\"chargeItems\": [[\"a\"], 5]}",
       "invalid type: integer `5`, expected struct MoneyLine at line 1 column 25",
       "invalid type: integer `5`, expected struct MoneyLine", true},
      {"{\"paymentItems\": [[\"a\", \"b\", \"c\"]]}", "trailing characters at line 1 column 30",
       "invalid length 3, expected fewer elements in array", true},
  };
  for (const auto& c : cases) {
    // The flag selects the record type. The two readers return different types, so both are
    // reduced to a message before the choice.
    const auto text = c.extras ? error_of(extras_text(c.json)) : error_of(config_text(c.json));
    EXPECT_EQ(text, c.text_error) << c.json;
    // With no expected message the value road is not run. The rows with a repeated key use this as
    // well: there the text road stops at the second key.
    if (!c.value_error.empty()) {
      const auto value = c.extras ? error_of(extras_value(c.json)) : error_of(config_value(c.json));
      EXPECT_EQ(value, c.value_error) << c.json;
    }
  }
}

TEST(MoneyLines, BothForms) {
  struct Case {
    std::string json;
    std::vector<MoneyLine> expected;
  };
  // A line may be an object or an array, also mixed within one list, and each missing or null part
  // becomes empty text. [null, "5"] keeps its amount although it has no name. The number 15000 is
  // not accepted as an amount and leaves it empty.
  const Case cases[] = {
      {"null", {}},
      {"[]", {}},
      {"[{\"name\": \"Бэлэн\", \"amount\": 15000}]", {{"Бэлэн", ""}}},
      {"[[\"label\"], [], {}, [null, \"5\"]]", {{"label", ""}, {}, {}, {"", "5"}}},
      {"[{\"amount\": \"1\", \"name\": \"a\", \"Name\": \"b\"}]", {{"a", "1"}}},
  };
  for (const auto& c : cases) {
    json::TextReader reader(c.json);
    // The overload for a reader takes the list from the current position; the one further down
    // takes a parsed value. Both must give the same lines.
    auto text = money_lines(reader);
    ASSERT_TRUE(text.has_value()) << c.json << ": " << text.error().message;
    EXPECT_EQ(*text, c.expected) << c.json;
    auto value = money_lines(*json::parse(c.json));
    ASSERT_TRUE(value.has_value()) << c.json << ": " << value.error().message;
    EXPECT_EQ(*value, c.expected) << c.json;
  }
  // Reads a single line outside a list. The error stands at column 20, the closing quote of the
  // second key, so the second value is never reached.
  json::TextReader reader("{\"name\": \"a\", \"name\": \"b\"}");
  EXPECT_EQ(error_of(parse_money_line(reader)), "duplicate field `name` at line 1 column 20");
  // The fields are lenient but the line itself is not: a bare string is refused instead of being
  // taken as the name. The value road gives no position.
  EXPECT_EQ(error_of(money_line_from_value(json::Value("a"))),
            "invalid type: string \"a\", expected struct MoneyLine");
  EXPECT_EQ(error_of(money_lines(json::Value(true))),
            "invalid type: boolean `true`, expected a sequence");
}

// Inside a request body: the reader stops just behind the value, and a null means none.
TEST(ReceiptOptional, InsideABody) {
  {
    const std::string body = "{\"config\": {\"size\": 58}, \"extras\": [\"\", 384] , \"x\": 1}";
    // Starts right behind the first colon, on the blank before the brace, so the reader has to
    // skip leading blanks itself.
    json::TextReader reader(body, body.find(':') + 1);
    auto config = read_optional_receipt_config(reader);
    ASSERT_TRUE(config.has_value()) << config.error().message;
    // There are two layers: the outer result says whether reading worked, the inner optional
    // whether a record was there. Both are checked before the double dereference.
    ASSERT_TRUE(config->has_value());
    EXPECT_EQ((*config)->size, 58u);
    // The first closing brace in the body ends the config, so this is the offset just behind it,
    // with the comma still unread.
    EXPECT_EQ(reader.offset(), body.find('}') + 1);
    // Steps one back from the bracket, again onto the blank in front of the value.
    json::TextReader extras_reader(body, body.find("[") - 1);
    auto extras = read_optional_receipt_extras(extras_reader);
    ASSERT_TRUE(extras.has_value()) << extras.error().message;
    ASSERT_TRUE(extras->has_value());
    EXPECT_EQ((*extras)->logo_width, 384u);
    // A blank follows the bracket, and the reader must stop before it and not run on to the comma.
    EXPECT_EQ(extras_reader.offset(), body.find(']') + 1);
  }
  {
    // Braces inside strings and nested members must not end the content early.
    const std::string body =
        "{\"extras\": {\"note\": \"}\", \"x\": {\"y\": [\"]\"]}, \"logoWidth\": 8}, \"z\": 1}";
    json::TextReader reader(body, body.find(':') + 1);
    auto extras = parse_receipt_extras(reader);
    ASSERT_TRUE(extras.has_value()) << extras.error().message;
    EXPECT_EQ(extras->note, "}");
    EXPECT_EQ(extras->logo_width, 8u);
    // The first brace in this body sits inside a string, so the end is found through the text that
    // follows the record.
    EXPECT_EQ(reader.offset(), body.find(", \"z\""));
  }
  // The second form has blanks in front and a comma behind, as a null inside a body would.
  for (const std::string text : {"null", " \n\tnull,"}) {
    json::TextReader reader(text);
    auto config = read_optional_receipt_config(reader);
    ASSERT_TRUE(config.has_value()) << config.error().message;
    // A null is a successful read without a record, not an error and not a record of defaults.
    EXPECT_FALSE(config->has_value());
    json::TextReader extras_reader(text);
    auto extras = read_optional_receipt_extras(extras_reader);
    ASSERT_TRUE(extras.has_value()) << extras.error().message;
    EXPECT_FALSE(extras->has_value());
    // The first l plus two is the offset just behind null: 4 for the plain text, 7 for the one
    // with three blanks in front, which leaves the comma unread.
    EXPECT_EQ(extras_reader.offset(), text.find('l') + 2);
  }
  // Optional covers null alone; another wrong kind is refused with the same message as for a
  // required record.
  json::TextReader text_config("\"58\"");
  EXPECT_EQ(error_of(read_optional_receipt_config(text_config)),
            "invalid type: string \"58\", expected struct ReceiptConfig at line 1 column 4");
  // The leading n commits the reader to null, so the brace in column 4, where the last l belongs,
  // is an error and not an absent record.
  json::TextReader broken_null("nul}");
  EXPECT_EQ(error_of(read_optional_receipt_extras(broken_null)),
            "expected ident at line 1 column 4");
}

}  // namespace
}  // namespace zelmo
