#include "core/printed.hpp"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/thread.hpp"
#include "core/json/json.hpp"
#include "core/logs/log.hpp"

namespace fs = std::filesystem;

namespace zelmo {
namespace {

constexpr std::string_view kTarget = "zelmo_core::printed";

fs::path log_path(const fs::path& snapshot) {
  return snapshot.parent_path() / "printed.log";
}

fs::path old_log_path(const fs::path& snapshot) {
  return snapshot.parent_path() / "printed.log.old";
}

// "+{time} {key as a JSON string}" or "- {key as a JSON string}", one line each.
void put_line(std::string& lines, const std::string& key, std::uint64_t time) {
  lines += '+';
  lines += std::to_string(time);
  lines += ' ';
  lines += json::write_compact(key);
  lines += '\n';
}

void erase_line(std::string& lines, const std::string& key) {
  lines += "- ";
  lines += json::write_compact(key);
  lines += '\n';
}

// Replays a log on `entries`; a line that does not read (the torn end of a write a crash
// cut short) is skipped. Answers whether the file was there.
bool replay_log(const fs::path& path, PrintedEntries& entries) {
  auto text = read_file(path);
  if (!text) {
    return false;
  }
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) {
      break;  // no line ends here: cut short
    }
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const auto space = line.find(' ');
    if (line.size() < 3 || space == std::string_view::npos) {
      continue;
    }
    auto key = json::read_text<std::string>(line.substr(space + 1));
    if (!key) {
      continue;
    }
    if (line[0] == '-' && space == 1) {
      entries.erase(*key);
    } else if (line[0] == '+') {
      std::uint64_t time = 0;
      const auto digits = line.substr(1, space - 1);
      const auto [at, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
      if (ec == std::errc() && at == digits.data() + digits.size() && !digits.empty()) {
        entries.insert_or_assign(std::move(*key), time);
      }
    }
  }
  return true;
}

void warn_not_saved(const fs::path& path, std::error_code error) {
  log::warn(kTarget, "could not save printed-orders record",
            {{"path", path}, {"error", os_error_text(error)}});
}

}  // namespace

PrintedRecord::PrintedRecord(fs::path path, PrintedEntries entries, const Clock& clock)
    : PrintedRecord(std::move(path), std::move(entries), clock, true, {}) {}

PrintedRecord::PrintedRecord(fs::path path, PrintedEntries entries, const Clock& clock,
                             bool save_whole, std::string unsaved)
    : path_(std::move(path)), clock_(clock) {
  auto state = lock();
  state->save_whole = save_whole;
  state->unsaved = std::move(unsaved);
  state->entries = std::move(entries);
  for (auto it = state->entries.cbegin(); it != state->entries.cend(); ++it) {
    state->by_age.insert(it);
  }
}

PrintedRecord::~PrintedRecord() {
  wait_for_compaction();
  {
    std::lock_guard guard(compaction_mutex_);
    stopping_ = true;
    compaction_changed_.notify_all();
  }
  if (compaction_.joinable()) {
    compaction_.join();
  }
}

std::uint64_t PrintedRecord::now_ms() const {
  const std::int64_t ms = unix_millis(clock_.now());
  // A clock set before 1970 gives a negative time. Cast directly, it would become a huge number
  // and make every entry look expired.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Guarded<PrintedRecord::State>::Guard PrintedRecord::lock() {
  if (auto guard = state_.lock()) {
    return std::move(*guard);
  }
  return state_.lock_ignoring_poison();
}

void PrintedRecord::put(State& state, const std::string& key, std::uint64_t time,
                        std::string& lines) {
  auto it = state.entries.find(key);
  if (it == state.entries.end()) {
    it = state.entries.emplace(key, time).first;
  } else {
    state.by_age.erase(it);
    it->second = time;
  }
  state.by_age.insert(it);
  put_line(lines, key, time);
}

void PrintedRecord::erase(State& state, PrintedEntries::iterator it, std::string& lines) {
  erase_line(lines, it->first);
  state.by_age.erase(it);
  state.entries.erase(it);
}

