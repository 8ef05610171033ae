#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelmo::json {

// A failure of the JSON layer: the complete text, position included when it came from text.
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

// A parsed JSON document. Numbers keep the class the reader gave them: an unsigned 64-bit
// integer, a negative 64-bit integer or a double. Objects hold each key once, in ascending
// byte order of the keys.
class Value {
 public:
  enum class Kind {
    null,
    boolean,
    unsigned_integer,
    negative_integer,
    floating,
    string,
    array,
    object
  };
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(std::uint64_t n) : data_(n) {}
  // Non-negative values are kept as unsigned, so equal numbers compare equal.
  Value(std::int64_t n);
  Value(int n) : Value(static_cast<std::int64_t>(n)) {}
  Value(unsigned n) : data_(std::uint64_t{n}) {}
  Value(double x) : data_(x) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  static Value array(Array a = {}) { return Value(std::move(a)); }
  static Value object(Object o = {}) { return Value(std::move(o)); }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_number() const {
    return kind() == Kind::unsigned_integer || kind() == Kind::negative_integer ||
           kind() == Kind::floating;
  }
  bool is_integer() const {
    return kind() == Kind::unsigned_integer || kind() == Kind::negative_integer;
  }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Unchecked accessors: the kind must match.
  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_negative() const { return std::get<std::int64_t>(data_); }
  double as_double() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // Any number as a double (integers converted to the nearest double).
  double to_double() const;

  // The member with that key, or nullptr (also when this is not an object).
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      data_;
};

// The shortest digits that read back as the same double: plain decimal with ".0" when
// integral for 1e-5 <= |x| < 1e16, otherwise digits with an exponent (1e16, 1.5e-7).
// Only for finite values.
std::string format_double(double x);
// The same layout for a 32-bit float, with its own shortest digits (0.1f is "0.1").
std::string format_float(float x);

// How a value is named in "invalid type" and "invalid value" texts: "null",
// "boolean `true`", "integer `5`", "floating point `2.0`", "string \"x\"", "sequence", "map".
std::string describe(const Value& v);
std::string describe_string(std::string_view s);
// A text in that same debug form: quoted, with quotes, backslashes and control characters
// escaped (\n, \0, \u{1b}) and every other character as it stands.
std::string debug_quoted(std::string_view s);
std::string describe_unsigned(std::uint64_t n);
std::string describe_signed(std::int64_t n);
std::string describe_double(double x);

// The pieces joined into one text, the way every failure text is built.
std::string concat(std::initializer_list<std::string_view> parts);

// The backslash escape that JSON text and the {found} texts share for `"`, `\`, line feed,
// carriage return and tab; nullptr for every other byte.
const char* common_escape(unsigned char c);

// The standard failure texts.
std::string invalid_type_text(std::string_view found, std::string_view expected);
std::string invalid_value_text(std::string_view found, std::string_view expected);
std::string invalid_length_text(std::size_t n, std::string_view expected);
std::string missing_field_text(std::string_view key);
std::string duplicate_field_text(std::string_view key);
// "unknown variant `x`, expected `a` or `b`" / "..., expected one of `a`, `b`, `c`".
std::string unknown_variant_text(std::string_view found, const std::string_view* names,
                                 std::size_t count);

}  // namespace zelmo::json
