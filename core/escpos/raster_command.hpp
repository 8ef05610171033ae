#pragma once

// The station options, RasterCommand among them, belong to core/config; this header stands in
// for it in a tree that does not have it yet.
#if __has_include("core/config/options.hpp")
#include "core/config/options.hpp"
#else
#include <cstdint>

namespace zelmo {

// The printer command that carries pictures: GS v 0, or ESC * 33 in bands of 24 dot rows.
enum class RasterCommand : std::uint8_t { gs_v0, esc_star };

}  // namespace zelmo
#endif
