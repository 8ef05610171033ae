#include "app/shell/commands/printer_commands.hpp"

#include <utility>

#include "app/shell/commands/queue_commands.hpp"
#include "app/shell/surface/dispatcher.hpp"
#include "core/base/utf8.hpp"
#include "core/json/writer.hpp"
#include "core/logs/log.hpp"
#include "core/printers/test_print.hpp"
#include "core/text.hpp"
#include "core/transport/spooler.hpp"
#include "core/transport/ticket_printer.hpp"

namespace zelmo::shell {
namespace {

constexpr std::string_view kRemote = "zelmo_pos_lib::remote";

void write_text_or_null(json::Writer& w, std::string_view key,
                        const std::optional<std::string>& value) {
  w.key(key);
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

// The character of one byte of 0x80 or above in the preview.
char32_t decode_high_byte(std::uint8_t byte, Codepage codepage) {
  constexpr char32_t kUnknown = U'\u00B7';
  switch (codepage) {
    case Codepage::mongolian:
      switch (byte) {
        case 0xA8:
          return U'\u0401';
        case 0xAA:
          return U'\u04E8';
        case 0xAF:
          return U'\u04AE';
        case 0xB8:
          return U'\u0451';
        case 0xBA:
          return U'\u04E9';
        case 0xBF:
          return U'\u04AF';
        default:
          return byte >= 0xC0 ? char32_t{byte} + 0x350 : kUnknown;
      }
    case Codepage::pc866:
      if (byte <= 0xAF) {
        return char32_t{byte} - 0x80 + 0x410;
      }
      if (byte >= 0xE0 && byte <= 0xEF) {
        return char32_t{byte} - 0xE0 + 0x440;
      }
      return kUnknown;
    case Codepage::pc437:
    case Codepage::pc850:
      return kUnknown;
  }
  return kUnknown;
}

std::string decode_line(std::string_view line, Codepage codepage) {
  std::string out;
  for (const char c : line) {
    const auto byte = static_cast<std::uint8_t>(c);
    utf8::append(out, byte < 0x80 ? char32_t{byte} : decode_high_byte(byte, codepage));
  }
  return out;
}

// Opens the endpoint's printer and sends one rendered print under `labels`. A printer that
// says it is out of paper, open or offline is not sent to: "sent" would be a test that
// printed nothing.
Result<void, std::string> open_and_send(
    const Endpoint& endpoint, const SendContext& labels,
    const std::function<Result<std::string, std::string>()>& render) {
  auto printer = open_printer(endpoint);
  if (!printer) {
    return fail(format_transport_error(printer.error()));
  }
  if (auto ready = check_printer_ready(**printer); !ready) {
    return fail(format_transport_error(ready.error()));
  }
  auto bytes = render();
  if (!bytes) {
    return fail(std::move(bytes.error()));
  }
  auto sent = send_to_printer(**printer, labels, endpoint, *bytes);
  if (!sent) {
    return fail(format_transport_error(sent.error()));
  }
  return {};
}

SendContext test_labels(std::string job, std::string station = {}) {
  return SendContext{"test", std::move(job), "", std::move(station)};
}

}  // namespace

std::string codepage_choices_json() {
  return R"x([["mongolian","CP1251-MN (Mongolian)"],["pc866","PC866 (Russian)"],)x"
         R"x(["pc437","PC437 (US)"],["pc850","PC850 (Western)"]])x";
}

DetectedPrinters detect_printers(
    platform::Spooler& spooler,
    const std::function<Result<std::vector<PrinterProbe>, TransportError>()>& scan) {
  DetectedPrinters detected;
  if (auto names = enumerate_spooler_printers(spooler)) {
    detected.queues = without_virtual_printers(std::move(*names));
  }
  if (auto found = scan()) {
    detected.network = std::move(*found);
  } else {
    const std::string error = format_transport_error(found.error());
    log::warn("zelmo_pos_lib", "network printer scan failed during detection", {{"error", error}});
  }
  detected.builtin = builtin_printer_present();
  return detected;
}

Result<PrinterStatus, std::string> probe_printer(const Endpoint& endpoint) {
  auto printer = open_printer(endpoint);
  if (!printer) {
    return fail(format_transport_error(printer.error()));
  }
  auto status = (*printer)->status();
  if (!status) {
    return fail(format_transport_error(status.error()));
  }
  return *status;
}

std::vector<std::string> preview_lines(std::string_view bytes, Codepage codepage) {
  std::vector<std::string> lines;
  std::string line;
  const auto flush = [&] {
    if (!line.empty()) {
      lines.push_back(decode_line(line, codepage));
      line.clear();
    }
  };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    const bool last = i + 1 == bytes.size();
    std::size_t skip = 0;
    if (byte == 0x0A || byte == 0x0D) {
      flush();
      skip = 1;
    } else if (byte == 0x1B) {
      const auto next = last ? 0 : static_cast<std::uint8_t>(bytes[i + 1]);
      skip = last ? 1 : next == 0x40 ? 2 : next == 0x70 ? 5 : 3;
    } else if (byte == 0x1D) {
      const auto next = last ? 0 : static_cast<std::uint8_t>(bytes[i + 1]);
      skip = last ? 1 : next == 0x56 ? 4 : 3;
    } else {
      line.push_back(static_cast<char>(byte));
      skip = 1;
    }
    // A command cut short by the end of the bytes ends the walk there.
    i += std::min(skip, bytes.size() - i);
  }
  flush();
  return lines;
}

std::vector<std::string> preview_ticket(const PrinterConfig& station) {
  return preview_lines(render_test_ticket_text(station), station.codepage);
}

Result<void, std::string> print_test_ticket(const PrinterConfig& station) {
  return open_and_send(station.endpoint, test_labels("test-ticket", station.id),
                       [&] { return render_test_ticket(station); });
}

Result<void, std::string> print_codepage_test(const Endpoint& endpoint, PaperWidth paper) {
  return open_and_send(
      endpoint, test_labels("codepage-test"),
      [&]() -> Result<std::string, std::string> { return render_codepage_test(paper); });
}

Result<void, std::string> print_codepage_sweep(const Endpoint& endpoint, PaperWidth paper) {
  return open_and_send(endpoint, test_labels("codepage-sweep"),
                       [&]() -> Result<std::string, std::string> {
                         return render_codepage_sweep(paper, kSweepFirstTable, kSweepLastTable);
                       });
}

Result<void, std::string> print_raster_command_test(const Endpoint& endpoint, PaperWidth paper,
                                                    Dpi dpi) {
  return open_and_send(endpoint, test_labels("raster-command-test"),
                       [&] { return render_raster_command_test(paper, dpi); });
}

std::vector<TestPrintResult> test_print_all(const std::vector<PrinterConfig>& stations) {
  std::vector<TestPrintResult> results;
  results.reserve(stations.size());
  for (const auto& station : stations) {
    auto printed = open_and_send(
        station.endpoint, test_labels("remote-test", station.id),
        [&]() -> Result<std::string, std::string> { return render_test_ticket_text(station); });
    if (printed) {
      log::info(kRemote, "test print sent", {{"printer", station.id}});
    } else {
      log::warn(kRemote, "test print failed",
                {{"printer", station.id}, {"error", printed.error()}});
    }
    TestPrintResult result;
    result.active = station.active;
    if (!printed) {
      result.error = printed.error();
    }
    result.id = station.id;
    result.ok = static_cast<bool>(printed);
    result.station = station.collection_name;
    result.target = describe_endpoint(station.endpoint);
    results.push_back(std::move(result));
  }
  return results;
}

std::string write_test_print_results(const std::vector<TestPrintResult>& results,
                                     json::Writer::Mode mode) {
  json::Writer w(mode);
  w.begin_array();
  for (const auto& result : results) {
    w.begin_object();
    w.key("active");
    w.boolean(result.active);
    write_text_or_null(w, "error", result.error);
    w.key("id");
    w.string(result.id);
    w.key("ok");
    w.boolean(result.ok);
    w.key("station");
    w.string(result.station);
    w.key("target");
    w.string(result.target);
    w.end_object();
  }
  w.end_array();
  return w.take_text();
}

void bind_printer_commands(CommandSurface& surface, PrinterCommandParts parts) {
  surface.bind<cmd::Codepages>([](App&, cmd::Codepages) -> Result<JsonText, std::string> {
    return JsonText{codepage_choices_json()};
  });
  surface.bind<cmd::HasBuiltinPrinter>(
      [](App&, cmd::HasBuiltinPrinter) -> Result<bool, std::string> {
        return builtin_printer_present();
      });
  surface.bind<cmd::ScanNetwork>([parts](App&, cmd::ScanNetwork) -> Result<JsonText, std::string> {
    auto found = parts.scan_network();
    if (!found) {
      return fail(format_transport_error(found.error()));
    }
    return JsonText{json::write_compact(*found)};
  });
  surface.bind<cmd::DetectPrinters>(
      [parts](App&, cmd::DetectPrinters) -> Result<JsonText, std::string> {
        return JsonText{json::write_compact(detect_printers(parts.spooler, parts.scan_network))};
      });
  surface.bind<cmd::ProbePrinter>(
      [](App&, cmd::ProbePrinter args) -> Result<JsonText, std::string> {
        auto status = probe_printer(args.endpoint);
        if (!status) {
          return fail(std::move(status.error()));
        }
        return JsonText{json::write_compact(*status)};
      });
  surface.bind<cmd::PreviewTicket>(
      [](App&, cmd::PreviewTicket args) -> Result<std::vector<std::string>, std::string> {
        return preview_ticket(args.printer);
      });
  surface.bind<cmd::PrintTestTicket>(
      [](App&, cmd::PrintTestTicket args) { return print_test_ticket(args.printer); });
  surface.bind<cmd::PrintCodepageTest>([](App&, cmd::PrintCodepageTest args) {
    return print_codepage_test(args.endpoint, args.paperWidth);
  });
  surface.bind<cmd::PrintCodepageSweep>([](App&, cmd::PrintCodepageSweep args) {
    return print_codepage_sweep(args.endpoint, args.paperWidth);
  });
  surface.bind<cmd::PrintRasterCommandTest>([](App&, cmd::PrintRasterCommandTest args) {
    return print_raster_command_test(args.endpoint, args.paperWidth, args.dpi);
  });
}

}  // namespace zelmo::shell
