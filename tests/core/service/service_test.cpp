#include "core/service.hpp"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "core/queue/spool.hpp"
#include "tests/core/service/service_rig.hpp"
#include "tests/support/windows_skip.hpp"

namespace zelmo {
namespace {

using namespace std::chrono_literals;
using test::FakePrinter;
using test::LogCapture;
using test::ServiceRig;

// Reads the folder through a fresh handle, so the answer is what lies on disk and not what a
// running service holds in memory. A spool that cannot be opened or loaded gives an empty list
// too; a test that must tell the two apart loads the jobs itself.
std::vector<QueuedJob> pending_of(const ServiceRig& rig) {
  auto spool = open_spool(rig.settings.spool_dir);
  return spool ? load_pending_jobs(*spool).value_or(std::vector<QueuedJob>{})
               : std::vector<QueuedJob>{};
}

// An order whose items are worked out by hand: "Soup" 1F "2" 1F "no onion" 1E "spicy" 1F
// "quick" 1D "Tea" 1F "1" 1F 1F hashes to c68ee2fcc789fc17.
Order fingerprinted() {
  // The id, time, type and items are spelled out or hashed in the expected string below, so a
  // change to one of them needs a new expected value.
  Order o = test::order("ord-7", {test::item("Soup", 2), test::item("Tea", 1, "drinks")});
  o.created_at = "2026-12-26T08:00:00Z";
  o.print_type = "NEW";
  // Options are joined by 1E inside one field and the comment fills the next. Tea has neither,
  // which leaves two empty fields and so the two 1F that end its line.
  o.items[0].options = {"no onion", "spicy"};
  o.items[0].comment = "quick";
  return o;
}

TEST(OrderFingerprint, JoinsIdTimeTypeAndTheHashOfTheItemLines) {
  EXPECT_EQ(order_fingerprint(fingerprinted()), "ord-7|2026-12-26T08:00:00Z|NEW|c68ee2fcc789fc17");
  Order empty = test::order("e", {});
  // A time that is no date passes through as plain text, so the fingerprint does not parse it.
  empty.created_at = "t";
  // No items hash nothing: the offset basis; no print type is empty.
  EXPECT_EQ(order_fingerprint(empty), "e|t||cbf29ce484222325");
}

TEST(OrderFingerprint, OnlyWhatTheKitchenSeesChangesIt) {
  struct Case {
    const char* name;
    std::function<void(Order&)> change;
    // True when the fingerprint must differ after the change, false when it must stay the same.
    bool changes;
  };
  // The true rows touch the item list, a hashed item field or the print type. The false rows touch
  // fields left out of the fingerprint, so an order that comes again with a new price or table is
  // still the same order.
  const Case cases[] = {
      {"one more item", [](Order& o) { o.items.push_back(test::item("Bread", 1)); }, true},
      {"quantity", [](Order& o) { o.items[0].quantity = 3; }, true},
      {"option", [](Order& o) { o.items[0].options[1] = "mild"; }, true},
      {"comment", [](Order& o) { o.items[0].comment.reset(); }, true},
      {"items swapped", [](Order& o) { std::swap(o.items[0], o.items[1]); }, true},
      {"print type", [](Order& o) { o.print_type = "RETURN_ITEM"; }, true},
      {"price", [](Order& o) { o.items[0].price = 99.5; }, false},
      {"category", [](Order& o) { o.items[0].categories = {"grill"}; }, false},
      {"code", [](Order& o) { o.items[0].code = "S1"; }, false},
      {"kitchen flag", [](Order& o) { o.items[0].kitchen = true; }, false},
      {"table", [](Order& o) { o.table_name = "5"; }, false},
  };
  const std::string before = order_fingerprint(fingerprinted());
  for (const auto& c : cases) {
    // A fresh copy per row keeps one change from leaking into the next; otherwise a false row
    // would fail because of the true rows before it.
    Order o = fingerprinted();
    c.change(o);
    EXPECT_EQ(order_fingerprint(o) != before, c.changes) << c.name;
  }
}

// The number is read from the text up to the first dash, and the whole of that text must be a
// number.
TEST(JobSequenceNumber, IsTheDecimalBeforeTheFirstDash) {
  struct Case {
    const char* id;
    std::optional<std::uint64_t> want;
  };
  // Leading zeros and a plus sign are accepted. 18446744073709551615 is the largest 64-bit value,
  // and one more gives nothing instead of wrapping to 0. Text such as "12a", a lone sign, and an
  // empty part before the dash give nothing as well.
  const Case cases[] = {{"000000000007-grill-o1", 7},
                        {"1234567890123-a-b", 1234567890123},
                        {"+12-a-b", 12},
                        {"18446744073709551615-a", 18446744073709551615ULL},
                        {"18446744073709551616-a", std::nullopt},
                        {"12a-b", std::nullopt},
                        {"-a", std::nullopt},
                        {"+-a", std::nullopt},
                        {"", std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(job_sequence_number(c.id), c.want) << c.id;
  }
}

TEST(PrintService, KitchenPauseDropsOrdersWithoutTrace) {
  LogCapture logs;
  FakePrinter printer;
  ServiceRig rig({test::station("grill", printer)});
  // Set in the settings before start(), so the service begins paused; the setter further down
  // changes it while the service runs.
  rig.settings.kitchen_paused = true;
  auto& service = rig.start();
  const Order o = test::order("o1", {test::item("Soup", 1)}, "20260042");
  // A dropped order is a success with zero tickets, not an error.
  EXPECT_EQ(submit_order(service, o), 0u);
  // The order number 20260042 appears in the log as 42.
  EXPECT_EQ(logs->count("ticket dropped, kitchen paused order=42 order_id=o1"), 1u);
  // If the pause recorded the fingerprint, the submit after it would be taken for a duplicate and
  // the order would be lost.
  EXPECT_FALSE(service.printed().is_recorded(order_fingerprint(o)));
  service.set_kitchen_paused(false);
  EXPECT_EQ(submit_order(service, o), 1u);
  EXPECT_TRUE(test::wait_for_tickets(printer, 1));
}

TEST(PrintService, TheSameOrderPrintsOnce) {
  LogCapture logs;
  FakePrinter printer;
  ServiceRig rig({test::station("grill", printer)});
  auto& service = rig.start();
  Order o = test::order("o1", {test::item("Soup", 1)});
  EXPECT_EQ(submit_order(service, o), 1u);
  o.items[0].price = 12;  // the kitchen sees no difference
  EXPECT_EQ(submit_order(service, o), 0u);
  EXPECT_EQ(logs->count("ticket duplicate ignored, already printed"), 1u);
  o.items[0].quantity = 2;
  EXPECT_EQ(submit_order(service, o), 1u);
  ASSERT_TRUE(test::wait_for_tickets(printer, 2));
}

#if !defined(_WIN32)
// Counts the saves of the printed-orders record in a folder: an append to "printed.log" (one
// write each) or a whole "printed.json", which creates a temporary file and renames it over
// the record. The creations are watched too because the kernel folds an event into an
// identical one still unread, which two renames in a row would be.
class RecordSaves {
 public:
  explicit RecordSaves(const std::filesystem::path& dir)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_MODIFY), 0);
  }
  ~RecordSaves() { ::close(fd_); }
  RecordSaves(const RecordSaves&) = delete;
  RecordSaves& operator=(const RecordSaves&) = delete;

