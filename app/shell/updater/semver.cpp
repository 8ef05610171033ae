/*
 * Parses version text and ranks two versions. parse_semver peels the text from the right: build
 * metadata, then the pre-release, then the three core numbers. compare_semver walks the same
 * pieces from the left and stops at the first difference. It relies on the parser having refused
 * leading zeros, because numeric identifiers are kept as text and compared by length.
 */
#include "app/shell/updater/semver.hpp"

#include <algorithm>
#include <charconv>

namespace zelmo::shell::updater {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// Gives none for an empty text, a leading zero or a value beyond 64 bits: "0" reads as 0, "01" is
// refused.
std::optional<std::uint64_t> number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Splits at every dot; each part must be a non-empty run of identifier characters.
std::optional<std::vector<std::string>> identifiers(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const auto dot = text.find('.');
    // Without another dot this takes the whole rest. A trailing dot, as in "rc.", leaves an empty
    // rest that the next pass refuses.
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) {
      return std::nullopt;
    }
    out.emplace_back(part);
    if (dot == std::string_view::npos) {
      return out;
    }
    text.remove_prefix(dot + 1);
  }
}

int compare_identifier(const std::string& a, const std::string& b) {
  const bool a_number = all_digits(a);
  const bool b_number = all_digits(b);
  if (a_number && b_number) {
    // With no leading zeros the longer number is the greater, so "9" ranks below "10", which plain
    // text order would reverse. At equal length, text order is number order.
    if (a.size() != b.size()) {
      return a.size() < b.size() ? -1 : 1;
    }
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_number != b_number) {
    return a_number ? -1 : 1;  // numbers rank below words
  }
  const int c = a.compare(b);
  return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  // Metadata goes first because it may hold dashes: in "1.2.3+a-b" the dash must not start a
  // pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!identifiers(text.substr(plus + 1))) {
      return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  SemVer out;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1));
    if (!pre) {
      return std::nullopt;
    }
    for (const auto& id : *pre) {
      if (all_digits(id) && !number(id)) {
        return std::nullopt;  // a leading zero
      }
    }
    out.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  // identifiers lets letters through here; number refuses them below.
  auto core = identifiers(text);
  if (!core || core->size() != 3) {
    return std::nullopt;
  }
  auto major = number((*core)[0]);
  auto minor = number((*core)[1]);
  auto patch = number((*core)[2]);
  if (!major || !minor || !patch) {
    return std::nullopt;
  }
  out.major = *major;
  out.minor = *minor;
  out.patch = *patch;
  return out;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // The core numbers are equal, so a missing pre-release decides: 1.0.0 ranks above 1.0.0-rc.1.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) {
      return 0;
    }
    return a.pre_release.empty() ? 1 : -1;
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (int c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) {
      return c;
    }
  }
  // The shared identifiers are equal, so the longer list wins: 1.0.0-rc is below 1.0.0-rc.1.
  if (a.pre_release.size() == b.pre_release.size()) {
    return 0;
  }
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  auto a = parse_semver(candidate);
  auto b = parse_semver(current);
  return a && b && compare_semver(*a, *b) > 0;
}

}  // namespace zelmo::shell::updater
