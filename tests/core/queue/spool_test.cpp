/*
 * Exercises the on-disk ticket queue through real folders below a temporary directory. A ticket is
 * one JSON file in the pending or the failed folder, and the tests write, list, move, requeue and
 * delete such files, then look at the folder contents, the returned error texts and the captured
 * log lines. Two tests race a worker thread against a second caller to check that a discard is
 * final and that a ticket is not lost between folders. Failures that depend on permissions or a
 * file-size limit run in a child process with ordinary rights, which reports back through its exit
 * code.
 */
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/files.hpp"
#include "core/logs/log.hpp"
#include "core/queue/spool.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/windows_skip.hpp"

namespace zelmo {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory and a log sink to read back. The sink is set for the whole
// process, so it is installed before the test body and taken out after it.
class SpoolTest : public ::testing::Test {
 protected:
  SpoolTest() {
    log::set_sink(sink_);
    log::set_filter(*log::Filter::parse(log::kDefaultFilter));
  }
  // This body runs before the members are destroyed, so the log lets go of the sink while the
  // fixture still holds it.
  ~SpoolTest() override { log::set_sink(nullptr); }

  // Uses the same root on each call, so a second call within one test reopens the same folders.
  // EXPECT is used because ASSERT only works in functions that return void.
  Spool open() {
    auto spool = open_spool(dir_.path() / "spool");
    EXPECT_TRUE(spool) << (spool ? "" : format_transport_error(spool.error()));
    return *spool;
  }

  test::TempDir dir_;
  std::shared_ptr<test::CapturingSink> sink_ =
      std::make_shared<test::CapturingSink>(test::LineForm::event);
};

// The same arguments give equal jobs, so tests can call it again to get the expected value instead
// of keeping a copy.
QueuedJob make_job(std::uint64_t number, std::string station = "kitchen",
                   std::string order = "o1") {
  QueuedJob job;
  job.id = make_job_id(number, station, order);
  job.order_id = order;
  job.order_number = "42";
  job.config_id = station;
  job.endpoint = SocketEndpoint{"127.0.0.1", 9100};
  job.bytes = "\x1b@ticket " + std::to_string(number) + "\n";
  job.queued_at_ms = 1'000;
  job.summary = "1x Tea";
  return job;
}

// Writes past the spool's own functions, to plant leftovers and damaged tickets. The stream is a
// temporary, so the file is closed before the next statement runs.
void put(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// The message of a spool error, after checking its kind and the text in front of it.
std::string spool_message(const TransportError& error) {
  const std::string text = format_transport_error(error);
  constexpr std::string_view kFront = "spool queue: ";
  if (!std::holds_alternative<TransportError::Spool>(error.kind) || !text.starts_with(kFront)) {
    return "not a spool error: " + text;
  }
  return text.substr(kFront.size());
}

// An error becomes a single list entry, so one comparison covers both the ids and the failure
// text.
std::vector<std::string> ids(const Result<std::vector<QueuedJob>, TransportError>& jobs) {
  std::vector<std::string> out;
  if (!jobs) {
    out.push_back("error: " + spool_message(jobs.error()));
    return out;
  }
  for (const auto& j : *jobs) {
    out.push_back(j.id);
  }
  return out;
}

std::string message(const Result<void, TransportError>& r) {
  return r ? "ok" : spool_message(r.error());
}

// Sorted because a directory iterator promises no order. Temporary and foreign files are listed
// too, so an exact comparison also proves that nothing was left behind.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(SpoolTest, OpenMakesBothFoldersAndClearsLeftoverTemps) {
  const fs::path root = dir_.path() / "a" / "b" / "spool";
  auto spool = open_spool(root);
  ASSERT_TRUE(spool);
  EXPECT_EQ(spool->pending, root / "pending");
  EXPECT_EQ(spool->failed, root / "failed");
  EXPECT_TRUE(fs::is_directory(spool->pending));
  EXPECT_TRUE(fs::is_directory(spool->failed));

  // One leftover goes into each folder, and a foreign file beside them shows that opening removes
  // only temporaries, not whatever it does not know.
  put(spool->pending / "000000000001-k-o.json.tmp", "{\"half");
  put(spool->failed / "x.json.tmp", "");
  put(spool->pending / "notes.txt", "keep");
  ASSERT_TRUE(open_spool(root));
  EXPECT_EQ(names_in(spool->pending), std::vector<std::string>{"notes.txt"});
  EXPECT_TRUE(names_in(spool->failed).empty());

  // A plain file stands where the root folder should be, so creating "pending" below it is the
  // first step that can fail.
  put(dir_.path() / "blocker", "x");
  auto blocked = open_spool(dir_.path() / "blocker");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(format_transport_error(blocked.error()),
            "spool queue: creating " + (dir_.path() / "blocker" / "pending").string() +
                ": Not a directory (os error 20)");
}

TEST_F(SpoolTest, PersistReplacesWholeAndLoadSortsByFileName) {
  Spool spool = open();
  // Written out of order on purpose. The zero-padded numbers make name order equal number order;
  // unpadded, "10" would sort before "2".
  for (std::uint64_t n : {10u, 2u, 7u}) {
    ASSERT_EQ(message(persist_job(spool, SpoolFolder::pending, make_job(n))), "ok");
  }
  // Same id, so the same file: the new content must replace the old, and the folder still holds
  // three files and not four.
  QueuedJob again = make_job(7);
  again.attempts = 1;
  again.endpoint = SpoolerEndpoint{"Backup"};
  again.failover_from = "kitchen";
  ASSERT_EQ(message(persist_job(spool, SpoolFolder::pending, again)), "ok");

  EXPECT_EQ(names_in(spool.pending), (std::vector<std::string>{"000000000002-kitchen-o1.json",
                                                               "000000000007-kitchen-o1.json",
                                                               "000000000010-kitchen-o1.json"}));
  EXPECT_EQ(read_file(job_file(spool, SpoolFolder::pending, again.id)).value(),
            json::write_compact(again));
  auto loaded = load_pending_jobs(spool);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 3u);
  EXPECT_EQ((*loaded)[0], make_job(2));
  EXPECT_EQ((*loaded)[1], again);
  EXPECT_EQ((*loaded)[2], make_job(10));
  EXPECT_EQ(count_pending_jobs(spool), 3u);
  // Ordinary writes and loads must not log anything.
  EXPECT_TRUE(sink_->take().empty());
}

