#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace zelmo::json {

// Writes JSON as a stream of calls: into text, pretty (two spaces a level, ": " after keys,
// "[]" and "{}" when empty, no final line break) or compact (no whitespace), or into a Value.
// Callers keep the calls well nested: key() before every member value of an object.
class Writer {
 public:
  enum class Mode { compact, pretty, value };
  explicit Writer(Mode mode) : mode_(mode) {}

  void null();
  void boolean(bool b);
  void integer(std::uint64_t n);
  void integer(std::int64_t n);
  // Shortest round-trip digits; a non-finite number is written as null.
  void number(double x);
  void number(float x);
  // A number given as its JSON text, for integers wider than 64 bits; the caller passes valid
  // number syntax. In a Value it becomes the nearest double.
  void number_text(std::string_view digits);
  void string(std::string_view s);
  void begin_array();
  void end_array();
  void begin_object();
  void key(std::string_view k);
  void end_object();
  void value(const Value& v);

  // The text written (text modes).
  std::string take_text() { return std::move(out_); }
  // The value built (value mode).
  Value take_value() { return std::move(root_); }

 private:
  void before_value();
  template <class N>
  void any_integer(N n);
  // The comma and, in the pretty form, the line break before an element or a member.
  void next_member();
  Value* put(Value v);
  void close(char bracket);
  void newline_indent();

  Mode mode_;
  std::string out_;
  // Text modes: per open container, whether it has a member yet.
  std::vector<bool> has_member_;
  bool after_key_ = false;
  // Value mode: the open containers and the key waiting for its value.
  Value root_;
  std::vector<Value*> open_;
  std::string pending_key_;
};

// JSON string syntax: \" \\ \b \f \n \r \t, other control characters as \u00xx, the rest as
// it stands (text outside ASCII stays raw UTF-8, "/" is not escaped).
void append_escaped(std::string& out, std::string_view s);

std::string write_pretty(const Value& v);
std::string write_compact(const Value& v);

}  // namespace zelmo::json
