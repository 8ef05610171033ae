#include "app/shell/commands/queue_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "app/shell/features/agent_stop.hpp"
#include "core/agent.hpp"
#include "core/config/settings_file.hpp"
#include "core/queue/spool.hpp"
#include "core/transport/spooler.hpp"
#include "core/transport/ticket_printer.hpp"
#include "tests/app/commands/fixture.hpp"
#include "tests/app/commands/log_capture.hpp"
#include "tests/support/builders.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/private_cupsd.hpp"

namespace zelmo::shell {
namespace {

using namespace std::chrono_literals;
using platform::SpoolerJobEntry;
using platform::SpoolerTime;

// 2026-12-26 12:00:00 UTC.
const SystemTime kNoon = from_unix_millis(1'798'286'400'000);

PrinterConfig station(std::string id, std::string name, Endpoint endpoint) {
  return test::with_printer(test::station(std::move(id), true, {}, false, std::move(name)),
                            std::move(endpoint));
}

// The texts derive from the number: 3 gives order "ord3", order number "1003" and summary "Soup
// x3". The job id depends on number and station but not on the queued time, so a test can build
// the same ticket again just to learn its id. station_id is moved only after make_job_id has read
// it.
QueuedJob ticket(std::uint64_t number, std::string station_id, std::uint32_t attempts,
                 SystemTime queued) {
  QueuedJob job;
  job.id = make_job_id(number, station_id, "ord" + std::to_string(number));
  job.order_id = "ord" + std::to_string(number);
  job.order_number = std::to_string(1000 + number);
  job.config_id = std::move(station_id);
  job.endpoint = SocketEndpoint{"127.0.0.1", 9};
  job.bytes = "TICKET\n";
  job.attempts = attempts;
  job.queued_at_ms = static_cast<UnixMillis128>(unix_millis(queued));
  job.summary = "Soup x" + std::to_string(number);
  return job;
}

// Splits the time into UTC calendar fields, as a spooler reports them: noon minus two hours
// becomes 2026-12-26 10:00:00.
SpoolerJobEntry os_job(std::uint32_t id, SystemTime submitted) {
  const LocalTime t = to_utc(submitted);
  return {id, SpoolerTime{t.year, t.month, t.day, t.hour, t.minute, t.second}};
}

struct QueueFixture : testing::SurfaceFixture {
  ManualClock clock{kNoon};
  const Places& places = app->places;

