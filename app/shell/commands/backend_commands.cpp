/*
 * Answers the panel's questions to the back end. Apart from test_connection, which uses only the
 * address and key it is given, the commands start by reading the settings file. Each one that
 * calls out builds a short-lived BackendClient, passes its context to the API call and turns an
 * API error into text. this_device also keeps the last identity it found in a shared cache, so
 * that repeated calls with the same key need no request.
 */
#include "app/shell/commands/backend_commands.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "app/shell/commands/settings_commands.hpp"
#include "app/shell/pages/records.hpp"
#include "core/api/api_error.hpp"
#include "core/api/protocol.hpp"
#include "core/base/unicode.hpp"
#include "core/build_settings.hpp"
#include "core/config/settings_file.hpp"
#include "core/json/json.hpp"
#include "core/logs/log.hpp"

namespace zelmo::shell {
namespace {

constexpr std::string_view kTarget = "zelmo_pos_lib";

Result<AppConfig, std::string> read_settings(const std::filesystem::path& config_file) {
  auto config = read_config_file(config_file);
  if (!config) {
    return fail(settings_error_text(config.error()));
  }
  return std::move(*config);
}

api::ApiEndpoint api_endpoint(std::string url, std::string key) {
  return api::ApiEndpoint{std::move(url), std::move(key), build::kAppCredential};
}

// The answer of `this_device`; a free object, so its keys (the identity's too) come out in
// byte order.
web::DeviceStatus device_status(std::optional<web::DeviceIdentity> device,
                                const AppConfig& config) {
  // With three printers of which two are active, the counts in the reply are 2 and 3.
  const auto active = static_cast<std::uint64_t>(std::count_if(
      config.printers.begin(), config.printers.end(), [](const auto& s) { return s.active; }));
  return web::DeviceStatus{std::move(device), config.onboarded,
                           web::PrinterCounts{active, config.printers.size()},
                           std::string(build::kVersion)};
}

// Takes two steps: the back end issues a token for the key, and the identity is then read from the
// claims inside that token. The `sub` claim becomes the device's id. Failure of either step gives
// no identity at all.
Result<web::DeviceIdentity, api::ApiError> look_up_device(const api::ApiEndpoint& endpoint,
                                                          const api::CallContext& context) {
  auto token = api::fetch_device_token(endpoint, context);
  if (!token) {
    return fail(std::move(token.error()));
  }
  auto claims = api::read_token_claims(token->token);
  if (!claims) {
    return fail(std::move(claims.error()));
  }
  return web::DeviceIdentity{std::move(claims->branch_name), std::move(claims->sub),
                             std::move(claims->name)};
}

}  // namespace

// Trims all three values, so stray spaces around a pasted address or key do no harm and a value of
// spaces alone counts as missing.
api::AdminEndpoint admin_endpoint_of(const AppConfig& config) {
  return api::AdminEndpoint{std::string(unicode::trim(config.admin_url)),
                            std::string(unicode::trim(config.api_key)),
                            std::string(unicode::trim(config.admin_key))};
}

// Names one gap at a time, in the order address, device key, admin key: with both address and
// admin key blank, only the address is reported. The last answer covers whatever else keeps the
// endpoint from being configured.
std::optional<std::string_view> control_channel_gap(const api::AdminEndpoint& endpoint) {
  if (api::admin_endpoint_configured(endpoint)) {
    return std::nullopt;
  }
  if (unicode::is_blank(endpoint.admin_url)) {
    return kNoAdminAddress;
  }
  if (unicode::is_blank(endpoint.device_key)) {
    return kNoDeviceKey;
  }
  return kNoAdminKey;
}

BackendClient::BackendClient(const App& app) : BackendClient(app.seams.backend_trusted_ca_pem) {}

// Without roots of its own the object stays empty, and context() leaves the client field as
// CallContext sets it.
BackendClient::BackendClient(const std::optional<std::string>& trusted_ca_pem) {
  if (trusted_ca_pem) {
    api::net::HttpsOptions options;
    options.trusted_ca_pem = trusted_ca_pem;
    options.plain_loopback = true;
    own_.emplace(std::move(options));
  }
}

api::CallContext BackendClient::context() const {
  api::CallContext context;
  if (own_) {
    // The context points into this object, so the BackendClient must stay alive until the call
    // that uses the context has returned. The commands below keep it in a local for that reason.
    context.client = &*own_;
  }
  return context;
}

Result<std::string, std::string> test_connection(const BackendCommandParts& parts,
                                                 cmd::TestConnection args) {
  const BackendClient client(parts.trusted_ca_pem);
  auto token = api::fetch_device_token(api_endpoint(std::move(args.apiUrl), std::move(args.apiKey)),
                                       client.context());
  if (!token) {
    return fail(api::api_error_text(token.error()));
  }
  return std::move(token->branch);
}

Result<std::string, std::string> test_admin_connection(const BackendCommandParts& parts,
                                                       cmd::TestAdminConnection) {
  // Tests the saved settings, not values typed into the page, so changes have to be saved before
  // they count here.
  auto config = read_settings(parts.config_file);
  if (!config) {
    return fail(std::move(config.error()));
  }
  const api::AdminEndpoint endpoint = admin_endpoint_of(*config);
  if (auto gap = control_channel_gap(endpoint)) {
    return fail(std::string(*gap) + std::string(kControlStaysClosed));
  }
  const BackendClient client(parts.trusted_ca_pem);
  auto token = api::fetch_control_token(endpoint, client.context());
  if (!token) {
    // The address is put before the error so the reader can see which server the failure came
    // from.
    return fail(endpoint.admin_url + " — " + api::api_error_text(token.error()));
  }
  return std::move(token->device_id);
}

Result<JsonText, std::string> load_catalog(const BackendCommandParts& parts,
                                           cmd::LoadCatalog args) {
  auto config = read_settings(parts.config_file);
  if (!config) {
    return fail(std::move(config.error()));
  }
  // A key given with the call stands for the saved one, and its address with it.
  if (args.apiKey && !unicode::is_blank(*args.apiKey)) {
    // Only this copy of the settings changes; nothing is written back. A key without an address
    // goes to the saved address, and an address without a key is ignored, so the saved key is
    // never sent to an address given with the call.
    config->api_key = std::string(unicode::trim(*args.apiKey));
    if (args.apiUrl && !unicode::is_blank(*args.apiUrl)) {
      config->api_url = std::string(unicode::trim(*args.apiUrl));
    }
  }
  // Checked after the override, so a key given with the call is enough even when none is saved.
  if (unicode::is_blank(config->api_key)) {
    return fail(std::string(kSetApiKeyFirst));
  }
  const BackendClient client(parts.trusted_ca_pem);
  auto lists = api::fetch_catalog(api_endpoint(config->api_url, config->api_key), client.context());
  if (!lists) {
    return fail(api::api_error_text(lists.error()));
  }
  return JsonText{
      json::write_compact(web::Catalog{std::move(lists->first), std::move(lists->second)})};
}

Result<JsonText, std::string> this_device(const BackendCommandParts& parts, cmd::ThisDevice) {
  auto config = read_settings(parts.config_file);
  if (!config) {
    return fail(std::move(config.error()));
  }
  const std::string key(unicode::trim(config->api_key));

  std::optional<web::DeviceIdentity> identity;
  {
    // The lock lives only in this block. The network look-up below runs without it, so a slow back
    // end does not keep other users of the cache waiting.
    auto cache = lock_for_command(parts.device_cache);
    if (!cache) {
      return fail(std::move(cache.error()));
    }
    // The entry counts only for the key it was found with, so after a change of key the old
    // device's name is not shown.
    if (const auto& entry = **cache; entry && entry->api_key == key) {
      identity = web::DeviceIdentity{entry->branchName, entry->id, entry->name};
    }
  }

  if (!identity && !key.empty()) {
    const BackendClient client(parts.trusted_ca_pem);
    auto found = look_up_device(api_endpoint(config->api_url, key), client.context());
    if (found) {
      // The lock is taken afresh to store the result. Calls that overlapped may each have made a
      // look-up, and the last one to get here leaves its entry. The cache copies the strings
      // first, because the next step moves them out of `found`.
      auto cache = lock_for_command(parts.device_cache);
      if (!cache) {
        return fail(std::move(cache.error()));
      }
      **cache = DeviceCache{key, found->id, found->name, found->branch_name};
      identity = std::move(*found);
    } else {
      // A failed look-up does not fail the command: the page still gets the onboarding flag,
      // printer counts and version, without an identity. Nothing is cached, so the next call tries
      // again.
      log::warn(kTarget, "could not look up which device this is",
                {{"error", api::api_error_text(found.error())}});
    }
  }
  return JsonText{json::write_compact(device_status(std::move(identity), *config))};
}

// Handlers copy `parts` but share the objects behind it, among them the one device cache.
void bind_backend_commands(CommandSurface& surface, BackendCommandParts parts) {
  surface.bind<cmd::TestConnection>(
      [parts](App&, cmd::TestConnection args) { return test_connection(parts, std::move(args)); });
  surface.bind<cmd::TestAdminConnection>([parts](App&, cmd::TestAdminConnection args) {
    return test_admin_connection(parts, std::move(args));
  });
  surface.bind<cmd::LoadCatalog>(
      [parts](App&, cmd::LoadCatalog args) { return load_catalog(parts, std::move(args)); });
  surface.bind<cmd::ThisDevice>(
      [parts](App&, cmd::ThisDevice args) { return this_device(parts, std::move(args)); });
}

}  // namespace zelmo::shell
