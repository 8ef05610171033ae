/*
 * Compares the panel files built into the program with the files the build wrote, byte for byte,
 * and checks their types, names and content security policy. The loop takes each listed path
 * through panel_asset, and the checks after it cover paths that are not in the list.
 */
#include "app/shell/host/panel_assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>

namespace zelmo::shell::host {
namespace {

// A file that cannot be opened gives an empty string, which the caller's ASSERT_FALSE catches. The
// asset paths bring their own leading slash.
std::string read_built(std::string_view path) {
  std::ifstream in(std::string(ZELMO_PANEL_FILES) + std::string(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PanelAssets, EveryAssetDecodesToWhatTheBuildWroteWithItsType) {
  const std::map<std::string, std::string> type_by_ending = {{".html", "text/html"},
                                                             {".js", "text/javascript"},
                                                             {".css", "text/css"},
                                                             {".png", "image/png"}};
  std::set<std::string> names;
  for (const auto& entry : panel_assets()) {
    SCOPED_TRACE(std::string(entry.path));
    names.insert(std::string(entry.path));
    auto served = panel_asset(entry.path);
    ASSERT_TRUE(served);
    const std::string source = read_built(entry.path);
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(std::string(served->bytes.begin(), served->bytes.end()), source);
    // The compressed form may be up to 15 bytes longer than the source, as small or already packed
    // files can grow.
    EXPECT_LT(entry.compressed.size(), source.size() + 16);
    const auto dot = entry.path.rfind('.');
    // at() throws for an ending missing from the map, so a new kind of asset fails here until it
    // is added.
    EXPECT_EQ(served->mime, type_by_ending.at(std::string(entry.path.substr(dot))));
    EXPECT_EQ(served->content_security_policy.empty(), entry.path != "/index.html");
  }
  // The page, two scripts and the style sheet named index-<hash>, the logo zelmo-logo-<hash>.
  ASSERT_EQ(names.size(), 5u);
  const std::regex hashed(R"(/assets/(index-[0-9a-f]{10}\.(js|css)|zelmo-logo-[0-9a-f]{10}\.png))");
  for (const auto& name : names) {
    if (name != "/index.html") {
      EXPECT_TRUE(std::regex_match(name, hashed)) << name;
    }
  }
  EXPECT_EQ(panel_asset("/")->bytes, panel_asset("/index.html")->bytes);
  EXPECT_FALSE(panel_asset("/assets/nothing.js"));
  EXPECT_FALSE(panel_asset("/../index.html"));

  const std::string policy(panel_content_security_policy());
  EXPECT_TRUE(policy.starts_with("default-src 'self'; style-src 'self' 'unsafe-inline'; "));
  // A SHA-256 digest has 32 bytes, which base64 writes as 43 characters and one "=".
  const std::regex hash("'sha256-[A-Za-z0-9+/]{43}='");
  EXPECT_EQ(std::distance(std::sregex_iterator(policy.begin(), policy.end(), hash),
                          std::sregex_iterator()),
            2);
}

}  // namespace
}  // namespace zelmo::shell::host
