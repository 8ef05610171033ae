/*
 * Imports printer stations from an older XML settings file and checks what ends up in the new
 * settings. load_legacy_printers and parse_legacy_properties are tried on settings and text in
 * memory, while import_legacy_stations runs the whole start-up path: read the saved settings, find
 * the XML, convert it, save. The fixture lays out a Program Files tree in a temporary folder, and
 * lookup() points the search at it. Outcomes are judged by the returned value or error and by the
 * bytes left at config_path, so a run that should save nothing is caught if it does.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/base/files.hpp"
#include "core/config/settings_file.hpp"
#include "core/legacy.hpp"
#include "core/platform/environment.hpp"
#include "tests/support/builders.hpp"
#include "tests/support/fake_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo {
namespace {

namespace fs = std::filesystem;

// The text starts with a byte order mark, so a test using this helper also checks that the mark is
// accepted. Ids and names go in unescaped: pass none with & or <.
std::string properties(const std::vector<std::pair<std::string, std::string>>& printers) {
  std::string xml = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<Properties>\n  <Printers>\n";
  for (const auto& [id, name] : printers) {
    xml += "    <Config><Id>" + id + "</Id><Printer>" + name +
           "</Printer><Active>true</Active></Config>\n";
  }
  return xml + "  </Printers>\n</Properties>\n";
}

std::string error_text(const TransportError& error) {
  return format_transport_error(error);
}

std::vector<std::string> ids_of(const std::vector<PrinterConfig>& stations) {
  std::vector<std::string> ids;
  for (const auto& s : stations) {
    ids.push_back(s.id);
  }
  return ids;
}

class LegacyImportTest : public ::testing::Test {
 protected:
  // Must stay the first of these members: the paths below are built from it, and members are
  // initialised in the order they are declared.
  test::TempDir dir;
  test::FakeProcessRunner runner;
  fs::path agent = dir.path() / "Program Files" / "Dorvi LLC" / "Zelmo Agent";
  fs::path file = agent / "Properties.xml";
  // SetUp does not create this folder, so a successful import has to make it before saving.
  fs::path config_path = dir.path() / "Zelmo" / "config.json";

  void SetUp() override { fs::create_directories(agent); }

  // No registry; the agent's folder under ProgramFiles.
  LegacyLookup lookup() {
    // The result points at runner and captures this, so it must not be used after the fixture is
    // gone.
    return LegacyLookup{
        .runner = &runner,
        .reg_exe = std::nullopt,
        .env = [this](const std::string& name) -> std::optional<std::string> {
          // Every other variable reads as unset, which keeps the folders of the machine running
          // the tests out of the search.
          if (name == "ProgramFiles") {
            return (dir.path() / "Program Files").string();
          }
          return std::nullopt;
        },
    };
  }

  void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // Binary mode keeps the bytes as given. The temporary stream closes at the end of the
    // statement, so the file is complete before a test reads it.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  std::string contents(const fs::path& path) { return read_file(path).value_or("<missing>"); }

  static PrinterConfig station(const std::string& id) {
    return test::with_printer(test::station(id), SpoolerEndpoint{"Bar"});
  }
};

TEST_F(LegacyImportTest, LoadsIntoEmptySettings) {
  // The blank name is dropped, and the second "7" collides with the first, so it gets a generated
  // id. The number counts kept stations, not entries in the file: Bar is third in the file but
  // second kept, hence legacy-2.
  write(file, properties({{"7", "Kitchen"}, {"", "  "}, {"7", "Bar"}}));
  AppConfig config = default_config();
  const auto count = load_legacy_printers(config, file);
  ASSERT_TRUE(count) << error_text(count.error());
  EXPECT_EQ(*count, 2u);
  EXPECT_EQ(ids_of(config.printers), (std::vector<std::string>{"7", "legacy-2"}));
  // The new id does not disturb the printer that belongs to it.
  EXPECT_EQ(config.printers[1].endpoint, Endpoint(SpoolerEndpoint{"Bar"}));

  // Every printer blank: nothing imported, no error.
  write(file, properties({{"1", ""}, {"2", " "}}));
  AppConfig empty = default_config();
  EXPECT_EQ(load_legacy_printers(empty, file), 0u);
  EXPECT_TRUE(empty.printers.empty());
}

TEST_F(LegacyImportTest, SettingsWithAStationAreNotTouched) {
  write(file, properties({{"1", "Kitchen"}}));
  AppConfig config = default_config();
  config.printers = {station("bar")};
  // The whole configuration is compared, so a change outside the printer list would show too.
  const AppConfig before = config;
  EXPECT_EQ(load_legacy_printers(config, file), 0u);
  EXPECT_EQ(config, before);
  // Nothing is read either: a file that would fail does not.
  EXPECT_EQ(load_legacy_printers(config, dir.path() / "missing.xml"), 0u);
}

TEST_F(LegacyImportTest, FailuresLeaveTheSettingsAlone) {
  const auto path_text = platform::path_to_utf8(file);
  struct Case {
    std::optional<std::string> bytes;  // none: no file
    std::string error;
  };
  // Failures to read or decode the file name its full path, while failures in the XML content name
  // only Properties.xml. In the last row the text ends after 12 + 10 characters, hence column 22.
  const std::vector<Case> cases = {
      {std::nullopt, "configuration error: cannot read " + path_text +
                         ": No such file or directory (os error 2)"},
      {"<Properties><Printers><Config><Printer>Caf\xE9</Printer></Config></Printers></Properties>",
       "configuration error: cannot read " + path_text + ": stream did not contain valid UTF-8"},
      {"<Properties><Printers><Config><Printer>A</Printer><Active>True</Active></Config>"
       "</Printers></Properties>",
       "configuration error: cannot read Properties.xml: invalid type: string \"True\", expected "
       "a boolean"},
      {"<Properties><Printers/><Printers/></Properties>",
       "configuration error: cannot read Properties.xml: duplicate field `Printers`"},
      {"<Properties><Printers>",
       "configuration error: cannot read Properties.xml: EOF while parsing an element at line 1 "
       "column 22"},
  };
  for (const auto& c : cases) {
    // Clears the file of the previous case, so that a case without bytes really finds none.
    // Removing a file that is not there is no error.
    fs::remove(file);
    if (c.bytes) {
      write(file, *c.bytes);
    }
    AppConfig config = default_config();
    const auto count = load_legacy_printers(config, file);
    ASSERT_FALSE(count) << c.error;
    EXPECT_EQ(error_text(count.error()), c.error);
    // A failed load must not leave part of its result behind in the caller's settings.
    EXPECT_EQ(config, default_config());
  }
}

TEST_F(LegacyImportTest, ParseWrapsTheReaderText) {
  // properties() adds a mark of its own, so three byte order marks in a row are skipped here.
  const auto stations =
      parse_legacy_properties("\xEF\xBB\xBF\xEF\xBB\xBF" + properties({{"", "A"}}));
  ASSERT_TRUE(stations) << error_text(stations.error());
  EXPECT_EQ(ids_of(*stations), std::vector<std::string>{"legacy-1"});
  const auto failed = parse_legacy_properties("text only");
  ASSERT_FALSE(failed);
  // Compares the error object itself, so the text lacks the "configuration error: " prefix that
  // formatting puts in front.
  EXPECT_EQ(failed.error(),
            TransportError::config("cannot read Properties.xml: invalid type: string \"text "
                                   "only\", expected struct Properties"));
}

TEST_F(LegacyImportTest, StartUpImportSavesOnce) {
  write(file, properties({{"k", "Kitchen"}, {"", "Bar"}}));
  const auto first = import_legacy_stations(config_path, lookup());
  ASSERT_TRUE(first) << error_text(first.error().error);
  EXPECT_EQ(first->outcome, LegacyImport::Outcome::imported);
  EXPECT_EQ(first->stations, 2u);
  EXPECT_EQ(first->source, file);
  // Read back from disk, since the returned count alone would not prove that anything was saved.
  const auto saved = read_config_file(config_path);
  ASSERT_TRUE(saved) << error_text(saved.error());
  EXPECT_EQ(ids_of(saved->printers), (std::vector<std::string>{"k", "legacy-2"}));

  // The settings now hold stations: the next start leaves them, whatever the file says.
  write(file, properties({{"other", "Other"}}));
  // A snapshot of the bytes also catches a rewrite that changes only the layout.
  const auto before = contents(config_path);
  const auto second = import_legacy_stations(config_path, lookup());
  ASSERT_TRUE(second) << error_text(second.error().error);
  EXPECT_EQ(second->outcome, LegacyImport::Outcome::had_stations);
  EXPECT_EQ(contents(config_path), before);
}

TEST_F(LegacyImportTest, StartUpImportWritesNothingWithoutStations) {
  // No file anywhere.
  auto result = import_legacy_stations(config_path, lookup());
  ASSERT_TRUE(result) << error_text(result.error().error);
  EXPECT_EQ(result->outcome, LegacyImport::Outcome::not_found);
  EXPECT_FALSE(fs::exists(config_path));

  // A file whose printers all lack a name.
  write(file, properties({{"1", " "}}));
  result = import_legacy_stations(config_path, lookup());
  ASSERT_TRUE(result) << error_text(result.error().error);
  // Differs from not_found in that a file was read, so its path is still reported as the source.
  EXPECT_EQ(result->outcome, LegacyImport::Outcome::no_printers);
  EXPECT_EQ(result->source, file);
  EXPECT_FALSE(fs::exists(config_path));

  // A file that fails: the error for the caller to log, nothing saved.
  write(file, "<Properties><Printers><Config><Active/></Config></Printers></Properties>");
  result = import_legacy_stations(config_path, lookup());
  ASSERT_FALSE(result);
  // The step tells the caller which side failed: source for the XML file, settings for the saved
  // configuration.
  EXPECT_EQ(result.error().step, LegacyImportError::Step::source);
  EXPECT_EQ(error_text(result.error().error),
            "configuration error: cannot read Properties.xml: invalid type: string \"\", expected "
            "a boolean");
  EXPECT_FALSE(fs::exists(config_path));
}

TEST_F(LegacyImportTest, UnreadableSettingsAreNeverOverwritten) {
  write(file, properties({{"1", "Kitchen"}}));
  // Cut off inside the printer list, so the parse fails. Taking that for "no stations" would
  // replace the user's file, API key included, with the imported one. The XML file is valid, so
  // only the settings can stop the import.
  const std::string broken = "{\"apiKey\": \"k\", \"printers\": [";
  write(config_path, broken);
  const auto result = import_legacy_stations(config_path, lookup());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().step, LegacyImportError::Step::settings);
  EXPECT_EQ(contents(config_path), broken);
}

}  // namespace
}  // namespace zelmo
