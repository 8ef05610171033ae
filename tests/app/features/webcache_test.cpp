/*
 * Runs the web cache timer and the on-demand purge against a fake host and checks which windows
 * were asked to clear their disk cache. Most timer tests replace its sleep with a stepper, so
 * sixty released ticks pass for an hour without real waiting. Between steps the timer is parked in
 * its sleep, and a test can then rewrite the settings file or open windows without racing it.
 * Results are read from the fake's call list and the captured log.
 */
#include "app/shell/features/webcache.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/shell/host/fake_host.hpp"
#include "core/base/files.hpp"
#include "core/config/settings_file.hpp"
#include "core/logs/log.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo::shell {
namespace {

namespace fs = std::filesystem;
using host::FakeHost;

// Lets the timer take one tick at a time: `step` releases a tick and returns once the timer
// has done that tick's work and waits for the next.
class TickStepper {
 public:
  // Called on the timer's thread. It returns false after a stop, or when no tick is granted for 5
  // s, so a test that dies midway does not leave the thread blocked.
  bool sleep() {
    std::unique_lock lock(mutex_);
    // Counted before blocking, because arriving here again is the proof that the previous tick's
    // work is done. For the first step `released_` is 1: the first arrival makes `waits_` 1, which
    // is not enough, and the second makes it 2.
    ++waits_;
    changed_.notify_all();
    if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return granted_ > 0 || stop_; }))
      return false;
    // Checked before a grant is used up, so a stop wins over ticks still pending.
    if (stop_)
      return false;
    --granted_;
    return true;
  }
  bool step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      std::unique_lock lock(mutex_);
      ++granted_;
      // `granted_` falls again as ticks are used, so the comparison with `waits_` needs this
      // running total, which never falls.
      ++released_;
      changed_.notify_all();
      // After n ticks the timer has come to its sleep n + 1 times.
      if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return waits_ > released_; }))
        return false;
    }
    return true;
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waits_ = 0;
  int granted_ = 0;
  int released_ = 0;
  bool stop_ = false;
};

class WebCacheTest : public ::testing::Test {
 protected:
  WebCacheTest() {
    log::set_sink(sink);
    log::set_filter(*log::Filter::parse("zelmo_pos_lib=info"));
  }
  // The order matters: the timer may be blocked in the stepper, so it is stopped before the join,
  // and joined before `fake` and `stepper`, which it uses by pointer, are destroyed.
  ~WebCacheTest() override {
    stepper.stop();
    if (timer.joinable())
      timer.join();
    log::set_sink(nullptr);
    log::set_filter(*log::Filter::parse(log::kDefaultFilter));
  }

  void open(const std::string& label) {
    host::WindowSpec spec;
    spec.label = label;
    spec.url = "https://pos.zelmo.invalid/";
    ASSERT_TRUE(fake.create_window(spec));
  }

  void set_hours(std::uint64_t hours) {
    AppConfig config = default_config();
    config.pos_cache_hours = hours;
    ASSERT_TRUE(write_config_file(config, config_path()));
  }

  fs::path config_path() const { return dir.path() / "config.json"; }

  void start_timer() {
    WebCacheTimer t;
    t.host = &fake;
    t.config_path = config_path();
    t.sleep = [this] { return stepper.sleep(); };
    // The lambda holds its own copy of `t`, since the local one is gone once this method returns.
    timer = std::thread([t] { run_web_cache_timer(t); });
  }

  // The disk-cache clearings asked of the host so far, by window.
  std::vector<std::string> clears() const {
    std::vector<std::string> out;
    for (const auto& call : fake.calls()) {
      if (call.starts_with("clear_disk_cache "))
        out.push_back(call.substr(17));
    }
    return out;
  }

  using Labels = std::vector<std::string>;

  test::TempDir dir;
  std::shared_ptr<test::CapturingSink> sink = std::make_shared<test::CapturingSink>();
  FakeHost fake;
  TickStepper stepper;
  std::thread timer;
};

TEST_F(WebCacheTest, ZeroHoursNeverPurgesAndOneHourCountsFromTheChange) {
  open("pos");
  set_hours(0);
  start_timer();
  ASSERT_TRUE(stepper.step(3 * 60));
  EXPECT_TRUE(clears().empty());

  // The 180 ticks spent at zero hours must not count towards the new hour, so the purge comes on
  // the 60th tick from here.
  set_hours(1);
  ASSERT_TRUE(stepper.step(59));
  EXPECT_TRUE(clears().empty());
  ASSERT_TRUE(stepper.step());
  EXPECT_EQ(clears(), Labels{"pos"});
  EXPECT_TRUE(sink->wait_for("INFO zelmo_pos_lib::webcache: POS web cache purged"));

  // The count starts again after a purge.
  ASSERT_TRUE(stepper.step(59));
  EXPECT_EQ(clears().size(), 1u);
  ASSERT_TRUE(stepper.step());
  EXPECT_EQ(clears(), (Labels{"pos", "pos"}));
}

