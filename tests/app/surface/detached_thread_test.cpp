// The shell's detached helper threads start through the application's thread seam, so a
// system out of threads can be played; the panel auto-hide and the web-cache timer then stop
// the program, as set-up's own threads do.

#include "app/shell/surface/detached_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/features/tray.hpp"
#include "app/shell/features/webcache.hpp"
#include "app/shell/host/fake_host.hpp"
#include "app/shell/surface/app.hpp"
#include "app/shell/surface/app_state.hpp"
#include "app/shell/surface/fatal.hpp"

namespace zelmo::shell {
namespace {

Result<std::thread, std::string> refuse(std::function<void()>) {
  return fail(std::string("Resource temporarily unavailable"));
}

TEST(DetachedThread, StartsThroughTheSeamAndDetaches) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(start_detached(start_unnamed, [ran] { ran->store(true); }));
  for (int i = 0; i < 500 && !ran->load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ran->load());

  auto refused = start_detached(refuse, [] {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Resource temporarily unavailable");
}

TEST(DetachedThread, AHelperTheProgramNeedsStopsItWhenRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<void(const ThreadStart&)> spawn;
  };
  const std::vector<Case> cases = {
      {"panel auto-hide",
       [](const ThreadStart& start) {
         host::FakeHost host;
         AppState state;
         spawn_panel_auto_hide(start, nullptr, Desktop{host, state, {}});
       }},
      {"web-cache timer",
       [](const ThreadStart& start) {
         host::FakeHost host;
         WebCacheTimer timer;
         timer.host = &host;
         timer.running = std::make_shared<std::atomic<bool>>(false);
         spawn_web_cache_timer(start, timer);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          c.spawn(refuse);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(kFatalExitCode),
        "failed to spawn thread: Resource temporarily unavailable");
  }
}

}  // namespace
}  // namespace zelmo::shell
