#include "app/shell/system/legacy_service.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_process.hpp"

namespace zelmo::shell {
namespace {

using platform::ProcessOutput;

ProcessOutput output(int code, std::string out) {
  return ProcessOutput{code, std::move(out), {}};
}

// The system folder of a till, as the tools are named by their full path in it.
ServiceControl control_with(test::FakeProcessRunner& runner,
                            std::string system_dir = "C:\\Windows\\System32") {
  return ServiceControl{
      &runner, [system_dir](const std::string& name) -> std::optional<std::filesystem::path> {
        return std::filesystem::path(system_dir + "\\" + name);
      }};
}

constexpr const char* kRunning =
    "\r\nSERVICE_NAME: ZelmoAgentSvc \r\n"
    "        TYPE               : 10  WIN32_OWN_PROCESS  \r\n"
    "        STATE              : 4  RUNNING \r\n"
    "                                (STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)\r\n"
    "        WIN32_EXIT_CODE    : 0  (0x0)\r\n";

TEST(LegacyService, StateFromTheServiceControllersAnswer) {
  struct Case {
    const char* name;
    Result<ProcessOutput, std::string> answer;
    std::optional<std::uint32_t> state;
  };
  const std::vector<Case> cases = {
      {"running", output(0, kRunning), 4},
      {"other spacing", output(0, "STATE:4 RUNNING\n"), 4},
      {"tabs, stopped", output(0, "\t STATE\t:\t1\tSTOPPED\r\n"), 1},
      {"state passed on", output(0, "  STATE : 3  STOP_PENDING\n"), 3},
      {"largest number", output(0, "STATE : 4294967295 X\n"), 4294967295u},
      {"no STATE line", output(0, "SERVICE_NAME: ZelmoAgentSvc\n  TYPE : 10\n"), std::nullopt},
      {"no colon", output(0, "  STATE  4  RUNNING\n"), std::nullopt},
      {"not a number", output(0, "  STATE : RUNNING\n"), std::nullopt},
      {"signed", output(0, "  STATE : -4\n"), std::nullopt},
      {"too large", output(0, "  STATE : 4294967296\n"), std::nullopt},
      {"glued word", output(0, "  STATE : 4RUNNING\n"), std::nullopt},
      {"first STATE line decides", output(0, "STATE : x\nSTATE : 4\n"), std::nullopt},
      {"invalid bytes elsewhere", output(0, "\xFF\xFE junk\nSTATE : 4 \xC3\n"), 4},
      {"unknown service", output(1060, "STATE : 4 RUNNING\n"), std::nullopt},
      {"not startable", fail(std::string("cannot start sc.exe: denied")), std::nullopt},
  };
  for (const auto& c : cases) {
    test::FakeProcessRunner runner;
    runner.answer = c.answer;
    EXPECT_EQ(query_legacy_service(control_with(runner)), c.state) << c.name;
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0].program, std::filesystem::path("C:\\Windows\\System32\\sc.exe"));
    EXPECT_EQ(runner.calls[0].args, (std::vector<std::string>{"query", "ZelmoAgentSvc"}));
    EXPECT_TRUE(runner.calls[0].options.hide_window);
  }
}

