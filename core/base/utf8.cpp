/*
 * Converts between UTF-8 and code points, with one strict decoder underneath. Everything that
 * reads UTF-8 here loops over next(), which moves forward at least one byte per call, so the loops
 * end and all of them split bad input in the same places. Writing goes through append(), which
 * replaces values UTF-8 cannot carry.
 */
#include "core/base/utf8.hpp"

namespace zelmo::utf8 {

// pos must be below the text's size: the first byte is read without a check.
char32_t next(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t need = 0;
  char32_t cp = 0;
  // The lead byte may narrow the range of the first continuation byte only; later ones take the
  // full 80 to BF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0)
      lo = 0xA0;  // no overlong forms
    if (b0 == 0xED)
      hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0)
      lo = 0x90;  // no overlong forms
    if (b0 == 0xF4)
      hi = 0x8F;  // nothing past U+10FFFF
  } else {
    // Stray continuation bytes, C0, C1 and F5 upwards can never begin a sequence, so each is
    // replaced alone.
    ++pos;
    return kReplacement;
  }
  std::size_t i = pos + 1;
  for (std::size_t k = 0; k < need; ++k, ++i) {
    if (i >= text.size()) {
      pos = i;
      return kReplacement;
    }
    const unsigned char b = byte(i);
    const unsigned char min = k == 0 ? lo : 0x80;
    const unsigned char max = k == 0 ? hi : 0xBF;
    if (b < min || b > max) {
      // The offending byte is not consumed, as it may begin the next character: E2 82 41 gives
      // U+FFFD and then 'A'.
      pos = i;
      return kReplacement;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return cp;
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    out.push_back(next(text, pos));
  }
  return out;
}

std::string lossy(std::string_view text) {
  if (is_valid(text)) {
    return std::string(text);
  }
  std::string out;
  // Only a guess at the size: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(text.size() + 8);
  for (std::size_t pos = 0; pos < text.size();) {
    append(out, next(text, pos));
  }
  return out;
}

bool is_valid(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (next(text, pos) == kReplacement) {
      // A literal U+FFFD (EF BF BD) is valid text.
      if (pos - start != 3 || static_cast<unsigned char>(text[start]) != 0xEF) {
        return false;
      }
    }
  }
  return true;
}

void append(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    cp = kReplacement;
  }
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    append(out, cp);
  }
  return out;
}

std::size_t length(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) {
    next(text, pos);
  }
  return n;
}

// The cut falls between decoded sequences, so no valid character is split. The result views the
// caller's text.
std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) {
    next(text, pos);
  }
  return text.substr(0, pos);
}

}  // namespace zelmo::utf8