  // The saves so far; the kernel queued each event when its rename returned.
  std::size_t count() {
    alignas(inotify_event) char buffer[4096];
    for (int reads = 0; reads < 1000; ++reads) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        fprintf(stderr, "EV %x %u %s\n", event->mask, event->cookie, event->len ? event->name : "");
        const std::string_view name = event->len > 0 ? event->name : "";
        const bool saved = ((event->mask & IN_MOVED_TO) != 0 && name == "printed.json") ||
                           ((event->mask & IN_MODIFY) != 0 && name == "printed.log");
        saves_ += saved ? 1 : 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return saves_;
  }

 private:
  int fd_;
  std::size_t saves_ = 0;
};
#endif

// The record is written once per order, the stations that took it included, and after a
// restart the same order is a duplicate.
#if defined(_WIN32)
ZELMO_SKIPPED_ON_WINDOWS(PrintService, AnOrderIsSavedOnceAndStaysPrintedAfterARestart,
                         "counts the record's saves with inotify")
#else
TEST(PrintService, AnOrderIsSavedOnceAndStaysPrintedAfterARestart) {
  FakePrinter grill;
  FakePrinter bar;
  ServiceRig rig({test::station("grill", grill), test::station("bar", bar)});
  auto* service = &rig.start();
  RecordSaves saves(rig.settings.spool_dir);
  const Order o1 = test::order("o1", {test::item("Soup", 1)});
  const Order o2 = test::order("o2", {test::item("Tea", 1)});
  ASSERT_EQ(submit_order(*service, o1), 2u);
  EXPECT_EQ(saves.count(), 1u);
  ASSERT_EQ(submit_order(*service, o2), 2u);
  EXPECT_EQ(saves.count(), 2u);
  EXPECT_EQ(submit_order(*service, o1), 0u);
  EXPECT_EQ(saves.count(), 2u);
  // Every ticket done, its spool file gone, so the restart replays none.
  ASSERT_TRUE(rig.wait_events([](const std::vector<PrintEvent>& events) {
    return std::count_if(events.begin(), events.end(),
                         [](const PrintEvent& e) { return print_event_kind(e) == "printed"; }) == 4;
  }));
  rig.stop();
  service = &rig.start();
  for (const char* key : {"station|o1|grill", "station|o1|bar", "station|o2|grill"}) {
    EXPECT_TRUE(service->printed().is_recorded(key)) << key;
  }
  EXPECT_EQ(submit_order(*service, o1), 0u);
  EXPECT_EQ(submit_order(*service, o2), 0u);
  rig.stop();
  EXPECT_EQ(test::tickets_of(grill).size(), 2u);
  EXPECT_EQ(test::tickets_of(bar).size(), 2u);
}
#endif

