#pragma once

#include <cstdint>
#include <span>

namespace zelmo {

// The Noto Sans CJK collection built into the program, or an empty span in a build without it.
std::span<const std::uint8_t> bundled_cjk_collection();

}  // namespace zelmo
