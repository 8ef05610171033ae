#pragma once

// Where the shell keeps its files: the settings file, the spool folder and the log folder.
// Start-up sets them once from the user's folders (config_path(), spool_dir() and the logs of
// config_dir()); tests pass their own, so no code below start-up asks the environment where
// they are. The handle holds them const: every thread reads them without a lock.

#include <filesystem>

namespace zelmo::shell {

struct Places {
  std::filesystem::path config_file;
  std::filesystem::path spool_dir;
  std::filesystem::path logs_dir;
};

}  // namespace zelmo::shell