// Of two threads submitting one order at the same moment exactly one proceeds, and the
// loser's spooled tickets are gone again.
TEST(PrintService, ConcurrentSubmitsOfOneOrderPrintOnce) {
  FakePrinter printer;
  ServiceRig rig({test::station("grill", printer)});
  auto& service = rig.start();
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    const Order o = test::order("o" + std::to_string(round), {test::item("Soup", 1)});
    // Both submits start together. Not std::latch: libstdc++ 12 can lose its wake-up where
    // there is no futex (the MinGW-w64 build hung here now and then), so the gate spins on an
    // atomic, bounded in time.
    std::atomic<int> arrived{0};
    std::size_t counts[2] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        arrived.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (arrived.load() < 2 && std::chrono::steady_clock::now() < until) {
          std::this_thread::yield();
        }
        counts[t] = submit_order(service, o).value_or(99);
      });
    }
    for (auto& thread : threads) {
      thread.join();
    }
    EXPECT_EQ(counts[0] + counts[1], 1u) << round;
  }
  ASSERT_TRUE(test::wait_for_tickets(printer, kRounds));
  rig.stop();
  EXPECT_EQ(test::tickets_of(printer).size(), std::size_t{kRounds});
  EXPECT_TRUE(pending_of(rig).empty());
}

