#include "core/worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "core/queue/spool.hpp"
#include "core/text.hpp"
#include "tests/core/service/service_rig.hpp"
#include "tests/support/windows_skip.hpp"

namespace zelmo {
namespace {

using namespace std::chrono_literals;
using test::FakePrinter;
using test::LogCapture;
using test::ServiceRig;

// std::get throws std::bad_variant_access when the event is of another kind, so a wrong guess
// stops the test. The result refers into the event, which must outlive it.
template <class Kind>
const Kind& as(const PrintEvent& event) {
  return std::get<Kind>(event.kind);
}

// Call it before rig.start(), whose replay picks the file up. A failed ASSERT returns from this
// helper and not from the calling test.
void put_pending(const ServiceRig& rig, const QueuedJob& job) {
  auto spool = open_spool(rig.settings.spool_dir);
  ASSERT_TRUE(spool);
  ASSERT_TRUE(persist_job(*spool, SpoolFolder::pending, job));
}

// The kinds with the last two sorted: the hand-over and the backup's print are reported by
// two workers, in either order.
std::vector<std::string> last_two_sorted(std::vector<std::string> kinds) {
  // Shorter lists are returned as they are, since there is no pair to sort. "retrying", "printed",
  // "failedOver" becomes "retrying", "failedOver", "printed", so one expected list fits both
  // arrival orders.
  if (kinds.size() >= 2) {
    std::sort(kinds.end() - 2, kinds.end());
  }
  return kinds;
}

// Looks at the disk through its own handle. An unreadable spool gives an empty list, just like an
// empty one.
std::vector<QueuedJob> pending_of(const ServiceRig& rig) {
  auto spool = open_spool(rig.settings.spool_dir);
  return spool ? load_pending_jobs(*spool).value_or(std::vector<QueuedJob>{})
               : std::vector<QueuedJob>{};
}

// Only the first station, "grill", takes soup; "bar", its backup, takes drinks only, so what
// it prints of soup came by failover.
void soup_for_grill_with_bar_as_backup(ServiceRig& rig) {
  rig.stations[0].collection_ids = {"soup"};
  rig.stations[1].collection_ids = {"drinks"};
  rig.settings.failover_to = "bar";
}

// The same reading for failed/, where given-up tickets are kept for a reprint.
std::vector<QueuedJob> failed_of(const ServiceRig& rig) {
  auto spool = open_spool(rig.settings.spool_dir);
  return spool ? list_failed_jobs(*spool).value_or(std::vector<QueuedJob>{})
               : std::vector<QueuedJob>{};
}

// The first failure waits the base delay and each later one doubles it, up to the largest.
TEST(RetryDelay, DoublesFromTheBaseUpToTheLargest) {
  struct Case {
    std::uint32_t attempts;
    std::chrono::milliseconds want;
  };
  // With a base of 2 s, attempt 5 waits 2 s times 2^4, which is 32 s. Attempt 6 would be 64 s and
  // is cut to 60 s. Zero attempts means no wait.
  const Case cases[] = {{0, 0ms}, {1, 2s},  {2, 4s},   {3, 8s},    {4, 16s},
                        {5, 32s}, {6, 60s}, {17, 60s}, {100, 60s}, {0xFFFFFFFF, 60s}};
  for (const auto& c : cases) {
    EXPECT_EQ(retry_delay(c.attempts, 2s, 60s), c.want) << c.attempts;
  }
  // The doubling stops at 2^16 and saturates instead of wrapping.
  EXPECT_EQ(retry_delay(40, 1ms, std::chrono::milliseconds::max()), 65536ms);
  // The base is already the largest value the type holds, so a first doubling would overflow; the
  // result has to stay at that maximum.
  EXPECT_EQ(retry_delay(40, std::chrono::milliseconds::max(), std::chrono::milliseconds::max()),
            std::chrono::milliseconds::max());
}

// Paper out on two attempts, then paper back: each failure retries after a doubled delay, the
// second raises the one alert, and the print after it reports recovered before printed.
TEST(PrintWorker, PaperOutTwiceThenRecovery) {
  LogCapture logs;
  FakePrinter printer;
  // Sets the answer to status query 4 so that the printer reports itself out of paper. The worker
  // then holds the ticket and sends none of it.
  printer.set_status(4, 0x60);
  ServiceRig rig({test::station("grill", printer)});
  // The second failure reaches the limit, which is why the alert comes between the two retrying
  // events.
  rig.settings.alert_after_attempts = 2;
  rig.settings.retry_base_delay = 100ms;
  rig.settings.retry_max_delay = 1s;
  auto& service = rig.start();
  ASSERT_EQ(submit_order(service, test::order("o1", {test::item("Soup", 1)}, "1001")), 1u);

  // Paper must stay out until the second failure has been reported. Restored earlier, the second
  // attempt could print and no alert would be raised.
  ASSERT_TRUE(rig.wait_events([](const auto& events) {
    return events.size() >= 3;  // retrying, alert, retrying
  }));
  printer.set_status(4, 0x12);
  ASSERT_TRUE(rig.wait_kind("printed"));

  EXPECT_EQ(rig.kinds(),
            (std::vector<std::string>{"retrying", "alert", "retrying", "recovered", "printed"}));
  const std::string address = printer.address();
  const std::string reason = "printer `" + address + "` reports: out of paper";
  // The first failure waits the base delay of 100 ms. The second, checked below, waits 200 ms,
  // still under the 1 s maximum.
  EXPECT_EQ(as<PrintEvent::Retrying>(rig.seen[0]).delay, 100ms);
  EXPECT_EQ(as<PrintEvent::Retrying>(rig.seen[0]).error, reason);
  EXPECT_EQ(as<PrintEvent::Alert>(rig.seen[1]), (PrintEvent::Alert{"grill", address, reason}));
  EXPECT_EQ(as<PrintEvent::Retrying>(rig.seen[2]).attempts, 2u);
  EXPECT_EQ(as<PrintEvent::Retrying>(rig.seen[2]).delay, 200ms);
  EXPECT_EQ(as<PrintEvent::Recovered>(rig.seen[3]), (PrintEvent::Recovered{"grill", address}));
  const auto& printed = as<PrintEvent::Printed>(rig.seen[4]);
  // Attempts counts failures, so the send that worked is not included and the value stays 2.
  EXPECT_EQ(printed.attempts, 2u);
  EXPECT_EQ(printed.target, address);
  EXPECT_EQ(printed.order_number, "1001");
  // The printer notes the connection's end a moment after the sender saw every byte taken.
  ASSERT_TRUE(test::wait_for_tickets(printer, 1));
  EXPECT_EQ(test::tickets_of(printer).size(), 1u);
  rig.stop();
  EXPECT_TRUE(pending_of(rig).empty());
  // One line per failed attempt. The alert and the recovery are logged once for the whole outage.
  EXPECT_EQ(logs->count("ticket held, printer not ready"), 2u);
  EXPECT_EQ(logs->count("status=out of paper"), 2u);
  EXPECT_EQ(logs->count("printer alert"), 1u);
  EXPECT_EQ(logs->count("printer recovered"), 1u);
  EXPECT_EQ(logs->count("ticket done"), 1u);
}

TEST(PrintWorker, FailsOverToAnActiveBackupWithAttemptsReset) {
  LogCapture logs;
  FakePrinter dead;
  ASSERT_TRUE(dead.set_refusing(true));
  FakePrinter backup;
  ServiceRig rig({test::station("grill", dead), test::station("bar", backup)});
  soup_for_grill_with_bar_as_backup(rig);
  auto& service = rig.start();
  ASSERT_EQ(submit_order(service, test::order("o2", {test::item("Soup", 1, "soup")})), 1u);
  // The backup's worker may print before the failing worker has reported the hand-over.
  ASSERT_TRUE(rig.wait_kind("printed"));
  ASSERT_TRUE(rig.wait_kind("failedOver"));

  EXPECT_EQ(last_two_sorted(rig.kinds()),
            (std::vector<std::string>{"retrying", "retrying", "alert", "failedOver", "printed"}));
  const auto over_event = rig.wait_kind("failedOver");
  const auto& over = as<PrintEvent::FailedOver>(*over_event);
  EXPECT_EQ(over.from, "grill");
  EXPECT_EQ(over.to, "bar");
  const auto printed_event = rig.wait_kind("printed");
  const auto& printed = as<PrintEvent::Printed>(*printed_event);
  EXPECT_EQ(printed.config_id, "bar");
  EXPECT_EQ(printed.attempts, 0u);
  EXPECT_EQ(printed.target, backup.address());
  ASSERT_TRUE(test::wait_for_tickets(backup, 1));
  EXPECT_EQ(test::tickets_of(backup).size(), 1u);
  rig.stop();
  EXPECT_TRUE(pending_of(rig).empty());
  EXPECT_EQ(logs->count("ticket failed over to backup"), 1u);
  EXPECT_EQ(logs->count("failover_from=grill"), 1u);
}

// The backup named is the failing station itself, an inactive station or no station: the
// ticket stays with its station, and the last two say so on every retry from the limit on.
TEST(PrintWorker, FailoverRefused) {
  struct Case {
    const char* backup;
    // The fewest log lines to expect. With the limit at 2 and at least 4 failures, attempts 2, 3
    // and 4 each leave one, hence 3.
    std::size_t min_notes;
  };
  for (const Case c : {Case{"grill", 0}, Case{"idle", 3}, Case{"nobody", 3}}) {
    LogCapture logs;
    FakePrinter dead;
    ASSERT_TRUE(dead.set_refusing(true));
    FakePrinter idle_printer;
    ServiceRig rig({test::station("grill", dead), test::station("idle", idle_printer)});
    rig.stations[1].active = false;
    rig.settings.failover_to = c.backup;
    rig.settings.alert_after_attempts = 2;
    // Base and maximum are equal, so the delay does not grow and four failures pass quickly.
    rig.settings.retry_base_delay = 5ms;
    rig.settings.retry_max_delay = 5ms;
    auto& service = rig.start();
    ASSERT_EQ(submit_order(service, test::order("o1", {test::item("Soup", 1)})), 1u);
    ASSERT_TRUE(rig.wait_events([](const auto& events) {
      for (const auto& e : events) {
        // Attempts is the running failure count, so 4 means the limit was passed and the ticket
        // went on retrying at its own station.
        if (const auto* r = std::get_if<PrintEvent::Retrying>(&e.kind); r && r->attempts >= 4) {
          return true;
        }
      }
      return false;
    })) << c.backup;
    rig.stop();
    const auto kinds = rig.kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "failedOver"), 0) << c.backup;
    // Failures after the limit do not repeat the alert; it is raised once per outage.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "alert"), 1) << c.backup;
    const std::size_t notes = logs->count("failover target not found or inactive");
    // A station named as its own backup is passed over without a log line.
    if (c.min_notes == 0) {
      EXPECT_EQ(notes, 0u) << c.backup;
    } else {
      // A lower bound, because more retries may run between the fourth failure and the stop.
      EXPECT_GE(notes, c.min_notes) << c.backup;
    }
    const auto pending = pending_of(rig);
    ASSERT_EQ(pending.size(), 1u) << c.backup;
    // The file on disk carries the failure count, so a restart continues from it.
    EXPECT_GE(pending[0].attempts, 4u) << c.backup;
    // A refused failover must leave the ticket untouched: the same endpoint and no mark of a
    // station it came from.
    EXPECT_EQ(pending[0].endpoint, rig.stations[0].endpoint) << c.backup;
    EXPECT_FALSE(pending[0].failover_from) << c.backup;
    EXPECT_TRUE(test::tickets_of(idle_printer).empty()) << c.backup;
  }
}

