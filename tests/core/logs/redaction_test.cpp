/*
 * Checks that secrets are replaced by [redacted] and that server texts are masked, then cut. The
 * first test passes its secrets in; the second stores them with remember_secret, and
 * mask_known_secrets and server_text both work from that stored set.
 */
#include "core/logs/redaction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelmo::logs {
namespace {

TEST(Redaction, EverySecretIsMaskedWhereverItStands) {
  // The shorter key comes before the longer one that starts with it: replacing in list order would
  // leave "[redacted]-long".
  const std::vector<std::string> secrets = {"till-key-0123", "till-key-0123-long", "short",
                                            "admin-key-ABC"};
  struct Case {
    std::string text;
    std::string masked;
  };
  const std::vector<Case> cases = {
      {"nothing secret here", "nothing secret here"},
      {"key till-key-0123 twice till-key-0123", "key [redacted] twice [redacted]"},
      // The longer secret is masked whole, not left with its tail.
      {"till-key-0123-long!", "[redacted]!"},
      {"{\"a\":\"admin-key-ABC\",\"b\":\"till-key-0123\"}",
       "{\"a\":\"[redacted]\",\"b\":\"[redacted]\"}"},
      {"till-key-0123till-key-0123", "[redacted][redacted]"},
      // Too short to be told from ordinary words.
      {"a short text", "a short text"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_secrets(c.text, secrets), c.masked) << c.text;
  }
}

TEST(Redaction, KnownSecretsAndServerTextsAreMaskedAndCut) {
  // The spaces and line break around a secret are dropped when it is remembered, so it is found
  // inside other text. "tiny" is too short to be masked.
  remember_secret("  remembered-secret-77 \n");
  remember_secret("tiny");
  EXPECT_EQ(mask_known_secrets("x remembered-secret-77 y tiny"), "x [redacted] y tiny");

  EXPECT_EQ(server_text("short answer"), "short answer");
  const std::string ascii(kServerTextLimit * 2, 'x');
  EXPECT_EQ(server_text(ascii), std::string(kServerTextLimit, 'x') + "…");
  std::string many;
  // This letter takes two bytes in UTF-8, so the test fails if the limit counts bytes instead of
  // characters.
  for (std::size_t i = 0; i < kServerTextLimit + 5; ++i) {
    many += "ж";
  }
  std::string kept;
  for (std::size_t i = 0; i < kServerTextLimit; ++i) {
    kept += "ж";
  }
  EXPECT_EQ(server_text(many), kept + "…");
  // A secret that the cut would split is masked first: no beginning of it stays.
  const std::string straddling = std::string(kServerTextLimit - 5, '.') + "remembered-secret-77";
  // Masking turns the 20 characters of the secret into the 10 of "[redacted]", and the cut leaves
  // room for five: "[reda".
  const std::string cut = server_text(straddling);
  EXPECT_EQ(cut, std::string(kServerTextLimit - 5, '.') + "[reda…");
  EXPECT_EQ(cut.find("reme"), std::string::npos);
}

}  // namespace
}  // namespace zelmo::logs
