#include "app/shell/system/autostart.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "core/base/files.hpp"
#include "core/logs/log.hpp"
#include "core/platform/environment.hpp"
#include "tests/support/fake_process.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo::shell {
namespace {

namespace fs = std::filesystem;
using platform::ProcessOutput;

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end())
      return std::nullopt;
    return it->second;
  };
}

TEST(Autostart, XmlEscapeReplacesTheFiveInOrder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain DOM\\user", "plain DOM\\user"},
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"&lt;", "&amp;lt;"},
      {"Бат'ээ", "Бат&apos;ээ"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(xml_escape(in), out) << in;
  }
}

TEST(Autostart, UserIdFromTheEnvironment) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"domain", {{"USERDOMAIN", "DOM"}, {"COMPUTERNAME", "PC"}, {"USERNAME", "bat"}}, "DOM\\bat"},
      {"domain set but empty",
       {{"USERDOMAIN", ""}, {"COMPUTERNAME", "PC"}, {"USERNAME", "bat"}},
       "bat"},
      {"computer when no domain", {{"COMPUTERNAME", "PC"}, {"USERNAME", "bat"}}, "PC\\bat"},
      {"neither", {{"USERNAME", "bat"}}, "bat"},
      {"no user name", {{"USERDOMAIN", "DOM"}}, "DOM\\"},
      {"nothing", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(task_user_id(env_of(c.vars)), c.id) << c.name;
  }
}

TEST(Autostart, Utf16LittleEndianAfterTheByteOrderMark) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\xFF\xFE"},
      {"A", std::string("\xFF\xFE"
                        "A\0",
                        4)},
      {"Б", "\xFF\xFE\x11\x04"},
      {"\xF0\x9F\x98\x80", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6)},  // U+1F600, a pair
      {"\xFF", "\xFF\xFE\xFD\xFF"},  // an invalid byte as U+FFFD
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf16le_with_bom(in), out);
  }
}

class TaskSchedulerTest : public ::testing::Test {
 protected:
  TaskSchedulerTest() {
    log::set_sink(sink);
    log::set_filter(*log::Filter::parse("zelmo_pos_lib=debug"));
    runner.answer = ProcessOutput{0, "", ""};
    scheduler.runner = &runner;
    scheduler.schtasks = fs::path("C:\\Windows\\System32\\schtasks.exe");
    scheduler.env = env_of({{"USERDOMAIN", "DOM"}, {"USERNAME", "a&b<c"}});
    scheduler.temp_dir = dir.path();
    scheduler.current_exe = []() -> Result<fs::path, std::string> {
      return fs::path("C:\\Program Files\\O'Brien\\zelmo-pos.exe");
    };
  }
  ~TaskSchedulerTest() override {
    log::set_sink(nullptr);
    log::set_filter(*log::Filter::parse(log::kDefaultFilter));
  }

  std::vector<std::vector<std::string>> args() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : runner.calls)
      out.push_back(c.args);
    return out;
  }

  test::TempDir dir;
  test::FakeProcessRunner runner;
  TaskScheduler scheduler;
  std::shared_ptr<test::CapturingSink> sink = std::make_shared<test::CapturingSink>();
};

// Written out by hand from the task schema's rules: the user "DOM\a&b<c" and a path with a
// blank and "'" escaped in place.
constexpr const char* kGoldenTask = R"(<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <RegistrationInfo>
    <Description>Starts the Zelmo print agent at logon and restarts it if it stops unexpectedly.</Description>
    <URI>\Zelmo POS Agent</URI>
  </RegistrationInfo>
  <Triggers>
    <LogonTrigger>
      <Enabled>true</Enabled>
      <UserId>DOM\a&amp;b&lt;c</UserId>
    </LogonTrigger>
  </Triggers>
  <Principals>
    <Principal id="Author">
      <UserId>DOM\a&amp;b&lt;c</UserId>
      <LogonType>InteractiveToken</LogonType>
      <RunLevel>LeastPrivilege</RunLevel>
    </Principal>
  </Principals>
  <Settings>
    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>
    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>
    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>
    <AllowHardTerminate>false</AllowHardTerminate>
    <StartWhenAvailable>true</StartWhenAvailable>
    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>
    <IdleSettings>
      <StopOnIdleEnd>false</StopOnIdleEnd>
      <RestartOnIdle>false</RestartOnIdle>
    </IdleSettings>
    <AllowStartOnDemand>true</AllowStartOnDemand>
    <Enabled>true</Enabled>
    <Hidden>false</Hidden>
    <RunOnlyIfIdle>false</RunOnlyIfIdle>
    <WakeToRun>false</WakeToRun>
    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>
    <Priority>7</Priority>
    <RestartOnFailure>
      <Interval>PT1M</Interval>
      <Count>999</Count>
    </RestartOnFailure>
  </Settings>
  <Actions Context="Author">
    <Exec>
      <Command>C:\Program Files\O&apos;Brien\zelmo-pos.exe</Command>
    </Exec>
  </Actions>
