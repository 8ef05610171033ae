/*
 * Checks the spooler transport against an in-memory fake that holds printers and their queues,
 * records each delete and print, and can be told to fail a given call. The functions under test
 * take the fake as a parameter, except in the print test, which also installs it as the
 * process-wide queue used by opened printers. Job times are calendar fields read as UTC, and the
 * purge tests compare them with a manual clock. Errors are compared as full text, since that text
 * names the call, the printer and the code.
 */
#include "core/transport/spooler.hpp"

#include <gtest/gtest.h>

#include "core/transport/ticket_printer.hpp"
#include "tests/support/fake_spooler.hpp"

namespace zelmo {
namespace {

using platform::SpoolerCallFailure;
using platform::SpoolerJobEntry;
using platform::SpoolerTime;
using platform::SpoolerWriteFailure;
using test::FakeSpooler;

// 2026-12-26 12:00:00 UTC
constexpr std::int64_t kNow = 1798286400;

// Splits Unix seconds into the calendar fields the spooler reports. Flooring to the day first
// leaves a remainder from 0 to 86399 seconds, which is then the time of day. For example, kNow -
// 101 gives 2026-12-26 11:58:19.
SpoolerTime utc(std::int64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds t{seconds{unix_seconds}};
  const auto day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss time{t - day};
  return {static_cast<int>(date.year()),
          static_cast<int>(unsigned(date.month())),
          static_cast<int>(unsigned(date.day())),
          static_cast<int>(time.hours().count()),
          static_cast<int>(time.minutes().count()),
          static_cast<int>(time.seconds().count())};
}

// One known word or phrase anywhere in the name is enough, whatever its case. The first Cyrillic
// row matches through its PDF, while the last one holds no such word. Label writers count as
// virtual too, and an empty name does not.
TEST(VirtualPrinter, IsJudgedByWordsInAnyLetterCase) {
  const struct {
    const char* name;
    bool is_virtual;
  } cases[] = {
      {"Microsoft Print to PDF", true},
      {"MICROSOFT PRINT TO xyz", true},
      {"Adobe pdf", true},
      {"AnyDesk Printer", true},
      {"Brother QL-700 Label Writer", true},
      {"DYMO LabelWRITER 450", true},
      {"Fax", true},
      {"OneNote (Desktop)", true},
      {"Kitchen (redirected 2)", true},
      {"Send To Snagit 2024", true},
      {"ПЕЧАТЬ В PDF", true},
      {"EPSON TM-T20III Receipt", false},
      {"Kitchen printer", false},
      {"", false},
      {"Печать кухня", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_virtual_printer(c.name), c.is_virtual) << c.name;
}

// The text is built from the fields as they stand, without the seconds, so even an impossible date
// can be shown. The Unix time is given only when every field is in range and the day exists: 29
// February passes for 2024 but not for 2023. A second of 60 leaves the text looking normal and
// still gives no Unix time.
TEST(SpoolerJobs, AreListedWithTheirTimeAndOnlyValidTimesGiveUnixSeconds) {
  const struct {
    SpoolerTime time;
    const char* submitted;
    std::optional<std::int64_t> submitted_at;
  } cases[] = {
      {{2026, 12, 26, 12, 0, 0}, "2026-12-26 12:00", kNow},
      {{2024, 2, 29, 23, 59, 59}, "2024-02-29 23:59", 1709251199},
      {{1970, 1, 1, 0, 0, 0}, "1970-01-01 00:00", 0},
      {{2023, 2, 29, 10, 0, 0}, "2023-02-29 10:00", std::nullopt},
      {{2026, 13, 1, 10, 0, 0}, "2026-13-01 10:00", std::nullopt},
      {{2026, 0, 1, 10, 0, 0}, "2026-00-01 10:00", std::nullopt},
      {{2026, 4, 31, 10, 0, 0}, "2026-04-31 10:00", std::nullopt},
      {{2026, 4, 0, 10, 0, 0}, "2026-04-00 10:00", std::nullopt},
      {{2026, 4, 1, 24, 0, 0}, "2026-04-01 24:00", std::nullopt},
      {{2026, 4, 1, 10, 60, 0}, "2026-04-01 10:60", std::nullopt},
      {{2026, 4, 1, 10, 0, 60}, "2026-04-01 10:00", std::nullopt},
      {{0, 0, 0, 0, 0, 0}, "0000-00-00 00:00", std::nullopt},
  };
  FakeSpooler spooler;
  std::vector<SpoolerJobEntry> entries;
  // Ids count up from 7 in row order, so the job at position i must have id 7 + i; this ties each
  // listed job to its row.
  std::uint32_t id = 7;
  for (const auto& c : cases)
    entries.push_back({id++, c.time});
  spooler.add_printer("Kitchen", entries);

  auto jobs = list_spooler_jobs("Kitchen", spooler);
  ASSERT_TRUE(jobs.has_value()) << format_transport_error(jobs.error());
  // Has to stop the test on a mismatch, because the loop below uses the job index to read the
  // table.
  ASSERT_EQ(jobs->size(), std::size(cases));
  for (std::size_t i = 0; i < jobs->size(); ++i) {
    const auto& job = (*jobs)[i];
    EXPECT_EQ(job.id, std::to_string(7 + i));
    EXPECT_EQ(job.submitted, cases[i].submitted);
    EXPECT_EQ(job.submitted_at, cases[i].submitted_at) << cases[i].submitted;
  }
}

TEST(SpoolerJobs, ListingIsCutAtTheLimit) {
  FakeSpooler spooler;
  std::vector<SpoolerJobEntry> entries;
  for (std::uint32_t id = 1; id <= kSpoolerJobLimit + 5; ++id)
    entries.push_back({id, utc(kNow)});
  spooler.add_printer("Kitchen", entries);
  auto jobs = list_spooler_jobs("Kitchen", spooler);
  ASSERT_TRUE(jobs.has_value());
  EXPECT_EQ(jobs->size(), kSpoolerJobLimit);
  // Ids start at 1, so a last id equal to the limit shows that the first entries are kept and the
  // five extra ones at the end are dropped.
  EXPECT_EQ(jobs->back().id, std::to_string(kSpoolerJobLimit));
}

TEST(SpoolerErrors, NameTheCallThePrinterAndTheCode) {
  FakeSpooler spooler;
  spooler.add_printer("Kitchen");

  auto missing = list_spooler_jobs("No such printer", spooler);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(format_transport_error(missing.error()),
            "spooler call `OpenPrinter` failed for `No such printer` (code 1801)");

  // Listing the printers concerns no single printer, so the error says `local` where a printer
  // name would stand.
  spooler.fail_printers(SpoolerCallFailure{"EnumPrinters", 1722});
  auto printers = enumerate_spooler_printers(spooler);
  ASSERT_FALSE(printers.has_value());
  EXPECT_EQ(format_transport_error(printers.error()),
            "spooler call `EnumPrinters` failed for `local` (code 1722)");

  // The spooler took 512 of the 2048 bytes, so part of the ticket may print and the failure must
  // not be retried.
  spooler.fail_print(SpoolerWriteFailure{512, "The pipe is being closed. (os error 232)"});
  const std::string ticket(2048, 'A');
  auto sent = spooler_print_raw("Kitchen", kSpoolerDocumentName, ticket, spooler);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(format_transport_error(sent.error()),
            "write to `Kitchen` failed after 512 bytes: The pipe is being closed. (os error 232)");
  EXPECT_FALSE(is_retryable(sent.error()));
  // A failed spooler call is not retryable either, although no byte was sent.
  EXPECT_FALSE(is_retryable(missing.error()));

  // With zero bytes accepted nothing can have printed, so this write failure may be retried,
  // unlike the one above.
  spooler.fail_print(SpoolerWriteFailure{0, "spooler accepted no bytes"});
  auto nothing = spooler_print_raw("Kitchen", kSpoolerDocumentName, ticket, spooler);
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(format_transport_error(nothing.error()),
            "write to `Kitchen` failed after 0 bytes: spooler accepted no bytes");
  EXPECT_TRUE(is_retryable(nothing.error()));
}

TEST(SpoolerPrint, HandsTheBytesUnchangedToTheSpoolerAndListsPrinters) {
  FakeSpooler spooler;
  spooler.add_printer("Bar");
  spooler.add_printer("Microsoft Print to PDF");
  // Includes a zero byte and 0xFF, so any handling as a C string or as text would shorten or
  // change the ticket. The view below is given its length for the same reason, and it borrows the
  // vector's memory.
  const std::vector<std::uint8_t> ticket = {0x1B, 0x40, 0x00, 0xFF, 'h', 'i', 0x0A};
  const std::string_view ticket_text(reinterpret_cast<const char*>(ticket.data()), ticket.size());
  ASSERT_TRUE(spooler_print_raw("Bar", "Test page", ticket_text, spooler).has_value());

  // Spooler printers opened once the queue is installed submit through it, as "Zelmo ticket".
  install_spooler_print_raw(spooler);
  auto opened = open_printer(SpoolerEndpoint{"Bar"});
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE((*opened)->send(ticket_text).has_value());
  auto unknown = open_printer(SpoolerEndpoint{"Gone"});
  // Opening succeeds even for a printer the spooler does not know; the error appears only when a
  // ticket is sent.
  ASSERT_TRUE(unknown.has_value());
  auto failed = (*unknown)->send(ticket_text);
  // The queue is shared by the whole process and submits to this test's own spooler, so it is
  // removed before the remaining checks, where a failed assertion would leave the test at once.
  set_spooler_print_raw(nullptr);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(format_transport_error(failed.error()),
            "spooler call `OpenPrinter` failed for `Gone` (code 1801)");

  const auto printed = spooler.printed();
  // One job came from the direct call and one through the opened printer; the failed send to
  // `Gone` added none.
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_EQ(printed[0].document, "Test page");
  EXPECT_EQ(printed[1].document, "Zelmo ticket");
  for (const auto& job : printed) {
    EXPECT_EQ(job.printer, "Bar");
    EXPECT_EQ(job.bytes, ticket);
  }

  auto printers = enumerate_spooler_printers(spooler);
  ASSERT_TRUE(printers.has_value());
  // The listing leaves virtual printers in; telling them apart is left to is_virtual_printer.
  EXPECT_EQ(*printers, (std::vector<std::string>{"Bar", "Microsoft Print to PDF"}));
}

// A single plus sign and leading zeros are accepted, so +12 and 012 both mean 12. Spaces, a minus
// sign, a fraction or trailing letters are refused. 4294967295 is the largest id, and one more is
// refused rather than wrapped round to 0.
TEST(SpoolerCancel, ReadsOnlyUnsigned32BitDecimalIds) {
  const struct {
    const char* text;
    std::optional<std::uint32_t> id;  // none: refused before the spooler is asked
  } cases[] = {
      {"12", 12},  {"+12", 12},        {"4294967295", 4294967295u},
      {"012", 12}, {"12a", {}},        {"", {}},
      {"-1", {}},  {"+", {}},          {"++1", {}},
      {" 12", {}}, {"4294967296", {}}, {"1.5", {}},
  };
  for (const auto& c : cases) {
    FakeSpooler spooler;
    // The queue holds both ids that the accepted rows name, so those rows reach a job that exists.
    spooler.add_printer("Kitchen", {{12, utc(kNow)}, {4294967295u, utc(kNow)}});
    auto done = cancel_spooler_job("Kitchen", c.text, spooler);
    if (c.id) {
      EXPECT_TRUE(done.has_value()) << c.text;
      EXPECT_EQ(spooler.delete_calls(), std::vector<std::uint32_t>{*c.id}) << c.text;
    } else {
      ASSERT_FALSE(done.has_value()) << c.text;
      EXPECT_EQ(format_transport_error(done.error()),
                "configuration error: `" + std::string(c.text) + "` is not a spooler job id");
      // No delete was attempted, so the text was refused before it could touch some other job.
      EXPECT_TRUE(spooler.delete_calls().empty()) << c.text;
    }
  }
}

TEST(SpoolerClear, DeletesEveryJobItCanAndFailsOnlyOnTheListing) {
  FakeSpooler spooler;
  spooler.add_printer("Kitchen", {{1, utc(kNow)}, {2, utc(kNow)}, {3, utc(kNow)}});
  spooler.refuse_delete(2);
  ASSERT_TRUE(clear_spooler_queue("Kitchen", spooler).has_value());
  // The refused job is among the calls, and job 3 after it was still tried, so one stubborn job
  // does not stop the clearing or turn it into a failure.
  EXPECT_EQ(spooler.delete_calls(), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(spooler.queue("Kitchen"), (std::vector<SpoolerJobEntry>{{2, utc(kNow)}}));

  spooler.fail_jobs(SpoolerCallFailure{"EnumJobs", 6});
  auto failed = clear_spooler_queue("Kitchen", spooler);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(format_transport_error(failed.error()),
            "spooler call `EnumJobs` failed for `Kitchen` (code 6)");
  // Still the three calls from before: when the listing fails, no delete is tried.
  EXPECT_EQ(spooler.delete_calls().size(), 3u);
}

TEST(SpoolerPurge, DeletesOnlyJobsOlderThanTheLargestAgeInWholeSeconds) {
  // The extra 999 ms make job 1 really 100.999 seconds old. Ages are compared in whole seconds, so
  // it counts as 100, which is not more than the limit, and it stays. Job 2 counts as 101 and
  // goes.
  const ManualClock clock{SystemTime{std::chrono::seconds{kNow}} + std::chrono::milliseconds{999}};
  FakeSpooler spooler;
  spooler.add_printer("Kitchen", {
                                     {1, utc(kNow - 100)},         // exactly the largest age
                                     {2, utc(kNow - 101)},         // one second more
                                     {3, utc(kNow - 86400)},       // a day
                                     {4, {2023, 2, 29, 0, 0, 0}},  // no valid time
                                     {5, utc(kNow + 3600)},        // in the future
                                 });
  spooler.add_printer("Empty");
  auto purged = purge_stale_spooler_jobs("Kitchen", std::chrono::seconds{100}, spooler, clock);
  ASSERT_TRUE(purged.has_value());
  // Only jobs 2 and 3 are deleted. Job 4 has no valid time and so no known age, and job 5 lies in
  // the future, so both stay.
  EXPECT_EQ(*purged, 2u);
  EXPECT_EQ(spooler.delete_calls(), (std::vector<std::uint32_t>{2, 3}));
  // The first listing finds the two old jobs; the second finds nothing more to delete and ends the
  // purge.
  EXPECT_EQ(spooler.listings(), 2);

  auto none = purge_stale_spooler_jobs("Empty", std::chrono::seconds{100}, spooler, clock);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, 0u);
}

// A purge lists and deletes in rounds, and remembers which jobs it has already asked for. Here the
// second listing still shows jobs 1 and 2, but both were asked for in the first round, so nothing
// is deleted and the purge ends. Without that memory, job 1 would be reported deleted in each
// round and the loop would not finish.
TEST(SpoolerPurge, AsksOnceForEachJobAndEndsWhenARoundDeletesNothing) {
  const ManualClock clock{SystemTime{std::chrono::seconds{kNow}}};
  FakeSpooler spooler;
  // Job 1 is reported deleted but stays listed; job 2 cannot be deleted; job 3 goes.
  spooler.add_printer("Kitchen",
                      {{1, utc(kNow - 500)}, {2, utc(kNow - 500)}, {3, utc(kNow - 500)}});
  spooler.ignore_delete(1);
  spooler.refuse_delete(2);
  auto purged = purge_stale_spooler_jobs("Kitchen", std::chrono::seconds{60}, spooler, clock);
  ASSERT_TRUE(purged.has_value());
  EXPECT_EQ(*purged, 2u);  // 1 and 3 were reported deleted
  EXPECT_EQ(spooler.delete_calls(), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(spooler.listings(), 2);

  spooler.fail_jobs(SpoolerCallFailure{"EnumJobs", 1804});
  auto failed = purge_stale_spooler_jobs("Kitchen", std::chrono::seconds{60}, spooler, clock);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(format_transport_error(failed.error()),
            "spooler call `EnumJobs` failed for `Kitchen` (code 1804)");
}

}  // namespace
}  // namespace zelmo
