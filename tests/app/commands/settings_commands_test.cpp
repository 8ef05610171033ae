/*
 * Calls the settings, log and import code against a temporary folder and checks the answer, the
 * bytes left on disk and the log lines that came out. A test seeds files with `put`, goes through
 * the fixture's `call` as a page would, or straight to `import_legacy_printers`, and reads the
 * result back with `contents` or the capturing sink. Two derived fixtures add what their commands
 * need: a log folder with a line splitter, and an older agent's folder with a counted environment
 * lookup. The write failure alone runs in a child process, because it has to give up its user id.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/commands/settings_commands.hpp"
#include "core/base/files.hpp"
#include "core/config/migration.hpp"
#include "core/config/settings.hpp"
#include "core/config/settings_file.hpp"
#include "core/platform/environment.hpp"
#include "tests/app/commands/settings_fixture.hpp"
#include "tests/support/builders.hpp"
#include "tests/support/fake_process.hpp"

namespace zelmo::shell::testing {
namespace {

namespace fs = std::filesystem;

// An output stream does not create folders, and a failed open would pass unnoticed, so the parents
// are made first. The stream is a temporary: it closes at the end of the statement, and the bytes
// are on disk before the test goes on.
void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be read turns into a marker text, so a comparison fails with something
// readable instead of an empty optional.
std::string contents(const fs::path& path) {
  return read_file(path).value_or("<missing>");
}

// Stations share one name text and one loopback endpoint, so tests tell them apart by `id`.
PrinterConfig station(std::string id, bool active = true) {
  return test::with_printer(test::station(std::move(id), active, {}, false, "Kitchen"),
                            SocketEndpoint{"127.0.0.1", 9100});
}

// Ends inside the printers array. The first key is complete, yet the text as a whole is not valid
// JSON, so reading must fail rather than give half a record.
constexpr std::string_view kBroken = "{\"apiUrl\": \"https://a.invalid/\", \"printers\": [";

using SettingsCommands = SettingsFixture;

// --- load, save, location -----------------------------------------------------------------

TEST_F(SettingsCommands, LoadGivesDefaultsForAMissingFileAndTheFileItsErrorWhenBroken) {
  // The fixture has written no settings at this point; a missing file counts as defaults, not as
  // an error.
  auto loaded = call("load_config");
  ASSERT_TRUE(loaded.ok) << loaded.text;
  EXPECT_EQ(loaded.text, serialize_app_config_compact(default_config()));
  // Loading must not leave even the settings folder behind.
  EXPECT_FALSE(fs::exists(dir.path() / "Zelmo"));

  put(settings_path(), kBroken);
  loaded = call("load_config");
  ASSERT_FALSE(loaded.ok);
  const std::string path = platform::path_to_utf8(settings_path());
  // Only the two ends of the message are fixed. The parser's reason stands between them and is
  // free to change.
  EXPECT_TRUE(loaded.text.starts_with(path + " is not valid config: ")) << loaded.text;
  EXPECT_TRUE(loaded.text.ends_with(". Fix or delete it; it has not been overwritten."))
      << loaded.text;
  EXPECT_EQ(contents(settings_path()), kBroken);

  auto location = call("config_location");
  ASSERT_TRUE(location.ok);
  // The answer is JSON text, so the path is quoted and escaped before the comparison.
  EXPECT_EQ(location.text, json::write_compact(json::Value(path)));
}

TEST_F(SettingsCommands, SaveWritesFirstThenAnswersTheProblemsInOrder) {
  AppConfig config = default_config();
  // Two faults at once, an empty key and no printers, to pin the order of the answer: the key's
  // problem comes before the printers'.
  config.api_key = "";
  config.printers.clear();
  auto saved = call("save_config", R"({"config":)" + serialize_app_config_compact(config) + "}");
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(saved.text, R"([{"code":"noKey","args":[]},{"code":"noPrinters","args":[]}])");
  // The file is compared with `serialize_app_config`, not with the compact form that was sent, and
  // it holds the faulty record although problems were answered.
  EXPECT_EQ(contents(settings_path()), serialize_app_config(config));

  // Problems do not stop a save; a record without them answers an empty list.
  config.api_key = "till-key-0123456789";
  // With a key, one active station and that station taking receipts, no problem is left to report.
  config.printers = {station("k")};
  config.printers[0].receives_receipts = true;
  saved = call("save_config", R"({"config":)" + serialize_app_config_compact(config) + "}");
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(saved.text, "[]");
  EXPECT_EQ(contents(settings_path()), serialize_app_config(config));
}

// Root passes every permission check, so the save runs in a child that is not root.
TEST(SettingsSave, AnUnwritableFolderAnswersTheWriteErrorAndChecksNothing) {
  test::TempDir dir;
  // Mode 0755 lets another user enter the folder but not create anything in it, so making "Zelmo"
  // there fails with error 13.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string expected = "cannot create " + platform::path_to_utf8(dir.path() / "Zelmo") +
                               ": Permission denied (os error 13)";
  // The body runs in a child process, so its change of user ends with it, and only the exit code
  // comes back: 0 for the expected answer, 1 for another, 2 when the ids could not be dropped, 3
  // when the window could not be made. The record has no API key, so an answer with a list of
  // problems instead of the write error would show that the checks ran after a failed write.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
          // The group is given up before the user: once the process is no longer root it may not
          // change its group.
          std::exit(2);
        }
        host::FakeHost host;
        auto app = App::create(host, places_in(dir.path()));
        CommandSurface surface{*app};
        bind_commands(surface, *app);
        surface.install(host);
        host::WindowSpec main;
        main.label = "main";
        main.asset = "index.html";
        if (!host.create_window(main)) {
          std::exit(3);
        }
        AppConfig config = default_config();
        config.api_key.clear();
        const auto answer =
            host.call("main", "save_config",
                      args(R"({"config":)" + serialize_app_config_compact(config) + "}"));
        app->runtime.shutdown();
        std::exit(!answer.ok && answer.text == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(fs::exists(dir.path() / "Zelmo"));
}

// --- logs ---------------------------------------------------------------------------------

struct LogsFixture : SettingsFixture {
  fs::path logs() const { return dir.path() / "Zelmo" / "logs"; }
  // Decodes the JSON string and splits it at line feeds. A line feed at the end adds no empty
  // entry: "a\nb\n" and "a\nb" both give two lines. It uses EXPECT, since ASSERT cannot stand in a
  // function that returns a value; a failed call therefore gives an empty list.
  std::vector<std::string> tail(std::string_view json_args = "{}") {
    auto answer = call("tail_logs", json_args);
    EXPECT_TRUE(answer.ok) << answer.text;
    auto text = json::read_text<std::string>(answer.text);
    EXPECT_TRUE(text) << answer.text;
    std::vector<std::string> lines;
    std::string_view rest = text ? std::string_view(*text) : std::string_view();
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      // Without a line feed `end` is npos, and `substr` then takes all that is left.
      lines.emplace_back(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return lines;
  }
};

TEST_F(LogsFixture, TailCountsAndMasksEverySecretOfTheSettings) {
  std::string older;
  for (int i = 0; i < 300; ++i) {
    older += "older " + std::to_string(i) + "\n";
  }
  // Neither file has 500 lines of its own, so the default tail has to reach back into the earlier
  // day.
  put(logs() / "agent-2026-12-25.log", older);
  std::string today;
  for (int i = 0; i < 300; ++i) {
    today += "today " + std::to_string(i) + "\n";
  }
  // One line with all three secrets, each after a plain word, shows that every one is replaced and
  // the words around them stay.
  today += "till till-key-0123456789 admin admin-key-ABCDEFGH12 local local-token-777777 end\n";
  put(logs() / "agent-2026-12-26.log", today);

  AppConfig config = default_config();
  config.api_key = "till-key-0123456789";
  config.admin_key = "admin-key-ABCDEFGH12";
  config.http.token = "local-token-777777";
  save(config);

  auto lines = tail();
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines.front(), "older 101");
  EXPECT_EQ(lines.back(), "till [redacted] admin [redacted] local [redacted] end");
  EXPECT_EQ(tail(R"({"lines":3})"),
            (std::vector<std::string>{"today 298", "today 299",
                                      "till [redacted] admin [redacted] local [redacted] end"}));

  // A broken settings file: the lines still come, masked only by their markers.
  put(settings_path(), kBroken);
  lines = tail(R"({"lines":1})");
  EXPECT_EQ(lines, (std::vector<std::string>{"till till-key-0123456789 admin admin-key-ABCDEFGH12 "
                                             "local local-token-777777 end"}));
}

TEST_F(LogsFixture, OpenLogsHandsTheFolderToTheOpener) {
  const std::string folder = platform::path_to_utf8(logs());
  auto opened = call("open_logs");
  ASSERT_TRUE(opened.ok) << opened.text;
  EXPECT_EQ(opened.text, json::write_compact(json::Value(folder)));
  // The host gets the plain path, while the answer above carries it as a JSON string.
  EXPECT_EQ(host.calls().back(), "open_external " + folder);

  // The host's failure text must reach the page unchanged.
  host.script_failure("open_external", "no handler for folders");
  opened = call("open_logs");
  EXPECT_FALSE(opened.ok);
  EXPECT_EQ(opened.text, "no handler for folders");
}

TEST_F(SettingsCommands, PageLinesAreLoggedAtTheirLevelOnOneLine) {
  struct Case {
    std::string level;
    std::string_view logged;
  };
  // Only the exact lower-case "warn" and "error" choose a level; other spellings, "debug" and the
  // empty text fall back to INFO. The level column is five wide and aligned right, which is why
  // "ERROR " has no blank in front.
  const Case cases[] = {
      {"warn", " WARN "},  {"error", "ERROR "}, {"Warn", " INFO "}, {"WARN", " INFO "},
      {"debug", " INFO "}, {"", " INFO "},      {"info", " INFO "},
  };
  for (const auto& c : cases) {
    const std::string message = "page says " + c.level;
    auto answer =
        call("log_ipc",
             json::write_compact(json::Value::object({{"level", c.level}, {"message", message}})),
             "pos");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
    // The line feed in the search text matters: without it the message of the empty level, "page
    // says ", would match the lines of all the other levels.
    const auto lines = sink->holding("zelmo_core::client: " + message + "\n");
    ASSERT_EQ(lines.size(), 1u) << c.level;
    EXPECT_NE(lines[0].find(std::string(c.logged) + "zelmo_core::client: "), std::string::npos)
        << lines[0];
  }

  // 2500 Cyrillic letters: the first 2000 are kept, counted as letters, not bytes.
  std::string long_message;
  // Letter 2000 is the only "я": 1999 letters stand before it and 500 others after it. A cut one
  // letter short loses it, and a cut one too long shows a "ю".
  for (int i = 0; i < 1999; ++i) {
    long_message += "ж";
  }
  long_message += "я";
  for (int i = 0; i < 500; ++i) {
    long_message += "ю";
  }
  ASSERT_TRUE(call("log_ipc", json::write_compact(json::Value::object(
                                  {{"level", "info"}, {"message", long_message}})))
                  .ok);
  const auto cut = sink->holding("ж");
  ASSERT_EQ(cut.size(), 1u);
  // Each of these letters takes two bytes in UTF-8, so 2000 letters are 4000 bytes.
  const std::string kept = long_message.substr(0, 2000 * 2);
  EXPECT_TRUE(cut[0].ends_with("zelmo_core::client: " + kept + "\n")) << cut[0].size();

  // A line feed cannot start a forged line.
  const auto before = sink->lines().size();
  // In the JSON text `\n` is an escape, so the command receives a real line feed. The log must
  // show it as a backslash and an "n", within one entry.
  ASSERT_TRUE(call("log_ipc",
                   R"({"level":"error","message":"paid\n2026-12-26 10:00:00.000  INFO x: forged"})")
                  .ok);
  const auto after = sink->lines();
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_TRUE(
      after.back().ends_with(R"(zelmo_core::client: paid\n2026-12-26 10:00:00.000  INFO x: forged)"
                             "\n"))
      << after.back();
}

// --- import of the older agent's printers -------------------------------------------------

struct ImportFixture : SettingsFixture {
  test::FakeProcessRunner runner;
  // Stays at zero when an import gives up before it starts to search for the older agent.
  std::atomic<int> looked_up{0};
  fs::path agent = dir.path() / "Program Files" / "Dorvi LLC" / "Zelmo Agent";
  // Built from `agent`, so it must be declared after it: members are initialised in the order of
  // declaration.
  fs::path file = agent / "Properties.xml";

  // No registry; the agent's folder under ProgramFiles. Counts every look at the environment.
  LegacyLookup lookup() {
    // The lookup points at `runner` and captures `this`, so it must not outlive the fixture.
    return LegacyLookup{
        .runner = &runner,
        .reg_exe = std::nullopt,
        .env = [this](const std::string& name) -> std::optional<std::string> {
          ++looked_up;
          if (name == "ProgramFiles") {
            return platform::path_to_utf8(dir.path() / "Program Files");
          }
          return std::nullopt;
        },
    };
  }
  // Ids count from 1: `properties(2)` holds p1 and p2.
  static std::string properties(int printers) {
    std::string xml = "<?xml version=\"1.0\"?>\n<Properties><Printers>";
    for (int i = 1; i <= printers; ++i) {
      xml += "<Config><Id>p" + std::to_string(i) + "</Id><Printer>Printer " + std::to_string(i) +
             "</Printer><Active>true</Active></Config>";
    }
    return xml + "</Printers></Properties>";
  }
};

TEST_F(ImportFixture, ImportsIntoEmptySettingsAndSaysFromWhere) {
  put(file, properties(2));
  // No settings file exists yet, which counts as settings without printers, so the import goes
  // ahead.
  import_legacy_printers(settings_path(), lookup());
  auto saved = read_config_file(settings_path());
  ASSERT_TRUE(saved) << format_transport_error(saved.error());
  ASSERT_EQ(saved->printers.size(), 2u);
  EXPECT_EQ(saved->printers[1].id, "p2");
  const auto lines = sink->holding("zelmo_pos_lib: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" INFO zelmo_pos_lib: imported printers from the old agent count=2 "
                          "source="),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find(platform::path_to_utf8(agent)), std::string::npos) << lines[0];
}

TEST_F(ImportFixture, SettingsWithAPrinterOrUnreadableAreLeftAloneSilently) {
  put(file, properties(1));
  AppConfig config = default_config();
  config.printers = {station("own")};
  save(config);
  const std::string with_printer = contents(settings_path());
  import_legacy_printers(settings_path(), lookup());
  EXPECT_EQ(contents(settings_path()), with_printer);
  // Zero looks at the environment show that the settings are checked first and end the import
  // there.
  EXPECT_EQ(looked_up.load(), 0);
  EXPECT_TRUE(sink->lines().empty());

  put(settings_path(), kBroken);
  import_legacy_printers(settings_path(), lookup());
  EXPECT_EQ(contents(settings_path()), kBroken);
  EXPECT_EQ(looked_up.load(), 0);
  EXPECT_TRUE(sink->lines().empty());
}

TEST_F(ImportFixture, FailuresAreLoggedAsWarningsAndSaveNothing) {
  // The older agent's file is broken.
  put(file, "<Properties><Printers><Config><Active/></Config></Printers></Properties>");
  // An empty `Active` element reads as an empty string, not as a boolean, and that one value fails
  // the whole import.
  import_legacy_printers(settings_path(), lookup());
  EXPECT_FALSE(fs::exists(settings_path()));
  auto lines = sink->holding("zelmo_pos_lib: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(
      " WARN zelmo_pos_lib: could not import printers from the old agent error=cannot read "
      "Properties.xml: invalid type: string \"\", expected a boolean\n"))
      << lines[0];

  // The imported printers cannot be saved: the temporary sibling cannot be written.
  put(file, properties(1));
  // A folder takes the name of the temporary file, so opening that file for writing fails even for
  // root, which a permission bit would not stop.
  fs::create_directories(settings_path().parent_path() / "config.json.tmp");
  import_legacy_printers(settings_path(), lookup());
  EXPECT_FALSE(fs::exists(settings_path()));
  // The sink still holds the warning from the first half, so this search goes by the second
  // message.
  lines = sink->holding("could not save printers imported from the old agent error=");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" WARN zelmo_pos_lib: "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("cannot write "), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace zelmo::shell::testing
