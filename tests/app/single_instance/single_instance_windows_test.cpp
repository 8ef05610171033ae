// The single instance of Windows, run under Wine: the named mutex and the hidden window, across
// processes. Windows has no fork, so the test program is started again as the other process,
// with ZELMO_INSTANCE_CHILD saying what it does there, and runs only the case that started it.
// The Linux build tests the Unix-socket instance (single_instance_test.cpp).
#if defined(_WIN32)

#include "app/shell/host/windows/single_instance_windows.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/environment.hpp"
#include "core/platform/process.hpp"
#include "tests/app/single_instance/launches.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo::shell::host {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Codes the child processes end with.
constexpr int kFirst = 10;
constexpr int kHandedOver = 11;
constexpr int kFailed = 12;
constexpr int kWrongLaunch = 13;

constexpr const char* kChildRole = "ZELMO_INSTANCE_CHILD";

// What a second launch hands over: a pairing link, and bytes of every kind (an empty
// argument, a NUL, the message's own separators, a byte that is no UTF-8).
const SecondLaunch kLaunch = {
    {"zelmo-pos://activate?key=abc&token=a.b.c", "", "two words", std::string("\xff\x00,:9", 5)},
    "C:\\till"};

// A name of its own for every instance a case makes: all cases run at once under one Wine
// server, whose session namespace they share.
std::wstring unique_name() {
  static std::atomic<int> made{0};
  return L"zelmo-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++made);
}

std::string narrow(const std::wstring& ascii) {
  return std::string(ascii.begin(), ascii.end());
}

bool mutex_exists(const std::wstring& name) {
  HANDLE h = ::OpenMutexW(SYNCHRONIZE, FALSE, WindowsSingleInstance::mutex_name(name).c_str());
  if (h == nullptr)
    return false;
  ::CloseHandle(h);
  return true;
}

bool is_first(const Result<WindowsSingleInstance::Outcome, InstanceError>& outcome) {
  return outcome && std::holds_alternative<std::unique_ptr<WindowsSingleInstance>>(*outcome);
}

bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (int i = 0; i < 10000 && std::chrono::steady_clock::now() < deadline; ++i) {
    if (fs::exists(path))
      return true;
    std::this_thread::sleep_for(20ms);
  }
  return fs::exists(path);
}

void touch(const fs::path& path) {
  std::ofstream(path) << "1";
}

using test::Launches;

// The child's part, when this process is one: "launch <name>" launches once and says how it
// went; "first <name> <folder>" becomes the first, says so with <folder>/ready, takes one launch
// and, once <folder>/done appears, ends without releasing anything.
int child_part(const std::string& role) {
  std::istringstream in(role);
  std::string what;
  std::string name;
  std::string folder;
  in >> what >> name >> folder;
  const std::wstring wide(name.begin(), name.end());
  if (what == "launch") {
    auto outcome = WindowsSingleInstance::acquire(wide, kLaunch, nullptr);
    if (!outcome) {
      std::cerr << outcome.error().message << "\n";
      return kFailed;
    }
    return is_first(outcome) ? kFirst : kHandedOver;
  }
  if (what == "first") {
    Launches launches;
    auto outcome = WindowsSingleInstance::acquire(wide, {}, launches.handler());
    if (!is_first(outcome))
      return kFailed;
    const fs::path dir = platform::path_from_utf8(folder);
    touch(dir / "ready");
    const auto got = launches.wait_first(60s);
    if (!got || got->args != kLaunch.args || got->cwd != kLaunch.cwd)
      return kWrongLaunch;
    if (!wait_for_file(dir / "done", 60s))
      return kFailed;
    // Neither the window nor the mutex is let go: the process ends with both.
    std::cout.flush();
    std::_Exit(kFirst);
  }
  return kFailed;
}

// Plays the child's part and ends, when this process was started as one.
void child_part_if_any() {
  if (const char* role = std::getenv(kChildRole))
    std::exit(child_part(role));
}

// Starts this test program again for the running case only, as `role`.
Result<platform::ProcessOutput, std::string> run_child(const std::string& role) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  test::ScopedEnv env(kChildRole, role);
  return platform::system_process_runner().run(
      self, {"--gtest_filter=" + std::string(info->test_suite_name()) + "." + info->name()},
      {.timeout = std::chrono::seconds(60)});
}

int exit_code_of(const Result<platform::ProcessOutput, std::string>& run) {
  if (!run) {
    ADD_FAILURE() << run.error();
    return -1;
  }
  if (run->exit_code != kFirst && run->exit_code != kHandedOver) {
    ADD_FAILURE() << "the child said: " << run->standard_output << run->standard_error;
  }
  return run->exit_code;
}

