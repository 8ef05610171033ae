#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/shell/features/activation.hpp"
#include "app/shell/start/bindings.hpp"
#include "app/shell/surface/dispatcher.hpp"
#include "tests/app/features/shell_fixture.hpp"

namespace zelmo::shell::testing {
namespace {

// The pairing commands as the printer panel calls them, through the real command surface.
class PairingCommands : public ShellFixture {
 protected:
  void SetUp() override {
    bind_commands(surface, *app);
    surface.install(fake);
    open_main();
    host::WindowSpec pos;
    pos.label = "pos";
    pos.url = "https://pos.example.test/";
    ASSERT_TRUE(fake.create_window(pos));
    setup_deep_links(fake, app->pending_key, places.config_file, {});
  }
  void TearDown() override { app->runtime.shutdown(); }

  std::shared_ptr<App> app = App::create(fake, places);
  CommandSurface surface{*app};
};

TEST_F(PairingCommands, ThePanelTakesTheKeyOnce) {
  fake.open_links({"zelmo-pos://activate?key=%22quoted%22%20key"});
  auto first = fake.call("main", "take_activation_key", json::Value::object());
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.text, R"("\"quoted\" key")");
  auto second = fake.call("main", "take_activation_key", json::Value::object());
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.text, "null");

  fake.open_links({"zelmo-pos://activate?key=K"});
  auto from_pos = fake.call("pos", "take_activation_key", json::Value::object());
  EXPECT_FALSE(from_pos.ok);
  EXPECT_EQ(from_pos.text, "Command take_activation_key not allowed by ACL");
  EXPECT_EQ(take_activation_key(app->pending_key), "K");
}

TEST_F(PairingCommands, TheConnectPageAnswersNullOrItsFailure) {
  save_settings([](AppConfig& c) { c.pos_url = "https://pos.example.test/"; });
  auto opened = fake.call("main", "open_connect_page", json::Value::object());
  EXPECT_TRUE(opened.ok) << opened.text;
  EXPECT_EQ(opened.text, "null");
  EXPECT_EQ(count_calls("open_external https://pos.example.test/updates/install?connect=1"), 1u);

  save_settings([](AppConfig& c) { c.pos_url = ""; });
  auto blank = fake.call("main", "open_connect_page", json::Value::object());
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.text, "No POS URL set. Add one on the Settings tab.");
}

}  // namespace
}  // namespace zelmo::shell::testing
