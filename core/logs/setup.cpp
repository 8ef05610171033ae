/*
 * Opens the log file first and then points the process-wide log state at it, so the closing event
 * already passes through the new filter, clock and sink.
 */
#include "core/logs/setup.hpp"

#include <cstdio>

#include "core/base/thread.hpp"
#include "core/logs/log.hpp"

namespace zelmo::logs {

std::shared_ptr<LogFile> install_logging(const std::filesystem::path& settings_dir,
                                         const Clock& clock) {
  const std::filesystem::path folder = logs_dir(settings_dir);
  auto file = open_log_file(folder, clock);
  // A folder problem goes to stderr because the sink is not installed yet; installation carries on
  // regardless.
  if (auto problem = file->folder_problem()) {
    std::fprintf(stderr, "zelmo: not logging to disk: %s\n", problem->c_str());
  }
  log::set_filter(log::filter_from_environment());
  log::set_clock(&clock);
  log::set_sink(file);
  set_thread_failure_handler(&log::log_thread_failure);
  log::info("zelmo_pos_lib", "logging to disk", {{"path", folder}});
  return file;
}

}  // namespace zelmo::logs