TEST(WindowsSingleInstance, ASecondProcessHandsItsLaunchToTheFirstUntilItIsReleased) {
  child_part_if_any();
  const std::wstring name = unique_name();
  Launches launches;
  auto first = WindowsSingleInstance::acquire(name, {}, launches.handler());
  ASSERT_TRUE(is_first(first)) << (first ? "handed over" : first.error().message);
  EXPECT_TRUE(mutex_exists(name));

  // Arguments and working folder reach the first, byte for byte; the second ends as handed
  // over.
  EXPECT_EQ(exit_code_of(run_child("launch " + narrow(name))), kHandedOver);
  ASSERT_EQ(launches.count(), 1u);
  EXPECT_EQ(launches.seen[0].args, kLaunch.args);
  EXPECT_EQ(launches.seen[0].cwd, kLaunch.cwd);

  // Released, the mutex is gone and the next process is the first.
  std::get<std::unique_ptr<WindowsSingleInstance>>(*first)->release();
  EXPECT_FALSE(mutex_exists(name));
  EXPECT_EQ(exit_code_of(run_child("launch " + narrow(name))), kFirst);
  EXPECT_EQ(launches.count(), 1u);
}

TEST(WindowsSingleInstance, AFirstProcessThatEndsWithoutReleasingLeavesNothingInTheWay) {
  child_part_if_any();
  const std::wstring name = unique_name();
  test::TempDir dir;
  Result<platform::ProcessOutput, std::string> child = fail(std::string("not run"));
  std::thread runner([&] {
    child = run_child("first " + narrow(name) + " " + platform::path_to_utf8(dir.path()));
  });
  // The child ends, and the thread with it, whatever this case finds.
  struct Finish {
    std::thread& runner;
    fs::path done;
    void now() {
      if (runner.joinable()) {
        touch(done);
        runner.join();
      }
    }
    ~Finish() { now(); }
  } finish{runner, dir.path() / "done"};

  ASSERT_TRUE(wait_for_file(dir.path() / "ready", 60s));
  EXPECT_TRUE(mutex_exists(name));
  // This process is the second launch now: the child takes its launch (and checks it).
  auto second = WindowsSingleInstance::acquire(name, kLaunch, nullptr);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(std::holds_alternative<WindowsSingleInstance::HandedOver>(*second));

  finish.now();
  EXPECT_EQ(exit_code_of(child), kFirst);
  // It ended holding the mutex and its window: both went with it.
  EXPECT_FALSE(mutex_exists(name));
  auto next = WindowsSingleInstance::acquire(name, {}, nullptr);
  EXPECT_TRUE(is_first(next)) << (next ? "handed over" : next.error().message);
}

TEST(WindowsSingleInstance, ALaunchThatCannotHandOverTriesAgainThenSaysWhy) {
  const std::wstring name = unique_name();
  // A copy that holds the mutex and has no window (starting, or hung before its window).
  HANDLE held = ::CreateMutexW(nullptr, FALSE, WindowsSingleInstance::mutex_name(name).c_str());
  ASSERT_NE(held, nullptr);
  const auto started = std::chrono::steady_clock::now();
  auto outcome =
      WindowsSingleInstance::acquire(name, {{"zelmo-pos://activate?key=k"}, "C:\\"}, nullptr);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_NO_FATAL_FAILURE(test::expect_refused_after_two_tries(outcome, took));

  // Once that copy is gone, a launch retrying meanwhile becomes the first.
  std::thread ends([&] {
    std::this_thread::sleep_for(500ms);
    ::CloseHandle(held);
  });
  auto taken = WindowsSingleInstance::acquire(name, {}, nullptr);
  ends.join();
  EXPECT_TRUE(is_first(taken)) << (taken ? "handed over" : taken.error().message);
}

// The window answers any sender on the desktop: it takes only a launch message with its tag.
TEST(WindowsSingleInstance, TheWindowTakesOnlyWellFormedLaunchesWithItsTag) {
  const std::wstring name = unique_name();
  Launches launches;
  auto first = WindowsSingleInstance::acquire(name, {}, launches.handler());
  ASSERT_TRUE(is_first(first));
  HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr,
                                WindowsSingleInstance::window_class(name).c_str(), nullptr);
  ASSERT_NE(window, nullptr);

  struct Case {
    const char* name;
    ULONG_PTR tag;
    std::string bytes;
    LRESULT answer;
  };
  const Case cases[] = {
      {"a launch", WindowsSingleInstance::kLaunchTag, encode_launch(kLaunch), 1},
      {"another tag", 7, encode_launch(kLaunch), 0},
      {"malformed", WindowsSingleInstance::kLaunchTag, "3:ab,", 0},
      {"empty", WindowsSingleInstance::kLaunchTag, "", 0},
      {"over a megabyte", WindowsSingleInstance::kLaunchTag,
       "2000000:" + std::string(2000000, 'a') + ",", 0},
  };
  for (const auto& c : cases) {
    COPYDATASTRUCT data{};
    data.dwData = c.tag;
    data.cbData = static_cast<DWORD>(c.bytes.size());
    data.lpData = c.bytes.empty() ? nullptr : const_cast<char*>(c.bytes.data());
    DWORD_PTR answer = 99;
    ASSERT_NE(::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                    SMTO_ABORTIFHUNG, 5000, &answer),
              0)
        << c.name;
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(c.answer)) << c.name;
  }
  ASSERT_EQ(launches.count(), 1u);
  EXPECT_EQ(launches.seen[0].args, kLaunch.args);
}

}  // namespace
}  // namespace zelmo::shell::host

#endif
