#include "app/shell/updater/updater.hpp"

#include <system_error>

#include "app/shell/updater/semver.hpp"
#include "app/shell/updater/signature.hpp"
#include "core/api/net/https_client.hpp"
#include "core/base/files.hpp"
#include "core/build_settings.hpp"
#include "core/config/settings_file.hpp"
#include "core/logs/log.hpp"
#include "core/platform/environment.hpp"

namespace zelmo::shell::updater {
namespace {

constexpr std::string_view kTarget = "zelmo_pos_lib::updater";
// installer_path puts this at the front of file names and remove_other_downloads recognizes files
// by it, so both must keep using the same text.
constexpr std::string_view kFilePrefix = "zelmo-pos-";
// Files in the download folder looked at when older downloads are cleared.
constexpr int kMaxFolderEntries = 1000;

// Built anew for a request, because manifests and installers have different time and size limits.
api::net::HttpsClient client(const UpdaterConfig& config, std::chrono::milliseconds limit,
                             std::size_t size) {
  api::net::HttpsOptions options;
  options.trusted_ca_pem = config.trusted_ca_pem;
  options.time_limit = limit;
  options.body_limit = size;
  return api::net::HttpsClient(std::move(options));
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    out += out.empty() ? "" : "; ";
    out += p;
  }
  return out;
}

// A file that is already gone or cannot be removed is accepted: this is cleanup, and the caller
// has its own result to report.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

// The order matters: check asks the endpoints from first to last. With both addresses empty the
// list is empty, which turns the updater off.
std::vector<std::string> manifest_endpoints(std::string_view production,
                                            std::string_view development, bool development_build) {
  std::vector<std::string> out;
  if (!production.empty()) {
    out.emplace_back(production);
  }
  if (development_build && !development.empty()) {
    out.emplace_back(development);
  }
  return out;
}

UpdaterConfig updater_config_from_build() {
  UpdaterConfig config;
  config.endpoints = manifest_endpoints(build::kUpdateEndpoint, build::kUpdateDevEndpoint,
                                        build::kDevelopmentBuild);
  config.public_key = build::kUpdatePublicKey;
  config.current_version = build::kVersion;
  config.platform = std::string(current_platform());
  config.download_dir = config_dir() / "updates";
  return config;
}

std::shared_ptr<Updater> make_build_updater() {
  return std::make_shared<Updater>(updater_config_from_build());
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

bool Updater::enabled() const {
  return !config_.endpoints.empty() && !config_.public_key.empty();
}

// Has three outcomes: a failure, an empty optional when the manifest was read but offers nothing
// newer for this platform, and an update. check moves on to the next endpoint after a failure
// alone.
Result<std::optional<FoundUpdate>, std::string> Updater::read_endpoint(
    const std::string& endpoint) const {
  auto answer =
      client(config_, config_.manifest_time_limit, config_.manifest_size_limit).get(endpoint);
  if (!answer) {
    return fail("fetching the update manifest: " + answer.error().message);
  }
  if (answer->status != 200) {
    return fail("the update manifest answered HTTP " + std::to_string(answer->status));
  }
  auto manifest = read_manifest(answer->body);
  if (!manifest) {
    return fail(std::move(manifest.error()));
  }
  return pick_update(*manifest, config_.platform, config_.current_version);
}

Result<std::optional<UpdateInfo>, std::string> Updater::check() {
  // An updater without endpoints or a key reports no update rather than an error.
  if (!enabled()) {
    return std::optional<UpdateInfo>{};
  }
  // A key that cannot check anything makes every download useless: say so before fetching.
  if (auto key = read_public_key(config_.public_key); !key) {
    return fail(std::move(key.error()));
  }
  std::vector<std::string> failures;
  for (const auto& endpoint : config_.endpoints) {
    auto found = read_endpoint(endpoint);
    if (!found) {
      log::warn(kTarget, "update manifest unavailable",
                {{"endpoint", endpoint}, {"error", found.error()}});
      failures.push_back(std::move(found.error()));
      continue;
    }
    // Locked after the fetch, so a slow endpoint does not block other users of the state. An empty
    // result is stored too: it clears an earlier find, and download then refuses that version.
    auto state = state_.lock();
    if (!state) {
      return fail(std::string(state.error().message()));
    }
    (*state)->found = *found;
    // The first endpoint that answers properly settles the check, even with no update; later ones
    // are not asked.
    if (!*found) {
      return std::optional<UpdateInfo>{};
    }
    log::info(kTarget, "update found",
              {{"version", (*found)->version}, {"current", config_.current_version}});
    return std::optional<UpdateInfo>{
        UpdateInfo{(*found)->version, config_.current_version, (*found)->notes}};
  }
  // Reached when each endpoint failed. enabled() made sure there was at least one, so there is a
  // failure to report.
  return fail(joined(failures));
}

// Version 0.1.56 on Windows gives "zelmo-pos-0.1.56-setup.exe" in the download folder.
std::filesystem::path Updater::installer_path(std::string_view version) const {
  // The version is a semantic version (letters, digits, ".", "-", "+"): it cannot leave the
  // folder.
  return config_.download_dir / (std::string(kFilePrefix) + std::string(version) + "-setup" +
                                 std::string(installer_suffix()));
}

void Updater::remove_other_downloads(const std::filesystem::path& keep) const {
  std::error_code ec;
  // A missing or unreadable folder sets ec, and the loop then does not run.
  std::filesystem::directory_iterator it(config_.download_dir, ec);
  int seen = 0;
  for (; !ec && it != std::filesystem::directory_iterator() && seen < kMaxFolderEntries;
       it.increment(ec), ++seen) {
    const auto& path = it->path();
    // Matching by prefix leaves foreign files alone, and also catches ".tmp" leftovers of earlier
    // downloads.
    if (path != keep && path.filename().string().starts_with(kFilePrefix)) {
      remove_quietly(path);
    }
  }
}

Result<void, std::string> Updater::download(std::string_view version) {
  std::unique_lock only_one(download_, std::try_to_lock);
  if (!only_one.owns_lock()) {
    return fail(std::string("an update download is already running"));
  }
  std::optional<FoundUpdate> found;
  {
    auto state = state_.lock();
    if (!state) {
      return fail(std::string(state.error().message()));
    }
    found = (*state)->found;
  }
  if (!found || found->version != version) {
    return fail("no update to version " + std::string(version) + " was found");
  }
  const auto target = installer_path(found->version);
  auto discard = [&](std::string error) -> Result<void, std::string> {
    remove_quietly(target);
    log::warn(kTarget, "update download discarded",
              {{"version", found->version}, {"error", error}});
    return fail(std::move(error));
  };
  log::info(kTarget, "downloading update", {{"version", found->version}});
  auto answer = client(config_, config_.download_time_limit, config_.download_size_limit)
                    .get(found->release.url);
  if (!answer) {
    return discard("downloading the update: " + answer.error().message);
  }
  if (answer->status != 200) {
    return discard("the update download answered HTTP " + std::to_string(answer->status));
  }
  if (auto verified = verify_download(config_.public_key, found->release.signature, answer->body,
                                      ReleaseId{found->version, config_.platform});
      !verified) {
    return discard(std::move(verified.error()));
  }
  if (auto made = create_private_directories(config_.download_dir); !made) {
    return discard("creating the download folder: " + made.error().message());
  }
  auto temp = target;
  temp += ".tmp";
  if (auto written = write_file_atomically(target, temp, answer->body); !written) {
    remove_quietly(temp);
    return discard("saving the update: " + written.error().error.message());
  }
  remove_other_downloads(target);
  {
    auto state = state_.lock();
    if (!state) {
      return fail(std::string(state.error().message()));
    }
    (*state)->kept = Kept{found->version, target, found->release.signature};
  }
  log::info(kTarget, "update downloaded and verified",
            {{"version", found->version}, {"path", platform::path_to_utf8(target)}});
  return {};
}

Result<void, std::string> Updater::install(std::string_view version) {
  std::optional<Kept> kept;
  {
    auto state = state_.lock();
    if (!state) {
      return fail(std::string(state.error().message()));
    }
    kept = (*state)->kept;
  }
  if (!kept || kept->version != version) {
    return fail("no verified download of version " + std::string(version));
  }
  // Nothing is read or logged: asking again changes nothing here.
  if (!config_.install) {
    return fail(std::string(kInstallNotAvailable));
  }
  if (!is_newer_version(kept->version, config_.current_version)) {
    return fail("version " + kept->version + " is not newer than the running " +
                config_.current_version);
  }
  // The file waited on disk since its check: check it again right before it runs.
  auto bytes = read_file(kept->path);
  Result<void, std::string> verified =
      bytes ? verify_download(config_.public_key, kept->signature, *bytes,
                              ReleaseId{kept->version, config_.platform})
            : Result<void, std::string>(fail("reading the update: " + bytes.error().message()));
  if (!verified) {
    remove_quietly(kept->path);
    if (auto state = state_.lock()) {
      (*state)->kept.reset();
    }
    log::warn(kTarget, "update download discarded",
              {{"version", kept->version}, {"error", verified.error()}});
    return fail(std::move(verified.error()));
  }
  log::info(kTarget, "installing update", {{"version", kept->version}});
  auto installed = config_.install(kept->path);
  if (!installed) {
    log::warn(kTarget, "update install failed",
              {{"version", kept->version}, {"error", installed.error()}});
    return fail(std::move(installed.error()));
  }
  return {};
}

}  // namespace zelmo::shell::updater
