#pragma once

// RasterCommand is a station option and lives with the others.
#include "core/config/options.hpp"
