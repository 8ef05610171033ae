#pragma once

// The customer receipt's settings and content as the POS page sends them with a receipt
// request. Every field is read leniently (see lenient.hpp): an unusable value becomes the
// field's zero value, so only malformed JSON, a repeated key, too many array elements, a wrong
// outer kind or an unreadable amount list fail.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"

namespace zelmo {

struct ReceiptConfig {
  // Paper width in millimetres; exactly 58 selects the narrow layout.
  std::uint32_t size = 80;
  float font_size = 10.0f;
  bool copy = false;
  // With copy on: print the second copy only when the content carries VAT data.
  bool copy_no_vat = false;
  bool logo = false;
  // Kept for the page's sake; the layout follows the content's show_buyer instead.
  bool buyer = false;
  bool delivery_qr = false;
  bool payment_method = false;
  bool address_phone = true;
  bool staff = true;
  std::string grateful;
  std::string info;

  bool operator==(const ReceiptConfig&) const = default;
};

// One labelled amount; the amount is text exactly as the sender formatted it.
struct MoneyLine {
  std::string name;
  std::string amount;

  bool operator==(const MoneyLine&) const = default;
};

// Declaration order is the order of the array form.
struct ReceiptExtras {
  std::string logo;  // base64 of a one-bit bitmap, rows of ceil(logo_width / 8) bytes
  std::uint32_t logo_width = 0;
  std::string branch_name;
  std::string register_;  // the seller's registration number ("register" is a keyword)
  std::string address;
  std::string phone;
  std::string vat_data;
  std::string vat_bill_id;
  std::string lottery;
  std::string delivery_code;
  bool delivery_cutlery = false;
  std::string cashier;
  std::string total;
  std::string vat_amount;
  std::string paid;
  std::string payment_method;
  std::vector<MoneyLine> payment_items;
  std::string printed_at;
  std::string terminal_code;
  std::string order_number;
  std::string channel;
  std::string discount;
  std::vector<MoneyLine> discount_items;
  std::string loyalty;
  std::string fee;
  std::vector<MoneyLine> charge_items;
  std::string city_tax;
  std::string payable;
  std::string vat_include_amount;
  std::string employee_code;
  std::string employee_first_balance;
  std::string employee_last_balance;
  bool show_buyer = false;
  bool buyer_org = false;
  bool buyer_emphasis = false;
  std::string buyer_register;
  std::string buyer_company;
  std::string buyer_name;
  std::string buyer_phone;
  std::string buyer_address;
  std::string delivery_time_label;
  std::string delivery_time;
  std::string order_comment;
  // When the three employee fields are empty, the receipt reads the account from this text as
  // a JSON object.
  std::string note;

  bool operator==(const ReceiptExtras&) const = default;
};

// --- from JSON text, at the reader's position inside a larger body --------------------------
// Each reads one value and leaves the reader just behind it. Errors carry the position.

// An object (unknown keys dropped, a repeated key fails) or an array of up to 12 values in
// field order; missing fields take their defaults, present ones (null too) the lenient reading.
Result<ReceiptConfig, json::Error> parse_receipt_config(json::TextReader& reader);
// The same with its two keys and up to 2 array elements.
Result<MoneyLine, json::Error> parse_money_line(json::TextReader& reader);
// null gives the empty list; an array one line per element; anything else fails.
Result<std::vector<MoneyLine>, json::Error> money_lines(json::TextReader& reader);
// The same as the settings with 44 fields.
Result<ReceiptExtras, json::Error> parse_receipt_extras(json::TextReader& reader);

// The optional members of a receipt request body: the literal null gives none, anything else
// must read as the record.
Result<std::optional<ReceiptConfig>, json::Error> read_optional_receipt_config(
    json::TextReader& reader);
Result<std::optional<ReceiptExtras>, json::Error> read_optional_receipt_extras(
    json::TextReader& reader);

// --- from a parsed value (the receipt command's arguments) -----------------------------------
// The same records by the same rules; errors carry no position, members are taken in the
// value's key order, and too many array elements give "invalid length {n}, expected fewer
// elements in array".

Result<ReceiptConfig, json::Error> receipt_config_from_value(const json::Value& value);
Result<MoneyLine, json::Error> money_line_from_value(const json::Value& value);
Result<std::vector<MoneyLine>, json::Error> money_lines(const json::Value& value);
Result<ReceiptExtras, json::Error> receipt_extras_from_value(const json::Value& value);

}  // namespace zelmo
