#pragma once

// Import of the stations of the older print agent. That agent ran as the Windows service
// "ZelmoAgentSvc" and kept its printers in Properties.xml in its installation folder; a till
// that switches keeps printing without setting its printers up again. The import only fills
// an empty station list, so it takes effect once.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/transport_error.hpp"
#include "core/config/settings.hpp"
#include "core/config/station.hpp"
#include "core/platform/process.hpp"

namespace zelmo {

// One <Config> element of Properties.xml, as the XML reader delivers it: element text with
// references resolved and blanks, tabs, carriage returns and line feeds around it removed.
// Missing text elements read as empty, missing flags as false.
struct LegacyPrinter {
  std::string id{};
  std::string printer{};  // the Windows printer name
  std::string channel_id{};
  std::string channel_name{};
  std::string collection_id{};
  std::string collection_name{};
  bool multiple = false;
  std::string type{};
  bool with_price = false;
  bool with_sound = false;
  bool active = false;
  std::string font_size{};
  std::string language{};
  std::string printer_width{};

  bool operator==(const LegacyPrinter&) const = default;
};

// Reads the printers of a Properties.xml text, leading byte-order marks dropped. The error
// is the XML reader's text: a syntax error with its position, "duplicate field `Config`",
// "invalid type: string \"True\", expected a boolean", "... expected struct Properties".
// Only the five predefined entities and character references are resolved; a document type
// declaration is skipped and nothing it declares is used.
Result<std::vector<LegacyPrinter>, std::string> read_legacy_printers(std::string_view xml);

// The stations of a Properties.xml text (leading byte-order marks dropped). Content that cannot
// be read fails with "cannot read Properties.xml: {the XML reader's text}".
Result<std::vector<PrinterConfig>, TransportError> parse_legacy_properties(std::string_view text);

// The stations for the printers in document order. A printer whose name is blank is skipped
// and takes no number; the others are numbered from 1. A station keeps its trimmed Id unless
// that is blank or taken by an earlier station; then it gets "legacy-{n}", or when that is
// taken too the first free "legacy-{m}" after it, so no two stations share an id.
std::vector<PrinterConfig> convert_legacy_printers(const std::vector<LegacyPrinter>& printers);

// One printer as a station with the given id: a spooler endpoint, the older agent's options
// mapped onto ours, everything else at its default. It never receives receipts; the settings
// migration elects the receipt station.
PrinterConfig legacy_printer_config(const LegacyPrinter& printer, std::string id);

// What find_legacy_properties looks at; tests replace each part.
struct LegacyLookup {
  platform::ProcessRunner* runner = nullptr;
  // reg.exe by its full path in the system folder; none where there is no registry.
  std::optional<std::filesystem::path> reg_exe;
  std::function<std::optional<std::string>(const std::string&)> env;
};

// The operating system's runner, reg.exe and environment.
LegacyLookup system_legacy_lookup();

// The installation folder from the output of
// `reg.exe query HKLM\SYSTEM\CurrentControlSet\Services\ZelmoAgentSvc /v ImagePath`: the parent
// folder of the program its first "ImagePath" line names, with forward slashes. None when that
// line is missing or has no value.
std::optional<std::filesystem::path> registry_install_folder(std::string_view reg_output);

// The folders that may hold Properties.xml, in the order they are tried: the service's
// installation folder from the registry, then "Dorvi LLC/Zelmo Agent" under each of
// ProgramW6432, ProgramFiles and ProgramFiles(x86) that is set.
std::vector<std::filesystem::path> legacy_candidate_folders(const LegacyLookup& lookup);

// The first candidate folder's Properties.xml that is a regular file. Never fails: every
// problem on the way only drops a candidate.
std::optional<std::filesystem::path> find_legacy_properties(const LegacyLookup& lookup);
std::optional<std::filesystem::path> find_legacy_properties();

// Imports the stations of the file into settings that hold none and answers how many; the
// settings are left as they were on failure and are not saved here. Settings that already
// hold a station are not touched and nothing is read (0). A file that cannot be read or is
// not UTF-8 fails with "cannot read {path}: {e}".
Result<std::size_t, TransportError> load_legacy_printers(AppConfig& config,
                                                         const std::filesystem::path& path);

// What the start-up import did.
struct LegacyImport {
  enum class Outcome {
    had_stations,  // the settings hold stations; nothing was looked for
    not_found,     // no Properties.xml
    no_printers,   // the file names no printer; nothing was saved
    imported,      // `stations` stations were saved
  };
  Outcome outcome = Outcome::had_stations;
  std::optional<std::filesystem::path> source{};  // the file read, when one was found
  std::size_t stations = 0;
};

// Why the start-up import stopped: the step that failed and its error. The caller words each
// step differently (an unreadable settings file is not the import's problem to report).
struct LegacyImportError {
  enum class Step {
    settings,  // the settings could not be read; nothing was looked for
    source,    // the older agent's file could not be read or converted; nothing was saved
    save,      // the stations could not be saved; the settings file is as it was
  };
  Step step = Step::settings;
  TransportError error;
};

// The start-up step: while the settings at `config_path` hold no station, finds the older
// agent's file and saves its stations. The save goes through update_config, so a settings file
// that exists but cannot be read is never overwritten. The caller logs a failure and starts
// anyway; since only an empty station list is filled, the import takes effect once and is
// retried at every start until then.
Result<LegacyImport, LegacyImportError> import_legacy_stations(
    const std::filesystem::path& config_path, const LegacyLookup& lookup = system_legacy_lookup());

}  // namespace zelmo
