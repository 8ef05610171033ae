#pragma once

// The release manifest: a static JSON file, one per release channel, naming the newest
// release and, per platform, where its installer is and its signature:
//   {"version": "0.1.56", "notes": "...",
//    "platforms": {"windows-x86_64": {"url": "https://...", "signature": "..."},
//                  "linux-x86_64": {...}}}
// `notes` may be absent or null; other members are ignored. A platform without an entry has
// no update. The signature is the base64 text of the release's signature file
// (signature.hpp).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/base/result.hpp"
#include "core/json/json.hpp"

namespace zelmo::shell::updater {

// Platform names of the manifest.
inline constexpr std::string_view kWindowsX64 = "windows-x86_64";
inline constexpr std::string_view kLinuxX64 = "linux-x86_64";

// This build's platform name; empty where releases have none (no update is ever found).
std::string_view current_platform();

struct PlatformRelease {
  std::string url;
  std::string signature;
};

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  // A platform named twice makes the manifest unreadable: neither entry is more right.
  std::map<std::string, PlatformRelease, json::UniqueKeys> platforms;
};

// What a check found: a release newer than the running program, for this platform.
struct FoundUpdate {
  std::string version;
  std::optional<std::string> notes;
  PlatformRelease release;
};

// The longest version a manifest may name.
inline constexpr std::size_t kMaxVersionLength = 64;

// Reads a manifest; its version must be a semantic version of at most kMaxVersionLength
// characters. Failure texts begin with "invalid update manifest: ".
Result<Manifest, std::string> read_manifest(std::string_view text);

// The manifest's release for `platform` when it is newer than `current_version`.
std::optional<FoundUpdate> pick_update(const Manifest& manifest, std::string_view platform,
                                       std::string_view current_version);

}  // namespace zelmo::shell::updater

namespace zelmo::json {

template <>
struct Record<shell::updater::PlatformRelease> {
  static constexpr std::string_view name = "PlatformRelease";
  static auto fields() {
    using P = shell::updater::PlatformRelease;
    return std::tuple{required("url", &P::url), required("signature", &P::signature)};
  }
};

template <>
struct Record<shell::updater::Manifest> {
  static constexpr std::string_view name = "Manifest";
  static auto fields() {
    using M = shell::updater::Manifest;
    return std::tuple{required("version", &M::version), optional("notes", &M::notes),
                      required("platforms", &M::platforms)};
  }
};

}  // namespace zelmo::json
