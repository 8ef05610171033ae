/*
 * Reads JSON text in one forward pass, either building a whole Value or letting a caller pull it
 * apart step by step. The structural steps look at the next byte with peek(), which passes over
 * whitespace, and then move pos_ past what they accept. read_value_into recurses through enter,
 * next_element, next_key and colon, and serves both keeping and skipping a value. All steps share
 * the position, the remaining nesting depth and one scratch buffer for unescaped strings. A
 * failure comes back as a Result whose message carries the line and column worked out from pos_.
 */
#include "core/json/reader.hpp"

#include <array>
#include <charconv>
#include <climits>
#include <cmath>

#include "core/base/utf8.hpp"

namespace zelmo::json {

namespace {

// Message texts without a position; error_at adds the line and column. Several checks share a
// text, so a changed wording shows up in every place that uses it.
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHex = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimitExceeded = "recursion limit exceeded";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  // Out of band for a hex digit, so hex4 can tell a bad character from the value 0.
  return -1;
}

// What stops the scan of a string: 1 for the quote, the backslash and control characters,
// 2 for bytes outside ASCII (the string then needs checking as UTF-8).
constexpr std::array<std::uint8_t, 256> kStringClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) {
    t[static_cast<std::size_t>(c)] = 1;
  }
  t['"'] = 1;
  t['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) {
    t[static_cast<std::size_t>(c)] = 2;
  }
  return t;
}();

// Whether a lexeme that does not fit a double is too large (rather than too small): its
// decimal magnitude decides, and from_chars only refuses values far from 1.
bool magnitude_is_large(std::string_view lexeme) {
  std::size_t i = lexeme.empty() || lexeme[0] != '-' ? 0 : 1;
  // Place of the decimal point relative to the first nonzero digit. For "0.001e400" the two zeros
  // after the point give -2 and the exponent brings it to 398, so the number is too large;
  // "123e-400" gives 3 - 400 = -397, too small.
  long long magnitude = 0;
  bool seen_nonzero = false;
  for (; i < lexeme.size() && is_digit(lexeme[i]); ++i) {
    if (lexeme[i] != '0') {
      seen_nonzero = true;
    }
    // Leading zeros do not count, and every digit after the first nonzero one adds a power of ten,
    // whatever its value.
    if (seen_nonzero) {
      ++magnitude;
    }
  }
  if (i < lexeme.size() && lexeme[i] == '.') {
    for (++i; i < lexeme.size() && is_digit(lexeme[i]); ++i) {
      // Once a nonzero digit has been seen, further fraction digits cannot move the magnitude, so
      // they are only stepped over.
      if (!seen_nonzero) {
        if (lexeme[i] != '0') {
          seen_nonzero = true;
        } else {
          --magnitude;
        }
      }
    }
  }
  if (i < lexeme.size() && (lexeme[i] == 'e' || lexeme[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < lexeme.size() && (lexeme[i] == '+' || lexeme[i] == '-')) {
      negative = lexeme[i] == '-';
      ++i;
    }
    long long e = 0;
    for (; i < lexeme.size() && is_digit(lexeme[i]); ++i) {
      // Stops accumulating past this bound so that a long run of exponent digits cannot overflow
      // e; the sign of the sum is settled long before that.
      if (e < 1'000'000'000'000LL) {
        e = e * 10 + (lexeme[i] - '0');
      }
    }
    magnitude += negative ? -e : e;
  }
  return magnitude > 0;
}

}  // namespace

Value Number::to_value() const {
  switch (kind) {
    case Kind::unsigned_integer:
      return Value(u);
    case Kind::negative_integer:
      return Value(i);
    case Kind::floating:
      return Value(d);
  }
  return Value();
}

// Gives the found part of a type mismatch; invalid_type uses it after reading the number.
std::string Number::describe() const {
  switch (kind) {
    case Kind::unsigned_integer:
      return describe_unsigned(u);
    case Kind::negative_integer:
      return describe_signed(i);
    case Kind::floating:
      return describe_double(d);
  }
  return {};
}

