#include "core/config/settings_file.hpp"

#include <cerrno>
#include <string>
#include <system_error>
#include <variant>

#include "core/base/files.hpp"
#include "core/base/guarded.hpp"
#include "core/base/os_error.hpp"
#include "core/base/unicode.hpp"
#include "core/base/utf8.hpp"
#include "core/config/migration.hpp"
#include "core/logs/redaction.hpp"
#include "core/platform/environment.hpp"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace zelmo {
namespace {

namespace fs = std::filesystem;

// The file holds the till's keys: only the user may open it (its folder is made private too).
constexpr unsigned kFileMode = 0600;

// One lock for every save and every load-change-save in the process: saves share the one
// temporary name, and two changes made from the same loaded state would undo each other.
Guarded<std::monostate>& settings_lock() {
  static Guarded<std::monostate> lock;
  return lock;
}

// A folder named by the environment; a relative one counts as unset: it would name a different
// folder depending on where the agent was started (and it is invalid for XDG_CONFIG_HOME by its
// own rules).
std::optional<fs::path> env_folder(const char* name) {
  auto value = platform::env_var(name);
  if (!value || value->empty()) {
    return std::nullopt;
  }
  fs::path path = platform::path_from_utf8(*value);
  if (!path.is_absolute()) {
    return std::nullopt;
  }
  return path;
}

fs::path application_data_dir() {
  if (auto appdata = env_folder("APPDATA")) {
    return *appdata;
  }
#if !defined(_WIN32)
  if (auto xdg = env_folder("XDG_CONFIG_HOME")) {
    return *xdg;
  }
  if (auto home = env_folder("HOME")) {
    return *home / ".config";
  }
#endif
  return platform::temp_dir();
}

std::string text_of(const fs::path& path) {
  return platform::path_to_utf8(path);
}

TransportError config_error(std::string message) {
  return TransportError::config(std::move(message));
}

Result<void, TransportError> check_folder(const fs::path& path) {
  if (auto problem = platform::shared_temp_folder_problem(path.parent_path())) {
    return fail(config_error("refusing the settings folder: " + *problem));
  }
  return {};
}

Result<void, TransportError> make_folder(const fs::path& path) {
  if (const fs::path dir = path.parent_path(); !dir.empty()) {
    if (auto made = create_private_directories(dir); !made) {
      return fail(
          config_error("cannot create " + text_of(dir) + ": " + os_error_text(made.error())));
    }
  }
  return check_folder(path);
}

// Another process (a second agent, the settings tool) may save the same file: the sibling lock
// file keeps their load-change-save sequences apart, as the in-process lock does for threads.
// It is taken after the in-process lock and held only for the sequence.
Result<FileLock, TransportError> lock_across_processes(const fs::path& path) {
  fs::path lock_path = path;
  lock_path += ".lock";
  auto lock = FileLock::acquire(lock_path, std::chrono::seconds(10), kFileMode);
  if (!lock) {
    return fail(
        config_error("cannot lock " + text_of(lock_path) + ": " + os_error_text(lock.error())));
  }
  return std::move(*lock);
}

// The settings' keys are known secrets from the moment they are read or saved.
void remember_secrets_of(const AppConfig& config) {
  logs::remember_secret(config.api_key);
  logs::remember_secret(config.admin_key);
  if (config.http.token) {
    logs::remember_secret(*config.http.token);
  }
}

Result<void, TransportError> save_locked(const AppConfig& config, const fs::path& path) {
  remember_secrets_of(config);
  const std::string text = serialize_app_config(config);
  fs::path temp = path;
  temp.replace_extension("json.tmp");
  auto written =
      write_file_atomically(path, temp, text, AtomicWriteOptions{.sync = true, .mode = kFileMode});
  if (!written) {
    const std::string cause = os_error_text(written.error().error);
    if (written.error().stage == AtomicWriteError::Stage::write_temp) {
      return fail(config_error("cannot write " + text_of(temp) + ": " + cause));
    }
    return fail(config_error("cannot save " + text_of(path) + ": " + cause));
  }
  return {};
}

TransportError poisoned() {
  return config_error(std::string(kPoisonedLockText));
}

}  // namespace

fs::path config_dir() {
  return application_data_dir() / "Zelmo";
}

fs::path config_path() {
  return config_dir() / "config.json";
}

fs::path spool_dir() {
  return config_dir() / "spool";
}

Result<AppConfig, TransportError> read_config_file(const fs::path& path) {
  if (auto checked = check_folder(path); !checked) {
    return fail(std::move(checked.error()));
  }
  auto bytes = read_file(path);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) {
      return default_config();
    }
    return fail(config_error("cannot read " + text_of(path) + ": " + os_error_text(bytes.error())));
  }
  if (!utf8::is_valid(*bytes)) {
    return fail(
        config_error("cannot read " + text_of(path) + ": stream did not contain valid UTF-8"));
  }
  auto config = read_app_config(*bytes);
  if (!config) {
    return fail(config_error(text_of(path) + " is not valid config: " + config.error().message +
                             ". Fix or delete it; it has not been overwritten."));
  }
  migrate_config(*config);
  remember_secrets_of(*config);
  return std::move(*config);
}

Result<void, TransportError> write_config_file(const AppConfig& config, const fs::path& path) {
  auto guard = settings_lock().lock();
  if (!guard) {
    return fail(poisoned());
  }
  if (auto made = make_folder(path); !made) {
    return fail(std::move(made.error()));
  }
  auto file_lock = lock_across_processes(path);
  if (!file_lock) {
    return fail(std::move(file_lock.error()));
  }
  return save_locked(config, path);
}

Result<AppConfig, TransportError> update_config(const fs::path& path,
                                                const std::function<void(AppConfig&)>& change) {
  auto guard = settings_lock().lock();
  if (!guard) {
    return fail(poisoned());
  }
  if (auto made = make_folder(path); !made) {
    return fail(std::move(made.error()));
  }
  auto file_lock = lock_across_processes(path);
  if (!file_lock) {
    return fail(std::move(file_lock.error()));
  }
  auto config = read_config_file(path);
  if (!config) {
    return fail(std::move(config.error()));
  }
  change(*config);
  if (auto saved = save_locked(*config, path); !saved) {
    return fail(std::move(saved.error()));
  }
  return std::move(*config);
}

bool ready_to_start(const AppConfig& config) {
  if (unicode::is_blank(config.api_key)) {
    return false;
  }
  for (const auto& station : config.printers) {
    if (station.active) {
      return true;
    }
  }
  return false;
}

std::optional<std::size_t> receipt_printer_index(const std::vector<PrinterConfig>& stations) {
  std::optional<std::size_t> without_categories;
  std::optional<std::size_t> first_active;
  for (std::size_t i = 0; i < stations.size(); ++i) {
    const auto& s = stations[i];
    if (!s.active) {
      continue;
    }
    if (s.receives_receipts) {
      return i;
    }
    if (!without_categories && s.collection_ids.empty()) {
      without_categories = i;
    }
    if (!first_active) {
      first_active = i;
    }
  }
  return without_categories ? without_categories : first_active;
}

std::optional<PrinterConfig> pick_receipt_printer(const std::vector<PrinterConfig>& stations) {
  if (auto i = receipt_printer_index(stations)) {
    return stations[*i];
  }
  return std::nullopt;
}

}  // namespace zelmo
