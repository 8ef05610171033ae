#pragma once

// The shell's places inside a test's own folder, laid out as the program lays them out in the
// user's folder: <home>/Zelmo/config.json, <home>/Zelmo/spool and <home>/Zelmo/logs.

#include <filesystem>

#include "app/shell/surface/places.hpp"
#include "core/logs/log_file.hpp"

namespace zelmo::shell::testing {

inline Places places_in(const std::filesystem::path& home) {
  const auto folder = home / "Zelmo";
  return {folder / "config.json", folder / "spool", logs::logs_dir(folder)};
}

}  // namespace zelmo::shell::testing
