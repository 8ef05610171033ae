/*
 * Reads receipt settings, amounts and content through their field tables, from JSON text or from
 * parsed values. Amount lists have their own codec, which settles null itself and leaves arrays to
 * the general vector codec; the record tables use that codec for their list fields.
 */
#include "core/order/receipt.hpp"

#include <utility>

namespace zelmo {

Result<std::vector<MoneyLine>, json::Error> MoneyLinesCodec::read_text(json::TextReader& reader) {
  if (reader.peek() == 'n') {
    // Takes the "n" first, so only "ull" remains to be matched; a misspelt null fails here rather
    // than giving an empty list.
    reader.advance();
    if (auto null = reader.read_ident("ull"); !null) {
      return fail(std::move(null.error()));
    }
    return std::vector<MoneyLine>();
  }
  return json::Codec<std::vector<MoneyLine>>::read_text(reader);
}

Result<std::vector<MoneyLine>, json::Error> MoneyLinesCodec::read_value(const json::Value& value) {
  if (value.is_null()) {
    return std::vector<MoneyLine>();
  }
  return json::Codec<std::vector<MoneyLine>>::read_value(value);
}

Result<ReceiptConfig, json::Error> parse_receipt_config(json::TextReader& reader) {
  return json::read_text<ReceiptConfig>(reader);
}

Result<MoneyLine, json::Error> parse_money_line(json::TextReader& reader) {
  return json::read_text<MoneyLine>(reader);
}

// Uses the codec of the list fields, so a list read alone obeys the same rules.
Result<std::vector<MoneyLine>, json::Error> money_lines(json::TextReader& reader) {
  return MoneyLinesCodec::read_text(reader);
}

Result<ReceiptExtras, json::Error> parse_receipt_extras(json::TextReader& reader) {
  return json::read_text<ReceiptExtras>(reader);
}

Result<std::optional<ReceiptConfig>, json::Error> read_optional_receipt_config(
    json::TextReader& reader) {
  // The optional wrapper handles a null in place of the whole record; a null inside it goes to
  // that field's own codec.
  return json::read_text<std::optional<ReceiptConfig>>(reader);
}

Result<std::optional<ReceiptExtras>, json::Error> read_optional_receipt_extras(
    json::TextReader& reader) {
  return json::read_text<std::optional<ReceiptExtras>>(reader);
}

Result<ReceiptConfig, json::Error> receipt_config_from_value(const json::Value& value) {
  return json::read_value<ReceiptConfig>(value);
}

Result<MoneyLine, json::Error> money_line_from_value(const json::Value& value) {
  return json::read_value<MoneyLine>(value);
}

Result<std::vector<MoneyLine>, json::Error> money_lines(const json::Value& value) {
  return MoneyLinesCodec::read_value(value);
}

Result<ReceiptExtras, json::Error> receipt_extras_from_value(const json::Value& value) {
  return json::read_value<ReceiptExtras>(value);
}

}  // namespace zelmo