void PrintedRecord::prune(State& state, std::uint64_t now,
                          const std::set<std::string, std::less<>>& fresh, std::string& lines) {
  // The oldest come first, so the scan stops at the first entry still alive.
  while (!state.by_age.empty()) {
    const auto oldest = *state.by_age.begin();
    const std::uint64_t age = oldest->second > now ? 0 : now - oldest->second;
    if (age < kPrintedEntryLifetimeMs) {
      break;
    }
    erase(state, state.entries.erase(oldest, oldest), lines);
  }
  // Above the cap the oldest go; a key just recorded only when nothing else is left.
  for (auto at = state.by_age.begin();
       state.entries.size() > kMaxPrintedEntries && at != state.by_age.end();) {
    const auto it = *at++;
    if (!fresh.contains(it->first)) {
      erase(state, state.entries.erase(it, it), lines);
    }
  }
  for (auto at = state.by_age.begin();
       state.entries.size() > kMaxPrintedEntries && at != state.by_age.end();) {
    const auto it = *at++;
    erase(state, state.entries.erase(it, it), lines);
  }
}

void PrintedRecord::append(State& state, std::string lines) {
  if (state.save_whole) {
    state.unsaved.clear();
    // An append failed before: the snapshot takes everything, and the logs say nothing more.
    wait_for_compaction();
    fs::path temp = path_;
    temp += ".tmp";
    auto written = write_file_atomically(path_, temp, json::write_compact(state.entries),
                                         {.sync = true, .mode = 0600});
    if (!written) {
      warn_not_saved(path_, written.error().error);
      return;
    }
    state.log.close();
    std::error_code ec;
    fs::remove(log_path(path_), ec);
    fs::remove(old_log_path(path_), ec);
    state.save_whole = false;
    state.log_lines = 0;
    return;
  }
  std::string text;
  std::string all = std::exchange(state.unsaved, {});
  all += lines;
  lines = all;
  if (!state.log.is_open()) {
    auto opened = AppendFile::open(log_path(path_), 0600);
    if (!opened) {
      state.save_whole = true;
      warn_not_saved(path_, opened.error());
      return;
    }
    state.log = std::move(*opened);
    if (state.log.initial_size() == 0) {
      // The new file's name must survive a crash as well as its lines.
      sync_parent_folder(log_path(path_));
    } else {
      text += '\n';  // after a line a crash may have cut short
    }
  }
  text += lines;
  std::string_view left = text;
  while (!left.empty()) {
    auto wrote = state.log.write(left);
    if (!wrote || *wrote == 0) {
      state.log.close();
      state.save_whole = true;
      warn_not_saved(path_, wrote ? std::make_error_code(std::errc::io_error) : wrote.error());
      return;
    }
    left.remove_prefix(*wrote);
  }
  if (auto synced = state.log.sync(); !synced) {
    state.log.close();
    state.save_whole = true;
    warn_not_saved(path_, synced.error());
    return;
  }
  state.log_lines += static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
  if (state.log_lines >= kPrintedLogLinesBeforeCompaction) {
    start_compaction(state);
  }
}

// Sets the log aside and has the fold thread write the snapshot of this moment. A crash at
// any step leaves files that read back to the same entries: the old snapshot with both logs,
// the new snapshot with logs it already holds (replayed again, to the same end), or the new
// snapshot with the new log.
void PrintedRecord::start_compaction(State& state) {
  std::unique_lock guard(compaction_mutex_);
  if (compacting_ || stopping_) {
    return;  // asked again after the next append
  }
  std::error_code ec;
  // The last fold could not finish (its write was refused): its log is still set aside. This
  // fold writes the snapshot of this moment, which holds both logs, and then removes it; the
  // current log stays and replays over that snapshot to the same end.
  const bool old_log_left = fs::exists(old_log_path(path_), ec);
  state.log_lines = 0;
  if (!compaction_.joinable()) {
    auto thread = spawn_named("zelmo-printed", [this] { run_compactions(); });
    if (!thread) {
      return;
    }
    compaction_ = std::move(*thread);
  }
  if (!old_log_left) {
    state.log.close();
    fs::rename(log_path(path_), old_log_path(path_), ec);
    if (ec) {
      return;
    }
  }
  to_compact_ = state.entries;
  compacting_ = true;
  compaction_changed_.notify_all();
}