  void write_settings(std::vector<PrinterConfig> stations) {
    AppConfig config = default_config();
    config.printers = std::move(stations);
    ASSERT_TRUE(write_config_file(config, places.config_file));
  }
  // The spool the commands use: the running agent's while one runs.
  Spool spool() {
    auto slot = app->state.agent.lock();
    EXPECT_TRUE(slot);
    auto opened = queue_spool(slot->get(), places.spool_dir);
    EXPECT_TRUE(opened);
    return *opened;
  }
  void put(SpoolFolder folder, const QueuedJob& job) {
    ASSERT_TRUE(persist_job(spool(), folder, job));
  }
  std::vector<std::string> ids(SpoolFolder folder) {
    auto jobs =
        folder == SpoolFolder::pending ? load_pending_jobs(spool()) : list_failed_jobs(spool());
    std::vector<std::string> out;
    for (const auto& job : jobs.value_or(std::vector<QueuedJob>{})) {
      out.push_back(job.id);
    }
    return out;
  }
  // An agent on the fixture's spool folder, without a back end, in the application's slot.
  void run_agent(std::vector<PrinterConfig> stations) {
    ServiceSettings settings;
    settings.spool_dir = places.spool_dir;
    settings.job_wait = 20ms;
    auto built = build_agent({"https://127.0.0.1:9/graphql", "till-key", "app"}, settings,
                             std::move(stations), std::make_shared<SystemPrinterOpener>(),
                             [](api::ApiEndpoint, Sender<api::SubscriptionEvent>) {
                               return api::SubscriptionHandle(
                                   std::make_shared<std::atomic<bool>>(true), std::nullopt);
                             });
    ASSERT_TRUE(built) << format_transport_error(built.error());
    (*app->state.agent.lock())->emplace(std::move(*built), std::thread());
  }
  std::vector<std::uint32_t> os_ids(const std::string& printer) {
    std::vector<std::uint32_t> out;
    for (const auto& job : spooler.queue(printer)) {
      out.push_back(job.id);
    }
    return out;
  }
};

// The spool's tickets first (pending, then failed), then every OS-queue station's jobs: a
// deleted station shows its id, ages come from the clock, a job from the future or without a
// real time is 0 old, a queue shared by two stations shows once per station, and a queue that
// cannot be read is logged and left out.
TEST_F(QueueFixture, TheListShowsEveryPlaceATicketWaits) {
  testing::LogCapture logs;
  write_settings({station("grill", "Grill", SocketEndpoint{"127.0.0.1", 9}),
                  station("bar1", "Bar front", SpoolerEndpoint{"Bar"}),
                  station("lost", "Lost", SpoolerEndpoint{"Nowhere"}),
                  station("bar2", "Bar back", SpoolerEndpoint{"Bar"})});
  put(SpoolFolder::pending, ticket(1, "grill", 1, kNoon - 30s));
  put(SpoolFolder::pending, ticket(2, "deleted", 0, kNoon - 90s));
  put(SpoolFolder::failed, ticket(3, "grill", 4, kNoon - 1h));
  SpoolerJobEntry no_time{9, SpoolerTime{2026, 13, 40, 0, 0, 0}};
  spooler.add_printer("Bar", {os_job(7, kNoon - 2h), os_job(8, kNoon + 5min), no_time});

  auto listed = list_print_queue(places, app->state.agent, spooler, clock);
  ASSERT_TRUE(listed) << listed.error();
  const auto t1 = ticket(1, "grill", 1, kNoon);
  const auto t2 = ticket(2, "deleted", 0, kNoon);
  const auto t3 = ticket(3, "grill", 4, kNoon);
  std::vector<QueueListEntry> want = {
      {t1.id, QueueSource::waiting, "Grill", std::nullopt, "1001", "Soup x1", 30, 1},
      {t2.id, QueueSource::waiting, "deleted", std::nullopt, "1002", "Soup x2", 90, 0},
      {t3.id, QueueSource::failed, "Grill", std::nullopt, "1003", "Soup x3", 3600, 4},
  };
  for (const std::string name : {"Bar front", "Bar back"}) {
    want.push_back({"7", QueueSource::spooler, name, "Bar", "", "2026-12-26 10:00", 7200, 0});
    want.push_back({"8", QueueSource::spooler, name, "Bar", "", "2026-12-26 12:05", 0, 0});
    want.push_back({"9", QueueSource::spooler, name, "Bar", "", "2026-13-40 00:00", 0, 0});
  }
  EXPECT_EQ(*listed, want);
  EXPECT_EQ(logs.count({"WARN zelmo_pos_lib: could not read the OS print queue", "printer=Nowhere",
                        "error="}),
            1u);

  // The answer's form: every key in order, queueName null for the agent's own tickets.
  EXPECT_EQ(json::write_compact(std::vector<QueueListEntry>{want[0], want[3]}),
            R"([{"id":")" + t1.id +
                R"(","source":"waiting","station":"Grill","queueName":null,"orderNumber":"1001",)"
                R"("summary":"Soup x1","ageSecs":30,"attempts":1},)"
                R"({"id":"7","source":"spooler","station":"Bar front","queueName":"Bar",)"
                R"("orderNumber":"","summary":"2026-12-26 10:00","ageSecs":7200,"attempts":0}])");
  install();
  auto answer = call("main", "queue_list");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_TRUE(answer.text.starts_with(R"([{"id":")" + t1.id + R"(","source":"waiting")"))
      << answer.text;
}

TEST_F(QueueFixture, UnreadableSettingsListTheSpoolByIdsAndNoOsQueue) {
  write_settings({station("grill", "Grill", SpoolerEndpoint{"Bar"})});
  std::ofstream(places.config_file, std::ios::trunc) << "{not json";
  spooler.add_printer("Bar", {os_job(7, kNoon - 2h)});
  put(SpoolFolder::failed, ticket(3, "grill", 4, kNoon - 1h));
  auto listed = list_print_queue(places, app->state.agent, spooler, clock);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].station, "grill");
  EXPECT_EQ(spooler.listings(), 0);
}

