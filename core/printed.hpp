#pragma once

// The printed-orders record: for one day, which orders the print service has accepted (their
// fingerprints), which stations printed which orders ("station|{order id}|{station id}") and
// which tickets printed although their spool file stayed ("job|{job id}").
// It drops an order delivered twice and tells a station's addition from its first ticket.
// Kept in memory and saved whole to "printed.json" in the spool folder after every change, so
// duplicates are still recognised after a restart.
//
// Concurrency: every member may be called from any thread. All of them run under the record's
// one lock, the save included, so the file always holds a state the map had, and two
// concurrent remember_order calls of one key never both answer true. Not copyable.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/guarded.hpp"

namespace zelmo {

// Key to the Unix millisecond time it was recorded.
using PrintedEntries = std::map<std::string, std::uint64_t>;

// An entry lives while it is younger than this.
inline constexpr std::uint64_t kPrintedEntryLifetimeMs = 86'400'000;
inline constexpr std::size_t kMaxPrintedEntries = 20'000;

class PrintedRecord {
 public:
  PrintedRecord(std::filesystem::path path, PrintedEntries entries,
                const Clock& clock = system_clock());
  PrintedRecord(const PrintedRecord&) = delete;
  PrintedRecord& operator=(const PrintedRecord&) = delete;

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

 private:
  std::uint64_t now_ms() const;
  // The lock, carrying on past a poisoned one: the map is only ever changed by whole inserts
  // and erases.
  Guarded<PrintedEntries>::Guard lock();

  std::filesystem::path path_;
  const Clock& clock_;
  Guarded<PrintedEntries> entries_;
};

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