</Task>
)";

std::vector<std::string> child_names(const pugi::xml_node& node) {
  std::vector<std::string> out;
  for (const auto& child : node.children())
    out.emplace_back(child.name());
  return out;
}

TEST_F(TaskSchedulerTest, TheTaskIsCreatedFromItsDefinitionInUtf16) {
  std::string written;
  bool removed_host_entry = false;
  scheduler.remove_host_entry = [&]() -> Result<void, std::string> {
    removed_host_entry = true;
    return fail(std::string("The system cannot find the file specified. (os error 2)"));
  };
  const fs::path file = dir.path() / "zelmo-autostart.xml";
  runner.on_run = [&](const test::FakeProcessRunner::Call&) {
    written = read_file(file).value_or("<missing>");
  };
  const auto created = set_launch_at_login(scheduler, true);
  ASSERT_TRUE(created) << created.error();

  EXPECT_TRUE(removed_host_entry);
  EXPECT_TRUE(sink->has(
      "DEBUG zelmo_pos_lib::autostart: no legacy Run key to remove error=The system cannot find "
      "the file specified. (os error 2)"))
      << (sink->lines().empty() ? "" : sink->lines()[0]);
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(runner.calls[0].program, fs::path("C:\\Windows\\System32\\schtasks.exe"));
  EXPECT_EQ(runner.calls[0].args,
            (std::vector<std::string>{"/Create", "/TN", "Zelmo POS Agent", "/XML",
                                      platform::path_to_utf8(file), "/F"}));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(dir.path() / "zelmo-autostart.xml.tmp"));

  // Golden bytes: the byte-order mark, then every (ASCII) character and a zero byte, lines
  // ending in CR LF.
  std::string expected = "\xFF\xFE";
  for (const char c : std::string_view(kGoldenTask)) {
    if (c == '\n') {
      expected.append("\r\0", 2);
    }
    expected.push_back(c);
    expected.push_back('\0');
  }
  ASSERT_EQ(written.substr(0, 8), std::string("\xFF\xFE<\0?\0x\0", 8));
  EXPECT_EQ(written, expected);

  pugi::xml_document doc;
  const auto parsed =
      doc.load_buffer(written.data(), written.size(), pugi::parse_default | pugi::parse_declaration,
                      pugi::encoding_auto);
  ASSERT_TRUE(parsed) << parsed.description();
  const auto task = doc.child("Task");
  EXPECT_STREQ(doc.first_child().attribute("encoding").value(), "UTF-16");
  EXPECT_STREQ(task.attribute("xmlns").value(),
               "http://schemas.microsoft.com/windows/2004/02/mit/task");
  EXPECT_STREQ(task.attribute("version").value(), "1.2");
  EXPECT_EQ(child_names(task), (std::vector<std::string>{"RegistrationInfo", "Triggers",
                                                         "Principals", "Settings", "Actions"}));
  EXPECT_EQ(child_names(task.child("Settings")),
            (std::vector<std::string>{
                "MultipleInstancesPolicy", "DisallowStartIfOnBatteries", "StopIfGoingOnBatteries",
                "AllowHardTerminate", "StartWhenAvailable", "RunOnlyIfNetworkAvailable",
                "IdleSettings", "AllowStartOnDemand", "Enabled", "Hidden", "RunOnlyIfIdle",
                "WakeToRun", "ExecutionTimeLimit", "Priority", "RestartOnFailure"}));
  EXPECT_STREQ(task.child("Triggers").child("LogonTrigger").child_value("UserId"), "DOM\\a&b<c");
  EXPECT_STREQ(task.child("Principals").child("Principal").child_value("UserId"), "DOM\\a&b<c");
  EXPECT_STREQ(task.child("Principals").child("Principal").attribute("id").value(), "Author");
  EXPECT_STREQ(task.child("RegistrationInfo").child_value("URI"), "\\Zelmo POS Agent");
  const auto exec = task.child("Actions").child("Exec");
  EXPECT_EQ(child_names(exec), (std::vector<std::string>{"Command"}));
  EXPECT_STREQ(exec.child_value("Command"), "C:\\Program Files\\O'Brien\\zelmo-pos.exe");
}

