/*
 * Tests the record of printed orders: what it remembers in memory, what reaches the disk and what
 * a later load finds there. On disk it is a JSON snapshot plus a log of changes; a fold sets the
 * log aside as the old log, merges it into the snapshot and removes it. The tests take records
 * through recording, forgetting, expiry, eviction, failed writes and folds, and compare their
 * entries with a fresh read of the directory. A manual clock fixes the times, and a capturing sink
 * holds the warnings for exact comparison.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/files.hpp"
#include "core/json/json.hpp"
#include "core/logs/log.hpp"
#include "core/printed.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/windows_skip.hpp"

namespace zelmo {
namespace {

namespace fs = std::filesystem;

// Unix time in milliseconds. It is signed while the stored times are unsigned, hence the casts in
// the comparisons below.
constexpr std::int64_t kStart = 1'700'000'000'000;

// The log sink is a global setting: the constructor installs this test's sink and the destructor
// takes it out, so it receives nothing from later tests. sink_ has a default initialiser and
// therefore exists before the constructor body passes it on.
class PrintedTest : public ::testing::Test {
 protected:
  PrintedTest() {
    log::set_sink(sink_);
    log::set_filter(*log::Filter::parse(log::kDefaultFilter));
  }
  ~PrintedTest() override { log::set_sink(nullptr); }

  fs::path file() const { return dir_.path() / "printed.json"; }
  fs::path log_file() const { return dir_.path() / "printed.log"; }
  fs::path old_log_file() const { return dir_.path() / "printed.log.old"; }
  // What the files on disk hold together, as the snapshot would write it.
  std::string contents() const {
    // Keeps a directory without files apart from one whose files hold no entries.
    if (!fs::exists(file()) && !fs::exists(log_file()) && !fs::exists(old_log_file())) {
      return "<none>";
    }
    return json::write_compact(read_printed_files(dir_.path()));
  }

  test::TempDir dir_;
  // A record sees each advance of this clock, so the clock must outlive it; the records here are
  // locals of the test bodies and do end first.
  ManualClock clock_{from_unix_millis(kStart)};
  std::shared_ptr<test::CapturingSink> sink_ =
      std::make_shared<test::CapturingSink>(test::LineForm::event);
};

TEST_F(PrintedTest, NothingIsWrittenUntilTheFirstRecord) {
  PrintedRecord record = load_printed_record(dir_.path(), clock_);
  EXPECT_EQ(record.path(), file());
  EXPECT_FALSE(record.is_recorded("fp"));
  // Forgetting an unknown key and marking an empty list of stations change nothing, so neither may
  // create a file.
  record.forget_key("fp");
  record.mark_stations_printed("o1", {});
  EXPECT_EQ(contents(), "<none>");

  EXPECT_TRUE(record.remember_order("o1|2025|PRINT|abc"));
  EXPECT_EQ(contents(), R"({"o1|2025|PRINT|abc":1700000000000})");
  clock_.advance(std::chrono::hours(1));
  // The repeat an hour later is refused and the first time stays, so repeated submits cannot
  // prolong an entry's life.
  EXPECT_FALSE(record.remember_order("o1|2025|PRINT|abc"));
  EXPECT_EQ(record.entries().at("o1|2025|PRINT|abc"), static_cast<std::uint64_t>(kStart));
  EXPECT_TRUE(record.is_recorded("o1|2025|PRINT|abc"));

  const std::string stations[] = {"grill", "bar"};
  record.mark_stations_printed("o1", stations);
  // Station entries have the key station|order|station and the time of the call: 1700000000000 +
  // 3600000 = 1700003600000. They come out in key order, so bar precedes grill although grill was
  // passed first.
  EXPECT_EQ(contents(), R"({"o1|2025|PRINT|abc":1700000000000,"station|o1|bar":1700003600000,)"
                        R"("station|o1|grill":1700003600000})");
  // All keys known: the times move in memory only.
  clock_.advance(std::chrono::minutes(1));
  const std::string before = contents();
  record.mark_stations_printed("o1", stations);
  EXPECT_EQ(contents(), before);
  // 3660000 ms is the hour plus the minute the clock has advanced since kStart.
  EXPECT_EQ(record.entries().at("station|o1|bar"), static_cast<std::uint64_t>(kStart + 3'660'000));

  record.forget_key("station|o1|grill");
  // The removal of grill also takes bar's newer time to disk: 1700000000000 + 3660000 =
  // 1700003660000.
  EXPECT_EQ(contents(), R"({"o1|2025|PRINT|abc":1700000000000,"station|o1|bar":1700003660000})");
  record.forget_key("station|o1|grill");

  // A new start knows the orders of this run.
  PrintedRecord again = load_printed_record(dir_.path(), clock_);
  EXPECT_TRUE(again.is_recorded("o1|2025|PRINT|abc"));
  EXPECT_TRUE(sink_->take().empty());
}

TEST_F(PrintedTest, AnEntryLivesOneDay) {
  {
    PrintedRecord record = load_printed_record(dir_.path(), clock_);
    ASSERT_TRUE(record.remember_order("first"));
    clock_.advance(std::chrono::hours(12));
    // Asked again half a day later: still known, and its time is not refreshed.
    EXPECT_FALSE(record.remember_order("first"));
  }
  // The limit is exact to the millisecond: at an age of 86399999 ms the entry is still loaded, at
  // 86400000 ms it is not.
  clock_.set(from_unix_millis(kStart + 86'399'999));
  EXPECT_TRUE(load_printed_record(dir_.path(), clock_).is_recorded("first"));
  clock_.set(from_unix_millis(kStart + 86'400'000));
  PrintedRecord record = load_printed_record(dir_.path(), clock_);
  EXPECT_FALSE(record.is_recorded("first"));
  // The pruned state reaches the file with the next change.
  EXPECT_NE(contents().find("first"), std::string::npos);
  ASSERT_TRUE(record.remember_order("second"));
  EXPECT_EQ(contents(), R"({"second":1700086400000})");

  // A time in the future counts as new.
  PrintedEntries entries{{"ahead", kStart + 10 * 86'400'000ull}};
  // Times are unsigned, so a plain "now minus time" for this entry, ten days ahead, would wrap to
  // a huge age and drop it.
  prune_printed_record(entries, kStart);
  EXPECT_EQ(entries.size(), 1u);
}

TEST_F(PrintedTest, SizeLimitKeepsTheNewestAndTheKeyJustRecorded) {
  // Each entry a millisecond older than the one before; the oldest goes.
  PrintedEntries entries;
  // k0 is as old as kStart and k19999, the last key at a limit of 20000, is 19999 ms older. The
  // names checked below are tied to that limit and must change with it.
  for (std::size_t i = 0; i < kMaxPrintedEntries; ++i) {
    entries.emplace("k" + std::to_string(i), kStart - static_cast<std::int64_t>(i));
  }
  {
    PrintedRecord record(file(), entries, clock_);
    // The record is already full, so this one entry pushes out exactly one other.
    ASSERT_TRUE(record.remember_order("new"));
    const auto kept = record.entries();
    EXPECT_EQ(kept.size(), kMaxPrintedEntries);
    EXPECT_TRUE(kept.contains("new"));
    EXPECT_TRUE(kept.contains("k19998"));
    EXPECT_FALSE(kept.contains("k19999"));
  }

  // Every entry as old as the new one: the new key stays all the same.
  PrintedEntries tied;
  for (std::size_t i = 0; i < kMaxPrintedEntries; ++i) {
    tied.emplace("k" + std::to_string(i), kStart);
  }
  // With equal times the choice of the entry to drop could fall back on key order. One key sorts
  // before every "k..." key and the other after them, so dropping from either end would hit one of
  // them if the new key were not protected.
  for (const char* key : {"a-first-in-key-order", "zz-last-in-key-order"}) {
    PrintedRecord record(file(), tied, clock_);
    ASSERT_TRUE(record.remember_order(key));
    const auto kept = record.entries();
    EXPECT_EQ(kept.size(), kMaxPrintedEntries) << key;
    EXPECT_TRUE(kept.contains(key)) << key;
    EXPECT_TRUE(record.is_recorded(key)) << key;
    // The eviction has to reach the disk as well, or the next start would bring the dropped entry
    // back.
    auto on_disk = json::read_text<PrintedEntries>(contents());
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(*on_disk, kept) << key;
  }
  PrintedRecord record(file(), tied, clock_);
  const std::string stations[] = {"s1", "s2"};
  // Both stations are recorded by one call on a full record, so making room for one must not evict
  // the other.
  record.mark_stations_printed("tie", stations);
  EXPECT_TRUE(record.is_recorded("station|tie|s1"));
  EXPECT_TRUE(record.is_recorded("station|tie|s2"));
}

TEST_F(PrintedTest, BrokenFileStartsEmptyWithOneWarningAndIsKeptUntilTheNextRecord) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"not json", "expected ident at line 1 column 2"},
      {"[1,2]", "invalid type: sequence, expected a map at line 1 column 0"},
      {R"({"k":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 7"},
      {R"({"k":1)", "EOF while parsing an object at line 1 column 6"},
  };
  for (const auto& c : cases) {
    // Truncating replaces what the previous case left in this file, including the entry it
    // recorded.
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << c.text;
    PrintedRecord record = load_printed_record(dir_.path(), clock_);
    EXPECT_TRUE(record.entries().empty()) << c.text;
    EXPECT_EQ(sink_->take(),
              std::vector<std::string>{
                  "WARN zelmo_core::printed: printed-orders record unreadable, starting empty "
                  "path=" +
                  file().string() + " error=" + c.error})
        << c.text;
    EXPECT_FALSE(record.is_recorded("k"));
    // Neither a lookup nor forgetting an unknown key may rewrite the file: its unreadable text
    // stays byte for byte until something is recorded.
    record.forget_key("k");
    EXPECT_EQ(read_file(file()).value_or(""), c.text);
    ASSERT_TRUE(record.remember_order("k"));
    EXPECT_EQ(contents(), R"({"k":1700000000000})");
  }
}

TEST_F(PrintedTest, FailedSaveIsLoggedAndMemoryStays) {
  ZELMO_SKIP_ON_WINDOWS("compares the POSIX error texts and numbers of failed file operations");
  // This directory does not exist yet, so the save fails with error 2. remember_order still
  // returns true, since its result tells whether the key is new, not whether it was saved.
  const fs::path gone = dir_.path() / "gone";
  PrintedRecord record = load_printed_record(gone, clock_);
  EXPECT_TRUE(record.remember_order("k"));
  EXPECT_TRUE(record.is_recorded("k"));
  EXPECT_EQ(sink_->take(), std::vector<std::string>{
                               "WARN zelmo_core::printed: could not save printed-orders record "
                               "path=" +
                               (gone / "printed.json").string() +
                               " error=No such file or directory (os error 2)"});
  fs::create_directories(gone);
  ASSERT_TRUE(record.remember_order("k2"));
  // The file now also has k, whose own save failed: the next successful save writes everything
  // held in memory, not just the latest key.
  EXPECT_EQ(read_file(gone / "printed.json").value(), R"({"k":1700000000000,"k2":1700000000000})");
}

// The files a crash can leave at each step of recording and of folding the log into the
// snapshot; a start reads every entry that was synced, and folds the logs away.
TEST_F(PrintedTest, ACrashAtAnyStepLosesNoRecordedEntry) {
  // A log line starting with + records a key with its time, and one starting with - removes it.
  // The replay order is snapshot, old log, log. Replaying an old log the snapshot already contains
  // changes nothing: {b}, then +a, +b, -a gives {b} again, and +c from the newer log is added.
  const struct {
    const char* step;
    const char* snapshot;  // nullptr: no file
    const char* old_log;
    const char* log;
    const char* expected;
  } cases[] = {
      {"a snapshot of an older run, no log", R"({"a":1700000000000})", nullptr, nullptr,
       R"({"a":1700000000000})"},
      {"no snapshot yet, the log only", nullptr, nullptr, "+1700000000001 \"b\"\n",
       R"({"b":1700000000001})"},
      {"an append cut short", R"({"a":1700000000000})", nullptr,
       "+1700000000001 \"b\"\n+1700000000002 \"c", R"({"a":1700000000000,"b":1700000000001})"},
      {"the log set aside, the snapshot not yet written", R"({"a":1700000000000})",
       "+1700000000001 \"b\"\n- \"a\"\n", "+1700000000002 \"c\"\n",
       R"({"b":1700000000001,"c":1700000000002})"},
      {"the snapshot written, the old log not yet gone", R"({"b":1700000000001})",
       "+1700000000000 \"a\"\n+1700000000001 \"b\"\n- \"a\"\n", "+1700000000002 \"c\"\n",
       R"({"b":1700000000001,"c":1700000000002})"},
      {"a key removed, then recorded again", nullptr, nullptr,
       "+1700000000000 \"a\"\n- \"a\"\n+1700000000003 \"a\"\n", R"({"a":1700000000003})"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // Each case needs an empty directory, because the one before ends with a recorded order on
    // disk.
    for (const auto& f : {file(), log_file(), old_log_file()}) {
      fs::remove(f, ec);
    }
    const auto put = [](const fs::path& path, const char* text) {
      if (text != nullptr) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
      }
    };
    put(file(), c.snapshot);
    put(old_log_file(), c.old_log);
    put(log_file(), c.log);
    {
      PrintedRecord record = load_printed_record(dir_.path(), clock_);
      EXPECT_EQ(json::write_compact(record.entries()), c.expected) << c.step;
      EXPECT_EQ(contents(), c.expected) << c.step;
      const bool logged = c.log != nullptr || c.old_log != nullptr;
      // Loading alone must have folded both logs away; nothing has been recorded yet at this
      // point.
      EXPECT_EQ(fs::exists(log_file()) || fs::exists(old_log_file()), false) << c.step;
      if (logged) {
        EXPECT_EQ(read_file(file()).value_or(""), c.expected) << c.step;
      }
      // Shows that the record still accepts and saves entries after the recovery; the scope then
      // closes it before the next load.
      ASSERT_TRUE(record.remember_order("next")) << c.step;
    }
    PrintedRecord again = load_printed_record(dir_.path(), clock_);
    EXPECT_TRUE(again.is_recorded("next")) << c.step;
    EXPECT_EQ(again.entries().size(), json::read_text<PrintedEntries>(c.expected)->size() + 1)
        << c.step;
  }
  EXPECT_TRUE(sink_->take().empty());
}

// A long log is folded into the snapshot behind the caller's back; nothing recorded meanwhile
// is lost, and a restart finds it all.
TEST_F(PrintedTest, ALongLogIsFoldedIntoTheSnapshot) {
  std::vector<std::string> stations;
  for (int i = 0; i < 99; ++i) {
    stations.push_back("s" + std::to_string(i));
  }
  // Each order makes 100 entries, its own key and 99 stations. Two orders beyond the limit make
  // sure that it is passed and that lines are left to record after the fold starts. For a limit of
  // 1000 this would give 12 orders and 1200 lines.
  const std::size_t orders = kPrintedLogLinesBeforeCompaction / 100 + 2;
  {
    PrintedRecord record = load_printed_record(dir_.path(), clock_);
    for (std::size_t i = 0; i < orders; ++i) {
      const std::string id = "o" + std::to_string(i);
      ASSERT_TRUE(record.remember_order("fp-" + id, id, stations));
    }
    // The fold runs in the background, so without this wait the checks on the files would race
    // with it.
    record.wait_for_compaction();
    EXPECT_FALSE(fs::exists(old_log_file()));
    auto snapshot = json::read_text<PrintedEntries>(contents());
    ASSERT_TRUE(snapshot);
    const auto on_disk = json::read_text<PrintedEntries>(read_file(file()).value_or("{}"));
    ASSERT_TRUE(on_disk);
    // The snapshot holds the orders up to the fold, the log the ones after it.
    EXPECT_GE(on_disk->size(), kPrintedLogLinesBeforeCompaction);
    // Fewer than all entries shows that the fold ran while orders were still being recorded, not
    // at the end.
    EXPECT_LT(on_disk->size(), orders * 100);
    EXPECT_EQ(*snapshot, record.entries());
  }
  PrintedRecord again = load_printed_record(dir_.path(), clock_);
  EXPECT_EQ(again.entries().size(), orders * 100);
  EXPECT_TRUE(sink_->take().empty());
}

// A fold whose snapshot the disk refused is tried again at the next long log, so the log does
// not keep growing for the rest of the run; nothing recorded meanwhile is lost.
TEST_F(PrintedTest, AFoldThatWasRefusedIsTriedAgain) {
  std::vector<std::string> stations;
  for (int i = 0; i < 99; ++i) {
    stations.push_back("s" + std::to_string(i));
  }
  const std::size_t orders = kPrintedLogLinesBeforeCompaction / 100 + 2;
  // The snapshot is first written under this name, so a directory that occupies it makes the write
  // fail.
  const fs::path in_the_way = file().string() + ".tmp";
  {
    PrintedRecord record = load_printed_record(dir_.path(), clock_);
    ASSERT_TRUE(fs::create_directory(in_the_way));  // the snapshot's write cannot succeed
    for (std::size_t i = 0; i < orders; ++i) {
      const std::string id = "a" + std::to_string(i);
      ASSERT_TRUE(record.remember_order("fp-" + id, id, stations));
    }
    record.wait_for_compaction();
    // The old log must stay after the refusal, as its entries are not in any snapshot yet.
    EXPECT_TRUE(fs::exists(old_log_file()));
    EXPECT_FALSE(sink_->take().empty());  // the refusal is logged

    fs::remove(in_the_way);
    // New ids give new keys; repeated ones would be refused as duplicates and add no lines to
    // trigger the second fold.
    for (std::size_t i = 0; i < orders; ++i) {
      const std::string id = "b" + std::to_string(i);
      ASSERT_TRUE(record.remember_order("fp-" + id, id, stations));
    }
    record.wait_for_compaction();
    EXPECT_FALSE(fs::exists(old_log_file()));
    const auto on_disk = json::read_text<PrintedEntries>(read_file(file()).value_or("{}"));
    ASSERT_TRUE(on_disk);
    // The first batch alone is orders * 100 entries, so the repeated fold must have taken in the
    // set-aside log too.
    EXPECT_GE(on_disk->size(), orders * 100);
  }
  PrintedRecord again = load_printed_record(dir_.path(), clock_);
  // Both batches together must stay within kMaxPrintedEntries, or eviction would lower this count.
  EXPECT_EQ(again.entries().size(), 2 * orders * 100);
}

// Of concurrent submits of one order, exactly one passes the duplicate test.
TEST_F(PrintedTest, ConcurrentRemembersOfOneKeyHaveOneWinner) {
  PrintedRecord record = load_printed_record(dir_.path(), clock_);
  constexpr int kThreads = 6;
  constexpr int kKeys = 30;
  // Atomic, because if two threads did win the same key, both would count it at the same time and
  // neither win may get lost.
  std::atomic<int> wins[kKeys] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < kKeys; ++k) {
        if (record.remember_order("order-" + std::to_string(k))) {
          ++wins[k];
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (int k = 0; k < kKeys; ++k) {
    EXPECT_EQ(wins[k].load(), 1) << k;
  }
  // No wait is needed: each winning call has its entry on disk by the time it returns.
  EXPECT_EQ(read_printed_files(dir_.path()).size(), static_cast<std::size_t>(kKeys));
}

}  // namespace
}  // namespace zelmo
