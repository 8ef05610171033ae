#include "core/order/receipt.hpp"

#include <array>
#include <bitset>
#include <span>
#include <string_view>
#include <variant>

#include "core/order/lenient.hpp"

namespace zelmo {

namespace {

// One lenient field: its key and where it lives. The member's type picks the reader, so a
// record is declared once and read the same way from text and from a value.
template <class T>
struct Field {
  std::string_view key;
  std::variant<std::string T::*, std::uint32_t T::*, float T::*, bool T::*,
               std::vector<MoneyLine> T::*>
      member;
};

template <class T>
struct Shape {
  std::string_view expected;  // "struct {Name}"
  std::span<const Field<T>> fields;
};

constexpr std::size_t kMaxFields = 64;

template <class R>
Result<void, json::Error> assign(R result, auto& target) {
  if (!result) {
    return fail(std::move(result.error()));
  }
  target = std::move(*result);
  return {};
}

template <class T>
Result<void, json::Error> read_field(json::TextReader& reader, const Field<T>& field, T& record) {
  return std::visit(
      [&](auto member) -> Result<void, json::Error> {
        auto& target = record.*member;
        using Target = std::remove_reference_t<decltype(target)>;
        if constexpr (std::is_same_v<Target, std::string>) {
          return assign(lenient_string(reader), target);
        } else if constexpr (std::is_same_v<Target, std::uint32_t>) {
          return assign(lenient_u32(reader), target);
        } else if constexpr (std::is_same_v<Target, float>) {
          return assign(lenient_f32(reader), target);
        } else if constexpr (std::is_same_v<Target, bool>) {
          return assign(lenient_bool(reader), target);
        } else {
          return assign(money_lines(reader), target);
        }
      },
      field.member);
}

template <class T>
Result<void, json::Error> read_field(const json::Value& value, const Field<T>& field, T& record) {
  return std::visit(
      [&](auto member) -> Result<void, json::Error> {
        auto& target = record.*member;
        using Target = std::remove_reference_t<decltype(target)>;
        if constexpr (std::is_same_v<Target, std::string>) {
          target = lenient_string(value);
        } else if constexpr (std::is_same_v<Target, std::uint32_t>) {
          target = lenient_u32(value);
        } else if constexpr (std::is_same_v<Target, float>) {
          target = lenient_f32(value);
        } else if constexpr (std::is_same_v<Target, bool>) {
          target = lenient_bool(value);
        } else {
          return assign(money_lines(value), target);
        }
        return {};
      },
      field.member);
}

template <class T>
const Field<T>* find_field(const Shape<T>& shape, std::string_view key, std::size_t& index) {
  for (index = 0; index < shape.fields.size(); ++index) {
    if (shape.fields[index].key == key) {
      return &shape.fields[index];
    }
  }
  return nullptr;
}

// Every field starts at its default; a present member, null included, takes the lenient
// reading.
template <class T>
Result<T, json::Error> read_record(json::TextReader& reader, const Shape<T>& shape) {
  const auto next = reader.peek();
  if (!next || (*next != '{' && *next != '[')) {
    if (!next) {
      return fail(reader.peek_error("EOF while parsing a value"));
    }
    return fail(reader.invalid_type(shape.expected));
  }
  T record{};
  if (auto entered = reader.enter(); !entered) {
    return fail(std::move(entered.error()));
  }
  if (*next == '[') {
    bool first = true;
    for (const Field<T>& field : shape.fields) {
      auto more = reader.next_element(first);
      if (!more) {
        return fail(std::move(more.error()));
      }
      if (!*more) {
        break;
      }
      if (auto read = read_field(reader, field, record); !read) {
        return fail(std::move(read.error()));
      }
    }
    if (auto end = reader.end_array(); !end) {
      return fail(std::move(end.error()));
    }
  } else {
    std::bitset<kMaxFields> seen;
    bool first = true;
    for (;;) {
      auto key = reader.next_key(first);
      if (!key) {
        return fail(std::move(key.error()));
      }
      if (!*key) {
        break;
      }
      std::size_t index = 0;
      const Field<T>* field = find_field(shape, **key, index);
      if (field != nullptr && seen[index]) {
        return fail(reader.error(json::duplicate_field_text(field->key)));
      }
      if (auto colon = reader.colon(); !colon) {
        return fail(std::move(colon.error()));
      }
      if (field == nullptr) {
        if (auto skipped = reader.skip_value(); !skipped) {
          return fail(std::move(skipped.error()));
        }
        continue;
      }
      seen[index] = true;
      if (auto read = read_field(reader, *field, record); !read) {
        return fail(std::move(read.error()));
      }
    }
    reader.close_object();
  }
  reader.leave();
  return record;
}

template <class T>
Result<T, json::Error> read_record(const json::Value& value, const Shape<T>& shape) {
  T record{};
  if (value.is_array()) {
    const auto& elements = value.as_array();
    if (elements.size() > shape.fields.size()) {
      return fail(
          json::Error{json::invalid_length_text(elements.size(), "fewer elements in array")});
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (auto read = read_field(elements[i], shape.fields[i], record); !read) {
        return fail(std::move(read.error()));
      }
    }
    return record;
  }
  if (value.is_object()) {
    for (const auto& [key, member] : value.as_object()) {
      std::size_t index = 0;
      if (const Field<T>* field = find_field(shape, key, index)) {
        if (auto read = read_field(member, *field, record); !read) {
          return fail(std::move(read.error()));
        }
      }
    }
    return record;
  }
  return fail(json::Error{json::invalid_type_text(json::describe(value), shape.expected)});
}

using C = ReceiptConfig;
constexpr std::array<Field<C>, 12> kConfigFields{{
    {"size", &C::size},
    {"fontSize", &C::font_size},
    {"copy", &C::copy},
    {"copyNoVat", &C::copy_no_vat},
    {"logo", &C::logo},
    {"buyer", &C::buyer},
    {"deliveryQr", &C::delivery_qr},
    {"paymentMethod", &C::payment_method},
    {"addressPhone", &C::address_phone},
    {"staff", &C::staff},
    {"grateful", &C::grateful},
    {"info", &C::info},
}};
constexpr Shape<C> kConfig{"struct ReceiptConfig", kConfigFields};

using M = MoneyLine;
constexpr std::array<Field<M>, 2> kMoneyLineFields{{
    {"name", &M::name},
    {"amount", &M::amount},
}};
constexpr Shape<M> kMoneyLine{"struct MoneyLine", kMoneyLineFields};

using E = ReceiptExtras;
constexpr std::array<Field<E>, 44> kExtrasFields{{
    {"logo", &E::logo},
    {"logoWidth", &E::logo_width},
    {"branchName", &E::branch_name},
    {"register", &E::register_},
    {"address", &E::address},
    {"phone", &E::phone},
    {"vatData", &E::vat_data},
    {"vatBillId", &E::vat_bill_id},
    {"lottery", &E::lottery},
    {"deliveryCode", &E::delivery_code},
    {"deliveryCutlery", &E::delivery_cutlery},
    {"cashier", &E::cashier},
    {"total", &E::total},
    {"vatAmount", &E::vat_amount},
    {"paid", &E::paid},
    {"paymentMethod", &E::payment_method},
    {"paymentItems", &E::payment_items},
    {"printedAt", &E::printed_at},
    {"terminalCode", &E::terminal_code},
    {"orderNumber", &E::order_number},
    {"channel", &E::channel},
    {"discount", &E::discount},
    {"discountItems", &E::discount_items},
    {"loyalty", &E::loyalty},
    {"fee", &E::fee},
    {"chargeItems", &E::charge_items},
    {"cityTax", &E::city_tax},
    {"payable", &E::payable},
    {"vatIncludeAmount", &E::vat_include_amount},
    {"employeeCode", &E::employee_code},
    {"employeeFirstBalance", &E::employee_first_balance},
    {"employeeLastBalance", &E::employee_last_balance},
    {"showBuyer", &E::show_buyer},
    {"buyerOrg", &E::buyer_org},
    {"buyerEmphasis", &E::buyer_emphasis},
    {"buyerRegister", &E::buyer_register},
    {"buyerCompany", &E::buyer_company},
    {"buyerName", &E::buyer_name},
    {"buyerPhone", &E::buyer_phone},
    {"buyerAddress", &E::buyer_address},
    {"deliveryTimeLabel", &E::delivery_time_label},
    {"deliveryTime", &E::delivery_time},
    {"orderComment", &E::order_comment},
    {"note", &E::note},
}};
constexpr Shape<E> kExtras{"struct ReceiptExtras", kExtrasFields};

static_assert(kExtrasFields.size() <= kMaxFields);

template <class T>
Result<std::optional<T>, json::Error> read_optional(json::TextReader& reader,
                                                    const Shape<T>& shape) {
  if (reader.peek() == 'n') {
    reader.advance();
    if (auto null = reader.read_ident("ull"); !null) {
      return fail(std::move(null.error()));
    }
    return std::optional<T>();
  }
  auto record = read_record(reader, shape);
  if (!record) {
    return fail(std::move(record.error()));
  }
  return std::optional<T>(std::move(*record));
}

}  // namespace

Result<ReceiptConfig, json::Error> parse_receipt_config(json::TextReader& reader) {
  return read_record(reader, kConfig);
}

Result<MoneyLine, json::Error> parse_money_line(json::TextReader& reader) {
  return read_record(reader, kMoneyLine);
}

Result<std::vector<MoneyLine>, json::Error> money_lines(json::TextReader& reader) {
  const auto next = reader.peek();
  if (next == 'n') {
    reader.advance();
    if (auto null = reader.read_ident("ull"); !null) {
      return fail(std::move(null.error()));
    }
    return std::vector<MoneyLine>();
  }
  if (next != '[') {
    if (!next) {
      return fail(reader.peek_error("EOF while parsing a value"));
    }
    return fail(reader.invalid_type("a sequence"));
  }
  if (auto entered = reader.enter(); !entered) {
    return fail(std::move(entered.error()));
  }
  std::vector<MoneyLine> lines;
  bool first = true;
  for (;;) {
    auto more = reader.next_element(first);
    if (!more) {
      return fail(std::move(more.error()));
    }
    if (!*more) {
      break;
    }
    auto line = parse_money_line(reader);
    if (!line) {
      return fail(std::move(line.error()));
    }
    lines.push_back(std::move(*line));
  }
  if (auto end = reader.end_array(); !end) {
    return fail(std::move(end.error()));
  }
  reader.leave();
  return lines;
}

Result<ReceiptExtras, json::Error> parse_receipt_extras(json::TextReader& reader) {
  return read_record(reader, kExtras);
}

Result<std::optional<ReceiptConfig>, json::Error> read_optional_receipt_config(
    json::TextReader& reader) {
  return read_optional(reader, kConfig);
}

Result<std::optional<ReceiptExtras>, json::Error> read_optional_receipt_extras(
    json::TextReader& reader) {
  return read_optional(reader, kExtras);
}

Result<ReceiptConfig, json::Error> receipt_config_from_value(const json::Value& value) {
  return read_record(value, kConfig);
}

Result<MoneyLine, json::Error> money_line_from_value(const json::Value& value) {
  return read_record(value, kMoneyLine);
}

Result<std::vector<MoneyLine>, json::Error> money_lines(const json::Value& value) {
  if (value.is_null()) {
    return std::vector<MoneyLine>();
  }
  if (!value.is_array()) {
    return fail(json::Error{json::invalid_type_text(json::describe(value), "a sequence")});
  }
  std::vector<MoneyLine> lines;
  lines.reserve(value.as_array().size());
  for (const json::Value& element : value.as_array()) {
    auto line = money_line_from_value(element);
    if (!line) {
      return fail(std::move(line.error()));
    }
    lines.push_back(std::move(*line));
  }
  return lines;
}

Result<ReceiptExtras, json::Error> receipt_extras_from_value(const json::Value& value) {
  return read_record(value, kExtras);
}

}  // namespace zelmo
