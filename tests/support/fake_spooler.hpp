/*
 * Stands in for the system print queue by keeping printers, waiting jobs and printed bytes in
 * memory. Tests set up queues and failures through the plain methods, the code under test goes
 * through the overrides, and the getters then show what happened. One mutex guards all of it, and
 * getters return copies, so results stay valid while other threads go on printing. In the
 * overrides that take a printer, an unknown name is reported before any failure the test has set.
 */
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/platform/spooler.hpp"

namespace zelmo::test {

// An operating-system print queue in memory: printers with their waiting jobs, every RAW job
// recorded, failures set per operation. Thread-safe, so printers used from worker threads can
// print through it.
class FakeSpooler final : public platform::Spooler {
 public:
  // What Windows answers for a printer it does not know (ERROR_INVALID_PRINTER_NAME).
  static constexpr std::uint32_t kUnknownPrinter = 1801;

  struct PrintedJob {
    std::string printer;
    std::string document;
    std::vector<std::uint8_t> bytes;
  };

  // Add each name once: a second call replaces the waiting jobs but lists the name again in
  // printers().
  void add_printer(const std::string& name, std::vector<platform::SpoolerJobEntry> jobs = {}) {
    std::lock_guard lock(mutex_);
    queues_[name] = std::move(jobs);
    order_.push_back(name);
  }

  // The next operations of that kind fail with this (until cleared).
  void fail_print(std::optional<platform::SpoolerFailure> f) { set(print_failure_, f); }
  void fail_printers(std::optional<platform::SpoolerFailure> f) { set(printers_failure_, f); }
  // Affects jobs() only; queue() still shows the waiting jobs.
  void fail_jobs(std::optional<platform::SpoolerFailure> f) { set(jobs_failure_, f); }

  // Deleting this job fails with SetJob code 5 (access denied).
  void refuse_delete(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    refused_.insert(id);
  }
  // Deleting this job reports success but the job stays in the queue.
  void ignore_delete(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    ignored_.insert(id);
  }

  // Holds successful prints only, in the order they were made.
  std::vector<PrintedJob> printed() const {
    std::lock_guard lock(mutex_);
    return printed_;
  }
  // Every delete asked for, in order, successful or not.
  std::vector<std::uint32_t> delete_calls() const {
    std::lock_guard lock(mutex_);
    return delete_calls_;
  }
  // Counts calls of jobs(), failed ones included; queue() does not add to it.
  int listings() const {
    std::lock_guard lock(mutex_);
    return listings_;
  }
  // An unknown printer gives an empty list, just like one with no jobs, so a test can look without
  // handling a failure.
  std::vector<platform::SpoolerJobEntry> queue(const std::string& printer) const {
    std::lock_guard lock(mutex_);
    auto it = queues_.find(printer);
    return it == queues_.end() ? std::vector<platform::SpoolerJobEntry>{} : it->second;
  }

  // A successful print is only recorded; it does not appear as a waiting job in the printer's
  // queue.
  Result<void, platform::SpoolerFailure> print_raw(const std::string& printer,
                                                   const std::string& document,
                                                   std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    if (!queues_.contains(printer))
      return fail(
          platform::SpoolerFailure{platform::SpoolerCallFailure{"OpenPrinter", kUnknownPrinter}});
    if (print_failure_)
      return fail(*print_failure_);
    // Copies the bytes, since the span belongs to the caller and may not outlive the call.
    printed_.push_back({printer, document, {bytes.begin(), bytes.end()}});
    return {};
  }

  Result<std::vector<std::string>, platform::SpoolerFailure> printers() override {
    std::lock_guard lock(mutex_);
    if (printers_failure_)
      return fail(*printers_failure_);
    return order_;
  }

  Result<std::vector<platform::SpoolerJobEntry>, platform::SpoolerFailure> jobs(
      const std::string& printer, std::size_t limit) override {
    std::lock_guard lock(mutex_);
    // Counted before any check, so that failed attempts show up too.
    ++listings_;
    auto it = queues_.find(printer);
    if (it == queues_.end())
      return fail(
          platform::SpoolerFailure{platform::SpoolerCallFailure{"OpenPrinter", kUnknownPrinter}});
    if (jobs_failure_)
      return fail(*jobs_failure_);
    // The smaller of the two keeps the range inside the queue: limit 5 with 2 waiting jobs returns
    // 2, and limit 0 returns none.
    std::vector<platform::SpoolerJobEntry> out(
        it->second.begin(), it->second.begin() + std::min(limit, it->second.size()));
    return out;
  }

  // The checks run in a fixed order: unknown printer, refused id, ignored id, then the real
  // removal. An id that is both refused and ignored therefore fails.
  Result<void, platform::SpoolerFailure> delete_job(const std::string& printer,
                                                    std::uint32_t id) override {
    std::lock_guard lock(mutex_);
    // Recorded first, so attempts that fail below are included.
    delete_calls_.push_back(id);
    auto it = queues_.find(printer);
    if (it == queues_.end())
      return fail(
          platform::SpoolerFailure{platform::SpoolerCallFailure{"OpenPrinter", kUnknownPrinter}});
    if (refused_.contains(id))
      return fail(platform::SpoolerFailure{platform::SpoolerCallFailure{"SetJob", 5}});
    if (ignored_.contains(id))
      return {};
    auto& jobs = it->second;
    const auto before = jobs.size();
    std::erase_if(jobs, [id](const auto& job) { return job.id == id; });
    // An unchanged size means that no waiting job had this id.
    if (jobs.size() == before)
      return fail(platform::SpoolerFailure{platform::SpoolerCallFailure{"SetJob", 87}});
    return {};
  }

 private:
  // The slot is one of the failure members, bound by reference before the lock but written only
  // under it. Passing nullopt clears the failure.
  void set(std::optional<platform::SpoolerFailure>& slot,
           std::optional<platform::SpoolerFailure> f) {
    std::lock_guard lock(mutex_);
    slot = std::move(f);
  }

  // Mutable so that const getters can lock it. It is not recursive, so a method holding it must
  // not call another that locks.
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<platform::SpoolerJobEntry>> queues_;
  // Keeps the order in which printers were added, which the map, sorted by name, would lose.
  std::vector<std::string> order_;
  std::optional<platform::SpoolerFailure> print_failure_;
  std::optional<platform::SpoolerFailure> printers_failure_;
  std::optional<platform::SpoolerFailure> jobs_failure_;
  // Refused and ignored ids apply to every printer, and stay set for the life of the object.
  std::set<std::uint32_t> refused_;
  std::set<std::uint32_t> ignored_;
  std::vector<PrintedJob> printed_;
  std::vector<std::uint32_t> delete_calls_;
  int listings_ = 0;
};

}  // namespace zelmo::test