TEST_F(SpoolTest, ListingsSkipForeignAndUnreadableEntriesAndReportEachOnce) {
  Spool spool = open();
  ASSERT_TRUE(persist_job(spool, SpoolFolder::pending, make_job(1)));
  put(spool.pending / "000000000002-kitchen-o1.json.tmp", "{\"id\":");
  put(spool.pending / "readme.txt", "not a ticket");
  // A name that is just "json" without a dot shows that the extension is tested, not the last
  // letters.
  put(spool.pending / "json", "no extension");
  fs::create_directory(spool.pending / "folder");
  EXPECT_EQ(ids(load_pending_jobs(spool)), std::vector<std::string>{make_job(1).id});
  EXPECT_TRUE(sink_->take().empty());

  const fs::path bad = spool.pending / "000000000003-kitchen-o1.json";
  // Six characters, hence the end of input reported at column 6.
  put(bad, "{\"id\":");
  std::string no_attempts = json::write_compact(make_job(4));
  // Removes the 13 characters of the key, its value and the comma. The missing field is noticed at
  // the closing brace, so the expected column equals the length of the shortened text.
  no_attempts.replace(no_attempts.find("\"attempts\":0,"), 13, "");
  const fs::path partial = spool.pending / "000000000004-kitchen-o1.json";
  put(partial, no_attempts);
  // Three listings, yet the check below allows just one line for each bad file. Reading the
  // captured lines also empties the sink, so later checks see only new ones.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(count_pending_jobs(spool), 1u);
  }
  EXPECT_EQ(sink_->take(),
            (std::vector<std::string>{
                "ERROR zelmo_core::queue: unreadable spool entry, skipping path=" + bad.string() +
                    " error=EOF while parsing a value at line 1 column 6",
                "ERROR zelmo_core::queue: unreadable spool entry, skipping path=" +
                    partial.string() + " error=missing field `attempts` at line 1 column " +
                    std::to_string(no_attempts.size()),
            }));
  // Skipping an entry must not delete it, since its bytes may be all that is left of the ticket.
  EXPECT_TRUE(fs::exists(bad));
  EXPECT_TRUE(fs::exists(partial));

  // A file mended and broken again is reported again.
  put(bad, json::write_compact(make_job(3)));
  // Job 1 and the mended job 3. Reading the file successfully is what makes its next failure worth
  // reporting again.
  EXPECT_EQ(count_pending_jobs(spool), 2u);
  put(bad, "[");
  EXPECT_EQ(count_pending_jobs(spool), 1u);
  // Only the file broken anew is reported; the one without attempts has stayed unreadable all
  // along and keeps quiet.
  EXPECT_EQ(sink_->take().size(), 1u);

  // The failed folder skips the same without a word, in listing order.
  ASSERT_TRUE(persist_job(spool, SpoolFolder::failed, make_job(5)));
  put(spool.failed / "000000000006-kitchen-o1.json", "garbage");
  put(spool.failed / "000000000007-kitchen-o1.json.tmp", "garbage");
  EXPECT_EQ(ids(list_failed_jobs(spool)), std::vector<std::string>{make_job(5).id});
  EXPECT_TRUE(sink_->take().empty());

  // Folders that are gone.
  fs::remove_all(spool.pending);
  fs::remove_all(spool.failed);
  EXPECT_EQ(
      ids(load_pending_jobs(spool)),
      std::vector<std::string>{"error: reading spool: No such file or directory (os error 2)"});
  EXPECT_EQ(ids(list_failed_jobs(spool)),
            std::vector<std::string>{
                "error: reading failed spool: No such file or directory (os error 2)"});
  // A plain count has no way to carry an error, so a missing folder counts as zero here, while the
  // load above returns the reason.
  EXPECT_EQ(count_pending_jobs(spool), 0u);
  auto cleared = clear_spool(spool);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(spool_message(cleared.error()),
            "reading spool: No such file or directory (os error 2)");
}