void PrintedRecord::run_compactions() {
  std::unique_lock guard(compaction_mutex_);
  while (!stopping_) {
    if (!to_compact_) {
      compaction_changed_.wait_for(guard, std::chrono::seconds(1));
      continue;
    }
    const PrintedEntries entries = std::move(*to_compact_);
    to_compact_.reset();
    guard.unlock();
    fs::path temp = path_;
    temp += ".tmp";
    auto written = write_file_atomically(path_, temp, json::write_compact(entries),
                                         {.sync = true, .mode = 0600});
    if (written) {
      std::error_code gone;
      fs::remove(old_log_path(path_), gone);
    } else {
      warn_not_saved(path_, written.error().error);
    }
    guard.lock();
    compacting_ = false;
    compaction_changed_.notify_all();
  }
}

void PrintedRecord::wait_for_compaction() {
  std::unique_lock guard(compaction_mutex_);
  // A fold writes one snapshot; a minute is far beyond any disk still working.
  compaction_changed_.wait_for(guard, std::chrono::minutes(1), [this] { return !compacting_; });
}

bool PrintedRecord::remember_order(std::string_view key, std::string_view order_id,
                                   std::span<const std::string> station_ids) {
  auto state = lock();
  if (state->entries.contains(std::string(key))) {
    return false;
  }
  const std::uint64_t now = now_ms();
  std::string lines;
  put(*state, std::string(key), now, lines);
  std::set<std::string, std::less<>> fresh{std::string(key)};
  for (const auto& station_id : station_ids) {
    auto station_key = printed_station_key(order_id, station_id);
    if (!state->entries.contains(station_key)) {
      fresh.insert(station_key);
    }
    put(*state, station_key, now, lines);
  }
  prune(*state, now, fresh, lines);
  append(*state, lines);
  return true;
}

bool PrintedRecord::is_recorded(std::string_view key) {
  auto state = state_.lock();
  if (!state) {
    return false;
  }
  return (*state)->entries.contains(std::string(key));
}

void PrintedRecord::forget_key(std::string_view key) {
  auto state = lock();
  const auto it = state->entries.find(std::string(key));
  if (it != state->entries.end()) {
    std::string lines;
    erase(*state, it, lines);
    append(*state, lines);
  }
}

void PrintedRecord::mark_stations_printed(std::string_view order_id,
                                          std::span<const std::string> station_ids) {
  auto state = lock();
  const std::uint64_t now = now_ms();
  std::set<std::string, std::less<>> fresh;
  std::string lines;
  for (const auto& station_id : station_ids) {
    auto key = printed_station_key(order_id, station_id);
    if (!state->entries.contains(key)) {
      fresh.insert(key);
    }
    put(*state, key, now, lines);
  }
  if (!fresh.empty()) {
    prune(*state, now, fresh, lines);
    append(*state, lines);
  } else {
    state->unsaved += lines;
  }
}

std::string printed_station_key(std::string_view order_id, std::string_view station_id) {
  // Order "17" and station "bar" give "station|17|bar".
  std::string key = "station|";
  key += order_id;
  key += '|';
  key += station_id;
  return key;
}

std::string printed_job_key(std::string_view job_id) {
  std::string key = "job|";
  key += job_id;
  return key;
}

PrintedEntries PrintedRecord::entries() {
  return lock()->entries;
}

