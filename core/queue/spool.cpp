#include "core/queue/spool.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/utf8.hpp"
#include "core/logs/log.hpp"
#include "core/queue/file_names.hpp"

namespace fs = std::filesystem;

namespace zelmo {
namespace detail {

struct SpoolShared {
  // Held for the whole of every operation that writes or deletes a file. No spool state lives
  // in memory (the files are the state and change only by whole renames and deletes), so a
  // failure inside leaves nothing torn and there is no poison to carry.
  std::mutex lock;
  // The last failure to write or delete a file, until a write succeeds. Its own lock, so the
  // pages asking for it never wait behind a slow disk write.
  std::mutex fault_lock;
  std::optional<std::string> fault;
};

}  // namespace detail

namespace {

constexpr std::string_view kTarget = "zelmo_core::queue";
// Bounds the memory of the noted paths. With 4096 held, the next report empties the set first, so
// entries that are still broken may be logged once more.
constexpr std::size_t kMaxNoted = 4096;

using detail::SpoolShared;

TransportError spool_error(std::string_view what, std::string_view subject,
                           const std::error_code& ec) {
  return TransportError::spool(std::string(what) + " " + std::string(subject) + ": " +
                               os_error_text(ec));
}

// For failures of a whole folder, where there is no ticket id to name.
TransportError spool_error(std::string_view what, const std::error_code& ec) {
  return TransportError::spool(std::string(what) + ": " + os_error_text(ec));
}

// The reference points into the given Spool and is valid only as long as that object is.
const fs::path& folder_path(const Spool& spool, SpoolFolder folder) {
  return folder == SpoolFolder::pending ? spool.pending : spool.failed;
}

// The name ends in ".tmp", so json_entries passes over a half-written file, while is_temp_name
// still recognises it for cleaning up.
fs::path temp_file(const Spool& spool, SpoolFolder folder, std::string_view id) {
  return folder_path(spool, folder) / (job_file_stem(id) + ".json.tmp");
}

// Compared as paths: a foreign name need not convert to narrow text on Windows.
bool is_temp_name(const fs::path& p) {
  // For "a.json.tmp" the extension is ".tmp" and the stem "a.json" has the extension ".json", so
  // it matches; a plain "a.tmp" does not and is left alone.
  return p.extension() == ".tmp" && p.stem().extension() == ".json";
}

// Best effort: a listing or delete error does not fail the opening, since a leftover that stays is
// not listed as a ticket. The counter bounds the loop at a million entries.
void remove_leftover_temps(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (int guard = 0; !ec && it != fs::directory_iterator() && guard < 1'000'000; ++guard) {
    if (is_temp_name(it->path())) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
    it.increment(ec);
  }
}

// Every ".json" file of a folder, or the listing's failure.
Result<std::vector<fs::path>, std::error_code> json_entries(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    return fail(ec);
  }
  std::vector<fs::path> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      return fail(ec);
    }
    if (it->path().extension() == ".json") {
      out.push_back(it->path());
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if the
  // folder were finished. This check keeps a partial list from passing as a complete one.
  if (ec) {
    return fail(ec);
  }
  return out;
}

// Unreadable pending entries already reported in this process, so that counts (asked for
// every few seconds by the pages and the health answer) and spools opened afresh by the queue
// commands do not repeat the same error line.
struct Noted {
  std::mutex lock;
  std::set<fs::path> paths;
};

Noted& noted() {
  static Noted instance;
  return instance;
}

void note_unreadable(const fs::path& path, std::string_view error) {
  {
    auto& n = noted();
    std::lock_guard guard(n.lock);
    if (n.paths.size() >= kMaxNoted) {
      n.paths.clear();
    }
    // Insertion fails for a path already in the set, which means its error line has been logged
    // before.
    if (!n.paths.insert(path).second) {
      return;
    }
  }
  // Logged after the inner block has released the lock, so other threads do not wait on the log.
  log::error(kTarget, "unreadable spool entry, skipping", {{"path", path}, {"error", error}});
}

// A mended file that breaks again is reported again.
void note_readable(const fs::path& path) {
  auto& n = noted();
  std::lock_guard guard(n.lock);
  if (!n.paths.empty()) {
    n.paths.erase(path);
  }
}

void note_fault(const Spool& spool, const TransportError& error) {
  if (!spool.shared) {
    return;
  }
  std::lock_guard guard(spool.shared->fault_lock);
  spool.shared->fault = format_transport_error(error);
}

void note_write_succeeded(const Spool& spool) {
  if (!spool.shared) {
    return;
  }
  std::lock_guard guard(spool.shared->fault_lock);
  spool.shared->fault.reset();
}

Result<void, TransportError> write_job_unnoted(const Spool& spool, SpoolFolder folder,
                                               const QueuedJob& job, bool sync) {
  const std::string text = json::write_compact(job);
  // The reader refuses text that is not UTF-8; such a file would be a ticket lost on disk.
  if (!utf8::is_valid(text)) {
    return fail(TransportError::spool("encoding " + job.id + ": a text field is not valid UTF-8"));
  }
  const fs::path target = job_file(spool, folder, job.id);
  const fs::path temp = temp_file(spool, folder, job.id);
  auto written = write_file_atomically(target, temp, text, {.sync = sync, .mode = 0600});
  if (written) {
    return {};
  }
  const auto& error = written.error();
  if (error.stage == AtomicWriteError::Stage::rename) {
    return fail(spool_error("committing", job.id, error.error));
  }
  // The shared writer reports creating, writing and flushing as one stage; whether the
  // temporary file came into being tells the first apart.
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(temp, ec))) {
    return fail(spool_error("creating temp for", job.id, error.error));
  }
  return fail(spool_error("writing", job.id, error.error));
}