// Tickets and OS jobs are counted once each, a queue shared by two stations once, a queue
// that cannot be cleared is logged and counts nothing.
TEST_F(QueueFixture, ClearingCountsWhatWentAndLogsTheTotal) {
  testing::LogCapture logs;
  write_settings({station("bar1", "Bar front", SpoolerEndpoint{"Bar"}),
                  station("lost", "Lost", SpoolerEndpoint{"Nowhere"}),
                  station("bar2", "Bar back", SpoolerEndpoint{"Bar"})});
  put(SpoolFolder::pending, ticket(1, "bar1", 0, kNoon));
  put(SpoolFolder::pending, ticket(2, "bar1", 0, kNoon));
  put(SpoolFolder::failed, ticket(3, "bar1", 2, kNoon));
  spooler.add_printer("Bar", {os_job(7, kNoon), os_job(8, kNoon), os_job(9, kNoon)});
  install();
  auto answer = call("main", "queue_clear");
  ASSERT_TRUE(answer.ok) << answer.text;
  // Two pending tickets, one failed ticket and three OS jobs make 6. "Bar" adds its three once
  // although two stations use it.
  EXPECT_EQ(answer.text, "6");
  EXPECT_TRUE(ids(SpoolFolder::pending).empty());
  EXPECT_TRUE(ids(SpoolFolder::failed).empty());
  EXPECT_TRUE(spooler.queue("Bar").empty());
  EXPECT_EQ(
      logs.count({"WARN zelmo_pos_lib: could not clear the OS print queue", "printer=Nowhere"}),
      1u);
  EXPECT_EQ(logs.count({"INFO zelmo_pos_lib: print queue cleared by the operator", "cleared=6"}),
            1u);
}

TEST_F(QueueFixture, DiscardTakesOneEntryFromTheQueueItNames) {
  spooler.add_printer("Bar", {os_job(5, kNoon), os_job(6, kNoon)});
  // Gives the spool ticket the same id as OS job 5, so the cases show that queueName alone decides
  // which of the two is removed.
  QueuedJob same_id = ticket(5, "bar1", 0, kNoon);
  same_id.id = "5";
  put(SpoolFolder::pending, same_id);
  put(SpoolFolder::failed, ticket(3, "bar1", 2, kNoon));
  install();
  struct Case {
    std::string args;
    std::string answer;  // "null" or the error text
    std::vector<std::uint32_t> os_left;
    std::vector<std::string> pending_left;
    std::vector<std::string> failed_left;
  };
  const std::string failed_id = ticket(3, "bar1", 2, kNoon).id;
  // The cases run in order on the same queues, so each row's leftovers are the next row's start.
  // OS job 5 goes first, "5x" changes nothing, then the spool ticket "5" and the failed ticket go,
  // and the last id matches nothing and still answers null.
  const Case cases[] = {
      // The OS job only: the spool ticket with the same id stays.
      {R"({"id":"5","queueName":"Bar"})", "null", {6}, {"5"}, {failed_id}},
      {R"({"id":"5x","queueName":"Bar"})",
       "configuration error: `5x` is not a spooler job id",
       {6},
       {"5"},
       {failed_id}},
      // The spool ticket, wherever it is; an id found nowhere is already gone.
      {R"({"id":"5"})", "null", {6}, {}, {failed_id}},
      {R"({"id":")" + failed_id + R"(","queueName":null})", "null", {6}, {}, {}},
      {R"({"id":"000000000042-nowhere-x"})", "null", {6}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto answer = call("main", "queue_discard", c.args);
    EXPECT_EQ(answer.text, c.answer);
    EXPECT_EQ(os_ids("Bar"), c.os_left);
    EXPECT_EQ(ids(SpoolFolder::pending), c.pending_left);
    EXPECT_EQ(ids(SpoolFolder::failed), c.failed_left);
  }
}

TEST_F(QueueFixture, AReprintMovesOnlyAFailedTicketBackToPending) {
  const QueuedJob waiting = ticket(1, "grill", 2, kNoon - 1h);
  const QueuedJob failed = ticket(2, "grill", 5, kNoon - 2h);
  put(SpoolFolder::pending, waiting);
  put(SpoolFolder::failed, failed);
  install();

  auto refused = call("main", "queue_reprint", R"({"id":")" + waiting.id + R"("})");
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.text.starts_with("spool queue: reading failed ticket " + waiting.id))
      << refused.text;
  // The refused call must leave both folders as they were.
  EXPECT_EQ(ids(SpoolFolder::pending), std::vector<std::string>{waiting.id});
  EXPECT_EQ(ids(SpoolFolder::failed), std::vector<std::string>{failed.id});

  auto moved = call("main", "queue_reprint", R"({"id":")" + failed.id + R"("})");
  ASSERT_TRUE(moved.ok) << moved.text;
  EXPECT_EQ(moved.text, "null");
  EXPECT_TRUE(ids(SpoolFolder::failed).empty());
  auto pending = load_pending_jobs(spool());
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 2u);
  // The ticket numbered 2 follows the waiting ticket 1, hence index 1.
  EXPECT_EQ((*pending)[1].id, failed.id);
  // The count of 5 starts again at 0, so the reprint does not inherit the failed tries.
  EXPECT_EQ((*pending)[1].attempts, 0u);
}

