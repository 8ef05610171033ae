#pragma once

// Semantic versions (major.minor.patch, an optional pre-release after "-", optional build
// metadata after "+") and their precedence, which decides whether a release is newer than
// the running program. Strict: no leading "v", no leading zeros in numbers, no empty parts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmo::shell::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
};

// None when the text is not a semantic version.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: negative, zero or positive as a is lower than, equal to or higher than b.
// Build metadata plays no part; a pre-release is lower than its release.
int compare_semver(const SemVer& a, const SemVer& b);

// Whether `candidate` is a semantic version higher than `current`; false when either is not
// a semantic version.
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace zelmo::shell::updater