// Every write's outcome is the spool's health: a failure stands until the next success.
Result<void, TransportError> write_job(const Spool& spool, SpoolFolder folder, const QueuedJob& job,
                                       bool sync = true) {
  auto written = write_job_unnoted(spool, folder, job, sync);
  if (written) {
    note_write_succeeded(spool);
  } else {
    note_fault(spool, written.error());
  }
  return written;
}

Result<void, TransportError> remove_from(const Spool& spool, SpoolFolder folder,
                                         std::string_view id, std::string_view what) {
  std::error_code ec;
  fs::remove(job_file(spool, folder, id), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    auto error = spool_error(what, id, ec);
    note_fault(spool, error);
    return fail(std::move(error));
  }
  return {};
}

// For callers that already hold the lock. If the pending delete fails, the failed copy is not
// touched.
Result<void, TransportError> discard_unlocked(const Spool& spool, std::string_view id) {
  if (auto removed = remove_from(spool, SpoolFolder::pending, id, "removing"); !removed) {
    return removed;
  }
  return remove_from(spool, SpoolFolder::failed, id, "discarding");
}

}  // namespace

Result<Spool, TransportError> open_spool(const fs::path& spool_dir) {
  Spool spool{spool_dir / "pending", spool_dir / "failed", nullptr};
  for (const auto* folder : {&spool.pending, &spool.failed}) {
    if (auto made = create_private_directories(*folder); !made) {
      return fail(spool_error("creating", folder->string(), made.error()));
    }
  }
  spool.shared = std::make_shared<SpoolShared>();
  // Nothing else works on the folder while it is opened (the contract in the header), so every
  // temporary file in it is the leftover of an interrupted write.
  remove_leftover_temps(spool.pending);
  remove_leftover_temps(spool.failed);
  return spool;
}

std::optional<std::string> spool_fault(const Spool& spool) {
  if (!spool.shared) {
    return std::nullopt;
  }
  std::lock_guard guard(spool.shared->fault_lock);
  return spool.shared->fault;
}

Result<void, TransportError> probe_spool(const Spool& spool) {
  std::lock_guard guard(spool.shared->lock);
  // A ".json.tmp" name: every reader ignores it and the next open removes a leftover.
  const fs::path probe = spool.pending / "write-probe.json.tmp";
  auto written = write_file_atomically(probe, probe, "probe", {.sync = false, .mode = 0600});
  if (!written) {
    auto error = spool_error("creating temp for", "write-probe", written.error().error);
    note_fault(spool, error);
    return fail(std::move(error));
  }
  std::error_code ec;
  fs::remove(probe, ec);
  if (ec) {
    auto error = spool_error("removing", "write-probe", ec);
    note_fault(spool, error);
    return fail(std::move(error));
  }
  note_write_succeeded(spool);
  return {};
}

fs::path job_file(const Spool& spool, SpoolFolder folder, std::string_view id) {
  return folder_path(spool, folder) / (job_file_stem(id) + ".json");
}

Result<void, TransportError> persist_job(const Spool& spool, SpoolFolder folder,
                                         const QueuedJob& job) {
  std::lock_guard guard(spool.shared->lock);
  return write_job(spool, folder, job);
}

Result<void, TransportError> persist_job_unsynced(const Spool& spool, SpoolFolder folder,
                                                  const QueuedJob& job) {
  std::lock_guard guard(spool.shared->lock);
  return write_job(spool, folder, job, false);
}

Result<void, TransportError> sync_jobs(const Spool& spool, SpoolFolder folder,
                                       std::span<const std::string> ids) {
  std::vector<fs::path> files;
  files.reserve(ids.size());
  for (const auto& id : ids) {
    files.push_back(job_file(spool, folder, id));
  }
  if (auto synced = sync_files(files); !synced) {
    auto error = spool_error("syncing", folder_path(spool, folder).string(), synced.error());
    note_fault(spool, error);
    return fail(std::move(error));
  }
  return {};
}

Result<bool, TransportError> persist_if_pending(const Spool& spool, SpoolFolder folder,
                                                const QueuedJob& job) {
  std::lock_guard guard(spool.shared->lock);
  std::error_code ec;
  // Looks in pending even when the target is the failed folder, because the pending file is what
  // shows that the ticket is still live. This function leaves that file in place.
  if (!fs::exists(fs::symlink_status(job_file(spool, SpoolFolder::pending, job.id), ec))) {
    return false;
  }
  if (auto written = write_job(spool, folder, job); !written) {
    return fail(std::move(written.error()));
  }
  return true;
}

