#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace zelmo::base64 {

// The decoder's own error text, e.g. "Invalid symbol 32, offset 4.".
struct DecodeError {
  std::string message;
};

// Standard alphabet (RFC 4648 section 4), canonical padding required, no white space
// anywhere, non-zero bits after the last symbol refused.
Result<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text);

// URL-safe alphabet (section 5) without padding; '=' is refused.
Result<std::vector<std::uint8_t>, DecodeError> decode_url_unpadded(std::string_view text);

// Standard alphabet, padded.
std::string encode(std::span<const std::uint8_t> data);
std::string encode(std::string_view data);

}  // namespace zelmo::base64
