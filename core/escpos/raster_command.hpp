#pragma once

#include <cstdint>

namespace zelmo {

// The printer command that carries pictures: GS v 0, or ESC * 33 in bands of 24 dot rows.
enum class RasterCommand : std::uint8_t { gs_v0, esc_star };

}  // namespace zelmo