TEST_F(SpoolTest, RemoveDiscardAndClear) {
  Spool spool = open();
  // Ids that hold separators and dots reach their own file and no other.
  const QueuedJob odd = make_job(1, "../bar", "a/b\\c:*");
  const QueuedJob plain = make_job(2);
  const QueuedJob failed = make_job(3, "grill");
  ASSERT_TRUE(persist_job(spool, SpoolFolder::pending, odd));
  ASSERT_TRUE(persist_job(spool, SpoolFolder::pending, plain));
  ASSERT_TRUE(persist_job(spool, SpoolFolder::failed, failed));
  // The station part holds "../", which would lead out of the folder if the id were used as a file
  // name unchanged.
  EXPECT_EQ(job_file(spool, SpoolFolder::pending, odd.id).parent_path(), spool.pending);
  EXPECT_EQ(ids(load_pending_jobs(spool)), (std::vector<std::string>{odd.id, plain.id}));

  // The second pass finds nothing to delete and must still succeed: the goal is that the ticket is
  // gone, not that this call removed it.
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_EQ(message(remove_pending_job(spool, odd.id)), "ok");
    EXPECT_EQ(message(discard_job(spool, failed.id)), "ok");
  }
  EXPECT_EQ(message(discard_job(spool, "never-there")), "ok");
  EXPECT_EQ(ids(load_pending_jobs(spool)), std::vector<std::string>{plain.id});
  EXPECT_TRUE(names_in(spool.failed).empty());

  ASSERT_TRUE(persist_job(spool, SpoolFolder::pending, odd));
  ASSERT_TRUE(persist_job(spool, SpoolFolder::failed, failed));
  put(spool.pending / "000000000009-kitchen-o1.json", "broken");
  auto cleared = clear_spool(spool);
  ASSERT_TRUE(cleared) << format_transport_error(cleared.error());
  // The count spans both folders: plain and odd from pending, plus one from failed. The broken
  // file is not counted.
  EXPECT_EQ(*cleared, 3u);
  // Only the ticket it could not read stays.
  EXPECT_EQ(names_in(spool.pending), std::vector<std::string>{"000000000009-kitchen-o1.json"});
  EXPECT_TRUE(names_in(spool.failed).empty());
  // Zero although the broken file is still there, so the result counts removed tickets and not
  // files found.
  EXPECT_EQ(*clear_spool(spool), 0u);
}

