/*
 * Holds the larger parts of the JSON value type, the text form of floating-point numbers and the
 * wording of failure messages. For a message, describe() turns a value into a short phrase through
 * the helper for its kind, and one of the *_text functions joins that phrase with what was
 * expected. format_double() serves these phrases and the JSON writer alike, so a change to its
 * layout shows in written documents too. Nothing here keeps state between calls.
 */
#include "core/json/value.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace zelmo::json {

// The sign picks the variant slot: 5 goes to the unsigned one, -5 to the signed one. The signed
// slot thus holds negative numbers only, and kind() can tell the two apart by index.
Value::Value(std::int64_t n) {
  if (n >= 0) {
    data_ = static_cast<std::uint64_t>(n);
  } else {
    data_ = n;
  }
}

// Anything but a number gives 0.0, so a caller that must tell this from a real zero checks
// is_number() first.
double Value::to_double() const {
  switch (kind()) {
    case Kind::unsigned_integer:
      return static_cast<double>(as_unsigned());
    case Kind::negative_integer:
      return static_cast<double>(as_negative());
    case Kind::floating:
      return as_double();
    default:
      return 0.0;
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) {
    return nullptr;
  }
  const auto& o = as_object();
  // The map's std::less<> comparator allows the lookup without building a std::string. The pointer
  // returned refers into this object and lasts only as long as the member does.
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

namespace {

// Lays out the shortest round-trip digits that to_chars found: plain decimal while the
// magnitude is within the form's range, digits with an exponent beyond it.
template <class F>
std::string format_shortest(F x) {
  // Plain decimal for 1e-5 <= |x| < 1e16.
  constexpr int plain_digits = 16;
  constexpr int small_limit = -5;
  // Zero has no leading digit to place a point by. signbit() is needed because -0.0 == 0.0 holds.
  if (x == 0) {
    return std::signbit(x) ? "-0.0" : "0.0";
  }
  char buf[64];
  // Scientific form separates digits from exponent, so the branches below can place the point
  // themselves: 1234.5 gives 1.2345e+03, hence digits 12345 and exp10 3.
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') {
      digits.push_back(c);
    }
  }
  int exp10 = 0;
  // from_chars() takes a leading minus but no plus, so a plus is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= |x| < 10^kk
  const int k = kk - length;
  // k counts the zeros missing after the digits. 1200 has digits 12 and kk 4, so k is 2 and the
  // text 1200.0; 1234.5 has k -1 and goes to the next branch, which puts the point after four
  // digits.
  if (k >= 0 && kk <= plain_digits) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= plain_digits) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > small_limit && kk <= 0) {
    // Here -kk zeros stand between the point and the digits: 0.00012 has kk -3 and so gets three.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

std::string format_double(double x) {
  return format_shortest(x);
}

std::string format_float(float x) {
  return format_shortest(x);
}

std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (auto part : parts) {
    size += part.size();
  }
  std::string out;
  out.reserve(size);
  for (auto part : parts) {
    out += part;
  }
  return out;
}

const char* common_escape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

std::string describe_string(std::string_view s) {
  return concat({"string ", debug_quoted(s)});
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    if (const char* escape = common_escape(c)) {
      out += escape;
    } else if (c == 0) {
      out += "\\0";
    } else if (c < 0x20 || c == 0x7f) {
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      // C1 control characters are control characters too.
      std::snprintf(buf, sizeof buf, "\\u{%x}", next);
      out += buf;
      // The escape stands for both bytes, so the second is skipped.
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::string describe_unsigned(std::uint64_t n) {
  return concat({"integer `", std::to_string(n), "`"});
}
std::string describe_signed(std::int64_t n) {
  return concat({"integer `", std::to_string(n), "`"});
}
std::string describe_double(double x) {
  return concat({"floating point `", format_double(x), "`"});
}

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::unsigned_integer:
      return describe_unsigned(v.as_unsigned());
    case Value::Kind::negative_integer:
      return describe_signed(v.as_negative());
    case Value::Kind::floating:
      return describe_double(v.as_double());
    case Value::Kind::string:
      return describe_string(v.as_string());
    case Value::Kind::array:
      return "sequence";
    case Value::Kind::object:
      return "map";
  }
  return "null";
}

std::string invalid_type_text(std::string_view found, std::string_view expected) {
  return concat({"invalid type: ", found, ", expected ", expected});
}

std::string invalid_value_text(std::string_view found, std::string_view expected) {
  return concat({"invalid value: ", found, ", expected ", expected});
}

std::string invalid_length_text(std::size_t n, std::string_view expected) {
  return concat({"invalid length ", std::to_string(n), ", expected ", expected});
}

std::string missing_field_text(std::string_view key) {
  return concat({"missing field `", key, "`"});
}

std::string duplicate_field_text(std::string_view key) {
  return concat({"duplicate field `", key, "`"});
}

std::string unknown_variant_text(std::string_view found, const std::string_view* names,
                                 std::size_t count) {
  std::string out = "unknown variant `";
  out += found;
  out += "`, ";
  // With no names the array is not touched, so names may be null when count is 0.
  if (count == 0) {
    out += "there are no variants";
    return out;
  }
  out += "expected ";
  auto quoted = [&](std::string_view n) {
    out += "`";
    out += n;
    out += "`";
  };
  if (count == 1) {
    quoted(names[0]);
  } else if (count == 2) {
    quoted(names[0]);
    out += " or ";
    quoted(names[1]);
  } else {
    out += "one of ";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) {
        out += ", ";
      }
      quoted(names[i]);
    }
  }
  return out;
}

}  // namespace zelmo::json
