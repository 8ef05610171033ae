#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/shell/host/fake_host.hpp"
#include "app/shell/start/bindings.hpp"
#include "app/shell/surface/dispatcher.hpp"
#include "app/shell/updater/updater.hpp"
#include "core/base/files.hpp"
#include "tests/app/places.hpp"
#include "tests/app/updater/release_signer.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/fake_spooler.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo::shell {
namespace {

using test::ScriptedAnswer;
using Origin = host::CallerOrigin;

const std::string kPayload = "MZ installer bytes";

// The real dispatcher on a fake host, its updater pointed at a release server on loopback.
struct UpdaterCommands : ::testing::Test {
  // Declared first because both environment overrides read its path while they are constructed.
  // Members are destroyed in reverse order, so the folder outlasts everything that uses it.
  test::TempDir home;
  test::ScopedEnv appdata{"APPDATA", home.path().string()};
  test::ScopedEnv xdg_config{"XDG_CONFIG_HOME", home.path().string()};
  test::FakeSpooler spooler;
  updater::testing::ReleaseSigner signer;
  test::FakeBackend server;
  host::FakeHost host;
  std::shared_ptr<App> app;
  // Declared after `app` so that it is destroyed first: it is built from `*app`.
  std::unique_ptr<CommandSurface> surface;

  void start(std::shared_ptr<updater::Updater> updater) {
    Seams seams;
    seams.spooler = &spooler;
    seams.end_process = [] {};
    seams.updater = std::move(updater);
    app = App::create(host, testing::places_in(home.path()), std::move(seams));
    surface = std::make_unique<CommandSurface>(*app);
    bind_commands(*surface, *app);
    surface->install(host);
    host::WindowSpec main;
    main.label = "main";
    main.asset = "index.html";
    ASSERT_TRUE(host.create_window(main));
  }
  ~UpdaterCommands() override {
    if (app) {
      app->runtime.shutdown();
    }
  }

  updater::UpdaterConfig config() {
    updater::UpdaterConfig c;
    c.endpoints = {server.url("/updates/latest.json")};
    c.public_key = signer.public_key();
    c.current_version = "0.1.55";
    c.platform = std::string(updater::kLinuxX64);
    c.download_dir = home.path() / "updates";
    c.trusted_ca_pem = server.ca_pem();
    return c;
  }

  void script_release() {
    // The URL and the base64 signature contain nothing that JSON would need escaped, so both are
    // pasted in as they are.
    server.script(ScriptedAnswer::json(
        R"({"version":"0.1.56","platforms":{"linux-x86_64":{"url":")" + server.url("/setup") +
        R"(","signature":")" + signer.sign(kPayload) + R"("}}})"));
    server.script(ScriptedAnswer::text(200, kPayload, "application/octet-stream"));
  }

  host::FakeHost::Answer call(const std::string& name, const std::string& json_args = "{}") {
    auto value = json::parse(json_args);
    EXPECT_TRUE(value);
    return host.call("main", name, *value);
  }
};

TEST_F(UpdaterCommands, ThePanelFindsDownloadsAndInstallsThroughTheHostCommands) {
  auto c = config();
  std::vector<std::filesystem::path> installed;
  c.install = [&](const std::filesystem::path& p) -> Result<void, std::string> {
    installed.push_back(p);
    return {};
  };
  start(std::make_shared<updater::Updater>(c));
  script_release();
  auto found = call("updater_check");
  ASSERT_TRUE(found.ok) << found.text;
  // The scripted manifest has no notes, and the answer says so with an explicit null instead of
  // dropping the field.
  EXPECT_EQ(found.text, R"({"version":"0.1.56","currentVersion":"0.1.55","notes":null})");
  auto downloaded = call("updater_download", R"({"version":"0.1.56"})");
  ASSERT_TRUE(downloaded.ok) << downloaded.text;
  EXPECT_EQ(downloaded.text, "null");
  auto done = call("updater_install", R"({"version":"0.1.56"})");
  ASSERT_TRUE(done.ok) << done.text;
  EXPECT_EQ(installed,
            std::vector<std::filesystem::path>{home.path() / "updates" / "zelmo-pos-0.1.56-setup"});
  auto missing = call("updater_download", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text,
            "invalid args `version` for command `updater_download`: command "
            "updater_download missing required key version");
}

TEST_F(UpdaterCommands, OnLinuxTheVerifiedUpdateIsNotInstalled) {
  start(std::make_shared<updater::Updater>(config()));  // the system installer
  script_release();
  ASSERT_TRUE(call("updater_check").ok);
  ASSERT_TRUE(call("updater_download", R"({"version":"0.1.56"})").ok);
  const auto kept = home.path() / "updates" / "zelmo-pos-0.1.56-setup";
  ASSERT_TRUE(std::filesystem::exists(kept));
  // Asked again and again (as a panel would), the answer comes without reading the file: a
  // file changed on disk is not even noticed, and nothing is logged.
  ASSERT_TRUE(write_file_atomically(kept, kept.string() + ".tmp", "changed"));
  test::CapturedLog logs("zelmo_pos_lib=debug");
  for (int i = 0; i < 3; ++i) {
    auto done = call("updater_install", R"({"version":"0.1.56"})");
    EXPECT_FALSE(done.ok);
    EXPECT_EQ(done.text, "installing updates is not available on this platform");
  }
  EXPECT_TRUE(std::filesystem::exists(kept));
  EXPECT_EQ(logs->all(), "");
}

TEST_F(UpdaterCommands, OnlyThePanelsOwnPageMayCallThemAndNoUpdaterFindsNothing) {
  start(nullptr);
  host::WindowSpec pos;
  pos.label = "pos";
  pos.url = "https://pos.example.test/sale";
  ASSERT_TRUE(host.create_window(pos));
  for (const std::string name : {"updater_check", "updater_download", "updater_install"}) {
    // Valid arguments, so that a refusal can only come from who is calling.
    const auto args = *json::parse(R"({"version":"0.1.56"})");
    // The three callers differ in what is wrong: another window with the panel's origin, the main
    // window showing a foreign page, and a label for which this test created no window.
    EXPECT_EQ(host.call_as("pos", Origin{true, "zelmo-app://panel"}, name, args).text,
              host::not_allowed_text(name));
    EXPECT_EQ(host.call_as("main", Origin{false, "https://evil.example"}, name, args).text,
              host::not_allowed_text(name));
    EXPECT_EQ(host.call_as("order_monitor", Origin{true, "zelmo-app://panel"}, name, args).text,
              host::not_allowed_text(name));
  }
  auto found = call("updater_check");
  ASSERT_TRUE(found.ok) << found.text;
  EXPECT_EQ(found.text, "null");
  // The check above answered null instead of failing; a download then fails as it would for a
  // version no check had found.
  EXPECT_EQ(call("updater_download", R"({"version":"0.1.56"})").text,
            "no update to version 0.1.56 was found");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace zelmo::shell
