#include "app/shell/updater/manifest.hpp"

#include "app/shell/updater/semver.hpp"

namespace zelmo::shell::updater {

std::string_view current_platform() {
#if defined(_WIN32) && (defined(_M_X64) || defined(__x86_64__))
  return kWindowsX64;
#elif defined(__linux__) && defined(__x86_64__)
  return kLinuxX64;
#else
  return {};
#endif
}

Result<Manifest, std::string> read_manifest(std::string_view text) {
  constexpr std::string_view kPrefix = "invalid update manifest: ";
  auto manifest = json::read_text<Manifest>(text);
  if (!manifest) {
    return fail(std::string(kPrefix) + manifest.error().message);
  }
  if (manifest->version.size() > kMaxVersionLength) {
    return fail(std::string(kPrefix) + "the version is longer than " +
                std::to_string(kMaxVersionLength) + " characters");
  }
  if (!parse_semver(manifest->version)) {
    return fail(std::string(kPrefix) + "`" + manifest->version + "` is not a semantic version");
  }
  return std::move(*manifest);
}

std::optional<FoundUpdate> pick_update(const Manifest& manifest, std::string_view platform,
                                       std::string_view current_version) {
  // An empty platform stops here, so an entry under an empty key cannot match. Equal versions find
  // nothing either: 0.1.56 offered to 0.1.56 gives none.
  if (platform.empty() || !is_newer_version(manifest.version, current_version)) {
    return std::nullopt;
  }
  auto it = manifest.platforms.find(std::string(platform));
  if (it == manifest.platforms.end()) {
    return std::nullopt;
  }
  return FoundUpdate{manifest.version, manifest.notes, it->second};
}

}  // namespace zelmo::shell::updater