// Lines count from 1, and the column is the number of bytes between the last newline and index. An
// index just after a newline therefore gives column 0 of the new line. The scan from the start of
// the text runs only when a failure is reported.
Error TextReader::error_at(std::size_t index, std::string_view message) const {
  // peek_error passes one past the end when the input has run out; clamping keeps the column at
  // the number of bytes that exist.
  index = std::min(index, text_.size());
  const auto head = text_.substr(0, index);
  const auto last_newline = head.rfind('\n');
  const std::size_t start_of_line = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  std::size_t line = 1;
  for (std::size_t i = 0; i < start_of_line; ++i) {
    if (text_[i] == '\n') {
      ++line;
    }
  }
  std::string out(message);
  out += " at line " + std::to_string(line) + " column " + std::to_string(index - start_of_line);
  return Error{std::move(out)};
}

// For failures found after the offending byte was consumed: pos_ already counts it.
Error TextReader::error(std::string_view message) const {
  return error_at(pos_, message);
}

// For failures found by looking at a byte without consuming it, hence the extra one. In "[1,]" the
// bracket is seen with pos_ at 3, so the trailing comma is reported at column 4.
Error TextReader::peek_error(std::string_view message) const {
  return error_at(pos_ + 1, message);
}

// Call after the one expected value. Since peek() passes over whitespace, any byte it still shows
// is surplus.
Result<void, Error> TextReader::finish() {
  if (peek()) {
    return fail(peek_error(kTrailingCharacters));
  }
  return {};
}

// The caller has already consumed the first letter, so rest is "ull" for null. A wrong byte is
// consumed before the failure and counts in the column: "nulx" fails at column 4. What follows the
// word is not checked here; in "nullx" the x is left for the next step to refuse.
Result<void, Error> TextReader::read_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) {
      return fail(error(kEofValue));
    }
    if (text_[pos_++] != expected) {
      return fail(error(kExpectedIdent));
    }
  }
  return {};
}

Result<std::uint16_t, Error> TextReader::hex4() {
  // With fewer than four bytes left the position jumps to the end, so the failure is placed there
  // and reported as an unfinished string, whatever those bytes are.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail(error(kEofString));
  }
  int n = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(text_[pos_ + static_cast<std::size_t>(k)]);
    ok = ok && h >= 0;
    // The mask turns the -1 of a bad digit into 15; the result is then discarded because ok is
    // already false. All four bytes are consumed first, so the failure points after the whole
    // group.
    n = (n << 4) | (h & 0xF);
  }
  pos_ += 4;
  if (!ok) {
    return fail(error(kInvalidEscape));
  }
  return static_cast<std::uint16_t>(n);
}