// Once a byte went out a second try could print half a ticket twice: straight to failed/,
// marked as cut short, with the station's alert, whether the printer broke off while the
// bytes went out (more than its buffers hold) or only after they all sat in its buffers (a
// small ticket); the next ticket of a healthy printer prints and ends the alert.
TEST(PrintWorker, WriteFailedAfterSomeBytesGoesStraightToFailed) {
  ZELMO_SKIP_ON_WINDOWS(
      "a printer that closes after some bytes is told from one that took them only through "
      "SIO_TCP_INFO, which Wine 8 lacks");
  struct Case {
    const char* name;
    FakePrinter::Connection script;
    std::size_t size;
    std::size_t at_least;  // bytes the printer read before it broke off
  };
  const Case cases[] = {
      {"300 bytes, reset after 150", FakePrinter::Connection::reset_after(150), 300, 150},
      {"20 KB, reset after 12 KB", FakePrinter::Connection::reset_after(12 * 1024), 20 * 1024,
       12 * 1024},
      {"512 KB, closed after 1000", FakePrinter::Connection::close_after(1000), 1 << 19, 1000},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    FakePrinter printer;
    printer.script({FakePrinter::Connection::normal(), c.script});
    ServiceRig rig({test::station("grill", printer)});
    const auto now = unix_millis(std::chrono::system_clock::now());
    const QueuedJob job = test::job_of(rig.stations[0], 3, std::string(c.size, 'x'), 0, now);
    const QueuedJob next = test::job_of(rig.stations[0], 4, "after", 0, now);
    put_pending(rig, job);
    put_pending(rig, next);
    rig.start();
    ASSERT_TRUE(rig.wait_kind("printed")) << c.name;
    rig.stop();
    EXPECT_EQ(rig.kinds(), (std::vector<std::string>{"abandoned", "alert", "recovered", "printed"}))
        << c.name;
    const auto& abandoned = as<PrintEvent::Abandoned>(rig.seen[0]);
    EXPECT_EQ(abandoned.job_id, job.id) << c.name;
    const std::string prefix = "write to `" + printer.address() + "` failed after ";
    EXPECT_TRUE(abandoned.reason.starts_with(prefix)) << c.name << ": " << abandoned.reason;
    const auto& alert = as<PrintEvent::Alert>(rig.seen[1]);
    EXPECT_EQ(alert.config_id, "grill") << c.name;
    EXPECT_EQ(alert.message, abandoned.reason) << c.name;
    EXPECT_EQ(as<PrintEvent::Printed>(rig.seen[3]).job_id, next.id) << c.name;
    // The status query and the one send; then the next ticket's two.
    EXPECT_EQ(printer.connection_count(), 4u) << c.name;
    EXPECT_TRUE(pending_of(rig).empty()) << c.name;
    const auto failed = failed_of(rig);
    ASSERT_EQ(failed.size(), 1u) << c.name;
    EXPECT_EQ(failed[0].id, job.id) << c.name;
    EXPECT_EQ(failed[0].attempts, 0u) << c.name;
    ASSERT_TRUE(failed[0].cut_short_after) << c.name;
    EXPECT_GE(*failed[0].cut_short_after, c.at_least) << c.name;
    EXPECT_LE(*failed[0].cut_short_after, c.size) << c.name;
    EXPECT_EQ(abandoned.reason.substr(prefix.size())
                  .starts_with(std::to_string(*failed[0].cut_short_after) + " bytes: "),
              true)
        << c.name << ": " << abandoned.reason;
    const auto sent_failed = logs->holding("ticket send failed");
    ASSERT_EQ(sent_failed.size(), 1u) << c.name;
    EXPECT_NE(sent_failed[0].find("retryable=false"), std::string::npos) << sent_failed[0];
    EXPECT_NE(sent_failed[0].find(std::to_string(*failed[0].cut_short_after) + " bytes"),
              std::string::npos)
        << sent_failed[0];
    EXPECT_EQ(logs->count("ticket abandoned, kept in failed/ for reprint"), 1u) << c.name;
    EXPECT_EQ(logs->count("printer alert"), 1u) << c.name;
    EXPECT_EQ(logs->holding("ticket done").size(), 1u) << c.name;
  }
}

