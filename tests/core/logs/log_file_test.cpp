/*
 * Writes log lines to dated, numbered files in a temporary folder and checks which file each line
 * lands in and which files are removed. Opening a log picks the part to go on with and runs
 * retention; each write first compares the date and size with the current part and rolls to
 * another one if needed. Time comes from a ManualClock, so midnight, a clock set back and ageing
 * happen on demand. Tests usually plant files first, then open, write and inspect the folder,
 * because planted files count from the moment of opening.
 */
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/base/files.hpp"
#include "core/logs/log_file.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/windows_skip.hpp"

namespace fs = std::filesystem;

namespace zelmo::logs {
namespace {

using namespace std::chrono;

constexpr std::uint64_t MiB = 1024 * 1024;

// Noon by default, so a test that gives only a date stays well away from midnight.
SystemTime utc(int y, unsigned m, unsigned d, int h = 12, int mi = 0, int s = 0, int ms = 0) {
  return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(mi) + seconds(s) +
         milliseconds(ms);
}

CivilDate date(int y, unsigned m, unsigned d) {
  return year(y) / month(m) / day(d);
}

// Empties a file that already exists. It does not create the folder, so tests call
// create_directories first.
void touch(const fs::path& p, std::string_view text = "") {
  std::ofstream(p, std::ios::binary) << text;
}

// Sparse, so hundreds of MiB cost nothing.
void make_sized(const fs::path& p, std::uint64_t size) {
  // The file has to exist before it can be resized. Old content goes as well, so the result is all
  // zero bytes.
  touch(p);
  fs::resize_file(p, size);
}

std::string slurp(const fs::path& p) {
  return read_file(p).value_or("<missing>");
}

// Directory iteration has no defined order, so the names are sorted before tests compare them.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class LogFiles : public ::testing::Test {
 protected:
  // The zone is fixed to UTC so that the dates in the expected file names match the times utc()
  // builds.
  LogFiles() : tz_("UTC"), clock_(utc(2025, 3, 7)) {}
  // Only the path: the folder does not exist until a test creates it or open_log_file does.
  fs::path folder() const { return dir_.path() / "logs"; }
  void write(LogFile& f, std::string_view line) {
    // Success alone does not prove that the line was stored: a writer without a usable file also
    // answers the full length. Tests therefore look at the files too.
    ASSERT_EQ(f.write_log(line).value(), line.size());
  }

