/*
 * Turns a stream of calls into JSON text or into a Value tree. In the text modes before_value()
 * and next_member() put commas and line breaks in front of what is written, guided by one flag per
 * open container. In value mode put() hangs each finished piece under the innermost open
 * container, or makes it the root. value() replays a whole tree through the same calls, so both
 * write functions share one path with callers that stream. Nesting is not checked, so each begin
 * call needs its matching end call.
 */
#include "core/json/writer.hpp"

#include <charconv>
#include <cmath>

#include "core/base/utf8.hpp"

namespace zelmo::json {

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // start marks the first byte not yet written. Plain bytes are only passed over, and the run is
  // copied in one piece when an escape, a broken sequence or the end is reached.
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Text from outside may hold broken UTF-8; written raw it would make the whole document
      // unreadable, so each maximal invalid part becomes U+FFFD, as the decoder reads it.
      std::size_t next = i;
      const char32_t cp = utf8::next(s, next);
      // The decoder reports U+FFFD for broken input and for a genuine U+FFFD alike. Comparing the
      // three source bytes tells them apart, and a genuine one stays in the pending run.
      if (cp == utf8::kReplacement && s.substr(i, 3) != "\xEF\xBF\xBD") {
        out.append(s.substr(start, i - start));
        utf8::append(out, utf8::kReplacement);
        start = next;
      }
      // One less than the end of the sequence, since the loop adds one.
      i = next - 1;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      continue;
    }
    out.append(s.substr(start, i - start));
    start = i + 1;
    if (const char* escape = common_escape(c)) {
      out += escape;
      continue;
    }
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s.substr(start));
  out.push_back('"');
}

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(has_member_.size() * 2, ' ');
}

void Writer::before_value() {
  // key() has already written the comma and the colon, so the value only clears the flag. Left
  // set, it would drop the comma before a later array element.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_member_.empty()) {
    return;
  }
  // An array element.
  next_member();
}

void Writer::next_member() {
  if (has_member_.back()) {
    out_.push_back(',');
  }
  has_member_.back() = true;
  if (mode_ == Mode::pretty) {
    newline_indent();
  }
}

Value* Writer::put(Value v) {
  if (open_.empty()) {
    root_ = std::move(v);
    return &root_;
  }
  // Only the innermost open container grows, so pointers to the outer ones stay valid.
  Value& top = *open_.back();
  if (top.is_array()) {
    top.as_array().push_back(std::move(v));
    return &top.as_array().back();
  }
  // A key given twice keeps its last value here, while the text modes write both members. The
  // clear() also covers the replacing case, where the key is not moved from.
  auto [it, inserted] = top.as_object().insert_or_assign(std::move(pending_key_), std::move(v));
  pending_key_.clear();
  return &it->second;
}

void Writer::null() {
  if (mode_ == Mode::value) {
    put(Value());
    return;
  }
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  if (mode_ == Mode::value) {
    put(Value(b));
    return;
  }
  before_value();
  out_ += b ? "true" : "false";
}

template <class N>
void Writer::any_integer(N n) {
  if (mode_ == Mode::value) {
    put(Value(n));
    return;
  }
  before_value();
  // Room for the longest 64-bit integers, which take 20 characters, the sign of the lowest
  // negative one included.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void Writer::integer(std::uint64_t n) {
  any_integer(n);
}

void Writer::integer(std::int64_t n) {
  any_integer(n);
}

void Writer::number(double x) {
  if (!std::isfinite(x)) {
    // Goes through null() so that the comma and the pending key are handled as for other values.
    return null();
  }
  if (mode_ == Mode::value) {
    put(Value(x));
    return;
  }
  before_value();
  out_ += format_double(x);
}

void Writer::number(float x) {
  if (!std::isfinite(x)) {
    return null();
  }
  const std::string text = format_float(x);
  if (mode_ == Mode::value) {
    // The double those digits name, so the value writes as the float does (0.1f as 0.1, not
    // as the double nearest to 0.1f).
    double d = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    put(Value(d));
    return;
  }
  before_value();
  out_ += text;
}

void Writer::number_text(std::string_view digits) {
  if (mode_ == Mode::value) {
    double d = 0.0;
    std::from_chars(digits.data(), digits.data() + digits.size(), d);
    put(Value(d));
    return;
  }
  before_value();
  out_ += digits;
}

void Writer::string(std::string_view s) {
  if (mode_ == Mode::value) {
    put(Value(std::string(s)));
    return;
  }
  before_value();
  append_escaped(out_, s);
}

void Writer::begin_array() {
  if (mode_ == Mode::value) {
    // put() returns the container's place inside the tree, not the local copy, so that later
    // elements land in the tree.
    open_.push_back(put(Value::array()));
    return;
  }
  before_value();
  out_.push_back('[');
  has_member_.push_back(false);
}

void Writer::close(char bracket) {
  if (mode_ == Mode::value) {
    open_.pop_back();
    return;
  }
  const bool had = has_member_.back();
  // Popped before the line break, so the bracket is indented like the line that opened the
  // container. An empty container gets no break and stays [] or {}.
  has_member_.pop_back();
  if (had && mode_ == Mode::pretty) {
    newline_indent();
  }
  out_.push_back(bracket);
}

void Writer::end_array() {
  close(']');
}

void Writer::begin_object() {
  if (mode_ == Mode::value) {
    open_.push_back(put(Value::object()));
    return;
  }
  before_value();
  out_.push_back('{');
  has_member_.push_back(false);
}

void Writer::key(std::string_view k) {
  if (mode_ == Mode::value) {
    pending_key_ = std::string(k);
    return;
  }
  next_member();
  append_escaped(out_, k);
  out_ += mode_ == Mode::pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  close('}');
}

// Calls itself once per level of nesting, so stack use grows with the depth of the value.
void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      return null();
    case Value::Kind::boolean:
      return boolean(v.as_bool());
    case Value::Kind::unsigned_integer:
      return integer(v.as_unsigned());
    case Value::Kind::negative_integer:
      return integer(v.as_negative());
    case Value::Kind::floating:
      return number(v.as_double());
    case Value::Kind::string:
      return string(v.as_string());
    case Value::Kind::array:
      begin_array();
      for (const auto& item : v.as_array()) {
        value(item);
      }
      return end_array();
    case Value::Kind::object:
      begin_object();
      for (const auto& [k, member] : v.as_object()) {
        key(k);
        value(member);
      }
      return end_object();
  }
}

std::string write_pretty(const Value& v) {
  Writer w(Writer::Mode::pretty);
  w.value(v);
  return w.take_text();
}

std::string write_compact(const Value& v) {
  Writer w(Writer::Mode::compact);
  w.value(v);
  return w.take_text();
}

}  // namespace zelmo::json