// A station that marks additions prints the next version of an order it printed before with
// "+ " markers; other stations, and returns, never do.
TEST(PrintService, AdditionsAndReturns) {
  FakePrinter marking;
  FakePrinter plain;
  ServiceRig rig({test::station("marks", marking), test::station("plain", plain)});
  rig.stations[0].mark_additions = true;
  rig.stations[1].mark_additions = false;
  auto& service = rig.start();
  Order o = test::order("o1", {test::item("Soup", 1)});
  ASSERT_EQ(submit_order(service, o), 2u);
  // Waiting after each submit makes the index in tickets_of the version: 0 the first order, 1 the
  // one with bread, 2 the return.
  ASSERT_TRUE(test::wait_for_tickets(marking, 1));
  o.items.push_back(test::item("Bread", 1));
  ASSERT_EQ(submit_order(service, o), 2u);
  ASSERT_TRUE(test::wait_for_tickets(marking, 2));
  // The items are the same as before, but the print type is part of the fingerprint, so this is
  // not a duplicate.
  o.print_type = "RETURN_ITEM";
  ASSERT_EQ(submit_order(service, o), 2u);
  ASSERT_TRUE(test::wait_for_tickets(marking, 3));
  ASSERT_TRUE(test::wait_for_tickets(plain, 3));
  const auto marked = test::tickets_of(marking);
  const auto unmarked = test::tickets_of(plain);
  // The first version has no earlier one to compare with, so nothing on it is marked.
  EXPECT_EQ(marked[0].find("+ "), std::string::npos);
  EXPECT_NE(marked[1].find("+ "), std::string::npos);
  EXPECT_EQ(marked[2].find("+ "), std::string::npos);
  for (const auto& ticket : unmarked) {
    EXPECT_EQ(ticket.find("+ "), std::string::npos);
  }
}

TEST(PrintService, AnOrderNoStationTakesIsNotRemembered) {
  FakePrinter printer;
  ServiceRig rig({test::station("grill", printer)});
  auto& service = rig.start();
  Order o = test::order("o1", {test::item("Soup", 1, "uncategorised")});
  // No station accepts this category, and the submit still succeeds with zero tickets.
  EXPECT_EQ(submit_order(service, o), 0u);
  EXPECT_FALSE(service.printed().is_recorded(order_fingerprint(o)));
  // The category is not part of the fingerprint, so this submit carries the same one as before.
  // Had the first attempt been recorded, the corrected order would be ignored as a duplicate.
  o.items[0].categories = {"food"};
  EXPECT_EQ(submit_order(service, o), 1u);
  EXPECT_TRUE(test::wait_for_tickets(printer, 1));
}

// New job numbers continue after every number on disk, failed tickets and unreadable files
// included, so a new ticket never takes the file of a ticket waiting for a reprint.
TEST(PrintService, JobNumbersContinueAfterPendingAndFailedTickets) {
  FakePrinter dead;
  ASSERT_TRUE(dead.set_refusing(true));
  ServiceRig rig({test::station("grill", dead)});
  // With a 60 s delay the new ticket fails once at most and then waits, so it is still pending
  // when the spool is read.
  rig.settings.retry_base_delay = 60s;
  const auto now = static_cast<UnixMillis128>(unix_millis(std::chrono::system_clock::now()));
  {
    auto spool = open_spool(rig.settings.spool_dir);
    ASSERT_TRUE(spool);
    ASSERT_TRUE(
        persist_job(*spool, SpoolFolder::pending, test::job_of(rig.stations[0], 5, "5", 0, now)));
    ASSERT_TRUE(
        persist_job(*spool, SpoolFolder::failed, test::job_of(rig.stations[0], 9, "9", 0, now)));
    // The content cannot be loaded, so 12 can come from the file name alone. It is also the
    // highest number on disk.
    std::ofstream(spool->failed / "000000000012-grill-x.json") << "not a ticket";
  }
  auto& service = rig.start();
  ASSERT_EQ(submit_order(service, test::order("new", {test::item("Soup", 1)})), 1u);
  rig.stop();
  std::vector<std::string> ids;
  for (const auto& job : pending_of(rig)) {
    ids.push_back(job.id);
  }
  // The pending, failed and unreadable files hold 5, 9 and 12, so the new ticket gets 13. Numbers
  // are padded to twelve digits, followed by the station and the order id.
  EXPECT_EQ(ids, (std::vector<std::string>{"000000000005-grill-ord5", "000000000013-grill-new"}));
}