// Entered with pos_ just after the backslash; appends the decoded character to out as UTF-8.
// Surrogates are accepted only as a leading and trailing pair, so no half of a pair reaches the
// string.
Result<void, Error> TextReader::parse_escape(std::string& out) {
  if (pos_ >= text_.size()) {
    return fail(error(kEofString));
  }
  switch (text_[pos_++]) {
    case '"':
      out.push_back('"');
      return {};
    case '\\':
      out.push_back('\\');
      return {};
    case '/':
      out.push_back('/');
      return {};
    case 'b':
      out.push_back('\b');
      return {};
    case 'f':
      out.push_back('\f');
      return {};
    case 'n':
      out.push_back('\n');
      return {};
    case 'r':
      out.push_back('\r');
      return {};
    case 't':
      out.push_back('\t');
      return {};
    case 'u':
      break;
    default:
      return fail(error(kInvalidEscape));
  }
  auto n = hex4();
  if (!n) {
    return fail(std::move(n.error()));
  }
  if (*n >= 0xDC00 && *n <= 0xDFFF) {
    return fail(error(kLoneSurrogate));
  }
  if (*n < 0xD800 || *n > 0xDBFF) {
    utf8::append(out, *n);
    return {};
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  for (char expected : {'\\', 'u'}) {
    if (pos_ >= text_.size()) {
      return fail(error(kEofString));
    }
    if (text_[pos_++] != expected) {
      return fail(error(kUnexpectedEndOfHex));
    }
  }
  auto n2 = hex4();
  if (!n2) {
    return fail(std::move(n2.error()));
  }
  if (*n2 < 0xDC00 || *n2 > 0xDFFF) {
    return fail(error(kLoneSurrogate));
  }
  // Each surrogate carries ten bits. For D83D and DE00 the parts are 0x3D << 10 = 0xF400 and
  // 0x200, and adding 0x10000 gives 0x1F600.
  const char32_t cp = 0x10000 + ((static_cast<char32_t>(*n - 0xD800) << 10) | (*n2 - 0xDC00));
  utf8::append(out, cp);
  return {};
}

// Needs pos_ on the opening quote. Without escapes the result is a view into the text itself; with
// escapes it is a view into scratch_, which the next string read clears. A caller that goes on
// reading must copy it first.
Result<std::string_view, Error> TextReader::read_string_here() {
  ++pos_;  // the opening quote
  // Start of the run not yet copied to scratch_. It moves past each escape, so plain stretches are
  // appended whole rather than byte by byte.
  std::size_t start = pos_;
  bool copied = false;
  bool ascii = true;
  scratch_.clear();
  const char* const base = text_.data();
  const std::size_t size = text_.size();
  for (;;) {
    std::size_t i = pos_;
    while (i < size) {
      const auto c = static_cast<unsigned char>(base[i]);
      if (kStringClass[c] != 0) {
        // A byte outside ASCII does not end the run; it only marks the string for the UTF-8 check
        // at the closing quote.
        if (kStringClass[c] == 2) {
          ascii = false;
          ++i;
          continue;
        }
        break;
      }
      ++i;
    }
    pos_ = i;
    if (pos_ >= size) {
      return fail(error(kEofString));
    }
    const char c = base[pos_];
    if (c == '"') {
      std::string_view result;
      if (copied) {
        scratch_.append(text_.substr(start, pos_ - start));
        result = scratch_;
      } else {
        result = text_.substr(start, pos_ - start);
      }
      ++pos_;
      // Checked once over the complete string, after the quote is consumed, so bad UTF-8 is
      // reported at the end of the string and not at the bad byte.
      if (!ascii && !utf8::is_valid(result)) {
        return fail(error(kInvalidCodePoint));
      }
      return result;
    }
    if (c == '\\') {
      // Saves the run before the escape, because parse_escape appends to the same buffer and order
      // matters.
      scratch_.append(text_.substr(start, pos_ - start));
      copied = true;
      ++pos_;
      if (auto r = parse_escape(scratch_); !r) {
        return fail(std::move(r.error()));
      }
      start = pos_;
      continue;
    }
    ++pos_;
    return fail(error(kControlCharacter));
  }
}

// A value of another kind is read by invalid_type so the message can name it, which means the
// reader has moved on and the caller cannot try another type at the same place.
Result<std::string_view, Error> TextReader::read_string(std::string_view expected) {
  const auto c = peek();
  if (!c) {
    return fail(peek_error(kEofValue));
  }
  if (*c != '"') {
    return fail(invalid_type(expected));
  }
  return read_string_here();
}

// Needs pos_ on a minus sign or a digit. The scan checks the JSON grammar and gathers an integer
// along the way; what fits u64, or i64 when negative, stays exact, and the rest is converted from
// the lexeme to a double.
Result<Number, Error> TextReader::read_number_here() {
  const std::size_t start = pos_;
  const bool positive = text_[pos_] != '-';
  if (!positive) {
    ++pos_;
  }
  if (pos_ >= text_.size()) {
    return fail(error(kEofValue));
  }
  const char first = text_[pos_++];
  std::uint64_t significand = 0;
  bool overflowed = false;
  bool nonzero = false;
  if (first == '0') {
    // A zero may not be followed by another digit: "01" fails at column 2.
    if (pos_ < text_.size() && is_digit(text_[pos_])) {
      return fail(peek_error(kInvalidNumber));
    }
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    nonzero = true;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tests before multiplying. For 18446744073709551615 the prefix 1844674407370955161 equals
      // (UINT64_MAX - 5) / 10 and fits; with a last digit of 6 the limit is one lower and the
      // number overflows. Scanning continues so that the lexeme is complete.
      if (!overflowed && significand > (UINT64_MAX - digit) / 10) {
        overflowed = true;
      }
      if (!overflowed) {
        significand = significand * 10 + digit;
      }
      ++pos_;
    }
  } else {
    return fail(error(kInvalidNumber));
  }
  // An integer too big for 64 bits is kept as a double, not refused.
  bool is_float = overflowed;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    const std::size_t digits_start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      nonzero = nonzero || text_[pos_] != '0';
      ++pos_;
    }
    if (pos_ == digits_start) {
      return fail(peek_error(pos_ < text_.size() ? kInvalidNumber : kEofValue));
    }
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    bool positive_exp = true;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      positive_exp = text_[pos_] == '+';
      ++pos_;
    }
    if (pos_ >= text_.size()) {
      return fail(error(kEofValue));
    }
    if (!is_digit(text_[pos_++])) {
      return fail(error(kInvalidNumber));
    }
    // exp serves only to notice an exponent beyond int; the conversion below takes the exponent
    // from the lexeme itself.
    int exp = text_[pos_ - 1] - '0';
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const int digit = text_[pos_++] - '0';
      if (exp > (INT_MAX - digit) / 10) {
        // An exponent beyond 32 bits: infinity is refused, everything else is zero.
        if (nonzero && positive_exp) {
          return fail(error(kNumberOutOfRange));
        }
        while (pos_ < text_.size() && is_digit(text_[pos_])) {
          ++pos_;
        }
        return Number{Number::Kind::floating, 0, 0, positive ? 0.0 : -0.0};
      }
      exp = exp * 10 + digit;
    }
  }
  if (!is_float) {
    if (positive) {
      return Number{Number::Kind::unsigned_integer, significand, 0, 0.0};
    }
    // Accepts down to -9223372036854775808, whose significand is exactly 2^63; negating in
    // unsigned arithmetic avoids signed overflow. "-0" is left out because an integer would lose
    // its sign, so it becomes the double -0.0, and anything lower also becomes a double.
    if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
      return Number{Number::Kind::negative_integer, 0, static_cast<std::int64_t>(0 - significand),
                    0.0};
    }
  }
  const auto lexeme = text_.substr(start, pos_ - start);
  double d = 0.0;
  const auto res = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), d);
  // from_chars reports too large and too small with the same code and leaves d untouched, so the
  // lexeme has to decide between a failure and a signed zero.
  if (res.ec == std::errc::result_out_of_range) {
    if (magnitude_is_large(lexeme)) {
      return fail(error(kNumberOutOfRange));
    }
    d = positive ? 0.0 : -0.0;
  }
  return Number{Number::Kind::floating, 0, 0, d};
}

