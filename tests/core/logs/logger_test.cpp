/*
 * Sends log calls through the process-wide logger into a capturing sink and compares the resulting
 * lines byte for byte. The sink, clock, filter and thread failure handler are shared by the whole
 * process, so the fixture installs its own before each test and resets them afterwards. The filter
 * tests need no fixture: they ask parsed filters for the level of a target. Two tests go past the
 * captured text, one with a sink that fails and writes short, one with a real daily file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/thread.hpp"
#include "core/logs/log.hpp"
#include "core/logs/setup.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo {
namespace {

using namespace std::chrono;

// sys_days gives midnight UTC of the date and the rest is added as durations, so nothing is
// range-checked: hour 24 would give midnight of the next day.
SystemTime utc(int y, unsigned m, unsigned d, int h, int mi, int s, int ms = 0) {
  return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(mi) + seconds(s) +
         milliseconds(ms);
}

// The members are built before the constructor body hands them to the logger, and destroyed after
// the destructor body has taken them back, so the logger never keeps a pointer to a dead clock.
class Logger : public ::testing::Test {
 protected:
  Logger() : tz_("UTC"), clock_(utc(2025, 3, 7, 8, 30, 0, 123)) {
    log::set_sink(sink_);
    log::set_clock(&clock_);
    log::set_filter(*log::Filter::parse(log::kDefaultFilter));
  }
  ~Logger() override {
    log::set_sink(nullptr);
    log::set_clock(nullptr);
    log::set_filter(*log::Filter::parse(log::kDefaultFilter));
    // One test installs a handler. Clearing it here also covers a test that returned early from a
    // failed ASSERT.
    set_thread_failure_handler(nullptr);
  }
  test::ScopedTimeZone tz_;
  ManualClock clock_;
  std::shared_ptr<test::CapturingSink> sink_ = std::make_shared<test::CapturingSink>();
};

// The level is right-aligned in five columns, so INFO and WARN have two spaces before them and
// ERROR has one. Fields follow the message as key=value in the order given, and a value with a
// space in it is not quoted.
TEST_F(Logger, LineLayoutByteForByte) {
  const std::filesystem::path folder = "/var/zelmo/logs";
  log::info("zelmo_core::service", "agent started",
            {{"stations", 2}, {"station", "Kitchen 1"}, {"paused", false}, {"dir", folder}});
  log::warn("zelmo_core::ticket", "ticket send failed", {{"job", std::string("j-1")}, {"n", -3}});
  log::error("zelmo_pos_lib::tray", "menu failed", {{"ratio", 0.5}});
  const auto lines = sink_->take();
  // An ASSERT, because the lines are indexed below.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "2025-03-07 08:30:00.123  INFO zelmo_core::service: agent started stations=2 "
            "station=Kitchen 1 paused=false dir=/var/zelmo/logs\n");
  EXPECT_EQ(lines[1],
            "2025-03-07 08:30:00.123  WARN zelmo_core::ticket: ticket send failed job=j-1 n=-3\n");
  EXPECT_EQ(lines[2], "2025-03-07 08:30:00.123 ERROR zelmo_pos_lib::tray: menu failed ratio=0.5\n");
  // The day query reads the time of day from bytes 11 to 18.
  EXPECT_EQ(lines[0].substr(10, 10), " 08:30:00.");
}

TEST_F(Logger, LevelsBelowTheFilterAreNotWritten) {
  log::debug("zelmo_core::service", "not shown");
  log::trace("zelmo_core::service", "not shown");
  // Info is high enough for the default filter, but no directive covers this target, so it is off.
  log::info("other_crate::x", "not shown");
  EXPECT_TRUE(sink_->take().empty());
  log::set_filter(*log::Filter::parse("trace"));
  log::debug("other_crate::x", "shown");
  log::trace("zelmo_core::service", "shown");
  EXPECT_EQ(sink_->take().size(), 2u);
}

// A line break in the message or a value is written as a backslash and a letter, so one call stays
// one line whatever text it carries.
TEST_F(Logger, OutsideTextCannotForgeALine) {
  const std::string forged =
      "late\n2025-03-07 09:00:00.000  INFO zelmo_core::ticket: ticket accepted kind=receipt";
  log::info("zelmo_core::http", forged,
            {{"body", "a\r\nb\tc\x1b[31m\x7f\xc2\x85"}, {"raw", "\xff\xfeok"}});
  const auto lines = sink_->take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(
      lines[0],
      "2025-03-07 08:30:00.123  INFO zelmo_core::http: late\\n2025-03-07 09:00:00.000  INFO "
      "zelmo_core::ticket: ticket accepted kind=receipt body=a\\r\\nb\\u{9}c\\u{1b}[31m\\u{7f}"
      "\\u{85} raw=\xEF\xBF\xBD\xEF\xBF\xBDok\n");
}

TEST_F(Logger, TextOutsideAsciiIsKept) {
  log::info("zelmo_core::queue", "захиалга", {{"item", "Бууз ×2 � 日本"}});
  EXPECT_EQ(sink_->take().at(0),
            "2025-03-07 08:30:00.123  INFO zelmo_core::queue: захиалга item=Бууз ×2 � 日本\n");
}

// The longest matching target wins, whatever the order of the directives. Matching is by plain
// prefix, so zelmo_pos covers zelmo_pos_lib. A bare level serves the targets nothing else matches;
// without one they are off. When a target is given twice, the later level counts.
TEST(LogFilter, DirectivesAsATable) {
  struct Case {
    std::string_view directives;
    std::string_view target;
    log::Level expected;
  };
  using L = log::Level;
  const Case cases[] = {
      {"zelmo_core=info,zelmo_pos=info", "zelmo_core::service", L::info},
      {"zelmo_core=info,zelmo_pos=info", "zelmo_pos_lib::tray", L::info},
      {"zelmo_core=info,zelmo_pos=info", "hyper::client", L::off},
      {"zelmo_core=info,zelmo_core::ticket=trace", "zelmo_core::ticket", L::trace},
      {"zelmo_core::ticket=trace,zelmo_core=info", "zelmo_core::ticket", L::trace},
      {"zelmo_core::ticket=trace,zelmo_core=info", "zelmo_core::queue", L::info},
      {"warn,zelmo_core=debug", "hyper::client", L::warn},
      {"warn,zelmo_core=debug", "zelmo_core::agent", L::debug},
      {"zelmo_core=off,zelmo_core::http=error", "zelmo_core::http", L::error},
      {"zelmo_core=off,zelmo_core::http=error", "zelmo_core::api", L::off},
      {" zelmo_core = DEBUG , ", "zelmo_core::x", L::debug},
      {"zelmo_core=info,zelmo_core=trace", "zelmo_core::x", L::trace},
  };
  for (const auto& c : cases) {
    auto f = log::Filter::parse(c.directives);
    ASSERT_TRUE(f.has_value()) << c.directives;
    EXPECT_EQ(f->level_for(c.target), c.expected) << c.directives << " / " << c.target;
  }
  // One bad entry rejects the whole text, as in the last case, where the first directive alone
  // would parse. A word without an equals sign must be a level, and a list with no directive at
  // all is refused too.
  for (std::string_view bad :
       {"", " , ", "zelmo_core=loud", "zelmo_core", "=info", "info=", "zelmo_core=info,verbose"}) {
    EXPECT_FALSE(log::Filter::parse(bad).has_value()) << bad;
  }
}

// A value that parses replaces the default whole and is not merged with it: with only the ticket
// directive set, zelmo_pos_lib falls to off.
TEST(LogFilter, EnvironmentReplacesTheDefaultOnlyWhenItParses) {
  {
    test::ScopedEnv env("ZELMO_LOG", "zelmo_core::ticket=trace");
    const auto f = log::filter_from_environment();
    EXPECT_EQ(f.level_for("zelmo_core::ticket"), log::Level::trace);
    EXPECT_EQ(f.level_for("zelmo_pos_lib"), log::Level::off);
  }
  for (std::optional<std::string> value :
       {std::optional<std::string>{"zelmo_core=shout"}, std::optional<std::string>{}}) {
    test::ScopedEnv env("ZELMO_LOG", value);
    const auto f = log::filter_from_environment();
    EXPECT_EQ(f.level_for("zelmo_core::ticket"), log::Level::info);
    EXPECT_EQ(f.level_for("zelmo_pos_lib::tray"), log::Level::info);
    EXPECT_EQ(f.max_level(), log::Level::info);
  }
}

// Plays three results in turn: an interruption that takes nothing, a short write of 5 bytes, then
// full writes. The caller must repeat after the first and continue from the returned count after
// the second.
class FailingSink final : public log::Sink {
 public:
  Result<std::size_t, std::error_code> write(std::string_view line) override {
    ++calls;
    if (calls == 1) {
      return fail(std::make_error_code(std::errc::interrupted));
    }
    if (calls == 2) {
      got += line.substr(0, 5);
      return 5;  // a short write: the rest follows
    }
    got += line;
    return line.size();
  }
  int calls = 0;
  std::string got;
};

TEST_F(Logger, InterruptedAndShortWritesStillGiveTheWholeLine) {
  auto failing = std::make_shared<FailingSink>();
  log::set_sink(failing);
  log::info("zelmo_core::x", "m");
  EXPECT_EQ(failing->got, "2025-03-07 08:30:00.123  INFO zelmo_core::x: m\n");
  // The line has 47 bytes: one interrupted call, one that takes "2025-", and one for the remaining
  // 42.
  EXPECT_EQ(failing->calls, 3);
}

TEST_F(Logger, FailedThreadsAreLogged) {
  set_thread_failure_handler(&log::log_thread_failure);
  auto t = spawn_named("zelmo-print-k1", [] { throw std::runtime_error("boom\nagain"); });
  ASSERT_TRUE(t.has_value());
  // The line is written on the failing thread, so the sink may be read only after the join.
  t->join();
  EXPECT_EQ(sink_->take(), std::vector<std::string>{"2025-03-07 08:30:00.123 ERROR "
                                                    "zelmo_core::thread: thread failed "
                                                    "thread=zelmo-print-k1 error=boom\\nagain\n"});
}

TEST_F(Logger, InstallLoggingWritesToTheDailyFile) {
  test::TempDir dir;
  // Debug for zelmo_core lets "agent ready" through. Info for zelmo_pos keeps the "logging to
  // disk" line but drops the debug line of the tray.
  test::ScopedEnv env("ZELMO_LOG", "zelmo_core=debug,zelmo_pos=info");
  auto file = logs::install_logging(dir.path(), clock_);
  log::debug("zelmo_core::agent", "agent ready");
  log::debug("zelmo_pos_lib::tray", "not shown");
  // The date in the name comes from the fixture's clock. The file is read while logging is still
  // installed, so each line must reach it without waiting for a close.
  const auto text = read_file(dir.path() / "logs" / "agent-2025-03-07.log").value();
  EXPECT_EQ(text, "2025-03-07 08:30:00.123  INFO zelmo_pos_lib: logging to disk path=" +
                      (dir.path() / "logs").string() +
                      "\n2025-03-07 08:30:00.123 DEBUG zelmo_core::agent: agent ready\n");
  // The file is closed before its folder is removed: Windows keeps the name of a deleted file
  // that is still open, and the removal of the folder would never end.
  log::set_sink(nullptr);
  file.reset();
}

}  // namespace
}  // namespace zelmo