// A ticket older than the limit is given up without a word to the printer; one exactly at the
// limit still prints.
TEST(PrintWorker, AgeCheckBeforeEveryAttempt) {
  LogCapture logs;
  // A clock that stands still makes the ages exact to the millisecond. It is declared before the
  // rig so that it outlives the service, which gets a pointer to it.
  ManualClock clock(from_unix_millis(1'800'000'000'000));
  FakePrinter old_printer;
  FakePrinter edge_printer;
  ServiceRig rig({test::station("old", old_printer), test::station("edge", edge_printer)});
  rig.settings.clock = &clock;
  rig.settings.max_ticket_age = 60s;
  const auto now = static_cast<UnixMillis128>(unix_millis(clock.now()));
  // 60,001 ms is one past the 60 s limit and is given up; the ticket below, at exactly 60,000 ms,
  // still prints.
  const QueuedJob too_old = test::job_of(rig.stations[0], 1, "OLD\n", 0, now - 60'001);
  const QueuedJob at_limit = test::job_of(rig.stations[1], 2, "EDGE\n", 0, now - 60'000);
  put_pending(rig, too_old);
  put_pending(rig, at_limit);
  rig.start();
  ASSERT_TRUE(rig.wait_events([](const auto& events) { return events.size() >= 2; }));
  rig.stop();
  PrintEvent::Abandoned want{too_old.id, "old", "1", "ticket too old to be useful"};
  EXPECT_EQ(rig.seen.size(), 2u);
  // The two tickets belong to two workers, so their events come in either order and are told apart
  // by kind.
  for (const auto& e : rig.seen) {
    if (print_event_kind(e) == "abandoned") {
      EXPECT_EQ(as<PrintEvent::Abandoned>(e), want);
    } else {
      EXPECT_EQ(as<PrintEvent::Printed>(e).job_id, at_limit.id);
    }
  }
  // Not even a status query was made, so the age check comes before the first contact with the
  // printer.
  EXPECT_EQ(old_printer.connection_count(), 0u);
  ASSERT_TRUE(test::wait_for_tickets(edge_printer, 1));
  EXPECT_EQ(test::tickets_of(edge_printer), (std::vector<std::string>{"EDGE\n"}));
  EXPECT_EQ(failed_of(rig).size(), 1u);
  // Replayed, then given up.
  EXPECT_EQ(logs->count("waited_ms=60001"), 2u);
}

// A printer whose status cannot be asked is sent to anyway.
class NoStatusOpener final : public PrinterOpener {
 public:
  // Wraps a real printer and replaces the status answer alone. The ticket's bytes still reach the
  // fake printer, which is how the test sees that it was sent.
  class Printer final : public TicketPrinter {
   public:
    explicit Printer(std::unique_ptr<TicketPrinter> inner) : inner_(std::move(inner)) {}
    std::string describe() const override { return inner_->describe(); }
    Result<void, TransportError> send(std::string_view bytes) override {
      return inner_->send(bytes);
    }
    // Fails without opening a connection, with the kind of error a printer gives when it drops the
    // query.
    Result<PrinterStatus, TransportError> status() override {
      return fail(TransportError::unreachable(inner_->describe(), "Connection reset by peer"));
    }

   private:
    std::unique_ptr<TicketPrinter> inner_;
  };
  Result<std::unique_ptr<TicketPrinter>, TransportError> open(
      const Endpoint& endpoint) const override {
    // The opener is a temporary; the printer it returns is kept and moved into the wrapper.
    auto inner = test::QuickOpener().open(endpoint);
    // A failed open is passed on as it is, so the worker sees the same error as without the
    // wrapper.
    if (!inner) {
      return fail(inner.error());
    }
    return std::make_unique<Printer>(std::move(*inner));
  }
};

TEST(PrintWorker, StatusAnswers) {
  struct Case {
    const char* name;
    std::uint8_t query;
    std::uint8_t answer;
    bool status_fails;
    // The first event to expect: "printed" when the status does not hold the ticket, "retrying"
    // when it does.
    const char* first_kind;
    const char* note;
  };
  // Low paper is a warning and the ticket still prints. An open cover or an offline printer holds
  // the ticket before a byte is sent.
  const Case cases[] = {
      {"paper low", 4, 0x0C, false, "printed", "printer paper low"},
      {"status query fails", 4, 0x12, true, "printed",
       "printer status unavailable, sending anyway"},
      {"cover open", 2, 0x04, false, "retrying", "status=cover open"},
      {"offline", 2, 0x08, false, "retrying", "status=offline"},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    FakePrinter printer;
    printer.set_status(c.query, c.answer);
    ServiceRig rig({test::station("grill", printer)});
    // Long enough that a held ticket is stopped during its first wait, which keeps the log note at
    // one occurrence.
    rig.settings.retry_base_delay = 1s;
    std::shared_ptr<const PrinterOpener> opener;
    if (c.status_fails) {
      // Left null in the other cases; just the failing status query needs an opener of its own.
      opener = std::make_shared<NoStatusOpener>();
    }
    auto& service = rig.start(opener);
    ASSERT_EQ(submit_order(service, test::order("o1", {test::item("Soup", 1)})), 1u);
    ASSERT_TRUE(rig.wait_events([](const auto& events) { return !events.empty(); })) << c.name;
    rig.stop();
    EXPECT_EQ(rig.kinds()[0], c.first_kind) << c.name;
    EXPECT_EQ(logs->count(c.note), 1u) << c.name;
    // Converted to std::string so that the text is compared and not the two pointers. A held
    // ticket must leave zero tickets at the printer.
    const std::size_t want = std::string(c.first_kind) == "printed" ? 1 : 0;
    EXPECT_TRUE(test::wait_for_tickets(printer, want)) << c.name;
    EXPECT_EQ(test::tickets_of(printer).size(), want) << c.name;
  }
}

TEST(PrintWorker, StopDuringARetryWaitLeavesTheTicketPendingWithItsAttempts) {
  FakePrinter dead;
  ASSERT_TRUE(dead.set_refusing(true));
  ServiceRig rig({test::station("grill", dead)});
  rig.settings.retry_base_delay = 60s;
  auto& service = rig.start();
  ASSERT_EQ(submit_order(service, test::order("o1", {test::item("Soup", 1)})), 1u);
  // The stop has to fall into the retry wait, so the test first sees the failure that starts it.
  ASSERT_TRUE(rig.wait_kind("retrying"));
  const auto stopping = std::chrono::steady_clock::now();
  rig.stop();
  // The 60 s wait was cut at the next step, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 10s);
  const auto pending = pending_of(rig);
  ASSERT_EQ(pending.size(), 1u);
  // The failure was saved with the ticket. Without that a restart would begin at zero and put off
  // the alert and the failover.
  EXPECT_EQ(pending[0].attempts, 1u);
}

// A ticket discarded or cleared while its worker waits out a retry never prints, whether the
// printer comes back before the next attempt or not; the other tickets behind it still do.
TEST(PrintWorker, ATicketRemovedFromTheQueueDuringARetryWaitIsDropped) {
  for (const bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "cleared" : "discarded");
    LogCapture logs;
    FakePrinter printer;
    printer.set_status(4, 0x60);  // out of paper
    ServiceRig rig({test::station("grill", printer)});
    rig.settings.retry_base_delay = 300ms;
    auto& service = rig.start();
    ASSERT_EQ(submit_order(service, test::order("o1", {test::item("Soup", 1)})), 1u);
    auto retrying = rig.wait_kind("retrying");
    ASSERT_TRUE(retrying);
    const std::string id = as<PrintEvent::Retrying>(*retrying).job_id;
    // Through the service's own spool, as the queue commands do while it runs.
    const Spool& spool = service.spool();
    if (clear) {
      ASSERT_EQ(clear_spool(spool).value_or(0), 1u);
    } else {
      ASSERT_TRUE(discard_job(spool, id));
    }
    printer.set_status(4, 0x12);  // paper back
    ASSERT_EQ(submit_order(service, test::order("o2", {test::item("Tea", 1)})), 1u);
    ASSERT_TRUE(rig.wait_kind("printed"));
    rig.stop();
    const auto tickets = test::tickets_of(printer);
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_NE(tickets[0].find("Tea"), std::string::npos);
    EXPECT_EQ(logs->count("ticket dropped, removed from the queue"), 1u);
    EXPECT_TRUE(pending_of(rig).empty());
    EXPECT_TRUE(failed_of(rig).empty());
  }
}

// A ticket handed out while its order's files are still being synced prints at once, but is
// reported printed and leaves the spool only once that sync is done: a crash before it finds
// the order unrecorded and the ticket still pending, never the ticket gone with its order.
TEST(PrintWorker, ATicketHandedOutBeforeItsSyncPrintsAtOnceAndLeavesTheSpoolAfterIt) {
  FakePrinter printer;
  ServiceRig rig({test::station("grill", printer)});
  auto spool = open_spool(rig.settings.spool_dir);
  ASSERT_TRUE(spool);
  auto [jobs_sender, jobs] = make_channel<WorkerJob>();
  auto [events_sender, events] = make_channel<PrintEvent>();
  auto running = std::make_shared<std::atomic<bool>>(true);
  WorkerContext context(std::move(jobs), std::move(events_sender));
  context.station = rig.stations[0];
  context.spool = *spool;
  context.opener = std::make_shared<test::QuickOpener>();
  context.job_wait = 10ms;
  context.running = running;
  const QueuedJob job =
      test::job_of(rig.stations[0], 5, "EARLY\n", 0, unix_millis(std::chrono::system_clock::now()));
  ASSERT_TRUE(persist_job_unsynced(*spool, SpoolFolder::pending, job));
  auto synced = std::make_shared<SpoolSynced>();
  std::thread worker([&context] { run_print_worker(std::move(context)); });
  ASSERT_TRUE(jobs_sender.send(WorkerJob{job, true, synced}));

  EXPECT_TRUE(test::wait_for_tickets(printer, 1));
  EXPECT_FALSE(events.recv_for(150ms));
  EXPECT_EQ(pending_of(rig).size(), 1u);
  synced->open();
  auto event = events.recv_for(5s);
  running->store(false);
  worker.join();
  ASSERT_TRUE(event);
  EXPECT_EQ(print_event_kind(*event), "printed");
  EXPECT_TRUE(pending_of(rig).empty());
  EXPECT_EQ(test::tickets_of(printer), std::vector<std::string>{"EARLY\n"});
}

// A replayed ticket keeps its attempts: already at the limit, its first failure after the
// restart raises the alert (the flag starts clear) and fails it over at once.
TEST(PrintWorker, ReplayAtTheLimitAlertsAndFailsOverAtOnce) {
  LogCapture logs;
  FakePrinter dead;
  ASSERT_TRUE(dead.set_refusing(true));
  FakePrinter backup;
  ServiceRig rig({test::station("grill", dead), test::station("bar", backup)});
  rig.settings.failover_to = "bar";
  // A failure that was retried first would add a retrying event and a 10 s wait before the
  // hand-over.
  rig.settings.retry_base_delay = 10s;
  // Three attempts are already on record, the count at which this rig's default settings alert and
  // fail over.
  const QueuedJob job = test::job_of(rig.stations[0], 8, "REPLAYED\n", 3,
                                     unix_millis(std::chrono::system_clock::now()));
  put_pending(rig, job);
  rig.start();
  ASSERT_TRUE(rig.wait_kind("printed"));
  ASSERT_TRUE(rig.wait_kind("failedOver"));
  rig.stop();
  // No retrying event comes first: the saved count is at the limit, so one more failure is enough.
  EXPECT_EQ(last_two_sorted(rig.kinds()),
            (std::vector<std::string>{"alert", "failedOver", "printed"}));
  const auto printed = rig.wait_kind("printed");
  EXPECT_EQ(as<PrintEvent::Printed>(*printed).config_id, "bar");
  ASSERT_TRUE(test::wait_for_tickets(backup, 1));
  // The backup prints the bytes stored in the spool file as they are.
  EXPECT_EQ(test::tickets_of(backup), (std::vector<std::string>{"REPLAYED\n"}));
  EXPECT_EQ(logs->count("ticket replayed after restart"), 1u);
  EXPECT_EQ(logs->count("attempts=3"), 1u);
  EXPECT_TRUE(pending_of(rig).empty());
}

// A ticket spooled before its station's printer moved (or was replaced) prints at the
// station's address of today, looked up by station id when it is sent: replayed, failed over
// or reprinted alike. Without its station in the list it keeps the address it was spooled
// with. A failing new address is what the alert names.
TEST(PrintWorker, ASpooledTicketGoesToItsStationsCurrentAddress) {
  struct Case {
    const char* what;
    bool failed_over;
    bool backup_configured;
    const char* prints_at;  // "new", "new backup", "old"
  };
  const Case cases[] = {
      {"its own station moved", false, false, "new"},
      {"failed over, the backup moved", true, true, "new backup"},
      {"failed over, no backup any more", true, false, "old"},
  };
  for (const auto& c : cases) {
    FakePrinter old_printer;
    FakePrinter moved;
    FakePrinter moved_backup;
    ServiceRig rig({test::station("grill", moved), test::station("bar", moved_backup)});
    if (c.backup_configured) {
      rig.settings.failover_to = "bar";
    }
    QueuedJob job = test::job_of(rig.stations[0], 4, "MOVED\n", 0,
                                 unix_millis(std::chrono::system_clock::now()));
    job.endpoint = test::station("x", old_printer).endpoint;
    if (c.failed_over) {
      job.failover_from = "grill";
    }
    put_pending(rig, job);
    rig.start();
    ASSERT_TRUE(rig.wait_kind("printed")) << c.what;
    rig.stop();
    FakePrinter& expected = std::string(c.prints_at) == "new"          ? moved
                            : std::string(c.prints_at) == "new backup" ? moved_backup
                                                                       : old_printer;
    EXPECT_EQ(as<PrintEvent::Printed>(*rig.wait_kind("printed")).target, expected.address())
        << c.what;
    for (FakePrinter* printer : {&old_printer, &moved, &moved_backup}) {
      EXPECT_EQ(test::tickets_of(*printer).size(), printer == &expected ? 1u : 0u) << c.what;
    }
  }

  // The new address refuses: the attempts and the alert are about it, not the old one.
  LogCapture logs;
  FakePrinter old_printer;
  FakePrinter moved;
  ASSERT_TRUE(moved.set_refusing(true));
  ServiceRig rig({test::station("grill", moved)});
  QueuedJob job =
      test::job_of(rig.stations[0], 5, "MOVED\n", 0, unix_millis(std::chrono::system_clock::now()));
  job.endpoint = test::station("x", old_printer).endpoint;
  put_pending(rig, job);
  rig.start();
  const auto alert = rig.wait_kind("alert");
  ASSERT_TRUE(alert);
  EXPECT_EQ(as<PrintEvent::Alert>(*alert).target, moved.address());
  rig.stop();
  EXPECT_EQ(logs->count("printer=" + old_printer.address()), 0u) << logs->all();
  EXPECT_EQ(test::tickets_of(old_printer).size(), 0u);
  // The file now names the address that was tried.
  ASSERT_EQ(pending_of(rig).size(), 1u);
  EXPECT_EQ(pending_of(rig)[0].endpoint, rig.stations[0].endpoint);
}

// Once a station has failed over and stays down, its backlog goes to the backup without each
// ticket waiting out its own retries; a status check that finds it back (at most once per base
// delay) gives the station its tickets again, and the panel hears it recovered.
TEST(PrintWorker, ABacklogOfADownStationGoesStraightToTheBackup) {
  constexpr int kBacklog = 5;
  FakePrinter dead;
  ASSERT_TRUE(dead.set_refusing(true));
  FakePrinter backup;
  ServiceRig rig({test::station("grill", dead), test::station("bar", backup)});
  soup_for_grill_with_bar_as_backup(rig);
  rig.settings.retry_base_delay = 200ms;
  rig.settings.retry_max_delay = 2s;
  auto& service = rig.start();
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < kBacklog; ++i) {
    ASSERT_EQ(submit_order(service, test::order("o" + std::to_string(i),
                                                {test::item("Soup", 1 + i, "soup")})),
              1u);
  }
  ASSERT_TRUE(test::wait_for_tickets(backup, kBacklog, 20s));
  const auto drained = std::chrono::steady_clock::now() - began;
  // Only the first ticket was retried (twice, then failed over at the third failure).
  ASSERT_TRUE(rig.wait_events([](const auto& events) {
    return std::count_if(events.begin(), events.end(), [](const PrintEvent& e) {
             return print_event_kind(e) == "failedOver";
           }) == kBacklog;
  }));
  const auto kinds = rig.kinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "retrying"), 2)
      << ::testing::PrintToString(kinds);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "alert"), 1);
  std::printf("backlog of %d drained to the backup in %lld ms\n", kBacklog,
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(drained).count()));

  // The station comes back: after the next check its own ticket prints there again.
  ASSERT_TRUE(dead.set_refusing(false));
  std::this_thread::sleep_for(rig.settings.retry_base_delay);
  ASSERT_EQ(submit_order(service, test::order("back", {test::item("Tea", 1, "soup")})), 1u);
  ASSERT_TRUE(test::wait_for_tickets(dead, 1));
  ASSERT_TRUE(rig.wait_kind("recovered"));
  rig.stop();
  EXPECT_EQ(test::tickets_of(backup).size(), static_cast<std::size_t>(kBacklog));
  EXPECT_TRUE(pending_of(rig).empty());
}

