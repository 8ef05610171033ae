/*
 * Checks which issues validation reports for a configuration, how they are worded, and what
 * migration changes in a stored one. Validation cases start from a configuration without issues
 * and alter it, so the expected list holds just what the alteration causes. Migration cases run
 * migrate_config on a fresh configuration and compare the fields it may rewrite. The last test
 * joins the two: a configuration with warnings validates without issues once migrated.
 */
#include "core/config/migration.hpp"

#include <gtest/gtest.h>

#include "core/config/settings.hpp"
#include "tests/support/builders.hpp"

namespace zelmo {
namespace {

using test::station;

// Baseline that validates with no issues. The bar has no categories, which is accepted because it
// is the receipt station, and its receipt mark also keeps noReceiptPrinter away.
AppConfig valid_config() {
  AppConfig c;
  c.api_url = "https://backend.test/graphql";
  c.api_key = "key";
  c.printers = {station("kitchen", true, {"1"}), station("bar", true, {}, true)};
  return c;
}

// Keeps the codes in order and drops the arguments, for tests where only the kind of issue
// matters.
std::vector<std::string> codes(const std::vector<ConfigIssue>& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues) {
    out.push_back(i.code);
  }
  return out;
}

// --- validation ---------------------------------------------------------------------------

TEST(ValidateConfig, ChecksInTheirOrder) {
  // The expected list is compared as a whole, so order, arguments and repeats count.
  struct Case {
    const char* name;
    std::function<void(AppConfig&)> change;
    std::vector<ConfigIssue> expected;
  };
  const std::vector<Case> cases = {
      {"valid", [](AppConfig&) {}, {}},
      {"blank key, url, no stations",
       [](AppConfig& c) {
         // The ideographic space U+3000 counts as blank too, so trimming only ASCII spaces would
         // miss this key.
         c.api_key = " \u3000\t";
         c.api_url = "";
         // An empty list gives noPrinters alone, without allDisabled or noReceiptPrinter on top.
         c.printers.clear();
       },
       {{"noKey", {}}, {"noUrl", {}}, {"noPrinters", {}}}},
      {"failover checked without stations",
       [](AppConfig& c) {
         c.api_key = "";
         c.api_url = "";
         c.printers.clear();
         c.failover_to = "x";
       },
       {{"noKey", {}}, {"noUrl", {}}, {"noPrinters", {}}, {"failoverMissing", {"x"}}}},
      {"every station inactive",
       [](AppConfig& c) {
         // With no active station, allDisabled stands in for the receipt warning, although no
         // active station takes receipts either.
         for (auto& s : c.printers) {
           s.active = false;
         }
       },
       {{"allDisabled", {}}}},
      {"failover to an inactive station",
       [](AppConfig& c) {
         // The spare exists but is inactive, so it is no valid failover target. Being inactive, it
         // adds no warnings of its own.
         c.printers.push_back(station("spare", false, {"9"}));
         c.failover_to = "spare";
       },
       {{"failoverMissing", {"spare"}}}},
      {"failover to an active station", [](AppConfig& c) { c.failover_to = "kitchen"; }, {}},
      {"empty failover text counts as present",
       [](AppConfig& c) { c.failover_to = ""; },
       {{"failoverMissing", {""}}}},
      {"three equal ids give one issue",
       [](AppConfig& c) {
         // The categories differ, so no overlap issue mixes in with the single duplicateId.
         c.printers = {station("a", true, {"1"}, true), station("a", false, {"2"}),
                       station("a", true, {"3"})};
       },
       {{"duplicateId", {}}}},
      {"ids differing in case are distinct",
       [](AppConfig& c) {
         c.printers = {station("a", true, {"1"}, true), station("A", true, {"2"})};
       },
       {}},
      {"active station without categories or receipts",
       [](AppConfig& c) { c.printers = {station("s1", true, {}, false, "Grill")}; },
       {{"noCategories", {"Grill"}}, {"noReceiptPrinter", {}}}},
      {"inactive receipt station does not count",
       [](AppConfig& c) {
         c.printers = {station("r", false, {}, true), station("k", true, {"1"})};
       },
       {{"noReceiptPrinter", {}}}},
      {"overlap counts repeats of the first station",
       [](AppConfig& c) {
         // The count runs over the first station's list: "1" is not in B, and "2" is there twice,
         // giving 2. With the stations swapped, as in the next case, B's "2" matches once and "3"
         // not at all, giving 1.
         c.printers = {station("a", true, {"1", "2", "2"}, true, "A"),
                       station("b", true, {"2", "3"}, false, "B")};
       },
       {{"overlap", {"A", "B", "2"}}}},
      {"overlap in the other order",
       [](AppConfig& c) {
         c.printers = {station("b", true, {"2", "3"}, true, "B"),
                       station("a", true, {"1", "2", "2"}, false, "A")};
       },
       {{"overlap", {"B", "A", "1"}}}},
      {"overlap pairs in list order, inactive ones skipped",
       [](AppConfig& c) {
         // Four stations share category "1", but X is inactive, which leaves the pairs A-B, A-C
         // and B-C.
         c.printers = {station("a", true, {"1"}, true, "A"), station("b", true, {"1"}, false, "B"),
                       station("x", false, {"1"}, false, "X"),
                       station("c", true, {"1"}, false, "C")};
       },
       {{"overlap", {"A", "B", "1"}}, {"overlap", {"A", "C", "1"}}, {"overlap", {"B", "C", "1"}}}},
  };
  for (const auto& c : cases) {
    AppConfig config = valid_config();
    c.change(config);
    EXPECT_EQ(validate_config(config), c.expected) << c.name;
  }
}

TEST(ValidateConfig, ErrorsLeaveOutTheWarningsAndJoinAsTheRefusal) {
  AppConfig config = valid_config();
  config.api_key = "";
  // The shared id is an error and the shared category only a warning, so config_errors must keep
  // the first and drop the second.
  config.printers = {station("a", true, {"1"}, true, "A"), station("a", true, {"1"}, false, "B")};
  EXPECT_EQ(codes(validate_config(config)),
            (std::vector<std::string>{"noKey", "duplicateId", "overlap"}));
  const auto errors = config_errors(config);
  EXPECT_EQ(codes(errors), (std::vector<std::string>{"noKey", "duplicateId"}));
  // Issues are joined by a newline, with none after the last.
  EXPECT_EQ(describe_issues(errors),
            "No API key \u2014 the agent cannot receive orders.\nTwo printers share an id.");
}

TEST(DescribeIssue, MessagesWithTheirArguments) {
  // A missing argument shows as "?", and an unknown code is shown as the code itself with its
  // arguments ignored.
  const std::vector<std::pair<ConfigIssue, std::string>> cases = {
      {{"noKey", {}}, "No API key \u2014 the agent cannot receive orders."},
      {{"noUrl", {}}, "No API URL."},
      {{"noPrinters", {}}, "No printers configured."},
      {{"allDisabled", {}}, "Every printer is disabled \u2014 nothing will print."},
      {{"failoverMissing", {"bar"}}, "Failover target `bar` is not an active printer."},
      {{"failoverMissing", {}}, "Failover target `?` is not an active printer."},
      {{"duplicateId", {}}, "Two printers share an id."},
      {{"noCategories", {"Grill"}},
       "`Grill` has no categories and is not the receipt printer \u2014 nothing will ever print "
       "there."},
      {{"noReceiptPrinter", {}},
       "No printer is marked to receive receipts; one will be picked arbitrarily."},
      {{"overlap", {"A", "B", "2"}},
       "`A` and `B` share 2 categories \u2014 both will print the same items."},
      {{"overlap", {"A"}}, "`A` and `?` share ? categories \u2014 both will print the same items."},
      // Arguments are shown as they are, never read as placeholders themselves.
      {{"overlap", {"{1}", "B", "3"}},
       "`{1}` and `B` share 3 categories \u2014 both will print the same items."},
      {{"nope", {"x"}}, "nope"},
  };
  for (const auto& [issue, text] : cases) {
    EXPECT_EQ(describe_issue(issue), text) << issue.code;
  }
}

// --- migration ----------------------------------------------------------------------------

TEST(MigrateConfig, PosAddressMovesOnceOffTheRetiredSite) {
  struct Case {
    std::string stored;
    std::string expected;
  };
  const std::string retired = retired_pos_url();
  // For the comparison, surrounding blanks and trailing slashes are ignored, so " /// " counts as
  // blank. An address that is kept stays exactly as stored, spaces included, and a path after the
  // retired address makes it a different one.
  const std::vector<Case> cases = {
      {"  " + retired + "//\t", default_pos_url()},
      {retired, default_pos_url()},
      {"   ", default_pos_url()},
      {"", default_pos_url()},
      {" /// ", default_pos_url()},
      {retired + "/menu", retired + "/menu"},
      {" https://elsewhere.test/ ", " https://elsewhere.test/ "},
  };
  for (const auto& c : cases) {
    AppConfig config;
    config.pos_url = c.stored;
    migrate_config(config);
    EXPECT_EQ(config.pos_url, c.expected) << c.stored;
    // The flag is set even when the address was kept, so the move is considered only once.
    EXPECT_TRUE(config.pos_domain_migrated);
    // Once migrated, the address is left alone even when it is blank again.
    config.pos_url = retired;
    migrate_config(config);
    EXPECT_EQ(config.pos_url, retired);
  }
}

TEST(MigrateConfig, AddressDifferingOnlyInCaseOrSchemeStays) {
  const std::string retired = retired_pos_url();
  std::string upper = retired;
  for (auto& ch : upper) {
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  // Cuts off the five characters of "https", so this relies on the retired address starting with
  // that scheme.
  std::string plain = "http" + retired.substr(5);  // "https..." -> "http..."
  for (const auto& stored : {upper, plain}) {
    AppConfig config;
    config.pos_url = stored;
    migrate_config(config);
    EXPECT_EQ(config.pos_url, stored);
  }
}

TEST(MigrateConfig, AdminKeyAndPairingFlag) {
  struct Case {
    const char* name;
    std::string api_key;
    bool active;
    bool onboarded_before;
    std::string admin_url;
    std::string admin_key;
    bool onboarded_after;
    std::string admin_key_after;
  };
  const std::string dflt = default_admin_key();
  // Pairing needs both a key that is not blank and an active station, and a flag already set
  // survives when both are lacking. The admin key is filled in only when it is blank and the admin
  // address is not.
  const std::vector<Case> cases = {
      {"paired by key and active station", "k", true, false, "https://a.test", "mine", true,
       "mine"},
      {"blank key never pairs", " ", true, false, "https://a.test", "mine", false, "mine"},
      {"no active station never pairs", "k", false, false, "https://a.test", "mine", false, "mine"},
      {"pairing is never cleared", "", false, true, "https://a.test", "mine", true, "mine"},
      {"blank admin key filled in", "", false, false, "https://a.test", "  ", false, dflt},
      {"blank admin url leaves it", "", false, false, " ", "  ", false, "  "},
  };
  for (const auto& c : cases) {
    AppConfig config;
    config.api_key = c.api_key;
    config.printers = {station("s", c.active, {"1"})};
    config.onboarded = c.onboarded_before;
    config.admin_url = c.admin_url;
    config.admin_key = c.admin_key;
    migrate_config(config);
    EXPECT_EQ(config.onboarded, c.onboarded_after) << c.name;
    EXPECT_EQ(config.admin_key, c.admin_key_after) << c.name;
  }
}

TEST(MigrateConfig, ReceiptStationFollowsThePickOrder) {
  struct Case {
    const char* name;
    std::vector<PrinterConfig> stations;
    std::vector<bool> receipts_after;
  };
  // An active station that is already marked ends the search. Otherwise the first active station
  // without categories is marked, and failing that the first active one. An old mark on an
  // inactive station is not removed, which is why that case ends with two marks.
  const std::vector<Case> cases = {
      {"already marked, nothing changes",
       {station("a", true, {}), station("b", true, {"1"}, true)},
       {false, true}},
      {"first active without categories",
       {station("a", false, {}), station("b", true, {"1"}), station("c", true, {}),
        station("d", true, {})},
       {false, false, true, false}},
      {"else the first active",
       {station("a", false, {}), station("b", true, {"1"}), station("c", true, {"2"})},
       {false, true, false}},
      {"inactive marked station does not count",
       {station("a", false, {}, true), station("b", true, {"1"})},
       {true, true}},
      {"nothing active", {station("a", false, {}), station("b", false, {"1"})}, {false, false}},
  };
  for (const auto& c : cases) {
    AppConfig config;
    config.printers = c.stations;
    migrate_config(config);
    std::vector<bool> got;
    for (const auto& s : config.printers) {
      got.push_back(s.receives_receipts);
    }
    EXPECT_EQ(got, c.receipts_after) << c.name;
  }
}

TEST(MigrateConfig, MarkedReceiptStationSilencesBothWarnings) {
  AppConfig config = valid_config();
  // The only station is active, has no categories and takes no receipts, so it raises both
  // warnings. Migration marks it for receipts: that supplies the receipt station and also makes
  // its lack of categories acceptable.
  config.printers = {station("s1", true, {}, false, "Grill")};
  EXPECT_EQ(codes(validate_config(config)),
            (std::vector<std::string>{"noCategories", "noReceiptPrinter"}));
  migrate_config(config);
  EXPECT_TRUE(validate_config(config).empty());
}

}  // namespace
}  // namespace zelmo
