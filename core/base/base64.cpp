/*
 * Converts between bytes and base64 text in the standard and URL-safe alphabets. Both decoders
 * check length and padding first, then pass the bare symbols to one shared loop with the lookup
 * table of their alphabet. Encoding reads the standard alphabet string directly. The tables are
 * compile-time constants, so calls share no mutable state.
 */
#include "core/base/base64.hpp"

#include <array>

namespace zelmo::base64 {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverts an alphabet: each byte maps to its 6-bit value, or to -1 when it is not a symbol, which
// includes '='.
constexpr std::array<std::int8_t, 256> make_table(std::string_view alphabet) {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table)
    v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr auto kStandardTable = make_table(kStandard);
constexpr auto kUrlSafeTable = make_table(kUrlSafe);

DecodeError invalid_symbol(std::string_view text, std::size_t offset) {
  return {"Invalid symbol " + std::to_string(static_cast<unsigned char>(text[offset])) +
          ", offset " + std::to_string(offset) + "."};
}

// Decodes `symbols` (no padding) whose length mod 4 is not 1.
Result<std::vector<std::uint8_t>, DecodeError> decode_symbols(
    std::string_view text, std::size_t symbols, const std::array<std::int8_t, 256>& table) {
  std::vector<std::uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    const std::int8_t v = table[static_cast<unsigned char>(text[i])];
    if (v < 0) {
      return fail(invalid_symbol(text, i));
    }
    // At most 6 bits wait here, so acc never exceeds 12 bits. For "TWE=", 19 and 22 give 1238:
    // byte 77 leaves 6 in 4 bits, then symbol 4 gives 388, byte 97 and no remainder.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // A non-zero remainder implies at least one symbol, so symbols - 1 is a valid index. "QQ=="
  // decodes to 65, while "QR==" leaves 1 and is refused.
  if (acc != 0) {
    // Bits left over after the last whole byte must be zero, or two texts would decode
    // to the same bytes.
    return fail(DecodeError{"Invalid last symbol " +
                            std::to_string(static_cast<unsigned char>(text[symbols - 1])) +
                            ", offset " + std::to_string(symbols - 1) + "."});
  }
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return fail(DecodeError{"Invalid input length."});
  }
  std::size_t symbols = text.size();
  std::size_t pad = 0;
  // Strips at most two '='; a third, as in "A===", stays and fails the scan below.
  while (symbols > 0 && text[symbols - 1] == '=' && pad < 2) {
    --symbols;
    ++pad;
  }
  for (std::size_t i = 0; i < symbols; ++i) {
    if (text[i] == '=') {
      return fail(DecodeError{"Invalid padding"});
    }
  }
  if (symbols % 4 == 1) {
    return fail(DecodeError{"Invalid padding"});
  }
  return decode_symbols(text, symbols, kStandardTable);
}

Result<std::vector<std::uint8_t>, DecodeError> decode_url_unpadded(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      return fail(DecodeError{"Invalid padding"});
    }
  }
  // One leftover symbol carries 6 bits, too few for a byte; two or three yield one or two bytes.
  if (text.size() % 4 == 1) {
    return fail(DecodeError{"Invalid input length."});
  }
  return decode_symbols(text, text.size(), kUrlSafeTable);
}

std::string encode(std::span<const std::uint8_t> data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Adding to i, not subtracting from the unsigned size, avoids wrap-around for inputs under two
  // bytes.
  for (; i + 2 < data.size(); i += 3) {
    const std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out.push_back(kStandard[(n >> 18) & 63]);
    out.push_back(kStandard[(n >> 12) & 63]);
    out.push_back(kStandard[(n >> 6) & 63]);
    out.push_back(kStandard[n & 63]);
  }
  // The last one or two bytes are padded with zero bits, as the decoder requires: 65 becomes
  // "QQ==".
  if (i + 1 == data.size()) {
    const std::uint32_t n = data[i] << 16;
    out.push_back(kStandard[(n >> 18) & 63]);
    out.push_back(kStandard[(n >> 12) & 63]);
    out += "==";
  } else if (i + 2 == data.size()) {
    const std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8);
    out.push_back(kStandard[(n >> 18) & 63]);
    out.push_back(kStandard[(n >> 12) & 63]);
    out.push_back(kStandard[(n >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::string encode(std::string_view data) {
  return encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()),
                                              data.size()));
}

}  // namespace zelmo::base64
