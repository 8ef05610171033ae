#include "app/shell/features/activation.hpp"
#include "app/shell/system/command_line.hpp"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/features/shell_fixture.hpp"

namespace zelmo::shell::testing {
namespace {

boost::urls::url parse(const std::string& text) {
  auto parsed = boost::urls::parse_uri(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? boost::urls::url(*parsed) : boost::urls::url();
}

const std::string kToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ0aWxsIn0.c2lnbmF0dXJl-_";

TEST(ActivationLinks, WhatIsAnActivationLinkAndItsKey) {
  struct Case {
    std::string link;
    std::optional<std::string> key;  // none: not an activation link
  };
  const std::vector<Case> cases = {
      {"zelmo-pos://activate?key=K1", "K1"},
      {"zelmo-pos:///activate/?key=K2", "K2"},
      {"zelmo-pos:/activate/?key=K2b", "K2b"},
      {"zelmo-pos:activate?key=K2c", "K2c"},
      {"zelmo-pos://activate/?key=%20spaced%20&x=1", "spaced"},
      {"zelmo-pos://activate?key=a+b%2Bc%26d%3D", "a+b+c&d="},
      {"zelmo-pos://activate?key=" + std::string(512, 'k'), std::string(512, 'k')},
      {"zelmo-pos://activate?key=" + std::string(513, 'k'), {}},
      {"zelmo-pos://activate?key=&key=filled", {}},
      {"zelmo-pos://activate?key=%20%09&key=filled", {}},
      {"zelmo-pos://activate?Key=K", {}},
      {"zelmo-pos://activate?token=a.b.c", {}},
      {"zelmo-pos://activate?key", {}},
      {"zelmo-pos://other?key=K", {}},
      {"zelmo-pos://activate/now?key=K3", "K3"},  // the host names it; the path is not looked at
      {"zelmo-pos:///activate/now?key=K", {}},
      {"zelmo-pos:///?key=K", {}},
      {"https://activate?key=K", {}},
      {"ZELMO-POS://activate?key=K", {}},
      {"zelmo://activate?key=K", {}},
  };
  for (const auto& c : cases) {
    const auto url = parse(c.link);
    EXPECT_EQ(is_activation_link(url), c.key.has_value()) << c.link;
    if (c.key) {
      EXPECT_EQ(query_param(url, "key"), c.key) << c.link;
    }
  }
}

TEST(ActivationLinks, LinksAreBlankedInTheProcessesOwnArguments) {
  // One block, as the kernel lays the arguments out.
  std::string area = std::string("zelmo-pos\0", 10) + "zelmo-pos://activate?key=K&token=a.b.c" +
                     '\0' + "--minimized" + '\0' + "ZELMO-POS:activate?key=K2" + '\0' +
                     "zelmo-posx://key=K3" + '\0';
  std::vector<char*> argv;
  for (std::size_t at = 0; at < area.size(); at = area.find('\0', at) + 1) {
    argv.push_back(area.data() + at);
  }
  hide_links_from_command_line(static_cast<int>(argv.size()), argv.data());
  // Each blanked argument: its scheme, then zeros up to and with its own end.
  EXPECT_EQ(area, std::string("zelmo-pos\0zelmo-pos:", 20) + std::string(29, '\0') + "--minimized" +
                      '\0' + "ZELMO-POS:" + std::string(16, '\0') + "zelmo-posx://key=K3" + '\0');
}

TEST(ActivationLinks, SessionTokenRules) {
  struct Case {
    std::string token;  // as written in the link
    bool kept;
  };
  const std::vector<Case> cases = {
      {kToken, true},
      {"a.b.c", true},
      {"%20a.b.c%20", true},
      {"a.b", false},
      {"a.b.c.d", false},
      {"a.b%20x.c", false},
      {"a.b+x.c", false},
      {"a.b%2Fx.c", false},
      {"", false},
      {std::string(4095, 'a') + "." + std::string(4094, 'b') + "." + "c", true},   // 8192 bytes
      {std::string(4096, 'a') + "." + std::string(4094, 'b') + "." + "c", false},  // 8193 bytes
  };
  for (const auto& c : cases) {
    const auto url = parse("zelmo-pos://activate?key=K&token=" + c.token);
    EXPECT_EQ(session_token_of(url).has_value(), c.kept) << c.token.substr(0, 40);
  }
}

class Pairing : public ShellFixture {
 protected:
  void SetUp() override {
    open_main();
    ASSERT_TRUE(fake.hide("main"));
    setup_deep_links(fake, pending, places.config_file, {});
  }
  std::optional<std::string> pending_token() {
    auto slot = pending.token.lock();
    return slot ? **slot : std::nullopt;
  }
  std::size_t key_events() {
    std::size_t n = 0;
    for (const auto& e : fake.events()) {
      if (e.name == "zelmo://activation-key") {
        EXPECT_EQ(e.payload, "null");
        EXPECT_EQ(e.only, std::optional<std::string>("main"));
        ++n;
      }
    }
    return n;
  }
};

TEST_F(Pairing, AKeyArrivesOnceWithItsToken) {
  fake.open_links({"zelmo-pos://activate?key=till-key-1&token=" + kToken});
  EXPECT_TRUE(fake.window("main")->visible);
  EXPECT_EQ(key_events(), 1u);
  EXPECT_EQ(logged("INFO zelmo_pos_lib::activation: activation key received by link "
                   "signed_in=true")
                .size(),
            1u);
  EXPECT_EQ(pending_token(), kToken);
  EXPECT_EQ(take_activation_key(pending), "till-key-1");
  EXPECT_EQ(take_activation_key(pending), std::nullopt);
  // The token waits for the POS session.
  EXPECT_EQ(pending_token(), kToken);
  for (const auto& line : sink->lines()) {
    EXPECT_EQ(line.find("till-key-1"), std::string::npos) << line;
    EXPECT_EQ(line.find("c2lnbmF0dXJl"), std::string::npos) << line;
  }
}

TEST_F(Pairing, ALinkGivenToASecondLaunchReachesTheRunningOne) {
  fake.set_second_launch_handler(
      [this](const host::SecondLaunch& launch) { on_second_launch(fake, launch); });
  fake.second_launch({{"--hidden", "zelmo-pos://activate?key=from-browser"}, "/"});
  ASSERT_TRUE(fake.run_on_main([] {}));  // the handed-on links have been handled
  EXPECT_EQ(take_activation_key(pending), "from-browser");
  EXPECT_EQ(key_events(), 1u);
}

TEST_F(Pairing, ABrokenTokenIsDroppedAndAnOlderOneNotKept) {
  fake.open_links({"zelmo-pos://activate?key=first&token=a.b.c"});
  ASSERT_EQ(pending_token(), "a.b.c");
  fake.open_links({"zelmo-pos://activate?key=second&token=a.b%20c.d"});
  EXPECT_EQ(pending_token(), std::nullopt);
  EXPECT_EQ(take_activation_key(pending), "second");
  EXPECT_EQ(logged("activation key received by link signed_in=false").size(), 1u);
  EXPECT_EQ(key_events(), 2u);
}

TEST_F(Pairing, OfSeveralLinksTheFirstUsableOneWins) {
  fake.open_links({
      "https://example.test/?key=web",
      "zelmo-pos://activate?key=&key=later",
      "zelmo-pos://activate?key=" + std::string(513, 'x'),
      "not a link at all",
      "zelmo-pos://activate?key=winner",
      "zelmo-pos://activate?key=loser",
  });
  EXPECT_EQ(take_activation_key(pending), "winner");
  EXPECT_EQ(key_events(), 1u);
}

TEST_F(Pairing, LinksThatAreNotForPairingChangeNothing) {
  fake.open_links({"zelmo-pos://settings?key=K", "zelmo-pos://activate?token=a.b.c"});
  EXPECT_EQ(logged("INFO zelmo_pos_lib::activation: opened by a link that is not an activation "
                   "link")
                .size(),
            1u);
  EXPECT_FALSE(fake.window("main")->visible);
  EXPECT_EQ(key_events(), 0u);
  EXPECT_EQ(take_activation_key(pending), std::nullopt);
  for (const auto& line : sink->lines()) {
    EXPECT_EQ(line.find("settings?key"), std::string::npos) << line;
  }
  fake.open_links({});
  EXPECT_EQ(logged("not an activation link").size(), 1u);
}

TEST_F(Pairing, AnOnboardedTillRefusesTheLink) {
  save_settings([](AppConfig& c) { c.onboarded = true; });
  fake.open_links({"zelmo-pos://activate?key=K&token=a.b.c"});
  EXPECT_EQ(logged("WARN zelmo_pos_lib::activation: activation link ignored: this till is already "
                   "set up")
                .size(),
            1u);
  EXPECT_TRUE(fake.window("main")->visible);
  EXPECT_EQ(key_events(), 0u);
  EXPECT_EQ(take_activation_key(pending), std::nullopt);
  EXPECT_EQ(pending_token(), std::nullopt);
}

TEST_F(Pairing, PoisonedSlotsDropTheLinkSilently) {
  try {
    auto held = pending.token.lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  fake.open_links({"zelmo-pos://activate?key=K"});
  EXPECT_EQ(key_events(), 0u);
  EXPECT_TRUE(logged("activation key received").empty());
  // The key slot was left as it was.
  EXPECT_EQ(take_activation_key(pending), std::nullopt);
}

TEST_F(Pairing, ASchemeThatCannotBeRegisteredIsOnlyAWarning) {
  PendingKey other;
  setup_deep_links(fake, other, places.config_file,
                   [] { return Result<void, std::string>(fail(std::string("no"))); });
  EXPECT_EQ(logged("WARN zelmo_pos_lib::activation: could not register the zelmo-pos:// link "
                   "error=no")
                .size(),
            1u);
  fake.open_links({"zelmo-pos://activate?key=K"});
  EXPECT_EQ(take_activation_key(other), "K");
}

TEST_F(Pairing, TheConnectPage) {
  struct Case {
    std::string pos_url;
    std::string outcome;  // the address opened, or the failure
    bool ok;
  };
  const std::vector<Case> cases = {
      {"https://pos.example.test", "https://pos.example.test/updates/install?connect=1", true},
      {"https://pos.example.test/", "https://pos.example.test/updates/install?connect=1", true},
      {" https://pos.example.test// ", "https://pos.example.test/updates/install?connect=1", true},
      {"", "No POS URL set. Add one on the Settings tab.", false},
      {"/", "No POS URL set. Add one on the Settings tab.", false},
  };
  for (const auto& c : cases) {
    save_settings([&](AppConfig& config) { config.pos_url = c.pos_url; });
    fake.clear_calls();
    auto opened = open_connect_page(fake, places.config_file);
    ASSERT_EQ(opened.has_value(), c.ok) << c.pos_url;
    if (c.ok) {
      EXPECT_EQ(fake.calls(), std::vector<std::string>{"open_external " + c.outcome});
    } else {
      EXPECT_EQ(opened.error(), c.outcome);
      EXPECT_TRUE(fake.calls().empty());
    }
  }
  EXPECT_EQ(logged("INFO zelmo_pos_lib::activation: opened the connect page in the browser "
                   "url=https://pos.example.test/updates/install?connect=1")
                .size(),
            3u);

  fake.script_failure("open_external", "no browser");
  save_settings([](AppConfig& config) { config.pos_url = "https://pos.example.test"; });
  auto failed = open_connect_page(fake, places.config_file);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not open the browser: no browser");

  {
    std::ofstream broken(places.config_file, std::ios::trunc);
    broken << "{ not json";
  }
  auto unreadable = open_connect_page(fake, places.config_file);
  ASSERT_FALSE(unreadable);
  EXPECT_NE(unreadable.error().find("config"), std::string::npos) << unreadable.error();
}

}  // namespace
}  // namespace zelmo::shell::testing
