/*
 * Checks file replacement, private folder creation, file reading, local time conversion and the
 * millisecond clock helpers against the real file system and the C time zone rules. File tests
 * work inside a temporary folder of their own and look at what is left on disk afterwards,
 * including the sibling file that a replacement goes through. Time tests set a zone first and
 * convert afterwards, since the expected text and offsets depend on it. Expectations that rest on
 * POSIX modes, links or zone rules are skipped or replaced on Windows.
 */
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/base/clock.hpp"
#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/windows_skip.hpp"

namespace fs = std::filesystem;

namespace zelmo {
namespace {

// Unwraps without looking at the error, so use it only where the file must be readable; the tests
// of read errors call read_file directly.
std::string slurp(const fs::path& p) {
  return read_file(p).value();
}

TEST(AtomicWrite, ReplacesTargetWhole) {
  test::TempDir dir;
  const auto target = dir.path() / "config.json";
  const auto temp = dir.path() / "config.json.tmp";
  ASSERT_TRUE(write_file_atomically(target, temp, "old").has_value());
  // The target exists by now, so this write has to replace a file rather than create one. It also
  // takes the sync path.
  ASSERT_TRUE(write_file_atomically(target, temp, "new text", {.sync = true}).has_value());
  EXPECT_EQ(slurp(target), "new text");
  EXPECT_FALSE(fs::exists(temp));
}

TEST(AtomicWrite, FailedRenameLeavesTargetUntouched) {
  test::TempDir dir;
  const auto target = dir.path() / "target";
  fs::create_directories(target / "inside");  // a non-empty folder cannot be renamed over
  const auto temp = dir.path() / "target.tmp";
  auto r = write_file_atomically(target, temp, "data");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().stage, AtomicWriteError::Stage::rename);
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  // A failed rename leaves the finished temporary file behind with its full content.
  EXPECT_EQ(slurp(temp), "data");
}

TEST(AtomicWrite, FailedTempWriteNamesItsStage) {
  test::TempDir dir;
  // The target's folder exists and the temporary file's does not, so only the first stage can
  // fail. The write must not create the missing folder.
  auto r = write_file_atomically(dir.path() / "t", dir.path() / "missing" / "t.tmp", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().stage, AtomicWriteError::Stage::write_temp);
#if defined(_WIN32)
  // System messages on Windows vary with the language, so the expected text is built from the code
  // instead of being spelled out.
  EXPECT_EQ(os_error_text(r.error().error),
            os_error_text(std::error_code(ERROR_PATH_NOT_FOUND, std::system_category())));
#else
  EXPECT_EQ(os_error_text(r.error().error), "No such file or directory (os error 2)");
#endif
}

TEST(AtomicWrite, NewFileTakesRequestedMode) {
  ZELMO_SKIP_ON_WINDOWS("file modes are POSIX ones");
  test::TempDir dir;
  const auto target = dir.path() / "secret";
  ASSERT_TRUE(write_file_atomically(target, dir.path() / "secret.tmp", "k", {.mode = 0600}));
  const auto perms = fs::status(target).permissions();
  // The mask keeps the nine permission bits and drops special ones such as set-group-id.
  EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// What stands at the sibling's name beforehand never decides where the data goes or what mode
// the saved file has.
TEST(AtomicWrite, SiblingIsMadeAfreshWhateverStandsAtItsName) {
  ZELMO_SKIP_ON_WINDOWS("plants a symbolic link and checks POSIX modes");
  test::TempDir dir;
  const auto target = dir.path() / "secret";
  const auto temp = dir.path() / "secret.tmp";
  const auto victim = dir.path() / "victim";
  { std::ofstream(victim) << "victim"; }
  // Writing through this link would overwrite the victim, and renaming the link would leave the
  // target a symbolic link. The checks below rule out both.
  fs::create_symlink(victim, temp);
  ASSERT_TRUE(write_file_atomically(target, temp, "one", {.mode = 0600}));
  EXPECT_EQ(slurp(victim), "victim");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(slurp(target), "one");

  // The target must end up 0600 even when a more widely readable file already holds the temporary
  // name. The leftover is longer than "two", so a write that failed to truncate would show a tail.
  for (const auto left_over : {fs::perms(0644), fs::perms(0666)}) {
    { std::ofstream(temp) << "left over from a crash, longer than the new text"; }
    // Set explicitly because the umask decides the mode a stream creates the file with.
    fs::permissions(temp, left_over);
    ASSERT_TRUE(write_file_atomically(target, temp, "two", {.mode = 0600}));
    EXPECT_EQ(slurp(target), "two");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST(PrivateDirectories, RelativePathIsMadeUnderTheWorkingFolder) {
  test::TempDir dir;
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process. It is restored before the first assertion,
  // because a failing ASSERT returns at once and would leave later tests in this folder.
  fs::current_path(dir.path());
  const auto made = create_private_directories("logs/deeper/");
  fs::current_path(before);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_TRUE(fs::is_directory(dir.path() / "logs" / "deeper"));
#if !defined(_WIN32)
  // The intermediate folder must be private too, not just the deepest one.
  EXPECT_EQ(fs::status(dir.path() / "logs").permissions() & fs::perms::all, fs::perms::owner_all);
#endif
}

TEST(ReadFile, FolderAndMissingFileAreErrors) {
  test::TempDir dir;
  EXPECT_EQ(read_file(dir.path() / "none").error(), std::errc::no_such_file_or_directory);
#if defined(_WIN32)
  // Windows refuses to open a folder as a file: access denied.
  EXPECT_EQ(read_file(dir.path()).error(),
            std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
#else
  EXPECT_EQ(read_file(dir.path()).error(), std::errc::is_a_directory);
#endif
}

TEST(LocalTime, FormatsInTheConfiguredZone) {
  test::ScopedTimeZone tz("UTC-8");  // POSIX sign: eight hours east of UTC
  // 2026-03-04 23:59:58.007 UTC
  const SystemTime t = from_unix_millis(1772668798007);
  EXPECT_EQ(local_timestamp(t), "2026-03-05 07:59:58.007");
  const LocalTime local = to_local(t);
  // %z prints the offset without a colon, %:z with one, and %% a single percent sign.
  EXPECT_EQ(format_time(local, "%F %T %z %:z %%"), "2026-03-05 07:59:58 +0800 +08:00 %");
  EXPECT_EQ(from_local(local).value(), t);
  // One millisecond before the epoch is 23:59:59.999 UTC, so the split into seconds and
  // milliseconds has to round down, not toward zero.
  EXPECT_EQ(local_timestamp(from_unix_millis(-1)), "1970-01-01 07:59:59.999");
}

// Central European time: 2025-10-26 02:00-03:00 local occurs twice, first at +02:00, then at
// +01:00; 2025-03-30 02:00-03:00 local does not occur.
TEST(LocalTime, FromLocalPicksTheInstantByItsOffset) {
  ZELMO_SKIP_ON_WINDOWS(
      "the Windows C runtime reads no daylight-saving rules from TZ (it applies US dates)");
  // Summer time runs from the last Sunday of March to the last Sunday of October, ending at 03:00
  // local time.
  test::ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
  const SystemTime midnight_utc = from_unix_millis(1761436800000);  // 2025-10-26 00:00 UTC
  // Steps from 00:00 to 02:45 UTC. Quarters 0 to 3 and 4 to 7 show the same local times, 02:00 to
  // 02:45, first at +02:00 and then at +01:00. The extra milliseconds check that fractions survive
  // the round trip.
  for (int quarter = 0; quarter < 12; ++quarter) {
    const SystemTime t =
        midnight_utc + std::chrono::minutes(15 * quarter) + std::chrono::milliseconds(quarter * 7);
    const LocalTime local = to_local(t);
    EXPECT_EQ(from_local(local), t) << format_time(local, "%F %T %z");
  }
  LocalTime overlap{.year = 2025, .month = 10, .day = 26, .hour = 2, .minute = 30};
  overlap.utc_offset_seconds = 7200;
  // 02:30 at +02:00 is 00:30 UTC; the same wall time at +01:00 is 01:30 UTC, 90 minutes after
  // midnight.
  EXPECT_EQ(from_local(overlap), midnight_utc + std::chrono::minutes(30));
  overlap.utc_offset_seconds = 3600;
  EXPECT_EQ(from_local(overlap), midnight_utc + std::chrono::minutes(90));
}

TEST(LocalTime, FromLocalRefusesImpossibleFields) {
  test::ScopedTimeZone tz("UTC");
  const LocalTime good{.year = 2024,
                       .month = 2,
                       .day = 29,
                       .hour = 23,
                       .minute = 59,
                       .second = 59,
                       .millisecond = 999};
  EXPECT_EQ(from_local(good), from_unix_millis(1709251199999));
  struct Case {
    int LocalTime::*field;
    int value;
  };
  const Case cases[] = {
      {&LocalTime::month, 13},  {&LocalTime::month, 0},          {&LocalTime::day, 30},
      {&LocalTime::day, 0},     {&LocalTime::hour, 24},          {&LocalTime::minute, 60},
      {&LocalTime::second, 60}, {&LocalTime::millisecond, 1000}, {&LocalTime::hour, -1},
  };
  for (const auto& c : cases) {
    // Starts from the valid time again, so exactly one field is wrong in each case.
    LocalTime t = good;
    t.*c.field = c.value;
    EXPECT_EQ(from_local(t), std::nullopt) << c.value;
  }
  // The instant one second before the epoch, east of UTC.
  test::ScopedTimeZone east("UTC-8");
  // The result is -1 second, which is also what the C function mktime returns on failure; a valid
  // instant must not be mistaken for an error.
  const LocalTime before_epoch{.year = 1970,
                               .month = 1,
                               .day = 1,
                               .hour = 7,
                               .minute = 59,
                               .second = 59,
                               .utc_offset_seconds = 28800};
  EXPECT_EQ(from_local(before_epoch), from_unix_millis(-1000));
}

TEST(UnixMillis, OutsideTheClocksRangeIsRefusedOrClamped) {
  const std::int64_t year_9999 = 253402214400000;  // 9999-12-31 00:00 UTC
  EXPECT_EQ(checked_from_unix_millis(year_9999), std::nullopt);
  EXPECT_EQ(checked_from_unix_millis(-year_9999), std::nullopt);
  EXPECT_EQ(from_unix_millis(year_9999), SystemTime::max());
  EXPECT_EQ(from_unix_millis(-year_9999), SystemTime::min());
  // A signed 64-bit count of nanoseconds ends near 9223372036854.78 milliseconds, so these values
  // fit, while 9223372036855 below does not.
  for (const std::int64_t ms : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{9223372036853},
                                std::int64_t{-9223372036854}}) {
    ASSERT_TRUE(checked_from_unix_millis(ms).has_value()) << ms;
    EXPECT_EQ(unix_millis(*checked_from_unix_millis(ms)), ms);
  }
  EXPECT_EQ(checked_from_unix_millis(9223372036855), std::nullopt);
  EXPECT_EQ(local_timestamp(from_unix_millis(year_9999)).substr(0, 4), "2262");
}

TEST(ManualClock, MovesOnlyWhenTold) {
  ManualClock clock(from_unix_millis(1000));
  EXPECT_EQ(unix_millis(clock.now()), 1000);
  clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(unix_millis(clock.now()), 3000);
  // Setting may move the clock backwards, here from 3000 to 5.
  clock.set(from_unix_millis(5));
  EXPECT_EQ(unix_millis(clock.now()), 5);
}

}  // namespace
}  // namespace zelmo
