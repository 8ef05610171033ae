/*
 * Reads the order, config and extras arguments of one command from a JSON object and checks the
 * results and the exact error texts. The helper read parses a literal, wraps it as CommandArgs and
 * hands it to read_receipt_command_args. The order is required and comes first, then config, then
 * extras, and the first failure decides the message. For the two optional arguments the tests
 * separate an absent or null argument from an empty record.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "core/order/receipt_args.hpp"

namespace zelmo {
namespace {

// Appears inside the expected errors, so the literals below must change together with it.
constexpr std::string_view kCommand = "print_receipt_ipc";

// A literal that is no JSON fails the test at once through EXPECT_TRUE, and the early return keeps
// the empty result from being dereferenced.
Result<ReceiptCommandArgs, json::Error> read(const std::string& args_json) {
  auto object = json::parse(args_json);
  EXPECT_TRUE(object.has_value()) << args_json;
  if (!object) {
    return fail(object.error());
  }
  return read_receipt_command_args(json::CommandArgs(kCommand, *object));
}

// Builds an array of n nulls: nulls(2) is [null,null] and nulls(0) is []. Nulls convert in the
// fields, so an array of them can fail by its length alone.
std::string nulls(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    out += i == 0 ? "null" : ",null";
  }
  return out + "]";
}

// A bare member without the outer braces, so that each case can add more members behind it.
const std::string kOrder = "\"order\": {\"id\": \"o-1\", \"createdAt\": \"2026-12-21T10:00:00Z\"}";

TEST(ReceiptCommandArgs, FailureTexts) {
  const std::string prefix = "invalid args `order` for command `print_receipt_ipc`: ";
  const std::string config = "invalid args `config` for command `print_receipt_ipc`: ";
  const std::string extras = "invalid args `extras` for command `print_receipt_ipc`: ";
  struct Case {
    std::string args;
    std::string error;
  };
  // Keys match by exact case, so "Order" counts as missing. Arrays one longer than the record are
  // refused: 13 against the 12 settings, 45 against the 44 content members.
  const Case cases[] = {
      {"{}", prefix + "command print_receipt_ipc missing required key order"},
      {"{\"Order\": {}, \"config\": 5}",
       prefix + "command print_receipt_ipc missing required key order"},
      {"{\"order\": null}", prefix + "invalid type: null, expected struct Order"},
      // The order is read first, whatever else is wrong.
      {"{\"order\": {}, \"config\": 5, \"extras\": 5}", prefix + "missing field `id`"},
      {"{" + kOrder + ", \"config\": 5, \"extras\": 5}",
       config + "invalid type: integer `5`, expected struct ReceiptConfig"},
      {"{" + kOrder + ", \"config\": \"58\"}",
       config + "invalid type: string \"58\", expected struct ReceiptConfig"},
      {"{" + kOrder + ", \"config\": " + nulls(13) + "}",
       config + "invalid length 13, expected fewer elements in array"},
      {"{" + kOrder + ", \"config\": {}, \"extras\": 1.5}",
       extras + "invalid type: floating point `1.5`, expected struct ReceiptExtras"},
      {"{" + kOrder + ", \"extras\": " + nulls(45) + "}",
       extras + "invalid length 45, expected fewer elements in array"},
      {"{" + kOrder + ", \"extras\": {\"paymentItems\": {}}}",
       extras + "invalid type: map, expected a sequence"},
      {"{" + kOrder + ", \"extras\": {\"discountItems\": [[\"a\", \"1\"], true]}}",
       extras + "invalid type: boolean `true`, expected struct MoneyLine"},
      {"{" + kOrder + ", \"extras\": {\"chargeItems\": [[\"a\", \"1\", \"2\"]]}}",
       extras + "invalid length 3, expected fewer elements in array"},
      // Members are taken in key order, not in the page's order.
      {"{" + kOrder + ", \"extras\": {\"paymentItems\": 5, \"chargeItems\": \"x\"}}",
       extras + "invalid type: string \"x\", expected a sequence"},
  };
  for (const auto& c : cases) {
    auto got = read(c.args);
    ASSERT_FALSE(got.has_value()) << c.args;
    EXPECT_EQ(got.error().message, c.error) << c.args;
  }
  // A bytes payload has no keys to look up. The order is asked for first, so the error names that
  // argument.
  auto bytes = read_receipt_command_args(json::CommandArgs::bytes_payload(kCommand));
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().message,
            prefix +
                "command print_receipt_ipc expected a value for key order but the IPC call used "
                "a bytes payload");
}

TEST(ReceiptCommandArgs, OptionalArguments) {
  // A null inside the record is converted to 0, unlike a missing size, which keeps its default.
  ReceiptConfig size_null;
  size_null.size = 0;
  ReceiptExtras one_payment;
  one_payment.payment_items = {{"Бэлэн", "15,000"}};
  struct Case {
    std::string args;
    std::optional<ReceiptConfig> config;
    std::optional<ReceiptExtras> extras;
  };
  // Null for a whole argument gives no record, just like leaving it out or spelling it "Config".
  // An empty object or array gives a record full of defaults, which the caller can tell apart.
  const Case cases[] = {
      {"{" + kOrder + "}", std::nullopt, std::nullopt},
      {"{" + kOrder + ", \"config\": null, \"extras\": null}", std::nullopt, std::nullopt},
      {"{" + kOrder + ", \"Config\": 5, \"EXTRAS\": 5}", std::nullopt, std::nullopt},
      {"{" + kOrder + ", \"config\": {}, \"extras\": {}}", ReceiptConfig{}, ReceiptExtras{}},
      {"{" + kOrder + ", \"config\": [], \"extras\": []}", ReceiptConfig{}, ReceiptExtras{}},
      {"{" + kOrder + ", \"config\": {\"size\": null}}", size_null, std::nullopt},
      {"{" + kOrder + ", \"extras\": {\"paymentItems\": null}}", std::nullopt, ReceiptExtras{}},
      {"{" + kOrder +
           ", \"extras\": {\"paymentItems\": [{\"name\": \"Бэлэн\", \"amount\": \"15,000\"}]}}",
       std::nullopt, one_payment},
  };
  for (const auto& c : cases) {
    auto got = read(c.args);
    ASSERT_TRUE(got.has_value()) << c.args << ": " << got.error().message;
    // The order has to arrive whatever the optional arguments hold.
    EXPECT_EQ(got->order.id, "o-1");
    EXPECT_EQ(got->config, c.config) << c.args;
    EXPECT_EQ(got->extras, c.extras) << c.args;
  }
}

}  // namespace
}  // namespace zelmo