// One station's printer refusing, stalled or gone holds up only that station: the others print
// every ticket, in the order the orders came.
TEST(PrintWorker, AFailingStationDoesNotHoldUpTheOthers) {
  struct Case {
    const char* name;
    std::function<void(FakePrinter&)> spoil;
  };
  const Case cases[] = {
      {"refusing", [](FakePrinter& p) { ASSERT_TRUE(p.set_refusing(true)); }},
      {"stalled", [](FakePrinter& p) { p.set_default(FakePrinter::Connection::never_read()); }},
      {"gone", [](FakePrinter& p) { p.set_default(FakePrinter::Connection::vanish()); }},
      // Every ticket waits out the whole close grace before it counts as printed.
      {"silent at each ticket's end",
       [](FakePrinter& p) { p.set_default(FakePrinter::Connection::keep_open()); }},
  };
  for (const auto& c : cases) {
    FakePrinter first;
    FakePrinter bad;
    FakePrinter last;
    c.spoil(bad);
    ServiceRig rig(
        {test::station("first", first), test::station("bad", bad), test::station("last", last)});
    auto& service = rig.start();
    constexpr int kOrders = 6;
    for (int i = 0; i < kOrders; ++i) {
      const std::string number = std::to_string(7100 + i);
      ASSERT_EQ(submit_order(service, test::order("o" + number, {test::item("Soup", 1)}, number)),
                3u);
    }
    for (const FakePrinter* healthy : {&first, &last}) {
      ASSERT_TRUE(test::wait_for_tickets(*healthy, kOrders)) << c.name;
      const auto tickets = test::tickets_of(*healthy);
      for (int i = 0; i < kOrders; ++i) {
        EXPECT_NE(tickets[i].find(std::to_string(7100 + i)), std::string::npos) << c.name;
      }
    }
    // The others were done before the slow station got through its own.
    EXPECT_LT(test::tickets_of(bad).size(), std::size_t{kOrders}) << c.name;
  }
}

}  // namespace
}  // namespace zelmo