// A pending file that cannot be written: on the first ticket nothing of the order happened and
// it can come again; on a later one the order stands, and the unwritten tickets print from
// memory while the caller is told.
// A ticket whose pending file cannot be written prints from memory and says so; the order is
// a duplicate for the rest of the run but stays out of printed.json, so that after a crash a
// resend brings back what was not on disk; the spool's fault stands until a write succeeds.
TEST(PrintService, APendingWriteThatFails) {
  struct Case {
    const char* blocked;  // the ticket whose temporary file is in the way
    std::size_t spooled;  // tickets of the order that reached pending/
  };
  for (const Case c : {Case{"000000000001-grill-o1", 0}, Case{"000000000002-bar-o1", 1}}) {
    FakePrinter grill;
    FakePrinter bar;
    ServiceRig rig({test::station("grill", grill), test::station("bar", bar)});
    LogCapture logs;
    auto& service = rig.start();
    const auto obstacle = service.spool().pending / (std::string(c.blocked) + ".json.tmp");
    std::filesystem::create_directories(obstacle / "inside");
    const Order o = test::order("o1", {test::item("Soup", 1)});
    const auto submitted = submit_order(service, o);
    ASSERT_TRUE(submitted) << c.blocked;
    EXPECT_EQ(*submitted, 2u) << c.blocked;
    const std::string unspooled =
        "tickets=" + std::to_string(2 - c.spooled) + " error=spool queue: ";
    EXPECT_EQ(logs->count({"ERROR zelmo_core::ticket: order could not be spooled \u2014 printing "
                           "from memory",
                           unspooled}),
              1u)
        << c.blocked << ::testing::PrintToString(logs->lines());
    EXPECT_EQ(logs->count("ERROR zelmo_core::ticket: ticket printing without a spool copy"),
              2 - c.spooled)
        << c.blocked;
    EXPECT_EQ(logs->count("ticket queued"), c.spooled) << c.blocked;
    ASSERT_TRUE(service.spool_problem()) << c.blocked;
    EXPECT_TRUE(
        service.spool_problem()->starts_with("spool queue: writing " + std::string(c.blocked)))
        << *service.spool_problem();
    // Kept out of the file, yet a duplicate while this run lasts.
    EXPECT_FALSE(load_printed_record(rig.settings.spool_dir).is_recorded(order_fingerprint(o)));
    EXPECT_EQ(submit_order(service, o), 0u) << c.blocked;
    EXPECT_TRUE(test::wait_for_tickets(grill, 1)) << c.blocked;
    EXPECT_TRUE(test::wait_for_tickets(bar, 1)) << c.blocked;
    // The next write that succeeds clears the fault.
    std::filesystem::remove_all(obstacle);
    EXPECT_EQ(submit_order(service, test::order("o2", {test::item("Tea", 1)})), 2u);
    EXPECT_FALSE(service.spool_problem()) << c.blocked;
    EXPECT_TRUE(test::wait_for_tickets(grill, 2)) << c.blocked;
    EXPECT_TRUE(test::wait_for_tickets(bar, 2)) << c.blocked;
    rig.stop();
    EXPECT_EQ(test::tickets_of(grill).size(), 2u) << c.blocked;
    EXPECT_EQ(test::tickets_of(bar).size(), 2u) << c.blocked;
  }
}

