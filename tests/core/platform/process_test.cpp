/*
 * Runs real child processes and checks their arguments, exit codes, timeouts and output, then
 * tests environment variables and path conversion. Elsewhere the children are system programs such
 * as /bin/sh; on Windows the test program starts itself, and ZELMO_PROCESS_CHILD tells the copy
 * which part to play. The copy reads that variable while its globals are initialised, so it exits
 * before main and runs no tests.
 */
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#else
#include <signal.h>
#endif

#include <string>

#include "core/platform/environment.hpp"
#include "core/platform/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo::platform {
namespace {

#if defined(_WIN32)
// Windows has no /bin/echo or /bin/sh: the test program is its own child. Started with
// ZELMO_PROCESS_CHILD naming a part, it plays that part before any test runs and exits.
std::filesystem::path self() {
  // The buffer has room for the longest path Windows allows; the returned length then trims the
  // unused zeros.
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// Each part ends in std::exit, and an unknown part exits with 99, so a mistyped name shows up as a
// wrong exit code. The arguments come from __argv because this runs before main.
[[noreturn]] void play_child(const std::string& part) {
  // The parent compares bytes: no CR LF translation.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (part == "echo") {
    std::string line;
    // Arguments are joined by single spaces, so an empty last argument shows as a trailing space.
    for (int i = 1; i < __argc; ++i) {
      line += (i > 1 ? " " : "") + std::string(__argv[i]);
    }
    std::printf("%s\n", line.c_str());
    std::exit(0);
  }
  if (part == "exit") {
    std::exit(std::atoi(__argv[1]));
  }
  if (part == "sleep") {
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(__argv[1])));
    std::exit(0);
  }
  if (part == "big") {
    const std::string zeros(300000, '\0');
    std::fwrite(zeros.data(), 1, 200000, stdout);
    std::fwrite(zeros.data(), 1, 100000, stderr);
    std::exit(0);
  }
  if (part == "leave") {
    // A grandchild that sleeps with this child's output handles, then exit at once.
    SetEnvironmentVariableW(L"ZELMO_PROCESS_CHILD", L"sleep");
    std::wstring cmd = L"\"" + self().wstring() + L"\" 6";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // Without this flag the three handles set below would be ignored.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    // TRUE lets the grandchild inherit the output handles, and the null environment passes on the
    // variable just changed to sleep. The command line is a mutable buffer because CreateProcessW
    // may write to it.
    if (!CreateProcessW(self().c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &si, &pi)) {
      std::exit(9);
    }
    // The parent test needs this id to end the grandchild.
    std::printf("%lu\n", pi.dwProcessId);
    std::fflush(stdout);
    std::exit(3);
  }
  std::exit(99);
}

// The initialiser is run for its side effect. In the parent the variable is not yet set at this
// point; run_child sets it later, which cannot turn the running program into a child.
const bool kIsChild = [] {
  if (const char* part = std::getenv("ZELMO_PROCESS_CHILD")) {
    play_child(part);
  }
  return false;
}();

// The role travels through this process's own environment, which the child inherits, so the
// override must last until run() has returned.
Result<ProcessOutput, std::string> run_child(const std::string& part,
                                             const std::vector<std::string>& args,
                                             const ProcessOptions& options = {}) {
  test::ScopedEnv role("ZELMO_PROCESS_CHILD", part);
  return system_process_runner().run(self(), args, options);
}

// The child's C runtime splits the command line again, so the runner's quoting must survive that:
// embedded quotes, a backslash before a quote, a trailing backslash and an empty argument. The
// space before the final line break is the empty argument.
TEST(ProcessRunner, PassesArgumentsVerbatimWithoutAShell) {
  auto out = run_child("echo", {"a b", "%PATH%", "\"q\";dir", "*", "back\\\"slash\\", ""});
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->standard_output, "a b %PATH% \"q\";dir * back\\\"slash\\ \n");
}

// A nonzero exit code is still a result. The error side is for a program that cannot start or does
// not finish in time.
TEST(ProcessRunner, ReportsExitCodeStartFailureAndTimeout) {
  auto failed = run_child("exit", {"1"});
  ASSERT_TRUE(failed.has_value()) << failed.error();
  EXPECT_EQ(failed->exit_code, 1);

  auto missing = system_process_runner().run("C:\\nonexistent\\reg.exe", {"query"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("cannot start C:\\nonexistent\\reg.exe"), std::string::npos)
      << missing.error();

  auto slow = run_child("sleep", {"5"}, {.timeout = std::chrono::milliseconds(300)});
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error(), self().string() + " did not finish in time");
}

