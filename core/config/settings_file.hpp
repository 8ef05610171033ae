#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/transport_error.hpp"
#include "core/config/settings.hpp"
#include "core/config/station.hpp"

namespace zelmo {

// The settings folder "Zelmo" under the user's application-data folder: APPDATA when set; on
// other systems than Windows then $XDG_CONFIG_HOME, else $HOME/.config; the temporary folder
// only when none of these is set (a relative one counts as unset). Computed, never created
// here. Loads and saves refuse a folder in the shared temporary folder that another user owns
// or may write to.
std::filesystem::path config_dir();
std::filesystem::path config_path();  // config_dir() / "config.json"
std::filesystem::path spool_dir();    // config_dir() / "spool"

// Loads the settings file: the default settings when it does not exist, else the parsed and
// migrated record. Never writes: a file that cannot be read or parsed stays as it is.
Result<AppConfig, TransportError> read_config_file(const std::filesystem::path& path);

// Saves the whole record through a temporary sibling ("config.json.tmp") and a rename,
// creating the folder when it is missing. Serialised with every other save, in this process
// by a lock and across processes by the sibling lock file "config.json.lock"; the data is on
// the disk before the rename, so a power cut leaves the old or the new file whole.
Result<void, TransportError> write_config_file(const AppConfig& config,
                                               const std::filesystem::path& path);

// Loads, changes and saves the settings as one step under the settings lock, so concurrent
// changes do not undo each other. Refuses with the load's error unless the file is simply
// missing (then the change applies to the default settings): a file that could not be read
// or parsed holds the user's stations and keys, and saving over it would lose them. Returns
// the record as saved.
Result<AppConfig, TransportError> update_config(const std::filesystem::path& path,
                                                const std::function<void(AppConfig&)>& change);

// Whether the agent may start by itself: a key is set and some station is active.
bool ready_to_start(const AppConfig& config);

// The station that prints customer receipts: the first active one marked for receipts, else
// the first active one without categories, else the first active one.
std::optional<PrinterConfig> pick_receipt_printer(const std::vector<PrinterConfig>& stations);
// The same choice as a position in the list.
std::optional<std::size_t> receipt_printer_index(const std::vector<PrinterConfig>& stations);

}  // namespace zelmo
