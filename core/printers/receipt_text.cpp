#include "core/printers/receipt_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include "core/base/unicode.hpp"
#include "core/base/utf8.hpp"
#include "core/escpos/raster.hpp"
#include "core/json/writer.hpp"
#include "core/printers/ticket_text.hpp"

namespace zelmo {

namespace {

// Breaks a word too wide for its line between characters; every full piece is emitted and
// the last, still open piece is returned.
std::string break_word(const TextMeasure& measure, std::string_view word, std::size_t width,
                       std::vector<std::string>& lines) {
  std::string piece;
  for (std::size_t pos = 0; pos < word.size();) {
    const std::size_t start = pos;
    utf8::next(word, pos);
    const std::string_view character = word.substr(start, pos - start);
    if (!piece.empty()) {
      std::string longer = piece;
      longer.append(character);
      if (measure(longer) > width) {
        lines.push_back(std::move(piece));
        piece.clear();
      }
    }
    piece.append(character);
  }
  return piece;
}

// Names are matched whole, without the "&" and ";", and in either case. Null tells read_entity to
// put the original text back.
const char* entity_text(std::string_view name) {
  struct Entity {
    std::string_view name;
    const char* text;
  };
  static constexpr Entity kEntities[] = {
      {"lt", "<"},   {"gt", ">"},  {"amp", "&"},  {"quot", "\""},
      {"apos", "'"}, {"#39", "'"}, {"nbsp", " "},
  };
  for (const Entity& e : kEntities) {
    if (unicode::equals_ascii_ignoring_case(name, e.name)) {
      return e.text;
    }
  }
  return nullptr;
}

// The whole name is compared, so "pre" does not count as "p". Other tags disappear without a line
// break.
bool is_block_tag(std::string_view name) {
  static constexpr std::string_view kBlocks[] = {
      "p",  "br", "li", "ul", "ol",  "tr",    "h1",         "h2",
      "h3", "h4", "h5", "h6", "div", "table", "blockquote",
  };
  for (std::string_view block : kBlocks) {
    if (unicode::equals_ascii_ignoring_case(name, block)) {
      return true;
    }
  }
  return false;
}

// Counted in characters, not bytes. It bounds how far a stray "&" is followed in search of a ";".
constexpr std::size_t kMaxEntityName = 10;

// Reads the entity after an "&" at pos and appends what it stands for.
void read_entity(std::string_view text, std::size_t& pos, std::string& out) {
  std::string_view::size_type start = pos;
  std::size_t chars = 0;
  bool terminated = false;
  while (pos < text.size() && chars < kMaxEntityName) {
    std::size_t next = pos;
    const char32_t cp = utf8::next(text, next);
    if (cp == U';') {
      terminated = true;
      break;
    }
    // The stopping character is not consumed, so a "<" is still seen as a tag by the caller. In "A
    // & B" the name is empty, a lone "&" is written and copying goes on at the space.
    if (cp == U'<' || unicode::is_white_space(cp)) {
      break;
    }
    pos = next;
    ++chars;
  }
  const std::string_view name = text.substr(start, pos - start);
  if (terminated) {
    ++pos;  // the ";"
    if (const char* replacement = entity_text(name)) {
      // The replacement goes straight to the output and is not scanned again: "&amp;lt;" becomes
      // "&lt;", not "<".
      out.append(replacement);
    } else {
      out.push_back('&');
      out.append(name);
      out.push_back(';');
    }
  } else {
    out.push_back('&');
    out.append(name);
  }
}

// Reads the tag after a "<" at pos up to and with its ">" (or the end of the text).
void read_tag(std::string_view text, std::size_t& pos, std::string& out) {
  std::size_t end = text.find('>', pos);
  const std::size_t after = end == std::string_view::npos ? text.size() : end + 1;
  if (end == std::string_view::npos) {
    end = text.size();
  }
  std::string_view tag = text.substr(pos, end - pos);
  // Dropping the slash makes closing tags break the line too: "<p>a</p>" gives a newline, "a" and
  // a newline. The surplus blank lines are skipped later by centred_lines.
  while (!tag.empty() && tag.front() == '/') {
    tag.remove_prefix(1);
  }
  std::size_t name_end = 0;
  while (name_end < tag.size()) {
    std::size_t next = name_end;
    const char32_t cp = utf8::next(tag, next);
    // Stopping at a slash or white space finds "br" in "<br/>" and "p" in a tag with attributes.
    if (cp == U'/' || unicode::is_white_space(cp)) {
      break;
    }
    name_end = next;
  }
  if (is_block_tag(tag.substr(0, name_end))) {
    out.push_back('\n');
  }
  pos = after;
}

}  // namespace

std::vector<std::string> wrap_measured(std::string_view text, std::size_t width,
                                       const TextMeasure& measure, std::size_t limit) {
  std::vector<std::string> lines;
  if (measure(text) <= width) {
    lines.emplace_back(text);
    return lines;
  }
  std::string current;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string_view word = text.substr(pos, end - pos);
    pos = end + 1;
    std::string candidate;
    if (current.empty()) {
      candidate = word;
    } else {
      candidate = current;
      candidate.push_back(' ');
      candidate.append(word);
    }
    if (measure(candidate) <= width) {
      current = std::move(candidate);
      continue;
    }
    if (!current.empty()) {
      lines.push_back(std::move(current));
      current.clear();
    }
    const std::size_t word_width = measure(word);
    if (word_width <= width) {
      current = word;
    } else if (word_width <= limit) {
      lines.emplace_back(word);
    } else {
      current = break_word(measure, word, std::max(width, limit), lines);
    }
  }
  if (!current.empty()) {
    lines.push_back(std::move(current));
  }
  return lines;
}