// With an agent running, the reprinted ticket goes to its worker at once: it prints and leaves
// the spool without a restart.
TEST_F(QueueFixture, AReprintWhileTheAgentRunsPrintsAtOnce) {
  test::FakePrinter printer;
  PrinterConfig grill = station("grill", "Grill", SocketEndpoint{printer.host(), printer.port()});
  QueuedJob failed = ticket(4, "grill", 5, kNoon);
  failed.endpoint = grill.endpoint;
  failed.bytes = "REPRINT\n";
  put(SpoolFolder::failed, failed);
  run_agent({grill});
  install();

  auto answer = call("main", "queue_reprint", R"({"id":")" + failed.id + R"("})");
  EXPECT_EQ(answer.text, "null");
  const auto printed = [&] {
    for (const auto& record : printer.records()) {
      if (record.ended && record.bytes == "REPRINT\n") {
        return true;
      }
    }
    return false;
  };
  const auto until = std::chrono::steady_clock::now() + 5s;
  while ((!printed() || !ids(SpoolFolder::pending).empty()) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(printed());
  EXPECT_TRUE(ids(SpoolFolder::pending).empty());
  EXPECT_TRUE(ids(SpoolFolder::failed).empty());
  stop_running_agent(**app->state.agent.lock());
}

// While the agent runs, the commands work through its own spool, never a second one opened on
// its folder: an opening removes every temporary file there, and the one planted here stands
// for a worker's write in progress; a delete that fails stands as the agent's spool fault.
// Once the agent has stopped, the commands open the folder themselves and the file, now the
// leftover of an interrupted write, goes.
TEST_F(QueueFixture, WhileTheAgentRunsTheCommandsWorkThroughItsSpool) {
  test::FakePrinter printer;
  PrinterConfig grill = station("grill", "Grill", SocketEndpoint{printer.host(), printer.port()});
  QueuedJob failed = ticket(4, "grill", 5, kNoon);
  failed.endpoint = grill.endpoint;
  put(SpoolFolder::failed, failed);
  // A failed entry that cannot be deleted: a folder with a file in it.
  const std::string stuck = ticket(5, "grill", 0, kNoon).id;
  std::filesystem::create_directories(job_file(spool(), SpoolFolder::failed, stuck) / "x");
  run_agent({grill});
  const auto in_flight = places.spool_dir / "pending" / "000000000099-grill-o.json.tmp";
  std::ofstream(in_flight) << "half";
  install();

  struct Case {
    std::string command;
    std::string args;
    bool ok;
  };
  const Case cases[] = {
      {"queue_list", "{}", true},
      {"agent_status", "{}", true},
      {"queue_reprint", R"({"id":")" + failed.id + R"("})", true},
      {"queue_discard", R"({"id":")" + stuck + R"("})", false},
      {"queue_clear", "{}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = call("main", c.command, c.args);
    EXPECT_EQ(answer.ok, c.ok) << answer.text;
    EXPECT_TRUE(std::filesystem::exists(in_flight));
  }
  {
    auto slot = app->state.agent.lock();
    ASSERT_TRUE(slot);
    const auto fault = spool_problem((*slot)->get()->agent);
    ASSERT_TRUE(fault);
    EXPECT_TRUE(fault->starts_with("spool queue: discarding " + stuck)) << *fault;
  }

  stop_running_agent(**app->state.agent.lock());
  EXPECT_TRUE(call("main", "queue_list").ok);
  EXPECT_FALSE(std::filesystem::exists(in_flight));
}

TEST_F(QueueFixture, SpoolerPrintersAreListedWholeAndFilteredForDetection) {
  for (const std::string name : {"Kitchen", "Microsoft Print to PDF", "Fax", "Bar"}) {
    spooler.add_printer(name);
  }
  install();
  EXPECT_EQ(call("main", "list_spooler_printers").text,
            R"(["Kitchen","Microsoft Print to PDF","Fax","Bar"])");
  EXPECT_EQ(without_virtual_printers({"Kitchen", "Microsoft Print to PDF", "Fax", "Bar"}),
            (std::vector<std::string>{"Kitchen", "Bar"}));
  // Here a failed listing reaches the caller as an error, while printer detection turns the same
  // failure into an empty list.
  spooler.fail_printers(platform::SpoolerFailure{platform::SpoolerCallFailure{"EnumPrinters", 5}});
  auto failed = call("main", "list_spooler_printers");
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.text.find("EnumPrinters"), std::string::npos) << failed.text;
}

// The cleaner with a moved clock: 5 h 59 min old stays, past 6 h goes with one warn line; a
// printer of two stations is purged once a pass; a printer that fails is logged and the
// next pass runs.
TEST_F(QueueFixture, TheCleanerRemovesJobsPastTheAgeLimitOncePerPrinter) {
  testing::LogCapture logs;
  write_settings({station("bar1", "Bar front", SpoolerEndpoint{"Bar"}),
                  station("lost", "Lost", SpoolerEndpoint{"Nowhere"}),
                  station("bar2", "Bar back", SpoolerEndpoint{"Bar"})});
  const SystemTime submitted = kNoon - 5h - 59min;
  spooler.add_printer("Bar", {os_job(7, submitted), os_job(8, kNoon)});
  StaleJobCleanerSettings settings = default_cleaner_settings();
  settings.config_file = places.config_file;
  settings.clock = &clock;
  settings.spooler = &spooler;

  run_stale_job_pass(settings);
  EXPECT_EQ(os_ids("Bar"), (std::vector<std::uint32_t>{7, 8}));
  EXPECT_EQ(spooler.listings(), 2);  // "Bar" once for its two stations, and "Nowhere"
  EXPECT_EQ(logs.count({"cleared stale jobs"}), 0u);

  clock.advance(10min);
  run_stale_job_pass(settings);
  EXPECT_EQ(os_ids("Bar"), (std::vector<std::uint32_t>{8}));
  EXPECT_EQ(logs.count({"WARN zelmo_pos_lib: cleared stale jobs from the OS print queue",
                        "printer=Bar removed=1 max_age_hours=6"}),
            1u);
  EXPECT_EQ(logs.count({"WARN zelmo_pos_lib: could not clean the OS print queue", "printer=Nowhere",
                        "error="}),
            2u);

  // The thread: a pass at once, the next after the interval, until the stop flag is set.
  settings.interval = 20ms;
  settings.stop_check = 5ms;
  auto thread = spawn_stale_job_cleaner(settings);
  ASSERT_TRUE(thread);
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (logs.count({"could not clean the OS print queue"}) < 4 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  settings.stop->store(true);
  thread->join();
  EXPECT_GE(logs.count({"could not clean the OS print queue"}), 4u);
  EXPECT_EQ(os_ids("Bar"), (std::vector<std::uint32_t>{8}));
}

// Against a real scheduler: a stopped raw queue shared by two stations holds two tickets,
// listed under each station with the scheduler's own submission times.
TEST_F(QueueFixture, AStoppedCupsQueueIsListedPerStationAndClearedOnce) {
  std::string why_not;
  bool unavailable = false;
  auto cupsd = test::PrivateCupsd::start(why_not, unavailable);
  if (!cupsd && unavailable) {
    GTEST_SKIP() << why_not;
  }
  ASSERT_TRUE(cupsd) << why_not;
  test::FakePrinter printer;
  ASSERT_EQ(cupsd->add_raw_queue("Bar", printer.port()), "");
  ASSERT_EQ(cupsd->stop_queue("Bar"), "");
  platform::Spooler& cups = platform::system_spooler();
  for (const std::string bytes : {"ONE\n", "TWO\n"}) {
    ASSERT_TRUE(spooler_print_raw("Bar", kSpoolerDocumentName, bytes, cups));
  }
  write_settings({station("bar1", "Bar front", SpoolerEndpoint{"Bar"}),
                  station("bar2", "Bar back", SpoolerEndpoint{"Bar"})});
  const ManualClock later{std::chrono::system_clock::now() + 10min};
  auto listed = list_print_queue(places, app->state.agent, cups, later);
  ASSERT_TRUE(listed) << listed.error() << cupsd->error_log();
  ASSERT_EQ(listed->size(), 4u);
  for (std::size_t i = 0; i < listed->size(); ++i) {
    const auto& entry = (*listed)[i];
    EXPECT_EQ(entry.station, i < 2 ? "Bar front" : "Bar back");
    EXPECT_EQ(entry.source, QueueSource::spooler);
    EXPECT_EQ(entry.queue_name, std::optional<std::string>("Bar"));
    EXPECT_GE(entry.age_secs, 9u * 60);
    EXPECT_LE(entry.age_secs, 11u * 60);
    EXPECT_EQ(entry.summary.size(), 16u) << entry.summary;
  }
  EXPECT_EQ((*listed)[0].id, (*listed)[2].id);
  auto cleared = clear_print_queue(places, app->state.agent, cups);
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(*cleared, 2u);
  auto after = list_print_queue(places, app->state.agent, cups, later);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
  EXPECT_EQ(printer.connection_count(), 0u);
}

}  // namespace
}  // namespace zelmo::shell