TEST_F(TaskSchedulerTest, SchtasksFailuresCarryItsOwnText) {
  struct Case {
    const char* name;
    Result<ProcessOutput, std::string> answer;
    Result<void, std::string> expected;
  };
  const std::vector<Case> cases = {
      {"success", ProcessOutput{0, "SUCCESS: created", "warning"}, {}},
      {"stderr", ProcessOutput{1, "ignored", "  ERROR: Access is denied.\r\n"},
       fail(std::string("schtasks /Create failed: ERROR: Access is denied."))},
      {"empty stderr, then stdout", ProcessOutput{1, "\r\n  ERROR: bad XML \xFF\r\n", " \r\n\t"},
       fail(std::string("schtasks /Create failed: ERROR: bad XML \xEF\xBF\xBD"))},
      {"nothing said", ProcessOutput{2, "", ""}, fail(std::string("schtasks /Create failed: "))},
      {"not startable", fail(std::string("cannot start schtasks.exe: Access is denied.")),
       fail(std::string("cannot run schtasks: cannot start schtasks.exe: Access is denied."))},
  };
  for (const auto& c : cases) {
    runner.answer = c.answer;
    EXPECT_EQ(set_launch_at_login(scheduler, true), c.expected) << c.name;
    EXPECT_EQ(run_schtasks(scheduler, {"/Query", "/TN", "x"}).has_value(), c.expected.has_value())
        << c.name;
  }
}

TEST_F(TaskSchedulerTest, CreationStopsAtAMissingProgramOrAnUnwritableFile) {
  scheduler.current_exe = []() -> Result<fs::path, std::string> {
    return fail(std::string("Access is denied. (os error 5)"));
  };
  EXPECT_EQ(set_launch_at_login(scheduler, true),
            fail(std::string("cannot find this executable: Access is denied. (os error 5)")));

  scheduler.current_exe = []() -> Result<fs::path, std::string> { return fs::path("C:\\z.exe"); };
  scheduler.temp_dir = dir.path() / "missing";
  const auto result = set_launch_at_login(scheduler, true);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with(
      "cannot write " + platform::path_to_utf8(dir.path() / "missing" / "zelmo-autostart.xml") +
      ": No such file or directory"))
      << result.error();
  EXPECT_TRUE(runner.calls.empty());
}

TEST_F(TaskSchedulerTest, RemovingDeletesOnlyATaskThatExists) {
  // Absent: the query fails and nothing is deleted.
  runner.answers = {ProcessOutput{1, "", "ERROR: The system cannot find the file specified."}};
  EXPECT_TRUE(set_launch_at_login(scheduler, false));
  EXPECT_EQ(args(), (std::vector<std::vector<std::string>>{{"/Query", "/TN", "Zelmo POS Agent"}}));

  // Present: deleted, and the deletion's failure is the answer.
  runner.calls.clear();
  runner.answers = {ProcessOutput{0, "", ""}, ProcessOutput{1, "", "ERROR: Access is denied."}};
  EXPECT_EQ(set_launch_at_login(scheduler, false),
            fail(std::string("schtasks /Delete failed: ERROR: Access is denied.")));
  EXPECT_EQ(args(),
            (std::vector<std::vector<std::string>>{{"/Query", "/TN", "Zelmo POS Agent"},
                                                   {"/Delete", "/TN", "Zelmo POS Agent", "/F"}}));
}

}  // namespace
}  // namespace zelmo::shell
