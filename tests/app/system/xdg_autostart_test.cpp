#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/shell/system/autostart.hpp"
#include "core/base/files.hpp"
#include "core/platform/environment.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo::shell {
namespace {

namespace fs = std::filesystem;

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end())
      return std::nullopt;
    return it->second;
  };
}

// desktop-file-validate's verdict on a file: its exit code and what it said.
std::pair<int, std::string> validate(const fs::path& file) {
  const fs::path tool = "/usr/bin/desktop-file-validate";
  if (!fs::exists(tool))
    return {-1, "desktop-file-validate is missing (tools/setup installs desktop-file-utils)"};
  auto out = platform::system_process_runner().run(tool, {file.string()});
  if (!out)
    return {-1, out.error()};
  return {out->exit_code, out->standard_output + out->standard_error};
}

TEST(XdgAutostart, TheFolderFollowsTheBaseDirectoryRules) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::optional<fs::path> dir;
  };
  const std::vector<Case> cases = {
      {"config home",
       {{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}},
       fs::path("/cfg/autostart")},
      {"empty config home",
       {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}},
       fs::path("/home/u/.config/autostart")},
      {"relative config home",
       {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}},
       fs::path("/home/u/.config/autostart")},
      {"home only", {{"HOME", "/home/u"}}, fs::path("/home/u/.config/autostart")},
      {"neither", {{"HOME", "home"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto dir = xdg_autostart_dir(env_of(c.vars));
    EXPECT_EQ(dir.has_value(), c.dir.has_value()) << c.name;
    if (dir && c.dir) {
      EXPECT_EQ(*dir, *c.dir) << c.name;
    }
  }
}

TEST(XdgAutostart, ExecQuotesTheProgramByTheDesktopEntryRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/opt/zelmo/zelmo-pos", R"("/opt/zelmo/zelmo-pos")"},
      {"/opt/my app/zelmo-pos", R"("/opt/my app/zelmo-pos")"},
      // Quoting first ('"', '`', '$', '\' take a backslash), then the string escapes double
      // every backslash, and '%' stands as "%%".
      {R"(/o/a"b)", R"("/o/a\\"b")"},
      {R"(/o/a\b)", R"("/o/a\\\\b")"},
      {"/o/$HOME`x`", R"("/o/\\$HOME\\`x\\`")"},
      {"/o/100%/z", R"("/o/100%%/z")"},
      {"/o/it's;&|<>~#*?()", R"x("/o/it's;&|<>~#*?()")x"},
      {"/o/line\nbreak", R"("/o/line\nbreak")"},
  };
  for (const auto& [program, exec] : cases) {
    EXPECT_EQ(desktop_exec_value(program), exec) << program;
  }
}

TEST(XdgAutostart, CreateReplaceAndRemoveTheEntry) {
  test::TempDir home;
  const fs::path dir = home.path() / "config" / "autostart";
  const fs::path entry = dir / "zelmo-pos.desktop";
  const fs::path first = "/opt/Zelmo POS/it's $1 100%/zelmo-pos";

  ASSERT_TRUE(set_xdg_autostart(dir, first, true));
  EXPECT_EQ(read_file(entry).value_or(""),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Zelmo\n"
            "Comment=Starts the Zelmo print agent at logon.\n"
            "Exec=\"/opt/Zelmo POS/it's \\\\$1 100%%/zelmo-pos\"\n"
            "Terminal=false\n");
  const auto [code, said] = validate(entry);
  EXPECT_EQ(code, 0) << said;
  EXPECT_EQ(said, "");

  // Replaced whole, nothing left beside it.
  ASSERT_TRUE(set_xdg_autostart(dir, "/usr/bin/zelmo-pos", true));
  EXPECT_NE(read_file(entry).value_or("").find("Exec=\"/usr/bin/zelmo-pos\"\n"), std::string::npos);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"zelmo-pos.desktop"});

  ASSERT_TRUE(set_xdg_autostart(dir, {}, false));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(set_xdg_autostart(dir, {}, false));
  EXPECT_TRUE(set_xdg_autostart(home.path() / "never-made", {}, false));
}

TEST(XdgAutostart, ThisProgramStartsAtLogonThroughConfigHome) {
  test::TempDir home;
  test::ScopedEnv config("XDG_CONFIG_HOME", home.path().string());
  ASSERT_TRUE(set_launch_at_login(true));
  const fs::path entry = home.path() / "autostart" / "zelmo-pos.desktop";
  const auto self = fs::read_symlink("/proc/self/exe");
  EXPECT_NE(
      read_file(entry).value_or("").find("\nExec=" + desktop_exec_value(self.string()) + "\n"),
      std::string::npos);
  EXPECT_EQ(validate(entry).first, 0);
  ASSERT_TRUE(set_launch_at_login(false));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(set_launch_at_login(false));
}

TEST(XdgAutostart, AnUnwritableFolderIsReported) {
  test::TempDir home;
  const fs::path blocker = home.path() / "file";
  ASSERT_TRUE(write_file_atomically(blocker, home.path() / "file.tmp", "x"));
  const auto result = set_xdg_autostart(blocker / "autostart", "/usr/bin/zelmo-pos", true);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with(
      "cannot write " + (blocker / "autostart" / "zelmo-pos.desktop").string() + ": "))
      << result.error();
}

}  // namespace
}  // namespace zelmo::shell
