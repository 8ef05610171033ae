/*
 * Runs real Unix programs through the process runner and checks what comes back: arguments, exit
 * codes, start failures, timeouts and captured output. A result means the program started and
 * ended, whatever its exit code; an error string means it could not start or ran past its timeout.
 * The last test covers the environment and path helpers.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "core/platform/environment.hpp"
#include "core/platform/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo::platform {
namespace {

TEST(ProcessRunner, PassesArgumentsVerbatimWithoutAShell) {
  // echo joins its arguments with single spaces, so the output shows each one arriving unexpanded.
  // A shell would have replaced $HOME and * and run ls after the semicolon.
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

  auto slow =
      system_process_runner().run("/bin/sleep", {"5"}, {.timeout = std::chrono::milliseconds(100)});
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error(), "/bin/sleep did not finish in time");
}

// The child exits at once, but a process it left in the background holds its pipes: what it
// wrote and its exit code are reported, not a timeout.
TEST(ProcessRunner, AChildThatLeftAProcessBehindIsReportedWhenItExits) {
  // The sleep runs for 6 seconds, well past the 1.5 second limit, so waiting for end of file on
  // the pipes would end in a timeout.
  auto out = system_process_runner().run("/bin/sh", {"-c", "sleep 6 & echo $!; exit 3"},
                                         {.timeout = std::chrono::milliseconds(1500)});
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->exit_code, 3);
  ASSERT_FALSE(out->standard_output.empty());
  // The id is needed to kill the leftover sleep; turning it back into text shows that nothing else
  // was captured.
  const int left_behind = std::stoi(out->standard_output);
  EXPECT_EQ(out->standard_output, std::to_string(left_behind) + "\n");
  ::kill(left_behind, SIGKILL);
}

TEST(ProcessRunner, ReadsLargeOutputOnBothStreamsToTheEnd) {
  // More than a pipe buffer on each stream: a runner that waits before reading would hang.
  auto out = system_process_runner().run(
      "/bin/sh", {"-c", "head -c 200000 /dev/zero; head -c 100000 /dev/zero >&2"});
  // The shell holds both streams open while it writes them in turn, so reading standard output to
  // its end before touching standard error would also hang.
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->standard_output.size(), 200000u);
  EXPECT_EQ(out->standard_error.size(), 100000u);
}

TEST(Environment, ReadsVariablesAndHasNoSystemToolsHere) {
  test::ScopedEnv set("ZELMO_TEST_VAR", "Ө value");
  test::ScopedEnv unset("ZELMO_TEST_UNSET", std::nullopt);
  EXPECT_EQ(env_var("ZELMO_TEST_VAR").value(), "Ө value");
  EXPECT_FALSE(env_var("ZELMO_TEST_UNSET").has_value());
  EXPECT_FALSE(system_tool("reg.exe").has_value());
  EXPECT_EQ(path_to_utf8(path_from_utf8("Ө/x")), "Ө/x");
}

}  // namespace
}  // namespace zelmo::platform