void prune_printed_record(PrintedEntries& entries, std::uint64_t now_ms,
                          const std::set<std::string, std::less<>>& fresh) {
  std::erase_if(entries, [now_ms](const auto& entry) {
    // An entry stamped 1,000 is dropped once now reaches 86,401,000, when its age is exactly the
    // lifetime. The comparison first keeps a future time from wrapping into a huge age.
    const std::uint64_t age = entry.second > now_ms ? 0 : now_ms - entry.second;
    return age >= kPrintedEntryLifetimeMs;
  });
  if (entries.size() <= kMaxPrintedEntries) {
    return;
  }
  std::vector<PrintedEntries::const_iterator> order;
  order.reserve(entries.size());
  for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
    order.push_back(it);
  }
  // Fresh keys need their own rank because time alone can fail them: after the clock is set back,
  // they carry older times than entries already there. Stability leaves equal times in the map's
  // key order.
  std::stable_sort(order.begin(), order.end(), [&fresh](const auto& a, const auto& b) {
    const bool a_fresh = fresh.contains(a->first);
    const bool b_fresh = fresh.contains(b->first);
    if (a_fresh != b_fresh) {
      return a_fresh;
    }
    return a->second > b->second;
  });
  PrintedEntries kept;
  // More than kMaxPrintedEntries exist at this point, so every index is valid. The iterators point
  // into `entries`, which therefore must not change until the copying is done.
  for (std::size_t i = 0; i < kMaxPrintedEntries; ++i) {
    kept.insert(kept.end(), *order[i]);
  }
  entries = std::move(kept);
}

void save_printed_record(const fs::path& path, const PrintedEntries& entries) {
  const std::string text = json::write_compact(entries);
  fs::path temp = path;
  // The suffix is added to the full path, so the temporary file sits in the same folder and the
  // rename stays within one file system.
  temp += ".tmp";
  auto written = write_file_atomically(path, temp, text, {.sync = true, .mode = 0600});
  // A failed write loses nothing in memory, and as each save writes the whole map, the next
  // successful one makes up for it.
  if (!written) {
    log::warn(kTarget, "could not save printed-orders record",
              {{"path", path}, {"error", os_error_text(written.error().error)}});
  }
}

PrintedEntries read_printed_files(const fs::path& spool_dir, std::string* snapshot_error) {
  PrintedEntries entries;
  if (auto text = read_file(spool_dir / "printed.json")) {
    if (auto parsed = json::read_text<PrintedEntries>(*text)) {
      entries = std::move(*parsed);
    } else if (snapshot_error != nullptr) {
      *snapshot_error = parsed.error().message;
    }
  }
  replay_log(old_log_path(spool_dir / "printed.json"), entries);
  replay_log(log_path(spool_dir / "printed.json"), entries);
  return entries;
}

PrintedRecord load_printed_record(const fs::path& spool_dir, const Clock& clock) {
  const fs::path path = spool_dir / "printed.json";
  std::string error;
  PrintedEntries entries = read_printed_files(spool_dir, &error);
  if (!error.empty()) {
    log::warn(kTarget, "printed-orders record unreadable, starting empty",
              {{"path", path}, {"error", error}});
  }
  const std::int64_t ms = unix_millis(clock.now());
  const PrintedEntries read = entries;
  prune_printed_record(entries, ms < 0 ? 0 : static_cast<std::uint64_t>(ms));
  // What the last run logged goes into the snapshot before this run logs anything; the logs
  // are dropped only once it is on disk.
  std::error_code ec;
  const bool logged = fs::exists(log_path(path), ec) || fs::exists(old_log_path(path), ec);
  if (logged) {
    fs::path temp = path;
    temp += ".tmp";
    auto written = write_file_atomically(path, temp, json::write_compact(entries),
                                         {.sync = true, .mode = 0600});
    if (written) {
      fs::remove(old_log_path(path), ec);
      fs::remove(log_path(path), ec);
    } else {
      warn_not_saved(path, written.error().error);
    }
  }
  std::string pruned;
  if (!logged) {
    // Written with the first change, so nothing is written before it.
    for (const auto& [key, time] : read) {
      if (!entries.contains(key)) {
        erase_line(pruned, key);
      }
    }
  }
  return PrintedRecord(path, std::move(entries), clock, !error.empty(), std::move(pruned));
}

}  // namespace zelmo
