#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/updater/semver.hpp"

namespace zelmo::shell::updater {
namespace {

TEST(SemVer, OnlyAHigherVersionIsNewer) {
  struct Case {
    std::string candidate;
    std::string current;
    bool newer;
  };
  const std::vector<Case> cases = {
      {"0.1.56", "0.1.55", true},
      {"0.1.55", "0.1.55", false},
      {"0.1.54", "0.1.55", false},
      {"0.2.0", "0.1.55", true},
      {"1.0.0", "0.99.99", true},
      {"0.1.100", "0.1.55", true},  // numbers, not text
      {"0.1.9", "0.1.55", false},
      {"0.1.56-beta.1", "0.1.55", true},
      {"0.1.55-beta.1", "0.1.55", false},  // a pre-release comes before its release
      {"0.1.55", "0.1.55-rc.1", true},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},  // words rank above numbers
      {"1.0.0-alpha.10", "1.0.0-alpha.9", true},
      {"1.0.0-alpha.1", "1.0.0-alpha", true},  // more identifiers rank higher
      {"1.0.0-rc.1", "1.0.0-beta.11", true},
      {"0.1.55+build.7", "0.1.55", false},  // build metadata plays no part
      {"0.1.56+build.1", "0.1.55+build.9", true},
      // Not semantic versions: never newer, whichever side.
      {"v0.1.56", "0.1.55", false},
      {"0.1", "0.1.55", false},
      {"0.1.56.1", "0.1.55", false},
      {"00.1.56", "0.1.55", false},
      {"0.1.56-01", "0.1.55", false},
      {"0.1.56-", "0.1.55", false},
      {"0.1.56+", "0.1.55", false},
      {"0.1.56-a..b", "0.1.55", false},
      {" 0.1.56", "0.1.55", false},
      {"0.1.-56", "0.1.55", false},
      {"", "0.1.55", false},
      {"99999999999999999999.0.0", "0.1.55", false},  // does not fit
      {"0.1.56", "not a version", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer)
        << c.candidate << " against " << c.current;
  }
}

}  // namespace
}  // namespace zelmo::shell::updater