  test::ScopedTimeZone tz_;
  test::TempDir dir_;
  ManualClock clock_;
};

TEST(LogNames, DailyAndOlderNamesAsATable) {
  struct Case {
    std::string_view name;
    std::optional<std::uint32_t> part;
  };
  // An empty part means the name is rejected. A plus sign is accepted and a minus sign is not, and
  // 4294967296 is one more than 32 bits can hold.
  const Case daily[] = {
      {"agent-2025-03-07.log", 1},      {"agent-2025-03-07.3.log", 3},
      {"agent-2025-03-07.1.log", 1},    {"agent-2025-03-07.+4.log", 4},
      {"agent-2025-03-07.0.log", 0},    {"agent-2025-03-07.x.log", {}},
      {"agent-2025-03-07..log", {}},    {"agent-today.log", {}},
      {"agent-2025-13-40.log", {}},     {"agent-.log", {}},
      {"agent-2025-03-07.log.txt", {}}, {"agent-2025-03-07.4294967296.log", {}},
      {"agent-2025-03-07.-1.log", {}},  {"agent.log", {}},
  };
  for (const auto& c : daily) {
    const auto got = parse_daily_log_name(c.name);
    EXPECT_EQ(got ? std::optional(got->part) : std::nullopt, c.part) << c.name;
    if (got) {
      EXPECT_EQ(got->date, date(2025, 3, 7)) << c.name;
    }
  }
  // The older scheme has no date; the plain agent.log counts as number 0.
  const Case older[] = {
      {"agent.log", 0},   {"agent.7.log", 7},  {"agent.4294967295.log", 4294967295u},
      {"agent..log", {}}, {"agent.x.log", {}}, {"agent-2025-03-07.log", {}},
      {"agent.log.1", {}}};
  for (const auto& c : older) {
    EXPECT_EQ(parse_older_log_name(c.name), c.part) << c.name;
  }
  // Part 1 is written without a number, although the parser also accepts ".1.log" for it.
  EXPECT_EQ(daily_log_name(date(2025, 3, 7), 1), "agent-2025-03-07.log");
  EXPECT_EQ(daily_log_name(date(2025, 3, 7), 12), "agent-2025-03-07.12.log");
  EXPECT_EQ(logs_dir("/home/u/.config/Zelmo"), fs::path("/home/u/.config/Zelmo/logs"));
}

TEST_F(LogFiles, ListingsOrderAndSkipForeignNames) {
  fs::create_directories(folder());
  for (auto n : {"agent-2025-03-07.10.log", "agent-2025-03-07.2.log", "agent-2025-03-06.log",
                 "agent-2025-03-07.log", "agent.log", "agent.1.log", "agent.12.log", "notes.txt",
                 "agent-2025-13-40.log", "agent-2025-03-07.x.log", "agent-2025-03-08.log"}) {
    touch(folder() / n);
  }
  touch(folder() / "agent-\xff.log");  // not UTF-8
  std::vector<std::string> daily;
  for (const auto& d : list_daily_logs(folder())) {
    daily.push_back(d.path.filename().string() + ":" + std::to_string(d.part));
  }
  // Ordered by date and then by part as a number: sorted as text, part 10 would come before part
  // 2.
  EXPECT_EQ(daily,
            (std::vector<std::string>{"agent-2025-03-06.log:1", "agent-2025-03-07.log:1",
                                      "agent-2025-03-07.2.log:2", "agent-2025-03-07.10.log:10",
                                      "agent-2025-03-08.log:1"}));
  std::vector<std::string> older;
  for (const auto& p : list_older_logs(folder())) {
    older.push_back(p.filename().string());
  }
  // Highest number first, with the plain agent.log last as number 0.
  EXPECT_EQ(older, (std::vector<std::string>{"agent.12.log", "agent.1.log", "agent.log"}));
  EXPECT_TRUE(list_daily_logs(dir_.path() / "missing").empty());
  EXPECT_TRUE(list_older_logs(dir_.path() / "missing").empty());
}

TEST_F(LogFiles, StartContinuesTodaysHighestPart) {
  fs::create_directories(folder());
  touch(folder() / "agent-2025-03-07.log", "one\n");
  // There is no part 2: the start takes the highest part present, not the first gap. The file of
  // the next day, with its higher part 5, must not influence the choice.
  touch(folder() / "agent-2025-03-07.3.log", "three\n");
  touch(folder() / "agent-2025-03-08.5.log");
  auto f = open_log_file(folder(), clock_);
  write(*f, "more\n");
  EXPECT_EQ(slurp(folder() / "agent-2025-03-07.3.log"), "three\nmore\n");
  EXPECT_EQ(slurp(folder() / "agent-2025-03-07.log"), "one\n");
}

TEST_F(LogFiles, StartCreatesTheFolderAndPartOne) {
  ZELMO_SKIP_ON_WINDOWS("checks POSIX modes");
  // Neither "logs" nor "deeper" exists yet, so both levels have to be created.
  auto f = open_log_file(folder() / "deeper", clock_);
  write(*f, "hello\n");
  EXPECT_EQ(slurp(folder() / "deeper" / "agent-2025-03-07.log"), "hello\n");
  // Lines may quote keys before masking: the folders made and the file are the user's alone.
  const auto perms = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(perms(folder() / "deeper"), fs::perms::owner_all);
  EXPECT_EQ(perms(folder() / "deeper" / "agent-2025-03-07.log"),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LogFiles, APartZeroNeverBecomesTheStartingPart) {
  fs::create_directories(folder());
  make_sized(folder() / "agent-2025-03-07.0.log", 25 * MiB);
  make_sized(folder() / "agent-2025-03-07.log", 25 * MiB);
  auto f = open_log_file(folder(), clock_);
  write(*f, "a\n");  // part 1 is full, so this rolls on to part 2, not back onto part 1
  EXPECT_EQ(f->current_path(), folder() / "agent-2025-03-07.2.log");
  EXPECT_EQ(slurp(folder() / "agent-2025-03-07.2.log"), "a\n");
}

TEST_F(LogFiles, RollsBeforeTheWriteThatFindsTheSizeReached) {
  // The size is checked before a line is written and the line itself is not counted, so a part can
  // end up past the limit by one line.
  fs::create_directories(folder());
  make_sized(folder() / "agent-2025-03-07.log", 25 * MiB);
  auto f = open_log_file(folder(), clock_);
  write(*f, "first\n");
  write(*f, "second\n");
  EXPECT_EQ(slurp(folder() / "agent-2025-03-07.2.log"), "first\nsecond\n");

  // The part is replaced behind the first writer's back, so a new one is opened to find it by its
  // name and size.
  fs::remove(folder() / "agent-2025-03-07.2.log");
  make_sized(folder() / "agent-2025-03-07.2.log", 20 * MiB - 1);
  auto g = open_log_file(folder(), clock_);
  write(*g, "fits\n");  // one byte below the limit: still this part
  // 20 MiB - 1 plus the 5 bytes of "fits\n" gives 20 MiB + 4. The next write finds the limit
  // passed and rolls.
  EXPECT_EQ(fs::file_size(folder() / "agent-2025-03-07.2.log"), 20 * MiB + 4);
  write(*g, "next\n");
  write(*g, "and more\n");
  EXPECT_EQ(slurp(folder() / "agent-2025-03-07.3.log"), "next\nand more\n");

  make_sized(folder() / "agent-2025-03-07.3.log", 20 * MiB);  // exactly the roll size
  auto h = open_log_file(folder(), clock_);
  write(*h, "rolls\n");
  EXPECT_EQ(slurp(folder() / "agent-2025-03-07.4.log"), "rolls\n");
  EXPECT_EQ(fs::file_size(folder() / "agent-2025-03-07.3.log"), 20 * MiB);
}

TEST_F(LogFiles, DateChangesRollBothWays) {
  // 100 ms before midnight, so the advance of 200 ms below ends at 00:00:00.100 on 8 March.
  clock_.set(utc(2025, 3, 7, 23, 59, 59, 900));
  fs::create_directories(folder());
  touch(folder() / "agent-2025-03-08.log", "earlier run\n");
  touch(folder() / "agent-2025-03-08.2.log", "earlier part 2\n");
  auto f = open_log_file(folder(), clock_);
  write(*f, "before midnight\n");
  clock_.advance(milliseconds(200));
  write(*f, "after midnight\n");  // part 1 of the new date, appended to
  // Any difference in date causes a roll, not just a later one. Back on 7 March the writer appends
  // to the file it left.
  clock_.set(utc(2025, 3, 7, 9));
  write(*f, "clock set back\n");
  EXPECT_EQ(slurp(folder() / "agent-2025-03-07.log"), "before midnight\nclock set back\n");
  EXPECT_EQ(slurp(folder() / "agent-2025-03-08.log"), "earlier run\nafter midnight\n");
  // A change of date goes to part 1 even when a higher part exists, unlike a start, which
  // continues the highest.
  EXPECT_EQ(slurp(folder() / "agent-2025-03-08.2.log"), "earlier part 2\n");
}

TEST_F(LogFiles, PruneByAgeKeepsTheCutOffDayAndForeignFiles) {
  fs::create_directories(folder());
  // 30 days before 31 March is 1 March. Files of that day stay, and 28 February goes.
  const SystemTime now = utc(2025, 3, 31);
  for (auto n :
       {"agent-2025-02-28.log", "agent-2025-03-01.log", "agent-2025-03-01.2.log",
        "agent-2025-03-02.log", "agent-2024-01-01.log", "notes.txt", "agent-2025-13-40.log",
        "agent-2025-03-07.x.log", "agent.log", "agent.7.log", "agent.9.log", "agent.3.log"}) {
    touch(folder() / n);
  }
  // Older names carry no date, so their modification time decides. Freshly touched files have the
  // machine's real time, which has nothing to do with the pretended now, so it is set by hand.
  const auto set_age = [&](const char* n, SystemTime t) {
    fs::last_write_time(folder() / n, file_clock::from_sys(t));
  };
  set_age("agent.log", now - days(31));
  set_age("agent.7.log", now - days(29));
  set_age("agent.9.log", now + days(40));  // modified "in the future": stays
  // 30 days are 2,592,000 seconds; one second more is enough to be removed.
  set_age("agent.3.log", now - seconds(2592001));
  set_age("agent-2024-01-01.log", now);  // daily files go by their name, not their time
  prune_logs(folder(), date(2025, 3, 31), now);
  EXPECT_EQ(names(folder()),
            (std::vector<std::string>{"agent-2025-03-01.2.log", "agent-2025-03-01.log",
                                      "agent-2025-03-02.log", "agent-2025-03-07.x.log",
                                      "agent-2025-13-40.log", "agent.7.log", "agent.9.log",
                                      "notes.txt"}));
}

TEST_F(LogFiles, PruneBySizeSparesTheNewest) {
  fs::create_directories(folder());
  make_sized(folder() / "agent-2025-03-05.log", 200 * MiB);
  make_sized(folder() / "agent-2025-03-06.log", 200 * MiB);
  make_sized(folder() / "agent-2025-03-07.log", 200 * MiB);
  make_sized(folder() / "agent.log", 500 * MiB);  // older naming does not count
  // The daily files total 600 MiB. Dropping 5 March leaves 400, still too much; dropping 6 March
  // leaves 200 and the pruning stops.
  prune_logs(folder(), date(2025, 3, 7), utc(2025, 3, 7));
  EXPECT_EQ(names(folder()), (std::vector<std::string>{"agent-2025-03-07.log", "agent.log"}));

  // The newest file is now over the limit by itself and stays all the same.
  fs::resize_file(folder() / "agent-2025-03-07.log", 400 * MiB);
  prune_logs(folder(), date(2025, 3, 7), utc(2025, 3, 7));
  EXPECT_EQ(names(folder()), (std::vector<std::string>{"agent-2025-03-07.log", "agent.log"}));

  // Within the limit nothing goes.
  fs::resize_file(folder() / "agent-2025-03-07.log", 100 * MiB);
  // 100 + 200 MiB is exactly 300, which is still allowed.
  make_sized(folder() / "agent-2025-03-06.log", 200 * MiB);
  prune_logs(folder(), date(2025, 3, 7), utc(2025, 3, 7));
  EXPECT_EQ(names(folder()).size(), 3u);
}

TEST_F(LogFiles, ClockSetBackNeverPrunesTheFileBeingWritten) {
  fs::create_directories(folder());
  make_sized(folder() / "agent-2025-03-06.log", 10 * MiB);
  make_sized(folder() / "agent-2025-03-07.log", 295 * MiB);  // written before the clock went back
  // With the clock back on 6 March, the file to be written is the oldest by name, the one that
  // pruning by size would take first. Together the two hold 305 MiB.
  clock_.set(utc(2025, 3, 6));
  auto f = open_log_file(folder(), clock_);
  write(*f, "still here\n");
  // The 11 bytes of "still here\n" were added to the existing file, so it was neither removed nor
  // started afresh.
  EXPECT_EQ(fs::file_size(folder() / "agent-2025-03-06.log"), 10 * MiB + 11);
  EXPECT_TRUE(fs::exists(folder() / "agent-2025-03-07.log"));
}

TEST_F(LogFiles, RetentionRunsAtARoll) {
  fs::create_directories(folder());
  touch(folder() / "agent-2025-02-01.log");
  auto f = open_log_file(folder(), clock_);
  EXPECT_FALSE(fs::exists(folder() / "agent-2025-02-01.log"));
  // Planted after opening, so only a later retention run can remove it. It is 33 days old on 7
  // March, well past the limit, yet the write on the same day leaves it.
  touch(folder() / "agent-2025-02-02.log");
  write(*f, "same day: no retention run\n");
  EXPECT_TRUE(fs::exists(folder() / "agent-2025-02-02.log"));
  clock_.advance(days(1));
  write(*f, "new day\n");
  EXPECT_FALSE(fs::exists(folder() / "agent-2025-02-02.log"));
}

TEST_F(LogFiles, UnopenableFolderDropsLinesUntilTheDateChanges) {
  touch(folder());  // a file where the folder should be
  auto f = open_log_file(folder(), clock_);
  // Opening still returns a usable writer; an empty path is the sign that it has no file.
  EXPECT_EQ(f->current_path(), std::nullopt);
  write(*f, "dropped\n");
  fs::remove(folder());
  fs::create_directories(folder());
  // The folder would work by now, but the writer does not try again on every line. The next
  // attempt comes with the change of date.
  write(*f, "still dropped\n");
  EXPECT_TRUE(fs::is_empty(folder()));
  clock_.advance(days(1));
  write(*f, "stored\n");
  EXPECT_EQ(slurp(folder() / "agent-2025-03-08.log"), "stored\n");
}

TEST_F(LogFiles, ARemovedFolderIsMadeAgainAtTheNextPart) {
  ZELMO_SKIP_ON_WINDOWS("removes the folder of an open file, which Windows refuses");
  auto f = open_log_file(folder(), clock_);
  write(*f, "first day\n");
  // The open file lives on without a name, so only the next opening of a part notices that the
  // folder has gone.
  fs::remove_all(folder());
  clock_.advance(days(1));
  write(*f, "next day\n");
  EXPECT_EQ(slurp(folder() / "agent-2025-03-08.log"), "next day\n");
  // The folder made again gets the same private mode as one made at the start.
  EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Under the shared temporary folder another user could read or plant files in a folder that
// is not the user's own.
TEST_F(LogFiles, AFolderOthersCanWriteInTheSharedTemporaryFolderIsNotUsed) {
  ZELMO_SKIP_ON_WINDOWS("POSIX folder modes");
  fs::create_directories(folder());
  // Set explicitly, because the umask would usually take the write bits for others from a newly
  // created folder.
  fs::permissions(folder(), fs::perms(0777));
  auto f = open_log_file(folder(), clock_);
  EXPECT_EQ(f->current_path(), std::nullopt);
  EXPECT_EQ(f->folder_problem(),
            folder().string() + " in the shared temporary folder can be written by other users");
  // The line is answered as written in full, so folder_problem() is where a caller learns why
  // nothing is stored.
  write(*f, "dropped\n");
  EXPECT_TRUE(fs::is_empty(folder()));
}

TEST_F(LogFiles, WriteFailureIsReportedAndTheFileKept) {
  ZELMO_SKIP_ON_WINDOWS("makes writes fail through a symbolic link to /dev/full");
  fs::create_directories(folder());
  // The device accepts being opened but fails each write for lack of space, so the error comes
  // from the write and not from the opening.
  fs::create_symlink("/dev/full", folder() / "agent-2025-03-07.log");
  auto f = open_log_file(folder(), clock_);
  // The second round shows that a failure neither closes the file nor rolls to another part.
  for (int i = 0; i < 2; ++i) {
    auto r = f->write_log("x\n");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::errc::no_space_on_device);
    EXPECT_EQ(f->current_path(), folder() / "agent-2025-03-07.log");
  }
}

// A write cut short by the file-size limit: the writer goes on with the rest itself, under its
// lock, instead of answering the part it wrote and leaving the rest to a later call that may
// land after another line or in the next part.
#if defined(_WIN32)
ZELMO_SKIPPED_ON_WINDOWS_F(LogFiles, AShortWriteIsContinuedBeforeAnythingElse,
                           "cuts a write short with a POSIX file-size limit (setrlimit)")
#else
TEST_F(LogFiles, AShortWriteIsContinuedBeforeAnythingElse) {
  // The child process runs the test binary afresh, and the signal setting and the size limit below
  // end with it instead of affecting later tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [this]() -> int {
    // By default this signal ends the process; when it is ignored, the write fails with an error
    // that can be checked.
    std::signal(SIGXFSZ, SIG_IGN);
    LogLimits limits;
    // Equal to the file-size limit below, so the part that was cut short counts as full and the
    // next line rolls to part 2.
    limits.roll_bytes = 30;
    auto f = open_log_file(folder(), clock_, limits);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 30;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      return 2;
    }
    const std::string line(50, 'a');
    // The line has 51 bytes. The first 30 are stored, and going on with the other 21 hits the
    // limit, so the call reports an error and not a count of 30.
    auto cut = f->write_log(line + "\n");  // 30 bytes fit, then the limit
    if (cut || cut.error() != std::errc::file_too_large) {
      return 3;
    }
    if (f->write_log("b\n").value_or(0) != 2) {
      return 4;
    }
    // The rest of the cut line must not turn up in part 2 ahead of "b". Each exit code from 2 to 5
    // stands for one failed step.
    const bool whole = slurp(folder() / "agent-2025-03-07.log") == line.substr(0, 30) &&
                       slurp(folder() / "agent-2025-03-07.2.log") == "b\n";
    return whole ? 0 : 5;
  };
  EXPECT_EXIT(std::exit(run()), ::testing::ExitedWithCode(0), "");
}
#endif

TEST_F(LogFiles, LinesFromManyThreadsNeverInterleave) {
  // The clock stands still and 1200 lines of 210 bytes are only 252,000 bytes, so nothing rolls
  // and one file holds them all.
  auto f = open_log_file(folder(), clock_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&f, t] {
      const std::string line =
          "thread " + std::to_string(t) + " " + std::string(200, 'a' + t) + "\n";
      for (int i = 0; i < 300; ++i) {
        (void)f->write_log(line);
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  std::istringstream in(slurp(folder() / "agent-2025-03-07.log"));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    // 9 characters of "thread N " and 200 letters; getline has removed the newline.
    ASSERT_EQ(line.size(), 209u);
    // From position 9 on, every letter must equal the last one. Each thread has its own letter, so
    // a mixed line would show.
    EXPECT_EQ(line.find_first_not_of(line[209 - 1], 9), std::string::npos) << line;
  }
  // 4 threads with 300 lines each. The results of the writes are ignored in the threads, so this
  // is what catches a lost line.
  EXPECT_EQ(count, 1200);
}

}  // namespace
}  // namespace zelmo::logs
