#pragma once

// The updater: asks the release manifest whether a newer release exists for this platform,
// downloads its installer, keeps it only when its signature holds against the build's public
// key, and runs it quietly when the printer panel says printing allows.
//
// The three steps are the panel's host commands (updater_commands.hpp), in order: check,
// download of the version the check found, install of the version downloaded. Every request
// goes through the core HTTPS client, peer verification on, HTTPS only, with a size and a
// time limit per kind. Manifest endpoints are tried in order; the next is tried only when one
// cannot be read (unreachable, an error status, not a manifest); a manifest that names no
// newer release for this platform ends the check with no update.
//
// Thread safety: every operation may be called from any thread, also at once; what a check
// found and what a download kept sit behind one lock, which no request holds.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/updater/install.hpp"
#include "app/shell/updater/manifest.hpp"
#include "core/base/guarded.hpp"
#include "core/base/result.hpp"

namespace zelmo::shell::updater {

struct UpdaterConfig {
  // Manifest addresses, tried in this order. None: the updater never looks.
  std::vector<std::string> endpoints;
  // The release-signing public key (signature.hpp). Empty: the updater never looks.
  std::string public_key;
  std::string current_version;
  // The manifest's name of this platform; empty finds no update.
  std::string platform;
  // Where verified installers are kept.
  std::filesystem::path download_dir;
  // PEM roots that replace the system's (tests trust their own CA).
  std::optional<std::string> trusted_ca_pem;
  std::chrono::milliseconds manifest_time_limit{15000};
  std::size_t manifest_size_limit = 1024 * 1024;
  std::chrono::milliseconds download_time_limit{std::chrono::minutes(10)};
  std::size_t download_size_limit = 256 * 1024 * 1024;
  // Runs a verified installer (tests record the call); none where installing is not
  // available.
  Installer install = system_installer();
};

// The endpoints in the order they are tried: the production one, then, in a development
// build only, the development one; empty ones left out.
std::vector<std::string> manifest_endpoints(std::string_view production,
                                            std::string_view development, bool development_build);

// The program's updater configuration: the build's endpoints and public key, the package
// version, this platform, the folder "updates" in the settings folder, the system installer.
UpdaterConfig updater_config_from_build();

// What `updater_check` answers when a newer release was found.
struct UpdateInfo {
  std::string version;
  std::string currentVersion;
  std::optional<std::string> notes;
};

class Updater {
 public:
  explicit Updater(UpdaterConfig config);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Whether the configuration lets it look at all (an endpoint and a public key).
  bool enabled() const;

  // The newer release for this platform, none when there is none (or the updater is not
  // enabled: then without any request). Fails when no endpoint could be read, or the public
  // key of the build is not valid; the texts of every endpoint's failure, "; "-joined.
  Result<std::optional<UpdateInfo>, std::string> check();

  // Downloads the installer of `version`, which the last check must have found, checks its
  // signature and keeps it in the download folder; nothing of a failed download is kept.
  // One download at a time: a second while one runs fails at once.
  Result<void, std::string> download(std::string_view version);

  // Checks the kept installer of `version` again and runs it. Without an installer it fails
  // at once with kInstallNotAvailable: the download stays for a person to install.
  Result<void, std::string> install(std::string_view version);

  const UpdaterConfig& config() const { return config_; }

 private:
  struct Kept {
    std::string version;
    std::filesystem::path path;
    std::string signature;
  };
  struct State {
    std::optional<FoundUpdate> found;
    std::optional<Kept> kept;
  };
  Result<std::optional<FoundUpdate>, std::string> read_endpoint(const std::string& endpoint) const;
  std::filesystem::path installer_path(std::string_view version) const;
  void remove_other_downloads(const std::filesystem::path& keep) const;

  const UpdaterConfig config_;
  mutable Guarded<State> state_;
  // Held for a whole download: two would write the same file.
  std::mutex download_;
};

// The updater the program runs with, from updater_config_from_build().
std::shared_ptr<Updater> make_build_updater();

}  // namespace zelmo::shell::updater

namespace zelmo::json {

template <>
struct Record<shell::updater::UpdateInfo> {
  static constexpr std::string_view name = "UpdateInfo";
  static auto fields() {
    using U = shell::updater::UpdateInfo;
    return std::tuple{required("version", &U::version),
                      required("currentVersion", &U::currentVersion), optional("notes", &U::notes)};
  }
};

}  // namespace zelmo::json