Result<bool, TransportError> move_pending_to_failed(const Spool& spool, const QueuedJob& job) {
  std::lock_guard guard(spool.shared->lock);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(job_file(spool, SpoolFolder::pending, job.id), ec))) {
    return false;
  }
  // Written before the pending file goes: a stop in between leaves two copies, whereas the reverse
  // order could lose the ticket.
  if (auto written = write_job(spool, SpoolFolder::failed, job); !written) {
    return fail(std::move(written.error()));
  }
  // If this delete fails, the caller gets an error although the failed copy is already on disk.
  if (auto removed = remove_from(spool, SpoolFolder::pending, job.id, "removing"); !removed) {
    return fail(std::move(removed.error()));
  }
  return true;
}

Result<std::vector<QueuedJob>, TransportError> load_pending_jobs(const Spool& spool) {
  auto entries = json_entries(spool.pending);
  if (!entries) {
    return fail(spool_error("reading spool", entries.error()));
  }
  // Names compare character by character, so padding matters: "10" sorts before "9", but "09"
  // before "10". Native text avoids a conversion that could fail on foreign names.
  std::sort(entries->begin(), entries->end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  std::vector<QueuedJob> jobs;
  for (const auto& path : *entries) {
    auto text = read_file(path);
    if (!text) {
      // No lock is held here, so a worker or a discard may delete a file between the listing and
      // this read. That is normal and is not reported.
      if (text.error() != std::errc::no_such_file_or_directory) {
        note_unreadable(path, os_error_text(text.error()));
      }
      continue;
    }
    auto job = json::read_text<QueuedJob>(*text);
    if (!job) {
      note_unreadable(path, job.error().message);
      continue;
    }
    note_readable(path);
    jobs.push_back(std::move(*job));
  }
  return jobs;
}

Result<std::vector<QueuedJob>, TransportError> list_failed_jobs(const Spool& spool) {
  auto entries = json_entries(spool.failed);
  if (!entries) {
    return fail(spool_error("reading failed spool", entries.error()));
  }
  std::vector<QueuedJob> jobs;
  for (const auto& path : *entries) {
    auto text = read_file(path);
    if (!text) {
      continue;
    }
    if (auto job = json::read_text<QueuedJob>(*text)) {
      jobs.push_back(std::move(*job));
    }
  }
  return jobs;
}

// Reads and parses every pending file rather than counting names, so broken files are left out,
// and the cost grows with the number of tickets.
std::size_t count_pending_jobs(const Spool& spool) {
  auto jobs = load_pending_jobs(spool);
  return jobs ? jobs->size() : 0;
}

Result<void, TransportError> remove_pending_job(const Spool& spool, std::string_view id) {
  std::lock_guard guard(spool.shared->lock);
  return remove_from(spool, SpoolFolder::pending, id, "removing");
}

Result<void, TransportError> discard_job(const Spool& spool, std::string_view id) {
  std::lock_guard guard(spool.shared->lock);
  return discard_unlocked(spool, id);
}

Result<std::size_t, TransportError> clear_spool(const Spool& spool) {
  std::lock_guard guard(spool.shared->lock);
  // Both loaders take no lock, so they can run while this function holds it. Both lists are
  // complete before the first delete.
  auto pending = load_pending_jobs(spool);
  if (!pending) {
    return fail(std::move(pending.error()));
  }
  auto failed = list_failed_jobs(spool);
  if (!failed) {
    return fail(std::move(failed.error()));
  }
  std::size_t discarded = 0;
  for (const auto* list : {&*pending, &*failed}) {
    for (const auto& job : *list) {
      if (auto done = discard_unlocked(spool, job.id); !done) {
        return fail(std::move(done.error()));
      }
      ++discarded;
    }
  }
  return discarded;
}

Result<void, TransportError> requeue_failed_job(const Spool& spool, std::string_view id,
                                                const Clock& clock) {
  std::lock_guard guard(spool.shared->lock);
  const fs::path failed_file = job_file(spool, SpoolFolder::failed, id);
  auto text = read_file(failed_file);
  if (!text) {
    return fail(spool_error("reading failed ticket", id, text.error()));
  }
  auto job = json::read_text<QueuedJob>(*text);
  if (!job) {
    return fail(TransportError::spool("parsing failed ticket " + std::string(id) + ": " +
                                      job.error().message));
  }
  job->attempts = 0;
  job->cut_short_after.reset();
  job->queued_at_ms = now_unix_millis(clock);
  if (auto written = write_job(spool, SpoolFolder::pending, *job); !written) {
    return written;
  }
  std::error_code ec;
  if (!fs::remove(failed_file, ec)) {
    if (!ec) {
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    return fail(spool_error("clearing failed ticket", id, ec));
  }
  return {};
}

}  // namespace zelmo
