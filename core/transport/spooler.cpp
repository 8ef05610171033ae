/*
 * Carries print and queue requests to a platform::Spooler and translates its failures into
 * TransportError. Raw jobs come from spooler printers through the callable that
 * install_spooler_print_raw registers, so that has to happen before those printers are opened.
 * Clearing and purging are built from the same two steps: list_spooler_jobs gives the ids as text,
 * and cancel_spooler_job parses each one back into a number and deletes it. The queue can change
 * between those steps, so both treat a failed deletion as normal and go on.
 */
#include "core/transport/spooler.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <set>

#include "core/base/unicode.hpp"
#include "core/transport/ticket_printer.hpp"

namespace zelmo {
namespace {

// Anything that is not a failed call is read as a write failure. std::get throws on another
// alternative, so a new kind of failure needs its own branch here.
TransportError from_platform(const platform::SpoolerFailure& failure, const std::string& printer) {
  if (const auto* call = std::get_if<platform::SpoolerCallFailure>(&failure))
    return TransportError::spooler(call->call, printer, call->code);
  const auto& write = std::get<platform::SpoolerWriteFailure>(failure);
  // is_retryable decides by this count, so it is passed on as reported: 0 bytes allows another
  // try, 1 byte does not.
  return TransportError::write_failed(write.bytes_written, write.cause, printer);
}

// The printer list is not one printer's; its failures name the local machine.
constexpr const char* kLocalPrinters = "local";

// Searched for inside a lower-cased name, so the words must be lower case. The array size must
// match their number: a missing word would leave an empty view, which is found in every name.
constexpr std::array<std::string_view, 12> kVirtualPrinterWords = {
    "pdf",      "xps",        "onenote",  "fax",     "anydesk", "teamviewer",
    "rustdesk", "redirected", "print to", "send to", "writer",  "snagit"};

SpoolerJob to_job(const platform::SpoolerJobEntry& entry) {
  const platform::SpoolerTime& t = entry.submitted;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute);
  SpoolerJob job{std::to_string(entry.id), text, std::nullopt};
  using namespace std::chrono;
  const year_month_day date{year{t.year}, month{static_cast<unsigned>(t.month)},
                            day{static_cast<unsigned>(t.day)}};
  // Month and day are compared before date.ok() is trusted, because the chrono types store them as
  // small unsigned values and lose the sign. date.ok() then refuses days such as 30 February.
  if (t.month >= 1 && t.day >= 1 && date.ok() && t.hour >= 0 && t.hour < 24 && t.minute >= 0 &&
      t.minute < 60 && t.second >= 0 && t.second < 60) {
    // Whole days since 1970 plus the time of day: 1970-01-02 01:00:05 gives 1 * 86400 + 3600 + 5 =
    // 90005.
    job.submitted_at =
        static_cast<std::int64_t>(sys_days(date).time_since_epoch().count()) * 86400 +
        t.hour * 3600 + t.minute * 60 + t.second;
  }
  return job;
}

// std::from_chars accepts no plus sign, so one is removed first; "+" alone is then empty and gives
// none, and "++1" fails in the parse.
std::optional<std::uint32_t> parse_job_id(std::string_view text) {
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The error code catches missing digits and values above 4294967295. The end pointer catches
  // "12x", which from_chars would otherwise accept as 12.
  if (ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

std::int64_t unix_seconds(SystemTime t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

Result<void, TransportError> spooler_print_raw(const std::string& printer,
                                               std::string_view document, std::string_view bytes,
                                               platform::Spooler& spooler) {
  // A view of the caller's bytes, not a copy, so they must stay alive until print_raw returns.
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           bytes.size());
  auto done = spooler.print_raw(printer, std::string(document), data);
  if (!done)
    return fail(from_platform(done.error(), printer));
  return {};
}

void install_spooler_print_raw(platform::Spooler& spooler) {
  set_spooler_print_raw(
      [&spooler](const std::string& printer, const std::string& document, std::string_view bytes) {
        return spooler_print_raw(printer, document, bytes, spooler);
      });
}

Result<std::vector<std::string>, TransportError> enumerate_spooler_printers(
    platform::Spooler& spooler) {
  auto names = spooler.printers();
  if (!names)
    return fail(from_platform(names.error(), kLocalPrinters));
  return std::move(*names);
}

bool is_virtual_printer(std::string_view name) {
  const std::string lower = unicode::to_lower(name);
  for (std::string_view word : kVirtualPrinterWords) {
    // An empty name contains none of the words and so counts as a real printer.
    if (lower.find(word) != std::string::npos)
      return true;
  }
  return false;
}

Result<std::vector<SpoolerJob>, TransportError> list_spooler_jobs(const std::string& printer,
                                                                  platform::Spooler& spooler) {
  auto entries = spooler.jobs(printer, kSpoolerJobLimit);
  if (!entries)
    return fail(from_platform(entries.error(), printer));
  std::vector<SpoolerJob> jobs;
  jobs.reserve(std::min(entries->size(), kSpoolerJobLimit));
  for (const auto& entry : *entries) {
    // Holds the limit even if the spooler returns more entries than it was asked for.
    if (jobs.size() == kSpoolerJobLimit)
      break;
    jobs.push_back(to_job(entry));
  }
  return jobs;
}

Result<void, TransportError> cancel_spooler_job(const std::string& printer, std::string_view job_id,
                                                platform::Spooler& spooler) {
  const auto id = parse_job_id(job_id);
  if (!id)
    return fail(TransportError::config("`" + std::string(job_id) + "` is not a spooler job id"));
  auto done = spooler.delete_job(printer, *id);
  if (!done)
    return fail(from_platform(done.error(), printer));
  return {};
}

Result<void, TransportError> clear_spooler_queue(const std::string& printer,
                                                 platform::Spooler& spooler) {
  // Listed once, unlike in a purge: jobs beyond the listing limit, or added while the deletions
  // run, stay queued.
  auto jobs = list_spooler_jobs(printer, spooler);
  if (!jobs)
    return fail(std::move(jobs.error()));
  for (const auto& job : *jobs)
    (void)cancel_spooler_job(printer, job.id, spooler);
  return {};
}

Result<std::size_t, TransportError> purge_stale_spooler_jobs(const std::string& printer,
                                                             std::chrono::seconds largest_age,
                                                             platform::Spooler& spooler,
                                                             const Clock& clock) {
  std::size_t deleted = 0;
  // A spooler can report a deletion that did not happen and list the job again; asking once
  // per id keeps such a job from keeping the purge going.
  std::set<std::string> asked;
  // One listing shows only the front of a long queue, so deleting makes room for the next jobs.
  // With 1500 stale jobs that all delete, the rounds remove 1024, then 476, then none, and the
  // third ends the loop.
  for (int round = 0; round < kSpoolerPurgeRounds; ++round) {
    // Read again in each round, so jobs that turn stale during the purge are included.
    const std::int64_t now = unix_seconds(clock.now());
    auto jobs = list_spooler_jobs(printer, spooler);
    if (!jobs)
      return fail(std::move(jobs.error()));
    std::size_t this_round = 0;
    for (const auto& job : *jobs) {
      // A job without a usable time is kept, since its age is unknown. The limit itself is not
      // stale: with 600 seconds allowed, an age of 600 stays and 601 goes.
      if (!job.submitted_at || now - *job.submitted_at <= largest_age.count())
        continue;
      // The id is recorded before the attempt, so a job whose deletion failed is not tried again
      // in this purge either.
      if (!asked.insert(job.id).second)
        continue;
      if (cancel_spooler_job(printer, job.id, spooler))
        ++this_round;
    }
    deleted += this_round;
    if (this_round == 0)
      break;
  }
  return deleted;
}

}  // namespace zelmo