// The grandchild sleeps for 6 seconds with the output handles open, longer than the 3 second
// limit. A runner that waited for the end of the output would report a timeout instead of exit
// code 3.
TEST(ProcessRunner, AChildThatLeftAProcessBehindIsReportedWhenItExits) {
  auto out = run_child("leave", {}, {.timeout = std::chrono::milliseconds(3000)});
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->exit_code, 3);
  ASSERT_FALSE(out->standard_output.empty());
  // stoul stops at the line break after the id.
  const auto left_behind = static_cast<DWORD>(std::stoul(out->standard_output));
  // A null handle leaves nothing to end, for example when the grandchild is already gone.
  if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, left_behind)) {
    TerminateProcess(h, 1);
    CloseHandle(h);
  }
}

// The child writes all of standard output before standard error, each more than a default pipe
// holds, so both must be drained while it runs.
TEST(ProcessRunner, ReadsLargeOutputOnBothStreamsToTheEnd) {
  auto out = run_child("big", {});
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->standard_output.size(), 200000u);
  EXPECT_EQ(out->standard_error.size(), 100000u);
}
#else
// A shell would expand $HOME and the star and split at the semicolon; here each reaches echo as
// written.
TEST(ProcessRunner, PassesArgumentsVerbatimWithoutAShell) {
  auto out = system_process_runner().run("/bin/echo", {"a b", "$HOME", "\"q\";ls", "*"});
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->standard_output, "a b $HOME \"q\";ls *\n");
}

TEST(ProcessRunner, ReportsExitCodeStartFailureAndTimeout) {
  auto failed = system_process_runner().run("/bin/false", {});
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->exit_code, 1);

  auto missing = system_process_runner().run("/nonexistent/reg.exe", {"query"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("cannot start /nonexistent/reg.exe"), std::string::npos);

  // The limit is far below the 5 seconds of sleep, so the run can end only by timeout.
  auto slow =
      system_process_runner().run("/bin/sleep", {"5"}, {.timeout = std::chrono::milliseconds(100)});
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error(), "/bin/sleep did not finish in time");
}

// The child exits at once, but a process it left in the background holds its pipes: what it
// wrote and its exit code are reported, not a timeout.
TEST(ProcessRunner, AChildThatLeftAProcessBehindIsReportedWhenItExits) {
  // The shell prints the id of the background sleep ($!) and exits with 3. The sleep outlasts the
  // 1.5 second limit, so waiting for the pipes to close would end in a timeout.
  auto out = system_process_runner().run("/bin/sh", {"-c", "sleep 6 & echo $!; exit 3"},
                                         {.timeout = std::chrono::milliseconds(1500)});
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->exit_code, 3);
  ASSERT_FALSE(out->standard_output.empty());
  const int left_behind = std::stoi(out->standard_output);
  // Turning the number back into text proves that the id and one line break were the whole output.
  EXPECT_EQ(out->standard_output, std::to_string(left_behind) + "\n");
  ::kill(left_behind, SIGKILL);
}

TEST(ProcessRunner, ReadsLargeOutputOnBothStreamsToTheEnd) {
  // More than a pipe buffer on each stream: a runner that waits before reading would hang.
  auto out = system_process_runner().run(
      "/bin/sh", {"-c", "head -c 200000 /dev/zero; head -c 100000 /dev/zero >&2"});
  ASSERT_TRUE(out.has_value()) << out.error();
  // The exact counts show that no output was lost when the child exited.
  EXPECT_EQ(out->standard_output.size(), 200000u);
  EXPECT_EQ(out->standard_error.size(), 100000u);
}

#endif

#if defined(_WIN32)
// The letter outside ASCII checks that values and paths keep their UTF-8 text both ways. An unset
// variable gives no value, and system_tool must name a file that exists.
TEST(Environment, ReadsVariablesAndFindsSystemTools) {
  test::ScopedEnv set("ZELMO_TEST_VAR", "Ө value");
  test::ScopedEnv unset("ZELMO_TEST_UNSET", std::nullopt);
  EXPECT_EQ(env_var("ZELMO_TEST_VAR").value(), "Ө value");
  EXPECT_FALSE(env_var("ZELMO_TEST_UNSET").has_value());
  const auto reg = system_tool("reg.exe");
  ASSERT_TRUE(reg.has_value());
  EXPECT_TRUE(std::filesystem::exists(*reg)) << reg->string();
  EXPECT_EQ(path_to_utf8(path_from_utf8("Ө/x")), "Ө/x");
}
#else
// The same checks for variables and paths, but here system_tool has nothing to find and returns no
// value.
TEST(Environment, ReadsVariablesAndHasNoSystemToolsHere) {
  test::ScopedEnv set("ZELMO_TEST_VAR", "Ө value");
  test::ScopedEnv unset("ZELMO_TEST_UNSET", std::nullopt);
  EXPECT_EQ(env_var("ZELMO_TEST_VAR").value(), "Ө value");
  EXPECT_FALSE(env_var("ZELMO_TEST_UNSET").has_value());
  EXPECT_FALSE(system_tool("reg.exe").has_value());
  EXPECT_EQ(path_to_utf8(path_from_utf8("Ө/x")), "Ө/x");
}
#endif

}  // namespace
}  // namespace zelmo::platform
