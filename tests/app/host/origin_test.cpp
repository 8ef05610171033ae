/*
 * Checks how an address is reduced to scheme, host and port, and when a caller counts as the
 * shell's own panel.
 */
#include "app/shell/host/origin.hpp"

#include <gtest/gtest.h>

namespace zelmo::shell::host {
namespace {

TEST(Origin, IsTakenFromTheParsedAddress) {
  // A port is dropped only when it is the scheme's default: 443 for https, 80 for http, while 3000
  // stays.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://POS.Example.test/path?q=1#f", "https://pos.example.test"},
      {"https://pos.example.test:443/", "https://pos.example.test"},
      {"http://localhost:3000/", "http://localhost:3000"},
      {"http://127.0.0.1:80/x", "http://127.0.0.1"},
      {"zelmo-app://panel/index.html", "zelmo-app://panel"},
      // Userinfo can make a text look like another host; such pages get no origin.
      {"https://pos.example.test@evil.example/", std::nullopt},
      {"index.html", std::nullopt},
      {"about:blank", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [address, origin] : cases) {
    EXPECT_EQ(origin_of(address), origin) << address;
  }
  // Local needs both the zelmo-app scheme and the host panel; the next two lines each change one
  // of them.
  EXPECT_TRUE(caller_origin_of("zelmo-app://panel/assets/x.js")->local);
  EXPECT_FALSE(caller_origin_of("zelmo-app://other/index.html")->local);
  EXPECT_FALSE(caller_origin_of("https://panel/")->local);
  EXPECT_EQ(asset_address("/index.html"), "zelmo-app://panel/index.html");
}

}  // namespace
}  // namespace zelmo::shell::host
