/*
 * Supplies the default settings and converts the two settings records to and from JSON. The
 * conversions hand over to the JSON layer, which works from the field lists declared with the
 * records. Those lists call default functions from here for keys a file lacks, so changing such a
 * default also changes how existing files are read. The redacted form is the pretty writer run on
 * a masked copy.
 */
#include "core/config/settings.hpp"

#include "core/build_settings.hpp"

namespace zelmo {

std::string default_api_url() {
  return build::kDefaultApiUrl;
}

std::string default_pos_url() {
  return build::kDefaultPosUrl;
}

std::string retired_pos_url() {
  return build::kRetiredPosUrl;
}

std::string default_admin_url() {
  return build::kDefaultAdminUrl;
}

std::string default_admin_key() {
  return build::kDefaultAdminKey;
}

HttpConfig default_http_config() {
  return HttpConfig{
      .enabled = false,
      .port = 5001,
      .allowed_origins = {"http://localhost", "http://127.0.0.1"},
      .token = std::nullopt,
      .allow_raw = false,
  };
}

// pos_domain_migrated is true because the address is already the current default. read_config_file
// returns this record as it is when there is no file, without running migrate_config.
AppConfig default_config() {
  return AppConfig{
      .api_url = default_api_url(),
      .api_key = {},
      .printers = {},
      .failover_to = std::nullopt,
      .http = default_http_config(),
      .pos_url = default_pos_url(),
      .pos_cache_hours = 2,
      .auto_open_pos = true,
      .auto_start = true,
      .admin_url = default_admin_url(),
      .admin_key = default_admin_key(),
      .onboarded = false,
      .pos_domain_migrated = true,
      .kitchen_paused = false,
  };
}

Result<AppConfig, json::Error> read_app_config(std::string_view text) {
  return json::read_text<AppConfig>(text);
}

Result<AppConfig, json::Error> app_config_from_value(const json::Value& value) {
  return json::read_value<AppConfig>(value);
}

Result<AppConfig, json::Error> read_config_arg(const json::CommandArgs& args) {
  return json::required_arg<AppConfig>(args, "config");
}

Result<HttpConfig, json::Error> read_http_config(std::string_view text) {
  return json::read_text<HttpConfig>(text);
}

Result<HttpConfig, json::Error> http_config_from_value(const json::Value& value) {
  return json::read_value<HttpConfig>(value);
}

std::string serialize_app_config(const AppConfig& config) {
  return json::write_pretty(config);
}

std::string serialize_app_config_compact(const AppConfig& config) {
  return json::write_compact(config);
}

std::string serialize_app_config_redacted(const AppConfig& config) {
  constexpr const char* kRedacted = "[redacted]";
  // Masking a copy leaves the caller's keys intact. Just the fields named below are masked, so a
  // new secret setting has to be added here as well.
  AppConfig shown = config;
  for (std::string* key : {&shown.api_key, &shown.admin_key}) {
    if (!key->empty()) {
      *key = kRedacted;
    }
  }
  // The local interface's bearer token is as much a credential; null stays null.
  if (shown.http.token && !shown.http.token->empty()) {
    shown.http.token = kRedacted;
  }
  return serialize_app_config(shown);
}

std::string serialize_http_config(const HttpConfig& config) {
  return json::write_pretty(config);
}

std::string serialize_http_config_compact(const HttpConfig& config) {
  return json::write_compact(config);
}

}  // namespace zelmo