// An order's tickets are readable as soon as they are written, before their batch sync, and a
// ticket discarded before that sync is no failure of it.
TEST_F(SpoolTest, UnsyncedTicketsReadAtOnceAndTheirSyncSkipsADiscardedOne) {
  Spool spool = open();
  const QueuedJob a = make_job(1);
  const QueuedJob b = make_job(2);
  ASSERT_TRUE(persist_job_unsynced(spool, SpoolFolder::pending, a));
  ASSERT_TRUE(persist_job_unsynced(spool, SpoolFolder::pending, b));
  EXPECT_EQ(ids(load_pending_jobs(spool)), (std::vector<std::string>{a.id, b.id}));
  ASSERT_TRUE(discard_job(spool, a.id));
  // Still names the discarded ticket, as a caller would that collected its ids before the discard.
  const std::vector<std::string> both{a.id, b.id};
  EXPECT_EQ(message(sync_jobs(spool, SpoolFolder::pending, both)), "ok");
  EXPECT_EQ(ids(load_pending_jobs(spool)), std::vector<std::string>{b.id});
  // A skipped ticket must leave no fault behind, because a fault is kept by the spool and stays
  // visible after the call.
  EXPECT_FALSE(spool_fault(spool));
}

// A worker that still holds a ticket which a discard or clear removed does not bring it back.
TEST_F(SpoolTest, WriteAfterHandOverNeedsThePendingFile) {
  Spool spool = open();
  QueuedJob job = make_job(1);
  ASSERT_TRUE(persist_job(spool, SpoolFolder::pending, job));
  job.attempts = 1;
  // The answer has two levels: the Result tells whether the file operations worked, the bool
  // inside whether the ticket was still pending and so was written.
  auto rewritten = persist_if_pending(spool, SpoolFolder::pending, job);
  ASSERT_TRUE(rewritten);
  EXPECT_TRUE(*rewritten);
  EXPECT_EQ(load_pending_jobs(spool)->at(0).attempts, 1u);

  // A copy of the same spool, as the queue commands use the running agent's.
  const Spool commands = spool;
  ASSERT_EQ(*clear_spool(commands), 1u);
  job.attempts = 2;
  // The pending file decides in both cases, even when the write would go to the failed folder.
  // Otherwise a worker giving up could bring a cleared ticket back as a failed one.
  for (const auto folder : {SpoolFolder::pending, SpoolFolder::failed}) {
    rewritten = persist_if_pending(spool, folder, job);
    ASSERT_TRUE(rewritten);
    EXPECT_FALSE(*rewritten);
  }
  EXPECT_TRUE(names_in(spool.pending).empty());
  EXPECT_TRUE(names_in(spool.failed).empty());
}

