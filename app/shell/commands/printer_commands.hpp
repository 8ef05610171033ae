#pragma once

// The printer commands of the panel's Printers tab: finding printers (network scan, combined
// detection), asking one printer for its status, the calibration prints and the text preview
// of a station's test ticket; and test_print_all, the remote channel's test print of several
// stations.
//
// Stateless: every command opens its printer, uses it once and drops it. Nothing is spooled,
// no print event is raised and no agent lock is taken, so a test print may run while a worker
// sends to the same printer (each send has its own connection or OS job).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/pages/records.hpp"
#include "core/base/result.hpp"
#include "core/base/transport_error.hpp"
#include "core/config/endpoint.hpp"
#include "core/config/options.hpp"
#include "core/config/station.hpp"
#include "core/discovery.hpp"
#include "core/json/writer.hpp"
#include "core/platform/spooler.hpp"
#include "core/transport/printer_status.hpp"

namespace zelmo::shell {

class CommandSurface;

// The answer of `codepages`: [value, label] pairs in the panel's order.
std::string codepage_choices_json();

// The answer of `detect_printers`: the pages' record (written by json::write_compact, as are
// PrinterStatus and the PrinterProbe list).
using web::DetectedPrinters;

// The OS queues (virtual ones left out; none when they cannot be listed), the network scan
// (empty when it fails, with the warning "network printer scan failed during detection") and
// whether a built-in printer is present. Never fails.
DetectedPrinters detect_printers(
    platform::Spooler& spooler,
    const std::function<Result<std::vector<PrinterProbe>, TransportError>()>& scan);

// The endpoint's status, without printing or identifying; a transport error's text.
Result<PrinterStatus, std::string> probe_printer(const Endpoint& endpoint);

// The lines a station's text test ticket prints, as text: commands skipped, blank lines
// dropped, bytes decoded with the station's code page (what it cannot show is "·").
std::vector<std::string> preview_lines(std::string_view bytes, Codepage codepage);
// preview_lines of the station's text test ticket, whatever its raster setting.
std::vector<std::string> preview_ticket(const PrinterConfig& station);

// The calibration prints; each answers the transport error's or the renderer's text.
Result<void, std::string> print_test_ticket(const PrinterConfig& station);
Result<void, std::string> print_codepage_test(const Endpoint& endpoint, PaperWidth paper);
Result<void, std::string> print_codepage_sweep(const Endpoint& endpoint, PaperWidth paper);
Result<void, std::string> print_raster_command_test(const Endpoint& endpoint, PaperWidth paper,
                                                    Dpi dpi);

// The character table numbers the sweep prints, both ends included.
inline constexpr std::uint8_t kSweepFirstTable = 0;
inline constexpr std::uint8_t kSweepLastTable = 55;

// One station's outcome in test_print_all.
struct TestPrintResult {
  bool active = false;
  // None when the print succeeded.
  std::optional<std::string> error;
  std::string id;
  bool ok = false;
  // The station's name.
  std::string station;
  // The station's printer text.
  std::string target;
  bool operator==(const TestPrintResult&) const = default;
};

// The text test ticket on each station in order, one result each; a failing station does not
// stop the others, and each outcome is logged ("test print sent" / "test print failed").
std::vector<TestPrintResult> test_print_all(const std::vector<PrinterConfig>& stations);
// JSON (compact unless asked), each result's keys in byte order: active, error, id, ok,
// station, target.
std::string write_test_print_results(const std::vector<TestPrintResult>& results,
                                     json::Writer::Mode mode = json::Writer::Mode::compact);

// What the printer commands reach of the handle: the OS print queue and the network scan,
// both the handle's seams, which outlive the surface.
struct PrinterCommandParts {
  platform::Spooler& spooler;
  const std::function<Result<std::vector<PrinterProbe>, TransportError>()>& scan_network;
};

// Binds codepages, preview_ticket, has_builtin_printer, scan_network, detect_printers,
// probe_printer and the four test prints.
void bind_printer_commands(CommandSurface& surface, PrinterCommandParts parts);

}  // namespace zelmo::shell
