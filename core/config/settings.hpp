#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/base/result.hpp"
#include "core/config/station.hpp"
#include "core/json/json.hpp"

namespace zelmo {

// The local HTTP print interface. Fields stand in the order of their JSON keys, which is the
// written order and the order of the array form.
struct HttpConfig {
  bool enabled = false;
  std::uint16_t port = 0;
  std::vector<std::string> allowed_origins;
  std::optional<std::string> token;  // bearer token callers must present; none when absent
  bool allow_raw = false;

  bool operator==(const HttpConfig&) const = default;
};

// Every setting of the till: the content of the settings file. There is no shared copy in
// memory; whoever needs the settings loads the file, whoever changes them saves the whole
// record. Fields stand in the order of their JSON keys.
struct AppConfig {
  std::string api_url;
  std::string api_key;
  std::vector<PrinterConfig> printers;  // order matters: the first matching station wins
  std::optional<std::string> failover_to;
  HttpConfig http;
  std::string pos_url;
  std::uint64_t pos_cache_hours = 2;  // 0: never purge the POS window's web cache
  bool auto_open_pos = true;
  bool auto_start = true;
  std::string admin_url;
  std::string admin_key;
  bool onboarded = false;
  bool pos_domain_migrated = false;
  bool kitchen_paused = false;

  bool operator==(const AppConfig&) const = default;
};

// The deployment settings behind the defaults, fixed when the program is built.
std::string default_api_url();
std::string default_pos_url();
std::string retired_pos_url();
std::string default_admin_url();
std::string default_admin_key();

// The local print interface's defaults: off, port 5001, the two loopback origins, no token,
// no raw printing.
HttpConfig default_http_config();

// What the till uses while there is no settings file.
AppConfig default_config();

// Readers. Text must hold one value and nothing but whitespace after it; errors from text
// carry their position, errors from a parsed value do not.
Result<AppConfig, json::Error> read_app_config(std::string_view text);
Result<AppConfig, json::Error> app_config_from_value(const json::Value& value);
// The `config` argument of the settings save: a whole record, as an object or an array.
Result<AppConfig, json::Error> read_config_arg(const json::CommandArgs& args);
Result<HttpConfig, json::Error> read_http_config(std::string_view text);
Result<HttpConfig, json::Error> http_config_from_value(const json::Value& value);

// Writers: pretty (the settings file) and compact (command replies).
std::string serialize_app_config(const AppConfig& config);
std::string serialize_app_config_compact(const AppConfig& config);
std::string serialize_http_config(const HttpConfig& config);
std::string serialize_http_config_compact(const HttpConfig& config);

// The pretty text for the remote configuration answer, which leaves the till: a key that is set
// ("apiKey", "adminKey", the local interface's "token") reads "[redacted]"; an empty one stays
// empty and an absent token null, so the back end still sees that it is missing.
std::string serialize_app_config_redacted(const AppConfig& config);

}  // namespace zelmo

namespace zelmo::json {

template <>
struct Record<HttpConfig> {
  static constexpr std::string_view name = "HttpConfig";
  static auto fields() {
    return std::tuple{
        required("enabled", &HttpConfig::enabled),
        required("port", &HttpConfig::port),
        required("allowedOrigins", &HttpConfig::allowed_origins),
        optional("token", &HttpConfig::token),
        required("allowRaw", &HttpConfig::allow_raw),
    };
  }
};

// Missing keys take the defaults of a settings file, which differ from default_config() in
// "posDomainMigrated": a file without the key has not been through the POS address move.
template <>
struct Record<AppConfig> {
  static constexpr std::string_view name = "AppConfig";
  static auto fields() {
    return std::tuple{
        required("apiUrl", &AppConfig::api_url),
        defaulted("apiKey", &AppConfig::api_key),
        defaulted("printers", &AppConfig::printers),
        defaulted("failoverTo", &AppConfig::failover_to),
        defaulted("http", &AppConfig::http, default_http_config),
        defaulted("posUrl", &AppConfig::pos_url, default_pos_url),
        defaulted("posCacheHours", &AppConfig::pos_cache_hours, [] { return std::uint64_t{2}; }),
        defaulted("autoOpenPos", &AppConfig::auto_open_pos, [] { return true; }),
        defaulted("autoStart", &AppConfig::auto_start, [] { return true; }),
        defaulted("adminUrl", &AppConfig::admin_url, default_admin_url),
        defaulted("adminKey", &AppConfig::admin_key, default_admin_key),
        defaulted("onboarded", &AppConfig::onboarded),
        defaulted("posDomainMigrated", &AppConfig::pos_domain_migrated),
        defaulted("kitchenPaused", &AppConfig::kitchen_paused),
    };
  }
};

}  // namespace zelmo::json
