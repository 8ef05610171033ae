#pragma once

#include <string_view>

// The log events of the raster engine, all under one target.
namespace zelmo::raster_log {

inline constexpr std::string_view kTarget = "zelmo_core::escpos::raster";

void info(std::string_view message, std::string_view field, std::string_view value);
void error(std::string_view message, std::string_view field, std::string_view value);

}  // namespace zelmo::raster_log