// A worker giving a ticket up while the panel reprints it: whichever comes first, the ticket
// ends in exactly one of the folders, never in none.
TEST_F(SpoolTest, GivingUpRacingAReprintNeverLosesTheTicket) {
  Spool spool = open();
  const Spool commands = spool;
  ManualClock clock(from_unix_millis(5'000'000));
  const QueuedJob job = make_job(1);
  for (int round = 0; round < 200; ++round) {
    ASSERT_TRUE(persist_job(spool, SpoolFolder::pending, job));
    // Set once the move has returned, which tells the other thread that its next try may be its
    // last.
    std::atomic<bool> moved{false};
    std::thread reprint([&] {
      for (int tries = 0; tries < 100000; ++tries) {
        // Read before the requeue and not after it, so that at least one full try starts when the
        // move is known to be done. Read afterwards, the loop could stop without such a try.
        const bool last = moved.load();
        (void)requeue_failed_job(commands, job.id, clock);
        if (last) {
          break;
        }
      }
    });
    ASSERT_TRUE(move_pending_to_failed(spool, job));
    moved = true;
    reprint.join();
    // Zero would mean the ticket was lost, two that it exists in both folders or that a temporary
    // file was left.
    const auto files = names_in(spool.pending).size() + names_in(spool.failed).size();
    ASSERT_EQ(files, 1u) << "round " << round;
    // Empties both folders, so the count in the next round starts from nothing.
    ASSERT_TRUE(clear_spool(commands));
  }
}

TEST_F(SpoolTest, AnUnreadableEntryIsReportedOncePerProcess) {
  const fs::path bad = dir_.path() / "spool" / "pending" / "000000000001-k-o.json";
  for (int opening = 0; opening < 3; ++opening) {
    // Every spool dropped in between, as the queue commands open and drop their own.
    Spool spool = open();
    // Planted after the first opening, because only then does the pending folder exist.
    if (opening == 0) {
      put(bad, "nonsense");
    }
    EXPECT_EQ(count_pending_jobs(spool), 0u);
  }
  // Three openings give one line, so the record of reported files has to outlive each Spool
  // object.
  EXPECT_EQ(sink_->take().size(), 1u);
}

// A discard that lands while a worker keeps rewriting the ticket wins: once it returned, no
// rewrite brings the file back.
TEST_F(SpoolTest, DiscardWinsOverConcurrentRewrites) {
  Spool spool = open();
  for (int round = 0; round < 20; ++round) {
    QueuedJob job = make_job(static_cast<std::uint64_t>(round));
    ASSERT_TRUE(persist_job(spool, SpoolFolder::pending, job));
    std::atomic<bool> discarded{false};
    std::atomic<int> writes_after{0};
    // The worker changes only attempts while the main thread reads only the id, so sharing the job
    // needs no lock.
    std::thread worker([&] {
      for (std::uint32_t attempt = 1; attempt <= 200; ++attempt) {
        job.attempts = attempt;
        // Taken before the write, so only a write that began after the discard had returned counts
        // against it. One that was already under way may still succeed.
        const bool gone_before = discarded.load();
        auto wrote = persist_if_pending(spool, SpoolFolder::pending, job);
        if (wrote && *wrote && gone_before) {
          ++writes_after;
        }
        // The first refusal ends the loop, as the file is gone for good from then on.
        if (wrote && !*wrote) {
          break;
        }
      }
    });
    // Waits 0, 200, 400, 600 or 800 microseconds, so the discard lands at different points of the
    // rewriting.
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
    ASSERT_EQ(message(discard_job(spool, job.id)), "ok");
    discarded = true;
    worker.join();
    EXPECT_EQ(writes_after.load(), 0) << round;
    // Catches what the counter cannot: a write that began before the discard but put the file back
    // after it.
    EXPECT_FALSE(fs::exists(job_file(spool, SpoolFolder::pending, job.id))) << round;
  }
}