TEST_F(WebCacheTest, UnreadableSettingsCountTheDefaultTwoHours) {
  open("pos");
  // The file exists but does not parse; two hours of 60 ticks put the purge on tick 120.
  ASSERT_TRUE(write_file_atomically(config_path(), dir.path() / "config.json.tmp", "{broken"));
  start_timer();
  ASSERT_TRUE(stepper.step(119));
  EXPECT_TRUE(clears().empty());
  ASSERT_TRUE(stepper.step());
  EXPECT_EQ(clears(), Labels{"pos"});
}

TEST_F(WebCacheTest, NoWebViewRestartsTheCountAndAnotherWindowStandsInForPos) {
  set_hours(1);
  start_timer();
  ASSERT_TRUE(stepper.step(60));
  EXPECT_TRUE(clears().empty());

  // The hour just ended found nothing, so a window opened now waits a full hour.
  open("order_monitor");
  open("main");
  // "order_monitor" was opened first, yet "main" is the one cleared.
  ASSERT_TRUE(stepper.step(59));
  EXPECT_TRUE(clears().empty());
  ASSERT_TRUE(stepper.step());
  EXPECT_EQ(clears(), Labels{"main"});

  open("pos");
  ASSERT_TRUE(stepper.step(60));
  EXPECT_EQ(clears(), (Labels{"main", "pos"}));
}

TEST_F(WebCacheTest, TheTimerLogsWhatGoesWrongAndGoesOn) {
  open("pos");
  set_hours(1);
  fake.script_failure("clear_disk_cache", "the desktop did not answer in time");
  start_timer();
  ASSERT_TRUE(stepper.step(60));
  EXPECT_TRUE(
      sink->wait_for("WARN zelmo_pos_lib::webcache: could not reach a webview to purge "
                     "the cache error=the desktop did not answer in time"));

  fake.clear_failures();
  fake.set_cache_clear_outcome("the network process went away");
  ASSERT_TRUE(stepper.step(60));
  EXPECT_TRUE(
      sink->wait_for("WARN zelmo_pos_lib::webcache: purging the POS web cache failed "
                     "error=clearing the disk cache: the network process went away"));
  // The fake records a request even when it fails. Exactly two in 120 ticks also shows that a
  // failure restarts the hour instead of being retried on the next tick.
  EXPECT_EQ(clears(), (Labels{"pos", "pos"}));
}

TEST_F(WebCacheTest, TheRealSleepEndsWithItsRunningFlag) {
  open("pos");
  set_hours(1);
  // Shared with the copy of `t` inside the thread, so clearing it here reaches the running timer.
  auto running = std::make_shared<std::atomic<bool>>(true);
  WebCacheTimer t;
  t.host = &fake;
  t.config_path = config_path();
  t.tick = std::chrono::milliseconds(1);
  t.running = running;
  std::thread quick([t] { run_web_cache_timer(t); });
  // Sixty ticks of a millisecond; bounded at 5 s.
  EXPECT_TRUE(sink->wait_for("POS web cache purge requested"));
  running->store(false);
  quick.join();
  // No exact count, because more than one sixty-tick hour may pass before the flag is cleared.
  EXPECT_FALSE(clears().empty());
}

TEST_F(WebCacheTest, TheRemotePurgeAnswersItsRealOutcome) {
  EXPECT_EQ(purge_pos_web_cache(fake),
            fail(std::string("no window is open, so no cache can be reached")));

  open("main");
  open("pos");
  EXPECT_TRUE(purge_pos_web_cache(fake));
  EXPECT_EQ(clears(), Labels{"pos"});
  EXPECT_TRUE(sink->wait_for("INFO zelmo_pos_lib::webcache: POS web cache purge requested"));
  EXPECT_TRUE(sink->wait_for("INFO zelmo_pos_lib::webcache: POS web cache purged"));

  fake.set_cache_clear_outcome("Operation was cancelled");
  EXPECT_EQ(purge_pos_web_cache(fake),
            fail(std::string("clearing the disk cache: Operation was cancelled")));
  EXPECT_TRUE(
      sink->wait_for("purging the POS web cache failed error=clearing the disk cache: "
                     "Operation was cancelled"));

  fake.script_failure("clear_disk_cache", "the desktop did not answer in time", "pos");
  EXPECT_EQ(purge_pos_web_cache(fake), fail(std::string("the desktop did not answer in time")));

  // A clearing that never reports back is not taken for done.
  fake.clear_failures();
  // The request is accepted but its outcome is held back, so the purge has to give up by itself
  // after the 50 ms passed below.
  fake.hold_cache_clears(true);
  EXPECT_EQ(purge_pos_web_cache(fake, std::chrono::milliseconds(50)),
            fail(std::string("the web view did not report the cache cleared in time")));
}

}  // namespace
}  // namespace zelmo::shell
