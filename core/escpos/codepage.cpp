/*
 * Converts UTF-8 text to single printer bytes and wraps it in the ESC/POS sequences of a text
 * ticket. Text passes through encode_into, which asks codepage_byte for each character and puts
 * "?" where there is none. Commands are appended to the buffer directly, because that path would
 * turn their control bytes into "?".
 */
#include "core/escpos/codepage.hpp"

#include <algorithm>

#include "core/base/utf8.hpp"

namespace zelmo {
namespace {

struct Mapping {
  char32_t cp;
  std::uint8_t byte;
};

// Beyond ASCII each page holds only these characters; the bytes are those of IBM 437, 850,
// 866 and Windows-1251, except that the Mongolian page carries Ө ө Ү ү where Windows-1251 has
// the Ukrainian Є є Ї ї.
constexpr Mapping kPc437[] = {{U'\u00B0', 0xF8}, {U'\u00B7', 0xFA}};
constexpr Mapping kPc850[] = {{U'\u00A4', 0xCF}, {U'\u00B0', 0xF8}, {U'\u00B7', 0xFA}};
constexpr Mapping kPc866[] = {
    {U'\u0401', 0xF0}, {U'\u0451', 0xF1}, {U'\u00B0', 0xF8}, {U'\u2116', 0xFC}, {U'\u00A4', 0xFD}};
constexpr Mapping kMongolian[] = {{U'\u0401', 0xA8}, {U'\u0451', 0xB8}, {U'\u00AB', 0xAB},
                                  {U'\u00BB', 0xBB}, {U'\u00B0', 0xB0}, {U'\u2013', 0x96},
                                  {U'\u2014', 0x97}, {U'\u2116', 0xB9}, {U'\u04E8', 0xAA},
                                  {U'\u04E9', 0xBA}, {U'\u04AE', 0xAF}, {U'\u04AF', 0xBF}};

template <std::size_t N>
std::optional<std::uint8_t> look_up(const Mapping (&table)[N], char32_t cp) {
  for (const Mapping& m : table) {
    if (m.cp == cp) {
      return m.byte;
    }
  }
  return std::nullopt;
}

bool is_control(char32_t cp) {
  return cp < 0x20 || cp == 0x7F;
}

// Appends one byte per character of the text; unmappable characters become "?" and, when
// asked, are listed once each.
void encode_into(std::string& out, std::string_view text, Codepage codepage,
                 std::vector<char32_t>* unsupported);

}  // namespace

// Controls are refused before ASCII passes through unchanged, so even a line feed in the text has
// no byte.
std::optional<std::uint8_t> codepage_byte(Codepage codepage, char32_t cp) {
  if (is_control(cp)) {
    return std::nullopt;
  }
  if (cp < 0x80) {
    return static_cast<std::uint8_t>(cp);
  }
  switch (codepage) {
    case Codepage::pc437:
      return look_up(kPc437, cp);
    case Codepage::pc850:
      return look_up(kPc850, cp);
    case Codepage::pc866:
      // The Cyrillic letters sit in two separate runs on this page: U+0410 to U+043F become 0x80
      // to 0xAF, and U+0440 to U+044F become 0xE0 to 0xEF.
      if (cp >= U'\u0410' && cp <= U'\u043F') {
        return static_cast<std::uint8_t>(cp - 0x390);
      }
      if (cp >= U'\u0440' && cp <= U'\u044F') {
        return static_cast<std::uint8_t>(cp - 0x360);
      }
      return look_up(kPc866, cp);
    case Codepage::mongolian:
      // Here the letters form one run, U+0410 to U+044F, landing on 0xC0 to 0xFF.
      if (cp >= U'\u0410' && cp <= U'\u044F') {
        return static_cast<std::uint8_t>(cp - 0x350);
      }
      return look_up(kMongolian, cp);
  }
  return std::nullopt;
}

EncodedText encode_codepage(std::string_view text, Codepage codepage) {
  EncodedText out;
  // One byte per character is never more than the UTF-8 form.
  out.bytes.reserve(text.size());
  encode_into(out.bytes, text, codepage, &out.unsupported);
  return out;
}

namespace {

void encode_into(std::string& out, std::string_view text, Codepage codepage,
                 std::vector<char32_t>* unsupported) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decoding moves pos past the character, which is what ends the loop.
    const char32_t cp = utf8::next(text, pos);
    if (const auto byte = codepage_byte(codepage, cp)) {
      out.push_back(static_cast<char>(*byte));
      continue;
    }
    out.push_back('?');
    if (unsupported &&
        std::find(unsupported->begin(), unsupported->end(), cp) == unsupported->end()) {
      unsupported->push_back(cp);
    }
  }
}

}  // namespace

std::string text_job_prefix(std::uint8_t selection) {
  return std::string{'\x1B', '\x40', '\x1B', '\x74', static_cast<char>(selection)};
}

void CodepageText::push_text(std::string_view text) {
  encode_into(bytes, text, codepage, nullptr);
}

void CodepageText::push_bold_line(std::string_view text) {
  bytes += "\x1B\x45\x01";
  push_text(text);
  // The explicit length matters: the sequence holds a zero byte, and appending it as a C string
  // would stop before that byte and leave bold on.
  bytes.append("\x1B\x45\x00\x0A", 4);
}

void CodepageText::push_rule(char32_t character) {
  std::string one;
  utf8::append(one, character);
  std::string run;
  // Integer division rounds down so the rule does not wrap: width 48 gives 64 characters, width 32
  // gives 42.
  const std::size_t count = width * 4 / 3;
  run.reserve(one.size() * count);
  for (std::size_t i = 0; i < count; ++i) {
    run += one;
  }
  bytes.append("\x1B\x21\x01", 3);
  // A character the code page lacks gives a full line of "?".
  push_text(run);
  bytes.append("\x1B\x21\x00\x0D\x0A", 5);
}

}  // namespace zelmo