Error TextReader::invalid_type_of(std::string_view found, std::string_view expected) const {
  return error(invalid_type_text(found, expected));
}

Error TextReader::invalid_value_of(std::string_view found, std::string_view expected) const {
  return error(invalid_value_text(found, expected));
}

// Builds the error for a value of the wrong kind. A scalar is consumed to describe it, so the
// position lies after it, and if the scalar is itself malformed that error is returned instead.
// Arrays and objects are named by their opening bracket alone and left unread.
Error TextReader::invalid_type(std::string_view expected) {
  const auto c = peek();
  std::string found;
  // The end of input is mapped to a NUL, which no case matches, so it falls to "expected value".
  switch (c.value_or('\0')) {
    case 'n':
      advance();
      if (auto r = read_ident("ull"); !r) {
        return r.error();
      }
      found = "null";
      break;
    case 't':
      advance();
      if (auto r = read_ident("rue"); !r) {
        return r.error();
      }
      found = "boolean `true`";
      break;
    case 'f':
      advance();
      if (auto r = read_ident("alse"); !r) {
        return r.error();
      }
      found = "boolean `false`";
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      auto n = read_number_here();
      if (!n) {
        return n.error();
      }
      found = n->describe();
      break;
    }
    case '"': {
      auto s = read_string_here();
      if (!s) {
        return s.error();
      }
      found = describe_string(*s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      return peek_error(kExpectedValue);
  }
  return invalid_type_of(found, expected);
}

// Call with the opening bracket as the current byte. The depth is checked before anything is
// consumed, and each successful call takes one level, which bounds the recursion in
// read_value_into.
Result<void, Error> TextReader::enter() {
  if (remaining_depth_ == 0) {
    return fail(peek_error(kRecursionLimitExceeded));
  }
  --remaining_depth_;
  ++pos_;
  return {};
}

// Set first to true before the first call. True means an element should be read now; false means
// the closing bracket is current but not consumed, so the caller must still step over it. In
// "[,1]" the first call returns true without looking at the comma, and the value read then fails.
Result<bool, Error> TextReader::next_element(bool& first) {
  auto c = peek();
  if (!c) {
    return fail(peek_error(kEofList));
  }
  if (*c == ']') {
    return false;
  }
  if (first) {
    first = false;
    return true;
  }
  if (*c != ',') {
    return fail(peek_error(kExpectedListCommaOrEnd));
  }
  advance();
  c = peek();
  if (!c) {
    return fail(peek_error(kEofValue));
  }
  // A bracket right after a comma must be caught here, since the next call would take it for a
  // normal end of the list.
  if (*c == ']') {
    return fail(peek_error(kTrailingComma));
  }
  return true;
}

// For a caller that has read as many elements as it wants and expects the end. A comma is consumed
// to tell "[1,]" from "[1,2]": the first is a trailing comma, the second has surplus elements. The
// nesting depth is not changed here.
Result<void, Error> TextReader::end_array() {
  const auto c = peek();
  if (!c) {
    return fail(peek_error(kEofList));
  }
  if (*c == ']') {
    advance();
    return {};
  }
  if (*c == ',') {
    advance();
    const auto next = peek();
    return fail(peek_error(next == ']' ? kTrailingComma : kTrailingCharacters));
  }
  return fail(peek_error(kTrailingCharacters));
}

// Works like next_element, with an empty optional for the closing brace, which stays unconsumed.
// The key may be a view into scratch_, so copy it before reading a value that may hold strings.
// colon() comes next.
Result<std::optional<std::string_view>, Error> TextReader::next_key(bool& first) {
  auto c = peek();
  if (!c) {
    return fail(peek_error(kEofObject));
  }
  if (*c == '}') {
    return std::optional<std::string_view>();
  }
  if (first) {
    first = false;
  } else {
    if (*c != ',') {
      return fail(peek_error(kExpectedObjectCommaOrEnd));
    }
    advance();
    c = peek();
  }
  if (!c) {
    return fail(peek_error(kEofValue));
  }
  if (*c == '"') {
    auto s = read_string_here();
    if (!s) {
      return fail(std::move(s.error()));
    }
    return std::optional<std::string_view>(*s);
  }
  // Reached only after a comma, because a brace in first position or after a member has already
  // returned above.
  if (*c == '}') {
    return fail(peek_error(kTrailingComma));
  }
  return fail(peek_error(kKeyMustBeString));
}

Result<void, Error> TextReader::colon() {
  const auto c = peek();
  if (!c) {
    return fail(peek_error(kEofObject));
  }
  if (*c != ':') {
    return fail(peek_error(kExpectedColon));
  }
  advance();
  return {};
}

// With out null the value is checked exactly as when it is kept and then dropped, so a
// member nobody reads fails where, and with the message with which, the same text fails to
// parse.
Result<void, Error> TextReader::read_value_into(Value* out) {
  const auto c = peek();
  if (!c) {
    return fail(peek_error(kEofValue));
  }
  switch (*c) {
    case 'n':
      advance();
      // Stored before the rest of the word is checked; on failure read_value discards the
      // half-made result.
      if (out != nullptr) {
        *out = Value();
      }
      return read_ident("ull");
    case 't':
      advance();
      if (out != nullptr) {
        *out = Value(true);
      }
      return read_ident("rue");
    case 'f':
      advance();
      if (out != nullptr) {
        *out = Value(false);
      }
      return read_ident("alse");
    case '"': {
      auto s = read_string_here();
      if (!s) {
        return fail(std::move(s.error()));
      }
      if (out != nullptr) {
        *out = Value(std::string(*s));
      }
      return {};
    }
    case '[': {
      if (auto r = enter(); !r) {
        return r;
      }
      Value::Array items;
      bool first = true;
      for (;;) {
        auto more = next_element(first);
        if (!more) {
          return fail(std::move(more.error()));
        }
        if (!*more) {
          break;
        }
        Value* item = nullptr;
        if (out != nullptr) {
          // Later growth of items may move the elements, but this pointer is used only until the
          // next emplace_back; nested arrays fill vectors of their own.
          item = &items.emplace_back();
        }
        if (auto r = read_value_into(item); !r) {
          return r;
        }
      }
      // Gives back the level taken by enter(), so the limit applies to nesting and not to the
      // number of arrays, and then steps over the bracket next_element left in place.
      leave();
      advance();
      if (out != nullptr) {
        *out = Value(std::move(items));
      }
      return {};
    }
    case '{': {
      if (auto r = enter(); !r) {
        return r;
      }
      Value::Object members;
      bool first = true;
      for (;;) {
        auto key = next_key(first);
        if (!key) {
          return fail(std::move(key.error()));
        }
        if (!*key) {
          break;
        }
        // The key must be copied before the member is read: its view may lie in scratch_, which a
        // string in the member would overwrite.
        std::string name;
        if (out != nullptr) {
          name = **key;
        }
        if (auto r = colon(); !r) {
          return r;
        }
        Value member;
        if (auto r = read_value_into(out != nullptr ? &member : nullptr); !r) {
          return r;
        }
        if (out != nullptr) {
          // A key given twice keeps its last value.
          members.insert_or_assign(std::move(name), std::move(member));
        }
      }
      leave();
      advance();
      if (out != nullptr) {
        *out = Value(std::move(members));
      }
      return {};
    }
    default:
      if (*c == '-' || is_digit(*c)) {
        auto n = read_number_here();
        if (!n) {
          return fail(std::move(n.error()));
        }
        if (out != nullptr) {
          *out = n->to_value();
        }
        return {};
      }
      return fail(peek_error(kExpectedValue));
  }
}

Result<Value, Error> TextReader::read_value() {
  Value v;
  if (auto r = read_value_into(&v); !r) {
    return fail(std::move(r.error()));
  }
  return v;
}

// Recurses and validates like read_value but keeps no elements or members; the reader ends just
// after the value.
Result<void, Error> TextReader::skip_value() {
  return read_value_into(nullptr);
}

Result<Value, Error> parse(std::string_view document) {
  TextReader reader(document);
  auto v = reader.read_value();
  if (!v) {
    return v;
  }
  if (auto r = reader.finish(); !r) {
    return fail(std::move(r.error()));
  }
  return v;
}

}  // namespace zelmo::json
