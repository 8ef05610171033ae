#include "app/shell/system/link_scheme.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/files.hpp"
#include "core/platform/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo::shell {
namespace {

TEST(LinkScheme, ExecArgumentsAreQuotedByTheDesktopEntryRules) {
  struct Case {
    std::string arg;
    std::optional<std::string> written;
  };
  const std::vector<Case> cases = {
      // Bare when nothing needs quoting, so xdg-open without a desktop session reads it.
      {"/opt/zelmo/zelmo-pos", "/opt/zelmo/zelmo-pos"},
      {"/opt/zelmo-0.1.55/zelmo_pos+x", "/opt/zelmo-0.1.55/zelmo_pos+x"},
      {"/opt/Zelmo POS/zelmo-pos", R"("/opt/Zelmo POS/zelmo-pos")"},
      {R"(/opt/a"b/$HOME/`x`)", R"("/opt/a\\"b/\\$HOME/\\`x\\`")"},
      {R"(/opt/back\slash)", R"("/opt/back\\\\slash")"},
      {"/opt/100%/zelmo-pos", R"("/opt/100%%/zelmo-pos")"},
      {"/opt/line\nbreak", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_exec_argument(c.arg), c.written) << c.arg;
  }
}

// Against the desktop's own tools, in a home folder of the test's own.
TEST(LinkScheme, TheEntryIsValidAndBecomesTheSchemesDefault) {
  const std::filesystem::path validate = "/usr/bin/desktop-file-validate";
  const std::filesystem::path xdg_mime = "/usr/bin/xdg-mime";
  if (!std::filesystem::exists(validate) || !std::filesystem::exists(xdg_mime)) {
    GTEST_SKIP() << "xdg-utils and desktop-file-utils are not installed (tools/setup adds them)";
  }
  test::TempDir home;
  test::ScopedEnv env_home("HOME", home.path().string());
  test::ScopedEnv data("XDG_DATA_HOME", (home.path() / "data").string());
  test::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").string());
  test::ScopedEnv data_dirs("XDG_DATA_DIRS", (home.path() / "system").string());
  test::ScopedEnv desktop("XDG_CURRENT_DESKTOP", std::nullopt);
  test::ScopedEnv session("DESKTOP_SESSION", std::nullopt);

  const auto applications = user_applications_dir();
  ASSERT_EQ(applications, home.path() / "data" / "applications");
  const std::filesystem::path program = home.path() / "Zelmo POS $1" / "zelmo-pos";
  auto& runner = platform::system_process_runner();
  ASSERT_TRUE(register_link_scheme(runner, *applications, program));

  const auto entry = *applications / "zelmo-pos-handler.desktop";
  auto checked = runner.run(validate, {entry.string()});
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->exit_code, 0) << checked->standard_output << checked->standard_error;
  EXPECT_EQ(checked->standard_output + checked->standard_error, "");

  auto query = runner.run(xdg_mime, {"query", "default", "x-scheme-handler/zelmo-pos"});
  ASSERT_TRUE(query);
  EXPECT_EQ(query->exit_code, 0) << query->standard_error;
  EXPECT_EQ(query->standard_output, "zelmo-pos-handler.desktop\n");

  const auto text = read_file(entry);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Exec=\"" + home.path().string() + "/Zelmo POS \\\\$1/zelmo-pos\" %u\n"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find("MimeType=x-scheme-handler/zelmo-pos;\n"), std::string::npos);

  // Registering again replaces the entry in place.
  ASSERT_TRUE(register_link_scheme(runner, *applications, program));
  EXPECT_EQ(read_file(entry), text);
}

}  // namespace
}  // namespace zelmo::shell
