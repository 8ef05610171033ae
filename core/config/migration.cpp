/*
 * Repairs a loaded settings record and judges whether the agent can run with it. Migration edits
 * the record in place; validation leaves it untouched and collects issues as codes with arguments.
 * The strict check is the same validation with the warning codes filtered out, and the describing
 * functions turn codes into sentences through one message table. Validating a record that was not
 * migrated can report gaps that migration would have filled, such as a missing receipt station.
 */
#include "core/config/migration.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "core/base/unicode.hpp"
#include "core/config/settings_file.hpp"

namespace zelmo {
namespace {

bool any_active(const std::vector<PrinterConfig>& stations) {
  return std::any_of(stations.begin(), stations.end(), [](const auto& s) { return s.active; });
}

ConfigIssue issue(std::string_view code, std::vector<std::string> args = {}) {
  return ConfigIssue{std::string(code), std::move(args)};
}

// A code not listed here counts as an error, so config_errors keeps it; a new warning has to be
// added here as well as to kMessages.
bool is_warning(const ConfigIssue& issue) {
  return issue.code == issue_code::kOverlap || issue.code == issue_code::kNoCategories ||
         issue.code == issue_code::kNoReceiptPrinter;
}

struct Message {
  std::string_view code;
  std::string_view text;  // {0}, {1}, {2} stand for the arguments
};

constexpr std::array<Message, 9> kMessages{{
    {issue_code::kNoKey, "No API key \u2014 the agent cannot receive orders."},
    {issue_code::kNoUrl, "No API URL."},
    {issue_code::kNoPrinters, "No printers configured."},
    {issue_code::kAllDisabled, "Every printer is disabled \u2014 nothing will print."},
    {issue_code::kFailoverMissing, "Failover target `{0}` is not an active printer."},
    {issue_code::kDuplicateId, "Two printers share an id."},
    {issue_code::kNoCategories,
     "`{0}` has no categories and is not the receipt printer \u2014 nothing will ever print "
     "there."},
    {issue_code::kNoReceiptPrinter,
     "No printer is marked to receive receipts; one will be picked arbitrarily."},
    {issue_code::kOverlap,
     "`{0}` and `{1}` share {2} categories \u2014 both will print the same items."},
}};

// Only "{digit}" is a placeholder; the templates hold no other braces.
std::string fill(std::string_view text, const std::vector<std::string>& args) {
  // Inserted arguments are not scanned again, so a station name holding "{1}" comes out as
  // written. With the single argument Bar, "{0}" gives Bar and "{1}" gives "?".
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && i + 2 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9' &&
        text[i + 2] == '}') {
      const auto n = static_cast<std::size_t>(text[i + 1] - '0');
      out += n < args.size() ? args[n] : "?";
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

void migrate_config(AppConfig& config) {
  // Only ever sets the flag: removing the key or disabling the stations later does not clear it.
  if (!unicode::is_blank(config.api_key) && any_active(config.printers)) {
    config.onboarded = true;
  }

  // The flag is set even when the address is kept, so once the record is saved the move is not
  // tried again. Only the view is trimmed: a custom address keeps its own spaces and slashes,
  // while a lone "/" shrinks to nothing and takes the default.
  if (!config.pos_domain_migrated) {
    std::string_view url = unicode::trim(config.pos_url);
    while (!url.empty() && url.back() == '/') {
      url.remove_suffix(1);
    }
    if (url.empty() || url == retired_pos_url()) {
      config.pos_url = default_pos_url();
    }
    config.pos_domain_migrated = true;
  }

  if (unicode::is_blank(config.admin_key) && !unicode::is_blank(config.admin_url)) {
    config.admin_key = default_admin_key();
  }

  // Prefers an active station already marked, then the first active one without categories, then
  // the first active one. With station 0 disabled, 1 with categories and 2 without, station 2 is
  // marked; with none active nothing changes.
  if (auto i = receipt_printer_index(config.printers)) {
    config.printers[*i].receives_receipts = true;
  }
}

std::vector<ConfigIssue> validate_config(const AppConfig& config) {
  std::vector<ConfigIssue> issues;
  const auto& stations = config.printers;

  if (unicode::is_blank(config.api_key)) {
    issues.push_back(issue(issue_code::kNoKey));
  }
  if (unicode::is_blank(config.api_url)) {
    issues.push_back(issue(issue_code::kNoUrl));
  }
  // any_active is also false for an empty list, so the empty case has to be tested first.
  if (stations.empty()) {
    issues.push_back(issue(issue_code::kNoPrinters));
  } else if (!any_active(stations)) {
    issues.push_back(issue(issue_code::kAllDisabled));
  }
  if (config.failover_to) {
    const bool found = std::any_of(stations.begin(), stations.end(), [&](const auto& s) {
      return s.active && s.id == *config.failover_to;
    });
    if (!found) {
      issues.push_back(issue(issue_code::kFailoverMissing, {*config.failover_to}));
    }
  }
  // Disabled stations count too. One issue is enough however many ids repeat, as its message names
  // none.
  for (std::size_t i = 0; i < stations.size(); ++i) {
    const bool repeated =
        std::any_of(stations.begin() + static_cast<std::ptrdiff_t>(i) + 1, stations.end(),
                    [&](const auto& s) { return s.id == stations[i].id; });
    if (repeated) {
      issues.push_back(issue(issue_code::kDuplicateId));
      break;
    }
  }
  for (const auto& s : stations) {
    if (s.active && s.collection_ids.empty() && !s.receives_receipts) {
      issues.push_back(issue(issue_code::kNoCategories, {s.collection_name}));
    }
  }
  if (any_active(stations) && std::none_of(stations.begin(), stations.end(), [](const auto& s) {
        return s.active && s.receives_receipts;
      })) {
    issues.push_back(issue(issue_code::kNoReceiptPrinter));
  }
  for (std::size_t a = 0; a < stations.size(); ++a) {
    const auto& first = stations[a];
    if (!first.active || first.collection_ids.empty()) {
      continue;
    }
    for (std::size_t b = a + 1; b < stations.size(); ++b) {
      const auto& second = stations[b];
      if (!second.active || second.collection_ids.empty()) {
        continue;
      }
      const auto& theirs = second.collection_ids;
      // Counts the entries of the first list found in the second: {a, b, c} against {b, c, d}
      // gives 2. An id listed twice in the first counts twice.
      const auto shared = std::count_if(
          first.collection_ids.begin(), first.collection_ids.end(), [&](const auto& id) {
            return std::find(theirs.begin(), theirs.end(), id) != theirs.end();
          });
      if (shared > 0) {
        issues.push_back(issue(issue_code::kOverlap, {first.collection_name, second.collection_name,
                                                      std::to_string(shared)}));
      }
    }
  }
  return issues;
}

std::vector<ConfigIssue> config_errors(const AppConfig& config) {
  auto issues = validate_config(config);
  std::erase_if(issues, is_warning);
  return issues;
}

std::string describe_issue(const ConfigIssue& issue) {
  for (const auto& m : kMessages) {
    if (m.code == issue.code) {
      return fill(m.text, issue.args);
    }
  }
  return issue.code;
}

std::string describe_issues(const std::vector<ConfigIssue>& issues) {
  std::string out;
  for (std::size_t i = 0; i < issues.size(); ++i) {
    if (i > 0) {
      out += '\n';
    }
    out += describe_issue(issues[i]);
  }
  return out;
}

}  // namespace zelmo