TEST(LegacyService, TheElevatedLineNamesEveryProgramByItsFullPath) {
  test::FakeProcessRunner runner;
  runner.answers = {output(0, ""), output(1060, "")};
  ASSERT_TRUE(remove_legacy_service(control_with(runner)));
  ASSERT_EQ(runner.calls.size(), 2u);
  const auto& ps = runner.calls[0];
  EXPECT_EQ(ps.program, std::filesystem::path(
                            "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"));
  ASSERT_EQ(ps.args.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(ps.args.begin(), ps.args.end() - 1),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden",
                                      "-Command"}));
  EXPECT_EQ(ps.args[5],
            R"(Start-Process 'C:\Windows\System32\cmd.exe' -Verb RunAs -WindowStyle Hidden -Wait )"
            R"(-ArgumentList '/d /s /c ""C:\Windows\System32\sc.exe" stop ZelmoAgentSvc & )"
            R"("C:\Windows\System32\sc.exe" config ZelmoAgentSvc start= disabled & )"
            R"("C:\Windows\System32\ping.exe" -n 4 127.0.0.1 >nul & )"
            R"("C:\Windows\System32\taskkill.exe" /f /im Zelmo.Service.exe & )"
            R"("C:\Windows\System32\sc.exe" delete ZelmoAgentSvc"')");
  EXPECT_EQ(ps.options.timeout, std::chrono::minutes(10));
  EXPECT_TRUE(ps.options.hide_window);
  EXPECT_EQ(runner.calls[1].args, (std::vector<std::string>{"query", "ZelmoAgentSvc"}));

  // A quote in the folder cannot end PowerShell's literal: plain and typographic ones doubled.
  auto quoted = elevated_removal_command(control_with(runner, "D:\\O'Neil\u2019s\\System32"));
  ASSERT_TRUE(quoted);
  EXPECT_TRUE(quoted->starts_with(
      "Start-Process 'D:\\O''Neil\u2019\u2019s\\System32\\cmd.exe' -Verb RunAs"))
      << *quoted;
  EXPECT_NE(quoted->find("-ArgumentList '/d /s /c \"\"D:\\O''Neil\u2019\u2019s\\System32\\sc.exe\" "
                         "stop ZelmoAgentSvc & "),
            std::string::npos)
      << *quoted;
}

TEST(LegacyService, RemovalAnswersFromTheStateAfterwards) {
  struct Case {
    const char* name;
    std::deque<Result<ProcessOutput, std::string>> answers;
    Result<void, std::string> expected;
    std::size_t calls;
  };
  const std::vector<Case> cases = {
      {"prompt refused",
       {output(0, ""), output(0, kRunning)},
       fail(std::string("ZelmoAgentSvc is still running (state 4)")),
       2},
      {"stop pending",
       {output(0, ""), output(0, "STATE : 3 STOP_PENDING")},
       fail(std::string("ZelmoAgentSvc is still running (state 3)")),
       2},
      {"stopped but present", {output(0, ""), output(0, "STATE : 1 STOPPED")}, {}, 2},
      {"gone", {output(0, ""), output(1060, "")}, {}, 2},
      {"PowerShell's exit code is not looked at", {output(1, ""), output(1060, "")}, {}, 2},
      {"state unreadable", {output(0, ""), output(0, "STATE : ?")}, {}, 2},
      {"PowerShell not startable",
       {fail(
           std::string("cannot start powershell.exe: The system cannot find the file specified."))},
       fail(std::string("cannot run powershell: cannot start powershell.exe: The system cannot "
                        "find the file specified.")),
       1},
  };
  for (const auto& c : cases) {
    test::FakeProcessRunner runner;
    runner.answers = c.answers;
    EXPECT_EQ(remove_legacy_service(control_with(runner)), c.expected) << c.name;
    EXPECT_EQ(runner.calls.size(), c.calls) << c.name;
  }
}

TEST(LegacyService, WithoutASystemFolderNothingRuns) {
  test::FakeProcessRunner runner;
  const ServiceControl none{
      &runner, [](const std::string&) { return std::optional<std::filesystem::path>(); }};
  EXPECT_EQ(query_legacy_service(none), std::nullopt);
  EXPECT_EQ(remove_legacy_service(none),
            fail(std::string("cannot run powershell: the system folder could not be found")));
  EXPECT_TRUE(runner.calls.empty());
}

#if !defined(_WIN32)
TEST(LegacyService, LinuxHasNoOlderService) {
  EXPECT_EQ(query_legacy_service(), std::nullopt);
  EXPECT_EQ(
      remove_legacy_service(),
      fail(std::string("removing the older print service is not available on this platform")));
}
#endif

}  // namespace
}  // namespace zelmo::shell
