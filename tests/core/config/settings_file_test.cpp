/*
 * Runs the settings file's load, save and update against real temporary folders and compares exact
 * error texts and file bytes. Most cases take one path: scoped environment variables or a TempDir
 * fix the location, put() plants the bytes, a read, write or update runs, and message() and
 * contents() turn the outcome into strings. Cases that would leave the process changed, by a
 * poisoned lock or by given-up user rights, run in a death-test child. Lost updates are found by
 * counting: threads and processes increment one field, and its final value must equal the number
 * of increments.
 */
#include "core/config/settings_file.hpp"

#include <sys/stat.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/files.hpp"
#include "core/platform/environment.hpp"
#include "core/platform/process.hpp"
#include "tests/support/builders.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/windows_skip.hpp"

namespace zelmo {
namespace {

namespace fs = std::filesystem;

// Binary mode writes the bytes exactly as given, so a byte-order mark or broken UTF-8 reaches the
// reader unchanged and no line ending is translated. The stream closes on return, so the next read
// sees the whole text. The folder must exist already, as the stream makes only the file.
void put(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Unwraps the read without a check, so it is for places where the file has to exist and be
// readable.
std::string contents(const fs::path& path) {
  return read_file(path).value();
}

// Success becomes a fixed text too, so one string comparison covers both outcomes and a mismatch
// prints the error that came instead.
std::string message(const Result<AppConfig, TransportError>& r) {
  return r ? std::string("(no error)") : format_transport_error(r.error());
}

// The same for results without a value, so loads and saves can be held against the same expected
// string.
std::string message(const Result<void, TransportError>& r) {
  return r ? std::string("(no error)") : format_transport_error(r.error());
}

#if !defined(_WIN32)
// Keeps only the nine permission bits; the file type bits in st_mode would make a comparison with
// 0700 or 0600 fail.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}
#endif

using test::station;

// The result must be a fixed point of loading: the round-trip case saves it and expects an equal
// value back, so a field that the load's migration would change has to hold its migrated value
// here already.
AppConfig sample_config() {
  AppConfig c = default_config();
  c.api_key = "till-key";
  c.printers = {station("kitchen", true, {"1", "2"}), station("bar", true, {}, true)};
  c.failover_to = "bar";
  c.pos_url = "https://pos.test";
  c.onboarded = true;  // what the load's migration makes of a key and an active station
  return c;
}

// --- folders ------------------------------------------------------------------------------

TEST(ConfigDir, ApplicationDataFolderInOrderOfPreference) {
  // The last resort, expected when none of the variables names an absolute folder.
  const fs::path temp = platform::temp_dir();
  // An empty optional unsets the variable and an empty string sets it to nothing; both have to
  // fall through to the next candidate.
  struct Case {
    std::optional<std::string> appdata, xdg, home;
    fs::path expected;
  };
#if defined(_WIN32)
  // Windows has only the application data folder; XDG and HOME are not its own.
  const std::vector<Case> cases = {
      {"C:\\data\\app", "C:\\xdg", "C:\\home", "C:\\data\\app\\Zelmo"},
      {std::nullopt, "C:\\xdg", "C:\\home", temp / "Zelmo"},
      {"", "C:\\xdg", "C:\\home", temp / "Zelmo"},
      {"relative\\app", "C:\\xdg", "C:\\home", temp / "Zelmo"},
  };
#else
  // The order is APPDATA, XDG_CONFIG_HOME, then .config under HOME, then the temporary folder. In
  // the fifth row APPDATA is unset and XDG_CONFIG_HOME is relative, so HOME decides and gives
  // /home/u/.config/Zelmo.
  const std::vector<Case> cases = {
      {"/data/app", "/xdg", "/home/u", "/data/app/Zelmo"},
      {std::nullopt, "/xdg", "/home/u", "/xdg/Zelmo"},
      {"", "/xdg", "/home/u", "/xdg/Zelmo"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.config/Zelmo"},
      {std::nullopt, "relative/xdg", "/home/u", "/home/u/.config/Zelmo"},
      {std::nullopt, "", "/home/u", "/home/u/.config/Zelmo"},
      {std::nullopt, std::nullopt, std::nullopt, temp / "Zelmo"},
      // Relative folders count as unset.
      {"relative/app", "/xdg", "/home/u", "/xdg/Zelmo"},
      {std::nullopt, std::nullopt, "relative/home", temp / "Zelmo"},
  };
#endif
  for (const auto& c : cases) {
    // All three variables are fixed in each round, so nothing from the machine's own environment
    // reaches the result; the guards end with the round.
    test::ScopedEnv appdata("APPDATA", c.appdata);
    test::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    test::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(config_dir(), c.expected) << c.expected;
    EXPECT_EQ(config_path(), c.expected / "config.json");
    EXPECT_EQ(spool_dir(), c.expected / "spool");
  }
}

// With no user folder named the settings live in the shared temporary folder, where another
// local user may have made the folder first.
#if defined(_WIN32)
ZELMO_SKIPPED_ON_WINDOWS(ConfigDir, SharedTemporaryFolderMustBeTheUsersOwn,
                         "folder modes and owners are POSIX ones")
#else
TEST(ConfigDir, SharedTemporaryFolderMustBeTheUsersOwn) {
  test::TempDir temp;
  // Makes the test's own folder play the shared temporary one, so modes and owners can be changed
  // without touching the real one.
  test::ScopedEnv tmpdir("TMPDIR", temp.path().string());
  test::ScopedEnv appdata("APPDATA", std::nullopt);
  test::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  test::ScopedEnv home("HOME", std::nullopt);
  const fs::path dir = temp.path() / "Zelmo";
  // Stops here unless the redirection took effect; the steps below create files and change
  // permissions at this path.
  ASSERT_EQ(config_dir(), dir);
  fs::create_directories(dir);
  // The recognisable address shows later whether a refused save left this file in place.
  put(config_path(), R"({"apiUrl": "https://planted.test/graphql"})");
  const std::string prefix = "configuration error: refusing the settings folder: " + dir.string();
  // One state of the folder and the error that loading and saving must both give for it.
  struct Case {
    unsigned mode;
    bool other_owner;
    std::string expected;  // empty: accepted
  };
  // The refused rows must stay ahead of the accepted ones: an accepted save replaces the planted
  // file, and the refused rows check that its text is still there.
  const std::vector<Case> cases = {
      {0777, false, prefix + " in the shared temporary folder can be written by other users"},
      {0775, false, prefix + " in the shared temporary folder can be written by other users"},
      {0700, true, prefix + " in the shared temporary folder belongs to another user"},
      {0755, false, ""},
      {0700, false, ""},
  };
  for (const auto& c : cases) {
    // Set outright, because the mode create_directories gives depends on the umask and the
    // previous row left its own.
    fs::permissions(dir, fs::perms(c.mode));
    if (c.other_owner && ::chown(dir.c_str(), 65534, 65534) != 0) {
      continue;  // only root can give a folder away
    }
    // The load comes before the save, so in the first accepted row it still reads the planted
    // file.
    const std::string got = message(read_config_file(config_path()));
    const std::string saved = message(write_config_file(default_config(), config_path()));
    if (c.expected.empty()) {
      EXPECT_EQ(got, "(no error)") << c.mode;
      EXPECT_EQ(saved, "(no error)") << c.mode;
    } else {
      EXPECT_EQ(got, c.expected) << c.mode;
      EXPECT_EQ(saved, c.expected) << c.mode;
      // An update loads first, so it has to stop with the same refusal as a plain load.
      EXPECT_EQ(message(update_config(config_path(), [](AppConfig&) {})), c.expected);
      EXPECT_NE(contents(config_path()).find("planted"), std::string::npos);
    }
    // Takes the folder back, so that the next row is judged by its mode alone and not by the owner
    // left from this one.
    ASSERT_EQ(::chown(dir.c_str(), ::geteuid(), ::getegid()), 0);
  }
}
#endif

TEST(ConfigDir, ComputingThePathsCreatesNothing) {
  test::TempDir dir;
  // APPDATA comes first in the order, so this one variable is enough to place both paths inside
  // the test folder.
  test::ScopedEnv appdata("APPDATA", dir.path().string());
  (void)config_path();
  (void)spool_dir();
  // The folder starts out empty, so a directory made as a side effect of either call would show
  // here.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// --- load and save ------------------------------------------------------------------------

TEST(SettingsFile, MissingFileGivesDefaultsAndWritesNothing) {
  test::TempDir dir;
  // The parent folder is missing as well, so a load that prepared the place for a later save would
  // be noticed.
  const fs::path path = dir.path() / "Zelmo" / "config.json";
  auto loaded = read_config_file(path);
  ASSERT_TRUE(loaded) << message(loaded);
  EXPECT_EQ(*loaded, default_config());
  // Defaults count as migrated already, though no file was there to migrate.
  EXPECT_TRUE(loaded->pos_domain_migrated);
  EXPECT_FALSE(fs::exists(dir.path() / "Zelmo"));
}

TEST(SettingsFile, SaveCreatesAPrivateFolderAndReadsBackUnchanged) {
  test::TempDir dir;
  // Two levels are missing, so the save has to create both, and the mode checks below cover each
  // of them.
  const fs::path folder = dir.path() / "AppData" / "Zelmo";
  const fs::path path = folder / "config.json";
  // The first round creates the file and the second replaces an existing one, so both ways of
  // saving are covered.
  for (const AppConfig& config : {default_config(), sample_config()}) {
    auto saved = write_config_file(config, path);
    ASSERT_TRUE(saved) << message(saved);
    EXPECT_EQ(contents(path), serialize_app_config(config));
    // The text is written to this sibling and then renamed over the target, so nothing may remain
    // of it after a successful save.
    EXPECT_FALSE(fs::exists(folder / "config.json.tmp"));
    auto loaded = read_config_file(path);
    ASSERT_TRUE(loaded) << message(loaded);
    EXPECT_EQ(*loaded, config);
  }
#if !defined(_WIN32)
  // These modes need explicit care when saving: under the common umask 022 a plain creation would
  // give 0755 for folders and 0644 for the file, leaving the stored keys readable by others.
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "AppData"), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
#endif
}

TEST(SettingsFile, LoadMigratesButLeavesTheFileAlone) {
  test::TempDir dir;
  const fs::path path = dir.path() / "config.json";
  // apiUrl is the one field given because a file without it is rejected; the fields checked below
  // therefore come from the load itself.
  const std::string text = R"({"apiUrl": "https://backend.test/graphql"})";
  put(path, text);
  auto loaded = read_config_file(path);
  ASSERT_TRUE(loaded) << message(loaded);
  EXPECT_EQ(loaded->api_url, "https://backend.test/graphql");
  EXPECT_EQ(loaded->pos_url, default_pos_url());
  EXPECT_TRUE(loaded->pos_domain_migrated);
  EXPECT_EQ(loaded->admin_key, default_admin_key());
  // Migration happens in memory only. The file changes when something saves, not when it is read.
  EXPECT_EQ(contents(path), text);
}

TEST(SettingsFile, LoadFailures) {
  ZELMO_SKIP_ON_WINDOWS("compares the POSIX error texts and numbers of failed file operations");
  test::TempDir dir;
  const fs::path file = dir.path() / "config.json";
  const std::string p = file.string();
  // Ends the messages about content that is not valid config. Failures to read the file at all,
  // invalid UTF-8 among them, come without it.
  const std::string kept = ". Fix or delete it; it has not been overwritten.";
  // prepare builds the broken state at `file`, while path is what gets loaded; they differ where a
  // file stands in place of the folder.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    fs::path path;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"byte-order mark", [&] { put(file, "\xEF\xBB\xBF{\"apiUrl\":\"x\"}"); }, file,
       "configuration error: " + p + " is not valid config: expected value at line 1 column 1" +
           kept},
      {"empty file", [&] { put(file, ""); }, file,
       "configuration error: " + p +
           " is not valid config: EOF while parsing a value at line 1 column 0" + kept},
      {"missing field", [&] { put(file, "{\n  \"apiKey\": \"k\"\n}"); }, file,
       "configuration error: " + p +
           " is not valid config: missing field `apiUrl` at line 3 column 1" + kept},
      {"invalid JSON with position", [&] { put(file, "{\n  \"apiUrl\": \"x\",,\n}"); }, file,
       "configuration error: " + p +
           " is not valid config: key must be a string at line 2 column 17" + kept},
      {"invalid UTF-8", [&] { put(file, "{\"apiUrl\": \"caf\xE9\"}"); }, file,
       "configuration error: cannot read " + p + ": stream did not contain valid UTF-8"},
      {"a folder in place of the file",
       [&] {
         fs::remove(file);
         fs::create_directory(file);
       },
       file, "configuration error: cannot read " + p + ": Is a directory (os error 21)"},
      {"a file in place of the folder", [&] { put(file, "x"); }, file / "config.json",
       "configuration error: cannot read " + (file / "config.json").string() +
           ": Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    // Handles files and folders alike, since a row may leave either behind and put() cannot open a
    // folder for writing.
    fs::remove_all(file);
    c.prepare();
    // Taken after prepare, so it holds the broken text itself. Rows without a regular file at the
    // path have nothing to compare.
    const std::string before = fs::is_regular_file(c.path) ? contents(c.path) : "";
    auto loaded = read_config_file(c.path);
    EXPECT_EQ(message(loaded), c.expected) << c.name;
    if (fs::is_regular_file(c.path)) {
      // A failed load must leave the broken text byte for byte, which is what the message promises
      // the user.
      EXPECT_EQ(contents(c.path), before) << c.name;
    }
  }
}

// File permissions do not bind the superuser, so as root the read runs in a child that has
// given up its rights first.
#if defined(_WIN32)
ZELMO_SKIPPED_ON_WINDOWS(SettingsFileDeathTest, UnreadableFile,
                         "a file is made unreadable through its POSIX mode")
#else
TEST(SettingsFileDeathTest, UnreadableFile) {
  // In this style the child starts the test program afresh and runs the case up to the death
  // statement, so the folder, the file and the expected text are made again in the child and match
  // each other there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir dir;
  const fs::path file = dir.path() / "config.json";
  put(file, "{}");
  fs::permissions(file, fs::perms::none);
  const std::string expected =
      "configuration error: cannot read " + file.string() + ": Permission denied (os error 13)";
  // Exit code 0 means the message matched, 1 that it differed and 2 that root's rights could not
  // be given up. The group goes before the user, because after setuid the process may no longer
  // change its group.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
          std::exit(2);
        }
        // The test folder is root's: taken as the shared temporary folder, it would be refused
        // before the file is tried.
        ::setenv("TMPDIR", "/dev", 1);
        std::exit(message(read_config_file(file)) == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

TEST(SettingsFile, SaveFailures) {
  ZELMO_SKIP_ON_WINDOWS("compares the POSIX error texts and numbers of failed file operations");
  test::TempDir dir;
  const AppConfig config = sample_config();

  // The folder cannot be made: a file stands where it should be.
  put(dir.path() / "blocker", "x");
  // The path leads through a regular file, so creating the missing folder below it cannot succeed.
  const fs::path under_file = dir.path() / "blocker" / "Zelmo" / "config.json";
  EXPECT_EQ(message(write_config_file(config, under_file)),
            "configuration error: cannot create " + (dir.path() / "blocker" / "Zelmo").string() +
                ": Not a directory (os error 20)");

  // The temporary sibling cannot be written.
  const fs::path a = dir.path() / "a" / "config.json";
  // A folder bearing the sibling's name makes opening it for writing fail before the target is
  // touched; the same call also creates the parent.
  fs::create_directories(a.parent_path() / "config.json.tmp");
  EXPECT_EQ(message(write_config_file(config, a)),
            "configuration error: cannot write " + (a.parent_path() / "config.json.tmp").string() +
                ": Is a directory (os error 21)");

  // The rename fails: a folder with content stands where the file should be. The new text
  // stays in the temporary sibling, the target is untouched.
  const fs::path b = dir.path() / "b" / "config.json";
  // A file cannot be renamed over a folder, so writing the sibling succeeds and only the last step
  // fails.
  fs::create_directories(b);
  put(b / "keep", "x");
  EXPECT_EQ(message(write_config_file(config, b)),
            "configuration error: cannot save " + b.string() + ": Is a directory (os error 21)");
  // The complete new text is on disk before the rename is tried, so a failure there loses neither
  // the old content nor the new.
  EXPECT_EQ(contents(b.parent_path() / "config.json.tmp"), serialize_app_config(config));
  EXPECT_EQ(contents(b / "keep"), "x");

  // The next save overwrites the left-over sibling.
  fs::remove_all(b);
  // A sibling left by an earlier failure must not block saving; it is overwritten and then renamed
  // away.
  ASSERT_TRUE(write_config_file(default_config(), b));
  EXPECT_EQ(contents(b), serialize_app_config(default_config()));
  EXPECT_FALSE(fs::exists(b.parent_path() / "config.json.tmp"));
}

TEST(SettingsFile, TemporarySiblingReplacesTheExtension) {
  ZELMO_SKIP_ON_WINDOWS("compares the POSIX error texts and numbers of failed file operations");
  test::TempDir dir;
  const fs::path path = dir.path() / "settings.txt";
  // The blocking folder makes the save fail with the sibling's name in its message. For
  // settings.txt that name is settings.json.tmp, so the extension is replaced and not extended.
  fs::create_directories(dir.path() / "settings.json.tmp");
  EXPECT_EQ(message(write_config_file(default_config(), path)),
            "configuration error: cannot write " + (dir.path() / "settings.json.tmp").string() +
                ": Is a directory (os error 21)");
}

// --- update -------------------------------------------------------------------------------

TEST(UpdateConfig, MissingFileStartsFromTheDefaults) {
  test::TempDir dir;
  const fs::path path = dir.path() / "Zelmo" / "config.json";
  // The update returns the configuration after the change, so the caller need not load it again.
  auto updated = update_config(path, [](AppConfig& c) { c.kitchen_paused = true; });
  ASSERT_TRUE(updated) << message(updated);
  AppConfig expected = default_config();
  expected.kitchen_paused = true;
  EXPECT_EQ(*updated, expected);
  // The file holds the full set of defaults plus the change, not just the changed field.
  EXPECT_EQ(contents(path), serialize_app_config(expected));
}

TEST(UpdateConfig, RefusesToSaveOverAFileItCouldNotLoad) {
  test::TempDir dir;
  const fs::path path = dir.path() / "config.json";
  // Cut off after a comma, so it does not parse, yet it still holds a key that a save from
  // defaults would wipe out.
  const std::string broken = "{\"apiUrl\": \"x\", \"apiKey\": \"precious\",";
  put(path, broken);
  bool called = false;
  auto updated = update_config(path, [&](AppConfig& c) {
    called = true;
    c.kitchen_paused = true;
  });
  // The load error is passed on unchanged, including its statement that the file was not
  // overwritten.
  EXPECT_EQ(message(updated), message(read_config_file(path)));
  // The change runs only on a configuration that loaded; its side effects must not happen when
  // nothing can be saved.
  EXPECT_FALSE(called);
  EXPECT_EQ(contents(path), broken);
  EXPECT_FALSE(fs::exists(dir.path() / "config.json.tmp"));
}

TEST(UpdateConfig, KeepsTheMigrationAndOtherSettings) {
  test::TempDir dir;
  const fs::path path = dir.path() / "config.json";
  // Holds only a few fields, so the update has to fill in the rest while keeping the 5 given here.
  put(path, R"({"apiUrl": "https://backend.test/graphql", "apiKey": "k", "posCacheHours": 5})");
  auto updated = update_config(path, [](AppConfig& c) { c.api_key = "rotated"; });
  ASSERT_TRUE(updated) << message(updated);
  auto loaded = read_config_file(path);
  ASSERT_TRUE(loaded) << message(loaded);
  // What the update returned equals what the next load gives, so migrating an already migrated
  // file changes nothing more.
  EXPECT_EQ(*loaded, *updated);
  EXPECT_EQ(loaded->api_key, "rotated");
  EXPECT_EQ(loaded->pos_cache_hours, 5u);
  EXPECT_TRUE(loaded->pos_domain_migrated);
}

TEST(UpdateConfig, ConcurrentChangesAreAllKept) {
  test::TempDir dir;
  const fs::path path = dir.path() / "config.json";
  AppConfig start = default_config();
  // Starting from zero makes the final value the plain number of increments that survived.
  start.pos_cache_hours = 0;
  ASSERT_TRUE(write_config_file(start, path));
  constexpr int kThreads = 6;
  constexpr int kRounds = 15;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // Loading, changing and saving must happen under one lock. If two threads both loaded 7,
        // both would save 8 and one increment would be lost.
        if (!update_config(path, [](AppConfig& c) { ++c.pos_cache_hours; })) {
          // Counted atomically and checked after the joins, so one failed update does not end the
          // thread's remaining rounds.
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  EXPECT_EQ(failures.load(), 0);
  auto loaded = read_config_file(path);
  ASSERT_TRUE(loaded) << message(loaded);
  // 6 threads with 15 rounds each give 90.
  EXPECT_EQ(loaded->pos_cache_hours, static_cast<std::uint64_t>(kThreads * kRounds));
  EXPECT_FALSE(fs::exists(dir.path() / "config.json.tmp"));
}

// Two processes (a second agent, the settings tool) changing the file at once: every change is
// kept and the file stays whole.
constexpr int kProcesses = 3;
// Counted for each process, the parent included, so the expected total is 3 * 40 = 120.
constexpr int kRounds = 40;

// One process's share of the changes; answers how many failed.
int change_rounds(const fs::path& path) {
  // Failures are counted instead of asserted, because a child process can hand back only its exit
  // code.
  int failures = 0;
  for (int i = 0; i < kRounds; ++i) {
    // Each change also varies the length of the file, so a torn save shows.
    if (!update_config(path, [i](AppConfig& c) {
          ++c.pos_cache_hours;
          // The length moves both ways: round 8 gives 1 + 296 = 297 bytes and round 9 gives 1 +
          // 333 % 300 = 34. A write over the old text without truncation would leave a tail that
          // no longer parses.
          c.api_key.assign(static_cast<std::size_t>(1 + (i * 37) % 300), 'k');
        })) {
      ++failures;
    }
  }
  return failures;
}

#if defined(_WIN32)
// Windows has no fork: the test program is started again as the other processes, with
// ZELMO_SETTINGS_CHILD naming the file, and runs only this case.
TEST(UpdateConfig, ChangesFromTwoProcessesAreAllKept) {
  const auto run = change_rounds;
  // Must come first: a child does its rounds and exits here, so it neither makes a folder of its
  // own nor starts further children.
  if (const char* child = std::getenv("ZELMO_SETTINGS_CHILD")) {
    std::exit(std::min(run(platform::path_from_utf8(child)), 100));
  }
  test::TempDir dir;
  const fs::path path = dir.path() / "config.json";
  AppConfig start = sample_config();
  start.pos_cache_hours = 0;
  ASSERT_TRUE(write_config_file(start, path));
  // The buffer is made large enough for long paths and then cut to the length the call returns.
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  std::vector<std::thread> children;
  // Sized before the threads start, so each writes only its own element and needs no lock.
  std::vector<Result<platform::ProcessOutput, std::string>> results(kProcesses - 1);
  {
    // Children inherit the variable when they start, so the guard has to outlive the launches; its
    // block ends only after the joins.
    test::ScopedEnv role("ZELMO_SETTINGS_CHILD", platform::path_to_utf8(path));
    for (int p = 0; p < kProcesses - 1; ++p) {
      // Running a child waits for its output and exit code, so each gets a thread and they overlap
      // with the parent's share below. The index is captured by value because the loop goes on
      // changing it.
      children.emplace_back([&, p] {
        results[static_cast<std::size_t>(p)] = platform::system_process_runner().run(
            self, {"--gtest_filter=UpdateConfig.ChangesFromTwoProcessesAreAllKept"},
            {.timeout = std::chrono::seconds(60)});
      });
    }
    EXPECT_EQ(run(path), 0);
    for (auto& t : children) {
      t.join();
    }
  }
  for (const auto& r : results) {
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->exit_code, 0) << r->standard_output << r->standard_error;
  }
  auto loaded = read_config_file(path);
  ASSERT_TRUE(loaded) << message(loaded);
  EXPECT_EQ(loaded->pos_cache_hours, static_cast<std::uint64_t>(kProcesses * kRounds));
}
#else
TEST(UpdateConfig, ChangesFromTwoProcessesAreAllKept) {
  test::TempDir dir;
  const fs::path path = dir.path() / "config.json";
  AppConfig start = sample_config();
  start.pos_cache_hours = 0;
  ASSERT_TRUE(write_config_file(start, path));
  const auto run = [&] { return change_rounds(path); };
  std::vector<pid_t> children;
  // Starts at 1 because the parent is one of the processes: with three in all, two are forked.
  for (int p = 1; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Ends the child without running destructors or exit handlers, which would delete the shared
    // test folder while others still use it. The cap keeps the count within the eight bits of an
    // exit status, where 256 would read as 0.
    if (pid == 0) {
      ::_exit(std::min(run(), 100));
    }
    children.push_back(pid);
  }
  EXPECT_EQ(run(), 0);
  // One deadline for all children together, counted from the end of the parent's own share.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (const pid_t pid : children) {
    int status = 0;
    pid_t done = 0;
    // With WNOHANG the call returns 0 while the child is still running, so only then does the loop
    // sleep and ask again; a finished child or an error ends it.
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child stuck past the deadline is killed and then collected, so it cannot write into the
    // folder while that is being removed.
    if (done == 0) {
      ::kill(pid, SIGKILL);
      (void)::waitpid(pid, &status, 0);
      ADD_FAILURE() << "a child did not finish";
      continue;
    }
    // The exit code means something only after a normal exit, so a child ended by a signal fails
    // on the first half.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto loaded = read_config_file(path);
  ASSERT_TRUE(loaded) << message(loaded);
  EXPECT_EQ(loaded->pos_cache_hours, static_cast<std::uint64_t>(kProcesses * kRounds));
  // Each save puts a new file in place of the old one, so the private mode has to be given every
  // time.
  EXPECT_EQ(mode_of(path), 0600u);
}
#endif

// A change that throws leaves the lock poisoned; later saves say so instead of going on.
TEST(UpdateConfigDeathTest, ThrowingChangePoisonsTheLock) {
  // The poisoned lock would stay for the rest of the process and make later saves fail, so the
  // throwing change runs in a child of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 0 needs both the exact refusal and no file at the path: neither the change that
  // threw nor the later save may have written anything.
  EXPECT_EXIT(
      {
        test::TempDir dir;
        const fs::path path = dir.path() / "config.json";
        try {
          (void)update_config(path, [](AppConfig&) { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error&) {
        }
        const bool refused = message(write_config_file(default_config(), path)) ==
                             "configuration error: poisoned lock: another task failed inside";
        std::exit(refused && !fs::exists(path) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// --- readiness and receipt station --------------------------------------------------------

TEST(ReadyToStart, NeedsAKeyAndAnActiveStation) {
  struct Case {
    std::string key;
    std::vector<PrinterConfig> stations;
    bool ready;
  };
  // A key of blanks counts as no key, and that includes blanks outside ASCII: the third row uses a
  // no-break space and an em space. One active station is enough, whatever its position.
  const std::vector<Case> cases = {
      {"key", {station("a", false), station("b", true)}, true},
      {"   ", {station("a", true)}, false},
      {"\u00A0\u2003", {station("a", true)}, false},
      {"key", {station("a", false), station("b", false)}, false},
      {"key", {}, false},
  };
  for (const auto& c : cases) {
    // Starts from the defaults each time, so only the key and the stations decide the answer.
    AppConfig config = default_config();
    config.api_key = c.key;
    config.printers = c.stations;
    EXPECT_EQ(ready_to_start(config), c.ready) << c.key << " " << c.stations.size();
  }
}

TEST(PickReceiptPrinter, OrderOfPreference) {
  struct Case {
    const char* name;
    std::vector<PrinterConfig> stations;
    std::optional<std::string> expected;
  };
  // Inactive stations are out whatever their marks. Among the active ones a marked station wins,
  // then one without categories, then the first in the list. In the fourth row b and c are both
  // marked, and b wins by position although c also has no categories.
  const std::vector<Case> cases = {
      {"no stations", {}, std::nullopt},
      {"only inactive", {station("a", false, {}, true), station("b", false)}, std::nullopt},
      {"inactive marked loses to active without categories",
       {station("a", false, {}, true), station("b", true, {"1"}), station("c", true, {})},
       "c"},
      {"first of two marked",
       {station("a", true, {"1"}), station("b", true, {"1"}, true), station("c", true, {}, true)},
       "b"},
      {"first active when all have categories",
       {station("a", false), station("b", true, {"1"}), station("c", true, {"2"})},
       "b"},
  };
  for (const auto& c : cases) {
    const auto picked = pick_receipt_printer(c.stations);
    EXPECT_EQ(picked ? std::optional(picked->id) : std::nullopt, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zelmo