// A kill between writing an order's tickets and recording the order: the tickets on disk
// (pending or failed) carry the order's fingerprint, so the resend the client makes brings only
// the tickets that were not written, and none twice.
TEST(PrintService, AResendAfterACrashBringsOnlyTheMissingTickets) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> pending_parts;
    std::vector<std::uint32_t> failed_parts;
    std::size_t resent;  // tickets the resend hands over
  };
  const Case cases[] = {
      {"nothing written", {}, {}, 3},
      {"the first ticket written", {0}, {}, 2},
      {"every ticket written", {0, 1, 2}, {}, 0},
      {"one given up in failed/", {0}, {1}, 1},
  };
  for (const auto& c : cases) {
    FakePrinter grill;
    FakePrinter bar;
    PrinterConfig per_unit = test::station("grill", grill);
    per_unit.multiple = true;
    ServiceRig rig({per_unit, test::station("bar", bar)});
    const Order o = test::order("o1", {test::item("Soup", 2)});
    // What the killed run left: the tickets of its submit, as that submit wrote them.
    const auto tickets = render_station_tickets(o, rig.stations);
    ASSERT_EQ(tickets.size(), 3u);
    auto spool = open_spool(rig.settings.spool_dir);
    ASSERT_TRUE(spool);
    for (const auto* parts : {&c.pending_parts, &c.failed_parts}) {
      for (const std::uint32_t part : *parts) {
        QueuedJob job = new_queued_job(tickets[part], o.id, "o1", part + 1);
        job.fingerprint = order_fingerprint(o);
        job.part = part;
        ASSERT_TRUE(persist_job(
            *spool, parts == &c.pending_parts ? SpoolFolder::pending : SpoolFolder::failed, job));
      }
    }
    auto& service = rig.start();
    const auto resent = submit_order(service, o);
    ASSERT_TRUE(resent) << c.what;
    EXPECT_EQ(*resent, c.resent) << c.what;
    const std::size_t printed_now = 3 - c.failed_parts.size();
    ASSERT_TRUE(test::wait_for_tickets(grill, printed_now - 1)) << c.what;
    ASSERT_TRUE(test::wait_for_tickets(bar, 1)) << c.what;
    // Accepted now: a later resend is a duplicate even after a restart.
    EXPECT_EQ(submit_order(service, o), 0u) << c.what;
    rig.stop();
    EXPECT_TRUE(load_printed_record(rig.settings.spool_dir).is_recorded(order_fingerprint(o)));
    std::vector<std::string> printed = test::tickets_of(grill);
    for (auto& bytes : test::tickets_of(bar)) {
      printed.push_back(bytes);
    }
    std::vector<std::string> expected;
    for (std::uint32_t part = 0; part < 3; ++part) {
      if (std::find(c.failed_parts.begin(), c.failed_parts.end(), part) == c.failed_parts.end()) {
        expected.push_back(tickets[part].bytes);
      }
    }
    std::sort(printed.begin(), printed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(printed, expected) << c.what;
  }
}

TEST(PrintService, AFailedStartLeavesNoWorkerRunning) {
  FakePrinter printer;
  ServiceRig rig({test::station("grill", printer), test::station("bar", printer)});
  // Shared ownership lets the counters live as long as the callbacks and threads that hold copies
  // of them.
  auto ended = std::make_shared<std::atomic<int>>(0);
  auto calls = std::make_shared<int>(0);
  rig.settings.start_thread = [ended, calls](
                                  std::string name,
                                  std::function<void()> body) -> Result<std::thread, std::string> {
    // The first call makes the counter 1 and spawns a thread; the second makes it 2 and fails, as
    // if the system had no threads left.
    if (++*calls > 1) {
      return fail(std::string("no more threads"));
    }
    // The count goes up after the worker's body has returned, so it counts finished workers and
    // not started ones.
    return spawn_named(std::move(name), [ended, body] {
      body();
      ++*ended;
    });
  };
  // Called directly because the start is expected to fail and its error is what the test examines.
  auto started =
      start_print_service(rig.settings, rig.stations, std::make_shared<test::QuickOpener>());
  ASSERT_FALSE(started);
  EXPECT_EQ(format_transport_error(started.error()),
            "configuration error: spawning print worker: no more threads");
  // The first worker was stopped and joined before the start returned.
  EXPECT_EQ(ended->load(), 1);
}

