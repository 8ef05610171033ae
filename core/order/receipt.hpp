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
#include "core/json/codec.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/order/lenient.hpp"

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

// An amount list: null reads as the empty list, an array as one line per element.
struct MoneyLinesCodec {
  static constexpr std::string_view expected() { return "a sequence"; }
  static Result<std::vector<MoneyLine>, json::Error> read_text(json::TextReader& reader);
  static Result<std::vector<MoneyLine>, json::Error> read_value(const json::Value& value);
};

}  // namespace zelmo

// Field tables. Every key is optional and read leniently; a present null is converted like
// any other value rather than selecting the default.
template <>
struct zelmo::json::Record<zelmo::ReceiptConfig> {
  static constexpr std::string_view name = "ReceiptConfig";
  static auto fields() {
    using C = ReceiptConfig;
    return std::tuple{
        defaulted<LenientU32Codec>("size", &C::size, [] { return std::uint32_t{80}; }),
        defaulted<LenientF32Codec>("fontSize", &C::font_size, [] { return 10.0f; }),
        defaulted<LenientBoolCodec>("copy", &C::copy),
        defaulted<LenientBoolCodec>("copyNoVat", &C::copy_no_vat),
        defaulted<LenientBoolCodec>("logo", &C::logo),
        defaulted<LenientBoolCodec>("buyer", &C::buyer),
        defaulted<LenientBoolCodec>("deliveryQr", &C::delivery_qr),
        defaulted<LenientBoolCodec>("paymentMethod", &C::payment_method),
        defaulted<LenientBoolCodec>("addressPhone", &C::address_phone, [] { return true; }),
        defaulted<LenientBoolCodec>("staff", &C::staff, [] { return true; }),
        defaulted<LenientStringCodec>("grateful", &C::grateful),
        defaulted<LenientStringCodec>("info", &C::info),
    };
  }
};

template <>
struct zelmo::json::Record<zelmo::MoneyLine> {
  static constexpr std::string_view name = "MoneyLine";
  static auto fields() {
    using M = MoneyLine;
    return std::tuple{
        defaulted<LenientStringCodec>("name", &M::name),
        defaulted<LenientStringCodec>("amount", &M::amount),
    };
  }
};

template <>
struct zelmo::json::Record<zelmo::ReceiptExtras> {
  static constexpr std::string_view name = "ReceiptExtras";
  static auto fields() {
    using E = ReceiptExtras;
    using Text = LenientStringCodec;
    using Lines = MoneyLinesCodec;
    return std::tuple{
        defaulted<Text>("logo", &E::logo),
        defaulted<LenientU32Codec>("logoWidth", &E::logo_width),
        defaulted<Text>("branchName", &E::branch_name),
        defaulted<Text>("register", &E::register_),
        defaulted<Text>("address", &E::address),
        defaulted<Text>("phone", &E::phone),
        defaulted<Text>("vatData", &E::vat_data),
        defaulted<Text>("vatBillId", &E::vat_bill_id),
        defaulted<Text>("lottery", &E::lottery),
        defaulted<Text>("deliveryCode", &E::delivery_code),
        defaulted<LenientBoolCodec>("deliveryCutlery", &E::delivery_cutlery),
        defaulted<Text>("cashier", &E::cashier),
        defaulted<Text>("total", &E::total),
        defaulted<Text>("vatAmount", &E::vat_amount),
        defaulted<Text>("paid", &E::paid),
        defaulted<Text>("paymentMethod", &E::payment_method),
        defaulted<Lines>("paymentItems", &E::payment_items),
        defaulted<Text>("printedAt", &E::printed_at),
        defaulted<Text>("terminalCode", &E::terminal_code),
        defaulted<Text>("orderNumber", &E::order_number),
        defaulted<Text>("channel", &E::channel),
        defaulted<Text>("discount", &E::discount),
        defaulted<Lines>("discountItems", &E::discount_items),
        defaulted<Text>("loyalty", &E::loyalty),
        defaulted<Text>("fee", &E::fee),
        defaulted<Lines>("chargeItems", &E::charge_items),
        defaulted<Text>("cityTax", &E::city_tax),
        defaulted<Text>("payable", &E::payable),
        defaulted<Text>("vatIncludeAmount", &E::vat_include_amount),
        defaulted<Text>("employeeCode", &E::employee_code),
        defaulted<Text>("employeeFirstBalance", &E::employee_first_balance),
        defaulted<Text>("employeeLastBalance", &E::employee_last_balance),
        defaulted<LenientBoolCodec>("showBuyer", &E::show_buyer),
        defaulted<LenientBoolCodec>("buyerOrg", &E::buyer_org),
        defaulted<LenientBoolCodec>("buyerEmphasis", &E::buyer_emphasis),
        defaulted<Text>("buyerRegister", &E::buyer_register),
        defaulted<Text>("buyerCompany", &E::buyer_company),
        defaulted<Text>("buyerName", &E::buyer_name),
        defaulted<Text>("buyerPhone", &E::buyer_phone),
        defaulted<Text>("buyerAddress", &E::buyer_address),
        defaulted<Text>("deliveryTimeLabel", &E::delivery_time_label),
        defaulted<Text>("deliveryTime", &E::delivery_time),
        defaulted<Text>("orderComment", &E::order_comment),
        defaulted<Text>("note", &E::note),
    };
  }
};

namespace zelmo {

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
