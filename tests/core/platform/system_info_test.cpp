/*
 * Checks the parsers for /proc/stat, /proc/meminfo and os-release on fixed text, the arithmetic
 * that turns two processor readings into a percentage, and the live figures of the machine running
 * the tests. The parsers take text rather than open files, so unusual or cut-short input can be
 * tried on any host. A figure the text does not give stays empty instead of becoming zero.
 */
#include "core/platform/system_info.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelmo::platform {
namespace {

// /proc/meminfo writes kB but counts in units of 1024 bytes.
constexpr std::uint64_t kKiB = 1024;

TEST(SystemInfo, ProcStatTakesTheAggregateLineWithoutCountingGuestTimeTwice) {
  struct Case {
    std::string text;
    std::optional<CpuTimes> expected;
  };
  // Busy time is everything but idle and iowait: 100+5+50+3+2+10 = 170, and adding 800+20 gives
  // the total of 990. The guest columns, 40 and 1, are already contained in user and nice, so
  // adding them would count them twice.
  const Case cases[] = {
      // user nice system idle iowait irq softirq steal guest guest_nice
      {"cpu  100 5 50 800 20 3 2 10 40 1\ncpu0 50 2 25 400 10 1 1 5 20 0\nintr 1 2 3\n",
       CpuTimes{170, 990}},
      // A kernel that writes only the first four.
      {"cpu 10 0 10 80\n", CpuTimes{20, 100}},
      // No aggregate line, or one cut short.
      {"cpu0 1 2 3 4\nintr 5\n", std::nullopt},
      {"cpu 1 2\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_proc_stat(c.text), c.expected) << c.text;
  }
}

TEST(SystemInfo, CpuUsageIsTheBusyShareBetweenTwoReadings) {
  // Busy time grew by 50 while the total grew by 100, hence 50 percent.
  EXPECT_DOUBLE_EQ(cpu_usage_percent({100, 1000}, {150, 1100}), 50.0);
  // Two equal readings leave a total difference of zero, which must not be divided by.
  EXPECT_DOUBLE_EQ(cpu_usage_percent({100, 1000}, {100, 1000}), 0.0);
  // Counters that went backwards (a wrapped or reset reading) say nothing.
  EXPECT_DOUBLE_EQ(cpu_usage_percent({100, 1000}, {50, 900}), 0.0);
}

TEST(SystemInfo, MeminfoGivesTotalAvailableAndSwapInUse) {
  const std::string full =
      "MemTotal:       16314312 kB\n"
      "MemFree:         1201824 kB\n"
      "MemAvailable:    9876543 kB\n"
      "SwapCached:         1024 kB\n"
      "SwapTotal:       2097148 kB\n"
      "SwapFree:        2000000 kB\n";
  // Available memory comes from MemAvailable, not the smaller MemFree. Swap in use is total minus
  // free, 97148 kB here, and SwapCached plays no part in it.
  MemoryFigures expected;
  expected.total_bytes = 16314312 * kKiB;
  expected.available_bytes = 9876543 * kKiB;
  expected.swap_used_bytes = (2097148 - 2000000) * kKiB;
  EXPECT_EQ(parse_meminfo(full), expected);

  // An old kernel without MemAvailable, and no swap lines: those are unknown, not zero.
  MemoryFigures partial;
  // Only the total is set: MemFree does not substitute for the absent MemAvailable.
  partial.total_bytes = 1000 * kKiB;
  EXPECT_EQ(parse_meminfo("MemTotal: 1000 kB\nMemFree: 10 kB\n"), partial);
  EXPECT_EQ(parse_meminfo("garbage\n"), MemoryFigures{});
}

TEST(SystemInfo, OsReleaseNameIsUnquoted) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  // The key must match as a whole, or PRETTY_NAME on the first line would be taken for NAME.
  // Either kind of quote is removed, backslash escapes are resolved, and an empty value counts as
  // no name.
  const Case cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nID=debian\n",
       "Debian GNU/Linux"},
      {"NAME=Fedora\n", "Fedora"},
      {"NAME='Arch Linux'\n", "Arch Linux"},
      {"NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
      {"ID=x\nNAME=\n", std::nullopt},
      {"ID=x\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_os_release_name(c.text), c.expected) << c.text;
  }
}

TEST(SystemInfo, TheMachineItselfHasProcessorsAndMemory) {
  SystemInfo& info = system_info();
  ASSERT_TRUE(info.logical_processors());
  EXPECT_GT(*info.logical_processors(), 0u);
  // One reading is kept, so the total and available figures compared below come from the same
  // call.
  const MemoryFigures memory = info.memory();
  ASSERT_TRUE(memory.total_bytes);
  EXPECT_GT(*memory.total_bytes, 0u);
  ASSERT_TRUE(memory.available_bytes);
  EXPECT_LE(*memory.available_bytes, *memory.total_bytes);
  const auto before = info.cpu_times();
  ASSERT_TRUE(before);
  EXPECT_GT(before->total, 0u);
  EXPECT_LE(before->busy, before->total);
  EXPECT_TRUE(info.kernel_version());
  EXPECT_TRUE(info.host_name());
  ASSERT_TRUE(info.uptime());
  EXPECT_GT(info.uptime()->count(), 0);
}

}  // namespace
}  // namespace zelmo::platform
