#pragma once

#include <filesystem>
#include <memory>

#include "core/base/clock.hpp"
#include "core/logs/log_file.hpp"

namespace zelmo::logs {

// The start-up step that comes before everything else: opens the log writer in the log
// folder of `settings_dir`, makes it the output of every log event, takes the filter from
// ZELMO_LOG (or the default), routes failed threads into the log and logs "logging to disk".
// Answers the writer, which lives as long as the process.
std::shared_ptr<LogFile> install_logging(const std::filesystem::path& settings_dir,
                                         const Clock& clock = system_clock());

}  // namespace zelmo::logs