std::vector<std::string> wrap_pixels(const RasterFont& font, std::string_view text,
                                     unsigned width) {
  return wrap_measured(text, width,
                       [&font](std::string_view t) -> std::size_t { return font.measure_text(t); });
}

std::string group_amount(double amount) {
  // format_money keeps the sign of an amount that rounds to zero; a receipt does not.
  const double cents = std::round(std::fabs(amount) * 100.0);
  return format_money(cents == 0.0 ? 0.0 : amount);
}

std::string amount_cell(double amount, float font_size) {
  std::string text = group_amount(amount);
  // `font_size` is the setting, not the pixel size. From 12 upwards "12.00" is shortened to "12"
  // to save room in the column, while "12.50" stays whole.
  if (font_size >= 12.0f && text.ends_with(".00")) {
    text.resize(text.size() - 3);
  }
  return text;
}

std::string json_value_text(const json::Value* value) {
  if (value == nullptr) {
    return {};
  }
  if (value->is_string()) {
    return value->as_string();
  }
  if (value->is_number()) {
    return json::write_compact(*value);
  }
  // Booleans, nulls, arrays and objects count as no text, just like an absent value.
  return {};
}

// Normalises an amount that may be a number or text with commas; "1,234.00" is read as 1234 and
// loses its ".00". Whatever is not entirely a finite number comes back as it was, untrimmed.
std::string receipt_amount(const json::Value* value) {
  const std::string text = json_value_text(value);
  const std::string_view trimmed = unicode::trim(text);
  if (trimmed.empty()) {
    return {};
  }
  std::string digits;
  for (char c : trimmed) {
    if (c != ',') {
      digits.push_back(c);
    }
  }
  std::string_view number = digits;
  // The float reader takes no "+"; a sign is the first character only.
  if (number.starts_with('+')) {
    number.remove_prefix(1);
  }
  double amount = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), amount);
  // The end check rejects trailing characters as in "12abc", and the finite check rejects "inf"
  // and "nan", which from_chars accepts. The last condition catches "+-5", which would pass as -5
  // once the plus is removed.
  if (number.empty() || ec != std::errc{} || end != number.data() + number.size() ||
      !std::isfinite(amount) || (digits.starts_with('+') && number.starts_with('-'))) {
    return text;
  }
  std::string out = group_amount(amount);
  if (out.ends_with(".00")) {
    out.resize(out.size() - 3);
  }
  return out;
}

std::string info_plain_text(std::string_view markup) {
  if (markup.find('<') == std::string_view::npos && markup.find('&') == std::string_view::npos) {
    return std::string(markup);
  }
  std::string out;
  out.reserve(markup.size());
  std::size_t pos = 0;
  while (pos < markup.size()) {
    const char c = markup[pos];
    if (c == '&') {
      ++pos;
      read_entity(markup, pos, out);
    } else if (c == '<') {
      ++pos;
      read_tag(markup, pos, out);
    } else {
      // Copying byte by byte keeps UTF-8 intact, since "&" and "<" never occur inside a multi-byte
      // character.
      out.push_back(c);
      ++pos;
    }
  }
  return out;
}

}  // namespace zelmo
