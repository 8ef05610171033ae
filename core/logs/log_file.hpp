#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/date_parse.hpp"
#include "core/base/files.hpp"
#include "core/base/guarded.hpp"
#include "core/base/result.hpp"
#include "core/logs/log.hpp"

// The daily log files: "agent-{date}.log", then "agent-{date}.{n}.log" for n = 2, 3, ...
// once a part has reached the roll size, in the folder "logs" of the settings folder.
// "agent.log" and "agent.{n}.log" are an older naming that is still read and aged out.
namespace zelmo::logs {

struct LogLimits {
  std::uint64_t roll_bytes = 20971520;      // 20 MiB: a part is left once it has this much
  std::chrono::seconds retention{2592000};  // 30 days
  std::uint64_t total_bytes = 314572800;    // 300 MiB for the daily files together
};

// The log folder inside the given settings folder. Neither creates nor checks it.
std::filesystem::path logs_dir(const std::filesystem::path& settings_dir);

struct DailyLog {
  CivilDate date;
  std::uint32_t part = 1;  // 1 for "agent-{date}.log"
  std::filesystem::path path;
  friend bool operator==(const DailyLog&, const DailyLog&) = default;
};

// Name readers; nullopt when the name is not one of ours.
std::optional<DailyLog> parse_daily_log_name(std::string_view name);
std::optional<std::uint32_t> parse_older_log_name(std::string_view name);

// "agent-{date}.log" for parts below 2, else "agent-{date}.{part}.log".
std::string daily_log_name(const CivilDate& date, std::uint32_t part);

// Ordered by date, part and path, oldest first. An unreadable folder gives an empty list.
std::vector<DailyLog> list_daily_logs(const std::filesystem::path& folder);

// The older-named files, highest number first, so "agent.log" comes last.
std::vector<std::filesystem::path> list_older_logs(const std::filesystem::path& folder);

// Deletes daily files dated before today minus the retention, older-named files last
// modified longer than the retention before `now`, then the oldest daily files while the
// total is above the limit. The newest daily file and `keep` (the file being written, which
// after the clock was set back need not be the newest) are never deleted by size.
void prune_logs(const std::filesystem::path& folder, const CivilDate& today, SystemTime now,
                const std::filesystem::path* keep = nullptr, const LogLimits& limits = {});

// The one log writer of the process: appends each line to today's newest part, moving on to
// a new part at a new local date (either way) or at the roll size. Opening a part makes the
// folder (private) when it is missing. It never fails: when no
// file can be opened, lines are taken and dropped until the next date change.
class LogFile final : public log::Sink {
 public:
  struct State {
    std::filesystem::path folder;
    AppendFile file;
    std::uint64_t bytes_written = 0;
    CivilDate date{};
    std::uint32_t part = 1;
    std::optional<std::string> problem;  // why the folder was refused at the last open
  };

  LogFile(std::filesystem::path folder, const Clock& clock, LogLimits limits);

  // Writes the whole line under the writer's lock, going on after short writes; the count
  // taken, or the error of the write that failed.
  Result<std::size_t, std::error_code> write_log(std::string_view bytes);
  Result<std::size_t, std::error_code> write(std::string_view line) override {
    return write_log(line);
  }

  // Why the folder was refused when the current part was to be opened (another user may write
  // to it), if it was.
  std::optional<std::string> folder_problem();

  // For tests: the file being appended to, if any.
  std::optional<std::filesystem::path> current_path();

 private:
  friend std::shared_ptr<LogFile> open_log_file(const std::filesystem::path&, const Clock&,
                                                const LogLimits&);
  void open_current(State& s);
  void prune(State& s, const CivilDate& today);

  const Clock& clock_;
  LogLimits limits_;
  Guarded<State> state_;
};

// Creates the folder, continues today's newest part, applies the retention and answers the
// shared writer. The clock must outlive the writer.
std::shared_ptr<LogFile> open_log_file(const std::filesystem::path& folder,
                                       const Clock& clock = system_clock(),
                                       const LogLimits& limits = {});

}  // namespace zelmo::logs
