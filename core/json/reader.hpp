#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/json/value.hpp"

namespace zelmo::json {

// Deepest nesting of arrays and objects a reader accepts (the 129th open bracket fails).
inline constexpr int kRecursionLimit = 128;

// A number as the reader classes it: integers without fraction or exponent that fit 64 bits
// stay integers (non-negative ones unsigned), everything else is a double.
struct Number {
  enum class Kind { unsigned_integer, negative_integer, floating } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0.0;
  Value to_value() const;
  std::string describe() const;
};

// A pull reader over JSON text that reads as it goes and stops at the first failure. Every
// error it makes ends with " at line L column C", C counting the bytes read on the line.
//
// "Consumed" bytes are those the reader has moved past; a peeked byte is looked at but not
// consumed. error() places the failure after the consumed bytes, peek_error() counts the
// peeked byte as read too, as the messages of a strict reader do.
class TextReader {
 public:
  explicit TextReader(std::string_view text, std::size_t offset = 0)
      : text_(text), pos_(offset < text.size() ? offset : text.size()) {}

  std::string_view text() const { return text_; }
  std::size_t offset() const { return pos_; }

  // Skips JSON whitespace and returns the next byte without consuming it; nullopt at the end.
  std::optional<char> peek() {
    skip_whitespace();
    if (pos_ >= text_.size()) {
      return std::nullopt;
    }
    return text_[pos_];
  }
  // Consumes the byte peek() returned.
  void advance() { ++pos_; }

  Error error(std::string_view message) const;
  Error peek_error(std::string_view message) const;

  // After the whole document: only whitespace may follow ("trailing characters").
  Result<void, Error> finish();

  // --- values ------------------------------------------------------------------------------
  // Reads one whole value of any kind into a Value (recursion limit applies).
  Result<Value, Error> read_value();
  // Reads past one value without keeping it, the way unknown members are dropped: the same
  // checks and the same failures as read_value(), recursion limit included.
  Result<void, Error> skip_value();

  // Expects a string (after whitespace); the text is valid until the next read. Fails with
  // invalid_type(expected) when something else stands there.
  Result<std::string_view, Error> read_string(std::string_view expected);
  // Reads the string whose opening quote peek() returned (not yet consumed).
  Result<std::string_view, Error> read_string_here();
  // Reads a number whose first byte ('-' or a digit) peek() returned.
  Result<Number, Error> read_number_here();
  // Expects the literal rest after its first byte was consumed ("ull" after 'n').
  Result<void, Error> read_ident(std::string_view rest);

  // The "invalid type: {found}, expected {what}" failure for whatever stands at the reader:
  // scalars are read fully first, '[' and '{' are not consumed. Also gives the syntax error
  // when the text there is malformed. Call after peek() returned a byte.
  Error invalid_type(std::string_view expected);
  // The same when the value has already been consumed (a number read, a string read).
  Error invalid_type_of(std::string_view found, std::string_view expected) const;
  Error invalid_value_of(std::string_view found, std::string_view expected) const;

  // --- structure ---------------------------------------------------------------------------
  // Consumes the '[' or '{' peek() returned, entering one level of nesting.
  Result<void, Error> enter();
  void leave() { ++remaining_depth_; }

  // Inside an array after enter(): true when another element follows (its first byte is then
  // next), false at the closing ']' (not consumed). Handles the commas and their errors.
  Result<bool, Error> next_element(bool& first);
  // After the last wanted element: consumes ']' or fails with "trailing comma" /
  // "trailing characters" / "EOF while parsing a list".
  Result<void, Error> end_array();

  // Inside an object after enter(): the next key (its text valid until the next read) or
  // nullopt at the closing '}' (not consumed). The reader then stands after the key's quote.
  Result<std::optional<std::string_view>, Error> next_key(bool& first);
  // Consumes the ':' after a key ("expected `:`").
  Result<void, Error> colon();
  // Consumes the '}' next_key() stopped at.
  void close_object() {
    skip_whitespace();
    ++pos_;
  }

 private:
  void skip_whitespace() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
        break;
      }
      ++pos_;
    }
  }
  Error error_at(std::size_t index, std::string_view message) const;
  Result<void, Error> parse_escape(std::string& out);
  Result<std::uint16_t, Error> hex4();
  Result<void, Error> read_value_into(Value* out);

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = kRecursionLimit;
  std::string scratch_;
};

// Parses a whole document into a Value.
Result<Value, Error> parse(std::string_view document);

}  // namespace zelmo::json
