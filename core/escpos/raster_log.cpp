#include "core/escpos/raster_log.hpp"

namespace zelmo::raster_log {

// The process logger is not part of the core yet; until it is, these events are dropped.
void info(std::string_view, std::string_view, std::string_view) {}
void error(std::string_view, std::string_view, std::string_view) {}

}  // namespace zelmo::raster_log
