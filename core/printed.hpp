#pragma once

// The printed-orders record: for one day, which orders the print service has accepted (their
// fingerprints), which stations printed which orders ("station|{order id}|{station id}") and
// which tickets printed although their spool file stayed ("job|{job id}").
// It drops an order delivered twice and tells a station's addition from its first ticket.
// Kept in memory; on disk in the spool folder as the snapshot "printed.json" and the log
// "printed.log" beside it, so duplicates are still recognised after a restart. Every change
// appends its lines to the log and syncs it once, so recording costs the same at any size;
// once the log is long it is set aside as "printed.log.old" and a background thread writes
// the whole record to the snapshot, then drops the old log. A start reads the snapshot, then
// the old log, then the log (a torn last line is skipped), and folds them into the snapshot.
//
// Concurrency: every member may be called from any thread. All of them run under the record's
// one lock, the append included, so the files always hold a state the map had, and two
// concurrent remember_order calls of one key never both answer true. Not copyable.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/clock.hpp"
#include "core/base/files.hpp"
#include "core/base/guarded.hpp"

namespace zelmo {

// Key to the Unix millisecond time it was recorded.
using PrintedEntries = std::map<std::string, std::uint64_t>;

// An entry lives while it is younger than this.
inline constexpr std::uint64_t kPrintedEntryLifetimeMs = 86'400'000;
inline constexpr std::size_t kMaxPrintedEntries = 20'000;

// The log grows to this many lines before it is folded into the snapshot.
inline constexpr std::size_t kPrintedLogLinesBeforeCompaction = 4'096;

class PrintedRecord {
 public:
  PrintedRecord(std::filesystem::path path, PrintedEntries entries,
                const Clock& clock = system_clock());
  PrintedRecord(const PrintedRecord&) = delete;
  PrintedRecord& operator=(const PrintedRecord&) = delete;
  // Waits for a compaction under way.
  ~PrintedRecord();

  // True when the key was new and is now recorded (and saved); false when it was already
  // there, its time then left as it was, so it still expires a day after it first came, and
  // nothing else changes. Records the stations' keys as mark_stations_printed does in the same
  // change, so one save holds the order and who printed it.
  bool remember_order(std::string_view key, std::string_view order_id = {},
                      std::span<const std::string> station_ids = {});

  // Whether the key is there; false while the lock is poisoned.
  bool is_recorded(std::string_view key);

  // Removes the key; saves when it was there.
  void forget_key(std::string_view key);

  // Records "station|{order id}|{station id}" for each station with the current time (a key
  // already there takes the new time). Saves only when at least one key was new.
  void mark_stations_printed(std::string_view order_id, std::span<const std::string> station_ids);

  const std::filesystem::path& path() const { return path_; }
  // A copy of the entries, for inspection.
  PrintedEntries entries();
  // Waits until no compaction is under way.
  void wait_for_compaction();

 private:
  // Oldest first; of equal times the later key first, as it is the first to go.
  struct AgeOrder {
    bool operator()(PrintedEntries::const_iterator a, PrintedEntries::const_iterator b) const {
      if (a->second != b->second) {
        return a->second < b->second;
      }
      return a->first > b->first;
    }
  };
  struct State {
    PrintedEntries entries;
    std::set<PrintedEntries::const_iterator, AgeOrder> by_age;
    AppendFile log;
    std::size_t log_lines = 0;
    // Set while the files may not hold what memory does (entries given to the constructor, a
    // failed append): the next change saves the snapshot whole instead.
    bool save_whole = true;
    // Lines of changes made in memory only (times moved, entries pruned at the start), written
    // with the next change.
    std::string unsaved;
  };
  friend PrintedRecord load_printed_record(const std::filesystem::path& spool_dir,
                                           const Clock& clock);

  // As the files on disk hold `entries` (save_whole false) but for `unsaved`.
  PrintedRecord(std::filesystem::path path, PrintedEntries entries, const Clock& clock,
                bool save_whole, std::string unsaved);
  std::uint64_t now_ms() const;
  // The lock, carrying on past a poisoned one: the map is only ever changed by whole inserts
  // and erases.
  Guarded<State>::Guard lock();
  // Sets the time of a key (keeping the age order in step) and writes its log line.
  static void put(State& state, const std::string& key, std::uint64_t time, std::string& lines);
  static void erase(State& state, PrintedEntries::iterator it, std::string& lines);
  // Drops what is a day old, then the oldest above the cap, keys in `fresh` last of all.
  static void prune(State& state, std::uint64_t now,
                    const std::set<std::string, std::less<>>& fresh, std::string& lines);
  // Appends one change's lines to the log and syncs it once.
  void append(State& state, std::string lines);
  void start_compaction(State& state);

  std::filesystem::path path_;
  const Clock& clock_;
  Guarded<State> state_;
  // One thread folds the logs for the record's whole life, so that the snapshots it writes
  // reuse its memory instead of every fold's thread leaving an allocator arena behind.
  void run_compactions();
  std::mutex compaction_mutex_;
  std::condition_variable compaction_changed_;
  std::optional<PrintedEntries> to_compact_;  // a fold asked for
  bool compacting_ = false;                   // asked for or under way
  bool stopping_ = false;
  std::thread compaction_;
};

// Everything on disk under `spool_dir`: the snapshot, then the old log and the log replayed
// on it, nothing pruned. A missing or malformed snapshot counts as empty; `snapshot_error`
// receives the reason of a malformed one.
PrintedEntries read_printed_files(const std::filesystem::path& spool_dir,
                                  std::string* snapshot_error = nullptr);

// "station|{order id}|{station id}": the key that says the station printed the order.
std::string printed_station_key(std::string_view order_id, std::string_view station_id);

// "job|{job id}": the key that says a ticket printed although its pending file could not be
// removed (a read-only spool), so that a replay skips it. Pruned like every other key.
std::string printed_job_key(std::string_view job_id);

// Reads "printed.json" from `spool_dir` and prunes it. Never fails: a missing or unreadable
// file gives an empty record silently; a malformed one an empty record and the warning
// "printed-orders record unreadable, starting empty", the file left as it is until the next
// save. Nothing is written until the first change.
PrintedRecord load_printed_record(const std::filesystem::path& spool_dir,
                                  const Clock& clock = system_clock());

// Drops entries a day old or older (a time in the future counts as age 0), then, above
// kMaxPrintedEntries, keeps the newest. Keys in `fresh` (just recorded) are kept before any
// other, then newer before older, equal times in key order.
void prune_printed_record(PrintedEntries& entries, std::uint64_t now_ms,
                          const std::set<std::string, std::less<>>& fresh = {});

// Writes the entries as one compact JSON object through "printed.json.tmp" and a rename.
// Failures are logged ("could not save printed-orders record"), not returned.
void save_printed_record(const std::filesystem::path& path, const PrintedEntries& entries);

}  // namespace zelmo
