#include "core/json/value.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace zelmo::json {

Value::Value(std::int64_t n) {
  if (n >= 0) {
    data_ = static_cast<std::uint64_t>(n);
  } else {
    data_ = n;
  }
}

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
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

namespace {

// Lays out the shortest round-trip digits that to_chars found: plain decimal while the
// magnitude is within the form's range, digits with an exponent beyond it.
template <class F>
std::string format_shortest(F x, int plain_digits, int small_limit) {
  if (x == 0) {
    return std::signbit(x) ? "-0.0" : "0.0";
  }
  char buf[64];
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
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= |x| < 10^kk
  const int k = kk - length;
  if (k >= 0 && kk <= plain_digits) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= plain_digits) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > small_limit && kk <= 0) {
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
  return format_shortest(x, 16, -5);
}

std::string format_float(float x) {
  return format_shortest(x, 16, -5);
}

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default: {
        char buf[16];
        if (c < 0x20 || c == 0x7f) {
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
          // C1 control characters are control characters too.
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(s[i + 1]));
          out += buf;
          ++i;
        } else {
          out.push_back(static_cast<char>(c));
        }
      }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

std::string describe_unsigned(std::uint64_t n) {
  return "integer `" + std::to_string(n) + "`";
}
std::string describe_signed(std::int64_t n) {
  return "integer `" + std::to_string(n) + "`";
}
std::string describe_double(double x) {
  return "floating point `" + format_double(x) + "`";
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
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_value_text(std::string_view found, std::string_view expected) {
  std::string out = "invalid value: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_length_text(std::size_t n, std::string_view expected) {
  std::string out = "invalid length " + std::to_string(n) + ", expected ";
  out += expected;
  return out;
}

std::string missing_field_text(std::string_view key) {
  std::string out = "missing field `";
  out += key;
  out += "`";
  return out;
}

std::string duplicate_field_text(std::string_view key) {
  std::string out = "duplicate field `";
  out += key;
  out += "`";
  return out;
}

std::string unknown_variant_text(std::string_view found, const std::string_view* names,
                                 std::size_t count) {
  std::string out = "unknown variant `";
  out += found;
  out += "`, ";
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