TEST_F(SpoolTest, RequeueResetsAttemptsAndAgeAndKeepsTheFailover) {
  Spool spool = open();
  ManualClock clock(from_unix_millis(5'000'000));
  QueuedJob job = make_job(4);
  job.attempts = 3;
  job.endpoint = SocketEndpoint{"127.0.0.2", 9101};
  job.failover_from = "bar";
  job.cut_short_after = 150;
  ASSERT_TRUE(persist_job(spool, SpoolFolder::failed, job));

  EXPECT_EQ(message(requeue_failed_job(spool, job.id, clock)), "ok");
  EXPECT_TRUE(names_in(spool.failed).empty());
  auto pending = load_pending_jobs(spool);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  // Starting from the failed job means that whatever is not reset below, such as the endpoint and
  // failover_from, has to be carried over unchanged.
  QueuedJob expected = job;
  expected.attempts = 0;
  expected.queued_at_ms = 5'000'000;
  // A reprint is a fresh try: the ticket is no longer a cut-short problem.
  expected.cut_short_after.reset();
  EXPECT_EQ(pending->at(0), expected);
  EXPECT_EQ(ticket_age(pending->at(0), clock), std::chrono::milliseconds(0));

  // Not in the failed folder: nothing changes.
  EXPECT_EQ(message(requeue_failed_job(spool, job.id, clock)),
            "reading failed ticket " + job.id + ": No such file or directory (os error 2)");
  // The failed second requeue must neither add a ticket nor touch the one already waiting.
  EXPECT_EQ(load_pending_jobs(spool)->size(), 1u);

  put(job_file(spool, SpoolFolder::failed, "bad"), "{}");
  EXPECT_EQ(message(requeue_failed_job(spool, "bad", clock)),
            "parsing failed ticket bad: missing field `id` at line 1 column 2");
  // A ticket that cannot be parsed stays in the failed folder, so a requeue does not destroy what
  // it could not move.
  EXPECT_TRUE(fs::exists(job_file(spool, SpoolFolder::failed, "bad")));
}

TEST_F(SpoolTest, WriteFailures) {
  ZELMO_SKIP_ON_WINDOWS("compares the POSIX error texts and numbers of failed file operations");
  Spool spool = open();
  QueuedJob job = make_job(1);
  // The final name is taken by a folder that is not empty.
  fs::create_directories(job_file(spool, SpoolFolder::pending, job.id) / "inside");
  // The word "committing" shows that the temporary file was written and only the last step, giving
  // it its final name, was refused.
  EXPECT_EQ(message(persist_job(spool, SpoolFolder::pending, job)),
            "committing " + job.id + ": Is a directory (os error 21)");

  // Broken UTF-8 in a text is written as U+FFFD, so the ticket is kept and reads back.
  job = make_job(2);
  // The byte 0xFF does not occur in valid UTF-8, so the writer must replace it. The replacement
  // reads back as the three bytes EF BF BD.
  job.summary = "\xff";
  EXPECT_EQ(message(persist_job(spool, SpoolFolder::pending, job)), "ok");
  auto pending = load_pending_jobs(spool);
  ASSERT_TRUE(pending.has_value());
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ(pending->at(0).id, job.id);
  EXPECT_EQ(pending->at(0).summary, "\xEF\xBF\xBD");
}