TEST(PrintService, ReplaySendsPendingTicketsToTheirWorkersAndLeavesStuckOnes) {
  LogCapture logs;
  FakePrinter printer;
  FakePrinter idle;
  ServiceRig rig({test::station("grill", printer), test::station("idle", idle)});
  // An inactive station gets no worker, so its ticket has nowhere to go.
  rig.stations[1].active = false;
  const auto now = static_cast<UnixMillis128>(unix_millis(std::chrono::system_clock::now()));
  // Never added to the rig, so the ticket made from it names a station the service does not know.
  PrinterConfig gone = test::station("gone", idle);
  {
    auto spool = open_spool(rig.settings.spool_dir);
    ASSERT_TRUE(spool);
    for (const auto& job : {test::job_of(rig.stations[0], 2, "TWO\n", 1, now),
                            test::job_of(rig.stations[1], 3, "THREE\n", 0, now),
                            test::job_of(gone, 4, "FOUR\n", 0, now),
                            test::job_of(rig.stations[0], 10, "TEN\n", 0, now)}) {
      ASSERT_TRUE(persist_job(*spool, SpoolFolder::pending, job));
    }
  }
  rig.start();
  ASSERT_TRUE(test::wait_for_tickets(printer, 2));
  rig.stop();
  // Tickets 2 and 10 reach the printer in number order, the older one first.
  EXPECT_EQ(test::tickets_of(printer), (std::vector<std::string>{"TWO\n", "TEN\n"}));
  // The count of 4 covers the whole pending folder; two of those are replayed and two are reported
  // stuck.
  EXPECT_EQ(logs->count("replaying tickets from previous run count=4"), 1u);
  EXPECT_EQ(logs->count("ticket replayed after restart"), 2u);
  EXPECT_EQ(logs->count("ticket stuck, its station is gone or inactive; left in spool"), 2u);
  // Stuck tickets 3 and 4 keep their files, so they are not lost.
  EXPECT_EQ(pending_of(rig).size(), 2u);
  EXPECT_TRUE(test::tickets_of(idle).empty());
}

// A ticket moved back to pending while the service runs prints at once when taken up; an id
// that is not pending, or whose station has no worker, is left alone.
TEST(PrintService, TakingUpOnePendingTicketHandsItToItsWorker) {
  LogCapture logs;
  FakePrinter printer;
  FakePrinter idle;
  ServiceRig rig({test::station("grill", printer), test::station("idle", idle)});
  rig.stations[1].active = false;
  auto& service = rig.start();
  const auto now = static_cast<UnixMillis128>(unix_millis(std::chrono::system_clock::now()));
  const QueuedJob mine = test::job_of(rig.stations[0], 7, "SEVEN\n", 0, now);
  const QueuedJob stuck = test::job_of(rig.stations[1], 8, "EIGHT\n", 0, now);
  ASSERT_TRUE(persist_job(service.spool(), SpoolFolder::pending, mine));
  ASSERT_TRUE(persist_job(service.spool(), SpoolFolder::pending, stuck));
  EXPECT_EQ(take_up_pending_job(service, "000000000099-grill-none").value_or(true), false);
  EXPECT_EQ(take_up_pending_job(service, stuck.id).value_or(true), false);
  EXPECT_EQ(take_up_pending_job(service, mine.id).value_or(false), true);
  ASSERT_TRUE(test::wait_for_tickets(printer, 1));
  ASSERT_TRUE(rig.wait_kind("printed"));
  rig.stop();
  EXPECT_EQ(test::tickets_of(printer), (std::vector<std::string>{"SEVEN\n"}));
  EXPECT_EQ(logs->count("ticket taken up from the spool"), 1u);
  EXPECT_EQ(logs->count("ticket stuck, its station is gone or inactive; left in spool"), 1u);
  auto spool = open_spool(rig.settings.spool_dir);
  ASSERT_TRUE(spool);
  auto pending = load_pending_jobs(*spool);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].id, stuck.id);
}

TEST(PrintService, TheEventStreamIsGivenOutOnce) {
  ServiceRig rig;
  auto started = start_print_service(rig.settings, {}, std::make_shared<test::QuickOpener>());
  ASSERT_TRUE(started);
  EXPECT_TRUE(take_event_stream(**started));
  // The stream has a single owner: after the first call has taken it, a second caller gets
  // nothing.
  EXPECT_FALSE(take_event_stream(**started));
  // This service was started without the rig's start(), so the test hands it over for shutdown
  // itself.
  shutdown_print_service(std::move(*started));
}

}  // namespace
}  // namespace zelmo
