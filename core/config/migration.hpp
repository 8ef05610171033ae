#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/config/settings.hpp"

namespace zelmo {

// One problem found in the settings: a code and the arguments of its message. Replies carry
// code and arguments; describe_issue gives the operator's sentence.
struct ConfigIssue {
  std::string code;
  std::vector<std::string> args;

  bool operator==(const ConfigIssue&) const = default;
};

namespace issue_code {
// Errors: the agent does not start while any of these stands.
inline constexpr std::string_view kNoKey = "noKey";
inline constexpr std::string_view kNoUrl = "noUrl";
inline constexpr std::string_view kNoPrinters = "noPrinters";
inline constexpr std::string_view kAllDisabled = "allDisabled";
inline constexpr std::string_view kFailoverMissing = "failoverMissing";
inline constexpr std::string_view kDuplicateId = "duplicateId";
// Warnings.
inline constexpr std::string_view kNoCategories = "noCategories";
inline constexpr std::string_view kNoReceiptPrinter = "noReceiptPrinter";
inline constexpr std::string_view kOverlap = "overlap";
}  // namespace issue_code

// Brings a loaded record up to date: the pairing flag, the one-time move off the retired POS
// address, a missing admin key and a receipt station. Runs on every loaded file, never on the
// default settings.
void migrate_config(AppConfig& config);

// Everything wrong or doubtful in the settings, errors first in a fixed order, then warnings.
std::vector<ConfigIssue> validate_config(const AppConfig& config);

// validate_config without the warnings: what stops the agent from starting.
std::vector<ConfigIssue> config_errors(const AppConfig& config);

// The issue's sentence; an unknown code reads as itself, a missing argument as "?".
std::string describe_issue(const ConfigIssue& issue);

// The sentences of the issues, one per line: the refusal to start the agent.
std::string describe_issues(const std::vector<ConfigIssue>& issues);

}  // namespace zelmo

namespace zelmo::json {

// Written compactly inside the command replies.
template <>
struct Record<ConfigIssue> {
  static constexpr std::string_view name = "ConfigIssue";
  static auto fields() {
    return std::tuple{
        required("code", &ConfigIssue::code),
        required("args", &ConfigIssue::args),
    };
  }
};

}  // namespace zelmo::json