#if !defined(_WIN32)
// The failures that need file permissions or limits, run as an ordinary user; every
// mismatch is written to the error output. Answers the number of mismatches.
int permission_and_size_failures(const fs::path& root) {
  // This runs outside the fixture, in the child, so it has to install its own sink.
  auto sink = std::make_shared<test::CapturingSink>(test::LineForm::event);
  log::set_sink(sink);
  log::set_filter(*log::Filter::parse(log::kDefaultFilter));
  int mismatches = 0;
  // Counts and prints instead of using EXPECT, because the parent judges this run by its exit
  // status.
  const auto expect = [&](const std::string& got, const std::string& want) {
    if (got != want) {
      std::cerr << "got:  " << got << "\nwant: " << want << "\n";
      ++mismatches;
    }
  };
  const std::string denied = ": Permission denied (os error 13)";
  Spool spool = *open_spool(root);
  const QueuedJob a = make_job(1);
  const QueuedJob b = make_job(2);
  expect(message(persist_job(spool, SpoolFolder::pending, a)), "ok");

  // Without the write right on the folder, files in it can still be listed and opened, but none
  // can be created or removed.
  fs::permissions(spool.pending, fs::perms::owner_read | fs::perms::owner_exec);
  expect(message(persist_job(spool, SpoolFolder::pending, b)),
         "creating temp for " + b.id + denied);
  expect(message(remove_pending_job(spool, a.id)), "removing " + a.id + denied);
  // Same text as for the plain removal above, so this failure comes from the pending folder.
  expect(message(discard_job(spool, a.id)), "removing " + a.id + denied);
  fs::permissions(spool.pending, fs::perms::owner_all);

  // A ticket that cannot be opened to be synced fails its order's sync, which becomes the
  // spool's fault.
  expect(message(persist_job_unsynced(spool, SpoolFolder::pending, b)), "ok");
  // Takes the rights from the file and not the folder, so the ticket is still found but cannot be
  // opened.
  fs::permissions(job_file(spool, SpoolFolder::pending, b.id), fs::perms::none);
  const std::vector<std::string> both{a.id, b.id};
  const std::string unsyncable = "syncing " + spool.pending.string() + denied;
  expect(message(sync_jobs(spool, SpoolFolder::pending, both)), unsyncable);
  // The failed sync is also remembered by the spool, now with the front text that message() cuts
  // off.
  expect(spool_fault(spool).value_or("none"), "spool queue: " + unsyncable);
  fs::permissions(job_file(spool, SpoolFolder::pending, b.id), fs::perms::owner_all);
  expect(message(remove_pending_job(spool, b.id)), "ok");

  // Puts the ticket in the failed folder, so that the next two calls fail there instead, each with
  // its own wording.
  expect(message(persist_job(spool, SpoolFolder::failed, a)), "ok");
  fs::permissions(spool.failed, fs::perms::owner_read | fs::perms::owner_exec);
  expect(message(discard_job(spool, a.id)), "discarding " + a.id + denied);
  expect(message(requeue_failed_job(spool, a.id)), "clearing failed ticket " + a.id + denied);
  fs::permissions(spool.failed, fs::perms::owner_all);

  // An entry that cannot be read is reported once, with the system's reason.
  const fs::path locked = job_file(spool, SpoolFolder::pending, a.id);
  // The pending file of this ticket has to exist by now, or changing its permissions would throw.
  // The steps above must therefore keep their order.
  fs::permissions(locked, fs::perms::none);
  expect(std::to_string(count_pending_jobs(spool)), "0");
  expect(std::to_string(count_pending_jobs(spool)), "0");
  const auto lines = sink->take();
  // The list may be empty if nothing was logged, and back() on an empty vector is undefined, hence
  // the test first.
  expect(lines.empty() ? "" : lines.back(),
         "ERROR zelmo_core::queue: unreadable spool entry, skipping path=" + locked.string() +
             " error=Permission denied (os error 13)");
  expect(std::to_string(lines.size()), "1");

  // The file system refuses more bytes.
  ::signal(SIGXFSZ, SIG_IGN);
  // 64 bytes is less than the JSON of a single ticket, so the write runs into the limit. With the
  // signal ignored, it fails with an error instead of ending the process. The hard limit is
  // lowered too and an ordinary user cannot raise it again, so this step has to come last.
  const rlimit small{64, 64};
  ::setrlimit(RLIMIT_FSIZE, &small);
  expect(message(persist_job(spool, SpoolFolder::pending, b)),
         "writing " + b.id + ": File too large (os error 27)");
  return mismatches;
}
#endif

// File permissions do not bind the superuser, so these run in a child that has given up its
// rights first.
#if defined(_WIN32)
ZELMO_SKIPPED_ON_WINDOWS(SpoolDeathTest, PermissionAndSizeFailures,
                         "POSIX modes and a POSIX file-size limit make the failures")
#else
TEST(SpoolDeathTest, PermissionAndSizeFailures) {
  // In this style the child starts the test program anew and runs this test up to EXPECT_EXIT,
  // instead of going on from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir dir;
  // The folder may belong to the superuser, so it is opened to everyone; otherwise the child could
  // not create the spool in it after giving up its rights.
  fs::permissions(dir.path(), fs::perms::all);
  const fs::path root = dir.path() / "spool";
  // The group is changed before the user, because after setuid the process may no longer change
  // its group. Exit code 2 means the rights could not be dropped, 1 that some text differed; only
  // 0 passes.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
          std::exit(2);
        }
        std::exit(permission_and_size_failures(root) == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace zelmo
