#include "core/printed.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/json/json.hpp"
#include "core/logs/log.hpp"

namespace fs = std::filesystem;

namespace zelmo {
namespace {

constexpr std::string_view kTarget = "zelmo_core::printed";

// Gives each station's key the time `now`; the keys that were not there go into `fresh`.
void put_station_keys(PrintedEntries& entries, std::string_view order_id,
                      std::span<const std::string> station_ids, std::uint64_t now,
                      std::set<std::string, std::less<>>& fresh) {
  for (const auto& station_id : station_ids) {
    auto key = printed_station_key(order_id, station_id);
    auto [it, inserted] = entries.insert_or_assign(key, now);
    if (inserted) {
      fresh.insert(std::move(key));
    }
  }
}

}  // namespace

PrintedRecord::PrintedRecord(fs::path path, PrintedEntries entries, const Clock& clock)
    : path_(std::move(path)), clock_(clock), entries_(std::move(entries)) {}

std::uint64_t PrintedRecord::now_ms() const {
  const std::int64_t ms = unix_millis(clock_.now());
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Guarded<PrintedEntries>::Guard PrintedRecord::lock() {
  if (auto guard = entries_.lock()) {
    return std::move(*guard);
  }
  return entries_.lock_ignoring_poison();
}

bool PrintedRecord::remember_order(std::string_view key, std::string_view order_id,
                                   std::span<const std::string> station_ids) {
  auto entries = lock();
  if (entries->contains(std::string(key))) {
    return false;
  }
  const std::uint64_t now = now_ms();
  entries->emplace(std::string(key), now);
  std::set<std::string, std::less<>> fresh{std::string(key)};
  put_station_keys(*entries, order_id, station_ids, now, fresh);
  prune_printed_record(*entries, now, fresh);
  save_printed_record(path_, *entries);
  return true;
}

bool PrintedRecord::is_recorded(std::string_view key) {
  auto entries = entries_.lock();
  if (!entries) {
    return false;
  }
  return (*entries)->contains(std::string(key));
}

void PrintedRecord::forget_key(std::string_view key) {
  auto entries = lock();
  if (entries->erase(std::string(key)) > 0) {
    save_printed_record(path_, *entries);
  }
}

void PrintedRecord::mark_stations_printed(std::string_view order_id,
                                          std::span<const std::string> station_ids) {
  auto entries = lock();
  const std::uint64_t now = now_ms();
  std::set<std::string, std::less<>> fresh;
  put_station_keys(*entries, order_id, station_ids, now, fresh);
  if (!fresh.empty()) {
    prune_printed_record(*entries, now, fresh);
    save_printed_record(path_, *entries);
  }
}

std::string printed_station_key(std::string_view order_id, std::string_view station_id) {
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
  return *lock();
}

void prune_printed_record(PrintedEntries& entries, std::uint64_t now_ms,
                          const std::set<std::string, std::less<>>& fresh) {
  std::erase_if(entries, [now_ms](const auto& entry) {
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
  std::stable_sort(order.begin(), order.end(), [&fresh](const auto& a, const auto& b) {
    const bool a_fresh = fresh.contains(a->first);
    const bool b_fresh = fresh.contains(b->first);
    if (a_fresh != b_fresh) {
      return a_fresh;
    }
    return a->second > b->second;
  });
  PrintedEntries kept;
  for (std::size_t i = 0; i < kMaxPrintedEntries; ++i) {
    kept.insert(kept.end(), *order[i]);
  }
  entries = std::move(kept);
}

void save_printed_record(const fs::path& path, const PrintedEntries& entries) {
  const std::string text = json::write_compact(entries);
  fs::path temp = path;
  temp += ".tmp";
  auto written = write_file_atomically(path, temp, text, {.sync = true, .mode = 0600});
  if (!written) {
    log::warn(kTarget, "could not save printed-orders record",
              {{"path", path}, {"error", os_error_text(written.error().error)}});
  }
}

PrintedRecord load_printed_record(const fs::path& spool_dir, const Clock& clock) {
  const fs::path path = spool_dir / "printed.json";
  PrintedEntries entries;
  if (auto text = read_file(path)) {
    if (auto parsed = json::read_text<PrintedEntries>(*text)) {
      entries = std::move(*parsed);
    } else {
      log::warn(kTarget, "printed-orders record unreadable, starting empty",
                {{"path", path}, {"error", parsed.error().message}});
    }
  }
  const std::int64_t ms = unix_millis(clock.now());
  prune_printed_record(entries, ms < 0 ? 0 : static_cast<std::uint64_t>(ms));
  return PrintedRecord(path, std::move(entries), clock);
}

}  // namespace zelmo
