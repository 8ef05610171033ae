#pragma once

// The spool: every kitchen ticket lives on disk from the moment it is queued until it has
// printed, one JSON file per ticket (`QueuedJob`) in one of two folders under the spool
// folder: "pending" (still to print) and "failed" (given up, waiting for a reprint or a
// discard).
//
// Concurrency: every operation may be called from any thread. A `Spool` is a cheap copy; the
// copies of one open_spool share one lock, under which every operation that writes or deletes
// a file runs whole, so a discard, clear or reprint never interleaves with a worker's rewrite
// of the same ticket. A second open_spool of the folder takes a lock of its own and removes the
// temporary files of writes in progress, so REQUIRES: while a spool of a folder is in use,
// nothing opens that folder again; whatever else works on it takes a copy. In the program the
// print service opens it at its start; while the service runs, the queue commands work through
// its spool (agent_spool) and open the folder themselves only while no agent runs, holding the
// shell's agent lock so that none starts meanwhile. One process at a time runs on the folder
// (the shell's single instance). Readers (listings, counts) take no lock: every write goes
// through a temporary sibling and a rename, so they see each file either before or after a
// change, never half-written.
//
// Failures are the spool kind of `TransportError`, "spool queue: " and one of the fixed
// messages below; nothing throws.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/base/transport_error.hpp"
#include "core/queue/job.hpp"

namespace zelmo {

enum class SpoolFolder { pending, failed };

namespace detail {
struct SpoolShared;
}

struct Spool {
  std::filesystem::path pending;
  std::filesystem::path failed;
  // The lock and the standing fault of this open spool, shared by its copies.
  std::shared_ptr<detail::SpoolShared> shared;
};

// Creates both folders (and missing parents, private to the user) and removes the temporary
// files an interrupted write left behind. Fails with "creating {folder}: {os error}".
Result<Spool, TransportError> open_spool(const std::filesystem::path& spool_dir);

// The last failure to write or delete a file of this spool folder (its TransportError text),
// standing until a write succeeds; none while the spool is healthy. Shared by the copies of
// one open spool. Any thread.
std::optional<std::string> spool_fault(const Spool& spool);

// Whether the spool can take files: creates and removes a probe file in pending/. A failure
// ("creating temp for write-probe: ..." or "removing write-probe: ...") becomes the spool's
// fault; a success clears it.
Result<void, TransportError> probe_spool(const Spool& spool);

// The file of job `id` in a folder; every operation from an id to a file goes through it.
std::filesystem::path job_file(const Spool& spool, SpoolFolder folder, std::string_view id);

// Writes the job's file in `folder`, replacing an earlier one in one step: a crash leaves the
// old file or the new one, never part of one. Fails with "encoding", "creating temp for",
// "writing" or "committing" followed by the job id and the reason; the old file then stands.
Result<void, TransportError> persist_job(const Spool& spool, SpoolFolder folder,
                                         const QueuedJob& job);

// persist_job without waiting for the disk: the file is whole and in place for every reader,
// but a power cut may still take it or leave it empty (then an unreadable entry). For the
// tickets of one order, which sync_jobs then makes durable together.
Result<void, TransportError> persist_job_unsynced(const Spool& spool, SpoolFolder folder,
                                                  const QueuedJob& job);

// Makes the files of these jobs in `folder` durable: each file's data, then the folder once.
// A file removed meanwhile (a discard) is skipped. Runs outside the spool's lock, so the other
// stations' workers are not held up by it; a rewrite of one of the files meanwhile syncs itself.
// Fails with "syncing {folder}: {os error}", which becomes the spool's fault.
Result<void, TransportError> sync_jobs(const Spool& spool, SpoolFolder folder,
                                       std::span<const std::string> ids);

// persist_job, but only while the job's pending file still exists, checked under the spool's
// lock: a worker writes with this after it took the ticket over (rewrite after a failed
// attempt, failover, the move to the failed folder), so a ticket that a discard or clear just
// removed is not brought back. Answers whether it wrote.
Result<bool, TransportError> persist_if_pending(const Spool& spool, SpoolFolder folder,
                                                const QueuedJob& job);

// Moves a ticket a worker gives up from pending to failed in one step under the spool's lock:
// only while its pending file still exists (a discarded ticket stays discarded), and so that a
// reprint of the failed copy cannot come in between the write and the delete and have its new
// pending file deleted. Answers whether it moved; fails with the write's or the delete's text.
Result<bool, TransportError> move_pending_to_failed(const Spool& spool, const QueuedJob& job);

// Every readable pending ticket, by file name (the zero-padded job number makes that the order
// of job numbers). Unreadable and unparsable ".json" files are skipped and left in place, each
// reported once per process ("unreadable spool entry, skipping"); other files and leftover
// ".json.tmp" files are ignored. Fails with "reading spool: {os error}".
Result<std::vector<QueuedJob>, TransportError> load_pending_jobs(const Spool& spool);

// Every readable failed ticket in folder-listing order; unreadable ones are skipped without a
// note. Fails with "reading failed spool: {os error}".
Result<std::vector<QueuedJob>, TransportError> list_failed_jobs(const Spool& spool);

// How many pending tickets load; 0 when the folder cannot be listed.
std::size_t count_pending_jobs(const Spool& spool);

// Deletes the job's pending file; a missing file counts as deleted. Fails with
// "removing {id}: {os error}".
Result<void, TransportError> remove_pending_job(const Spool& spool, std::string_view id);

// Deletes the job from both folders; an id found nowhere succeeds. Fails with the pending
// folder's "removing" or the failed folder's "discarding {id}: {os error}".
Result<void, TransportError> discard_job(const Spool& spool, std::string_view id);

// Discards every readable pending ticket, then every readable failed one; answers how many.
// A listing failure ends it before anything is deleted; the first failing discard ends it and
// leaves the rest. Unreadable files stay.
Result<std::size_t, TransportError> clear_spool(const Spool& spool);

// Moves a failed ticket back to pending for the next start of the print service, with its
// attempts at 0, queued now, so that it is not given up as too old the moment it is
// replayed, and no longer marked cut short; its endpoint and failover station stay. Fails with
// "reading failed ticket", "parsing failed ticket" or "clearing failed ticket" followed by the id
// and the reason, or with persist_job's error.
Result<void, TransportError> requeue_failed_job(const Spool& spool, std::string_view id,
                                                const Clock& clock = system_clock());

}  // namespace zelmo
