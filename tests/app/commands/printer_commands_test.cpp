/*
 * Checks the printer commands two ways: as JSON calls from the "main" window through the installed
 * dispatcher, and as direct calls to the functions that preview, detect and print. Expected bytes
 * come from the renderers themselves, so these tests pin what is sent and logged rather than how a
 * ticket looks. FakePrinter stands in for a network printer and records what arrives per
 * connection, in order. A print that goes through uses two connections, the status questions first
 * and the ticket second, and the indices passed to received() rest on that pairing.
 */
#include "app/shell/commands/printer_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "core/printers/test_print.hpp"
#include "core/transport/spooler.hpp"
#include "core/transport/ticket_printer.hpp"
#include "tests/app/commands/fixture.hpp"
#include "tests/app/commands/log_capture.hpp"
#include "tests/support/builders.hpp"
#include "tests/support/fake_printer.hpp"

namespace zelmo::shell {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::FakePrinter;

// DLE EOT 2 and DLE EOT 4: the status a print asks before it sends.
const std::string kStatusQueries = "\x10\x04\x02\x10\x04\x04";

// The name is built before the call because id is moved into test::station there; reading id after
// the move would give an unspecified value.
PrinterConfig station_at(const FakePrinter& printer, std::string id = "grill") {
  std::string name = "Station " + id;
  return test::with_printer(test::station(std::move(id), true, {}, false, std::move(name)),
                            SocketEndpoint{printer.host(), printer.port()});
}

// Hand-written JSON, so the commands' argument parsing is tested apart from the program's own
// writer. The port goes in as a bare number, not a string.
std::string endpoint_json(const FakePrinter& printer) {
  return R"({"kind":"socket","host":")" + printer.host() + R"(","port":)" +
         std::to_string(printer.port()) + "}";
}

std::string station_json(const PrinterConfig& station) {
  return json::write_compact(station);
}

// Each TEST_F body starts with the real commands bound by the base constructor, the surface
// installed and both windows open. A fatal failure while opening the windows keeps the body from
// running.
struct PrinterFixture : testing::SurfaceFixture {
  void SetUp() override { install(); }
};

TEST_F(PrinterFixture, CodepageChoicesAreTheFourPairsInOrder) {
  // The raw strings need the x delimiter because the labels contain a closing parenthesis followed
  // by a quote, which would end a plain raw string early.
  EXPECT_EQ(call("main", "codepages").text,
            R"x([["mongolian","CP1251-MN (Mongolian)"],["pc866","PC866 (Russian)"],)x"
            R"x(["pc437","PC437 (US)"],["pc850","PC850 (Western)"]])x");
  EXPECT_EQ(call("main", "has_builtin_printer").text, "false");
}

// Pure decoding, so no fixture. The first case walks ESC @ (2 bytes), A, ESC p with its three
// arguments (5 bytes), B, ESC t 0x2E (3 bytes), C and a line feed, which leaves the single line
// ABC.
TEST(PreviewLines, CommandsAreSkippedWithinTheBytesAndHighBytesDecodedByCodePage) {
  struct Case {
    std::string bytes;
    Codepage codepage;
    std::vector<std::string> lines;
  };
  // The s suffix keeps embedded zero bytes; without it the string would stop at the first one.
  // Literals are split after \xFA and \x2E because the B or C that follows is a hex digit and
  // would be read as part of the escape.
  const Case cases[] = {
      // ESC @ is two bytes, ESC p five, any other ESC three; GS V four, any other GS three.
      {"\x1B@A\x1Bp\x00\x19\xFA"
       "B\x1Bt\x2E"
       "C\n"s,
       Codepage::mongolian,
       {"ABC"}},
      {"\x1DVA\x00Q\x1D!\x11R"s, Codepage::pc437, {"QR"}},
      // Blank lines vanish, CR and LF both end a line.
      {"A\r\n\r\n\nB\rC", Codepage::pc437, {"A", "B", "C"}},
      // Commands cut short by the end of the bytes end the walk there.
      {"AB\x1B", Codepage::pc437, {"AB"}},
      {"AB\x1Bp", Codepage::pc437, {"AB"}},
      {"AB\x1Bp\x00"s, Codepage::pc437, {"AB"}},
      {"AB\x1D", Codepage::pc437, {"AB"}},
      {"AB\x1DV", Codepage::pc437, {"AB"}},
      {"AB\x1DVA", Codepage::pc437, {"AB"}},
      {"\x1B", Codepage::pc437, {}},
      {"", Codepage::pc437, {}},
      // The decoder tables.
      {"\xA8\xAA\xAF\xB8\xBA\xBF\xC0\xFF\x80\xA9", Codepage::mongolian, {"ЁӨҮёөүАя··"}},
      {"\x80\x8F\x90\xAF\xE0\xEF\xB0\xF0\xF1", Codepage::pc866, {"АПРпря···"}},
      {"a\xC4\xE9z", Codepage::pc850, {"a··z"}},
      {"a\xC4\xE9z", Codepage::pc437, {"a··z"}},
  };
  for (const auto& c : cases) {
    // Prints the case's bytes in escaped form when an expectation fails, since many of them are
    // control codes.
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(preview_lines(c.bytes, c.codepage), c.lines);
  }
}

TEST_F(PrinterFixture, ThePreviewShowsTheTextTicketAsTheCodePagePrintsIt) {
  FakePrinter printer;
  PrinterConfig mongolian = station_at(printer);
  auto answer = call("main", "preview_ticket", R"({"printer":)" + station_json(mongolian) + "}");
  ASSERT_TRUE(answer.ok) << answer.text;
  // The direct call gives the reference: the command must answer exactly these lines as compact
  // JSON.
  const auto lines = preview_ticket(mongolian);
  EXPECT_EQ(answer.text, json::write_compact(lines));
  const auto has = [](const std::vector<std::string>& all, std::string_view text) {
    return std::any_of(all.begin(), all.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has(lines, "Ө ө Ү ү / Өндөгтэй хуушуур"));
  // The middle dot is what the decoder shows for a byte it has no letter for, so none may appear
  // when the ticket's own code page is used.
  EXPECT_FALSE(has(lines, "·"));

  PrinterConfig western = mongolian;
  western.codepage = Codepage::pc437;
  const auto pc437 = preview_ticket(western);
  // PC437 lacks these Cyrillic letters, so the ticket carries a question mark for each; the four
  // single letters before the slash become "? ? ? ?".
  EXPECT_TRUE(has(pc437, "? ? ? ? / ?"));
  EXPECT_FALSE(has(pc437, "Ө"));

  // A raster station previews its text form.
  PrinterConfig raster = mongolian;
  raster.raster = true;
  EXPECT_EQ(preview_ticket(raster), lines);
  for (const auto& all : {lines, pc437}) {
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const auto& l) { return l.empty(); }));
  }
  // The station points at a listening printer, so a count of zero proves that previewing opens no
  // connection.
  EXPECT_EQ(printer.connection_count(), 0u);
}

TEST_F(PrinterFixture, AProbeAnswersTheStatusBytesAndNeverTouchesAnOsQueue) {
  struct Case {
    std::optional<std::uint8_t> dle2, dle4;
    std::string status;
  };
  // Compared with the healthy 0x12, 0x7E adds 0x60 (paper out) and 0x0C (paper low), and 0x1E adds
  // 0x04 (cover open) and 0x08 (offline). With no answer to either question the printer still
  // counts as online, because it accepted the connection, and the rest stays null for unknown.
  const Case cases[] = {
      {0x12, 0x12, R"({"online":true,"paper_out":false,"paper_low":false,"cover_open":false})"},
      {0x1E, 0x7E, R"({"online":false,"paper_out":true,"paper_low":true,"cover_open":true})"},
      {std::nullopt, std::nullopt,
       R"({"online":true,"paper_out":null,"paper_low":null,"cover_open":null})"},
  };
  for (const auto& c : cases) {
    FakePrinter printer;
    printer.set_status(2, c.dle2);
    printer.set_status(4, c.dle4);
    auto answer = call("main", "probe_printer", R"({"endpoint":)" + endpoint_json(printer) + "}");
    EXPECT_EQ(answer.text, c.status);
  }

  spooler.add_printer("Bar");
  install_spooler_print_raw(spooler);
  auto queue = call("main", "probe_printer", R"({"endpoint":{"kind":"spooler","name":"Bar"}})");
  EXPECT_EQ(queue.text, R"({"online":null,"paper_out":null,"paper_low":null,"cover_open":null})");
  // The queue exists, yet the probe neither prints to it nor lists the queues; its state is
  // reported as unknown in all four fields.
  EXPECT_TRUE(spooler.printed().empty());
  EXPECT_EQ(spooler.listings(), 0);

  FakePrinter off;
  ASSERT_TRUE(off.set_refusing(true));
  auto refused = call("main", "probe_printer", R"({"endpoint":)" + endpoint_json(off) + "}");
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.text.starts_with("printer `" + off.address() + "` is unreachable"))
      << refused.text;
}

// Only virtual queues means no queue; a failing scan means no network printer and a warning;
// a scan over loopback finds the fake printer and writes it whole.
TEST_F(PrinterFixture, DetectionNeverFails) {
  testing::LogCapture logs;
  spooler.add_printer("Microsoft Print to PDF");
  spooler.add_printer("Fax");
  EXPECT_EQ(call("main", "detect_printers").text, R"({"queues":[],"network":[],"builtin":false})");

  // Replaces the network scan with one that fails at once, so the outcome does not depend on the
  // machine's network.
  const auto failing = []() -> Result<std::vector<PrinterProbe>, TransportError> {
    return fail(TransportError::config("no local IPv4 address found"));
  };
  spooler.add_printer("Kitchen");
  const DetectedPrinters none = detect_printers(spooler, failing);
  // The two virtual queues are still registered here, so this also shows that filtering keeps a
  // real queue beside them.
  EXPECT_EQ(none, (DetectedPrinters{{"Kitchen"}, {}, false}));
  EXPECT_EQ(logs.count({"WARN zelmo_pos_lib: network printer scan failed during detection",
                        "error=configuration error: no local IPv4 address found"}),
            1u);
  spooler.fail_printers(platform::SpoolerFailure{platform::SpoolerCallFailure{"EnumPrinters", 5}});
  EXPECT_TRUE(detect_printers(spooler, failing).queues.empty());
  // A failed queue listing yields an empty list and leaves no line naming the failed call in the
  // captured targets.
  EXPECT_EQ(logs.count({"EnumPrinters"}), 0u);

  FakePrinter printer;
  // The explicit length of 8 keeps the trailing zero byte. The expected model is "TM-T20", so both
  // the leading underscore and that zero must be stripped from the reply.
  printer.set_identity(67, std::string("_TM-T20\0", 8));
  // The local address is supplied instead of looked up, which steers the scan to loopback, and the
  // port is the fake printer's own.
  const auto loopback = [&] {
    return scan_subnet(printer.port(), 300ms,
                       [] { return std::optional<std::string>("127.0.0.2"); });
  };
  const DetectedPrinters found = detect_printers(spooler, loopback);
  ASSERT_EQ(found.network.size(), 1u);
  EXPECT_EQ(json::write_compact(found.network),
            R"([{"address":")" + printer.address() +
                R"(","status":{"online":true,"paper_out":false,"paper_low":false,)"
                R"("cover_open":false},"identity":{"firmware":null,"maker":null,)"
                R"("model":"TM-T20","serial":null},"confirmed_escpos":true}])");
  EXPECT_EQ(json::write_compact(DetectedPrinters{{"Kitchen"}, {}, true}),
            R"({"queues":["Kitchen"],"network":[],"builtin":true})");
}

// Each test print sends exactly the renderer's bytes, labelled as the table says.
TEST_F(PrinterFixture, TestPrintsSendTheRenderersBytes) {
  testing::LogCapture logs;
  FakePrinter printer;
  const PrinterConfig station = station_at(printer);
  const std::string endpoint = endpoint_json(printer);
  struct Case {
    std::string command;
    std::string args;
    std::string bytes;
    std::string labels;
  };
  // The code page prints take only an endpoint, so their station label stays blank, while the
  // ticket carries the station's id. The order label is blank for all three.
  const Case cases[] = {
      {"print_test_ticket", R"({"printer":)" + station_json(station) + "}",
       render_test_ticket_text(station), "kind=test job=test-ticket order= station=grill"},
      {"print_codepage_test", R"({"endpoint":)" + endpoint + R"(,"paperWidth":"58"})",
       render_codepage_test(PaperWidth::mm58), "kind=test job=codepage-test order= station="},
      {"print_codepage_sweep", R"({"endpoint":)" + endpoint + R"(,"paperWidth":"80"})",
       render_codepage_sweep(PaperWidth::mm80, 0, 55),
       "kind=test job=codepage-sweep order= station="},
  };
  // Each print asks the printer's status over a connection of its own first.
  std::size_t index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = call("main", c.command, c.args);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
    // Waits until both connections have ended, so the recorded bytes are complete before they are
    // compared. The pairs are 0 and 1 for the ticket, 2 and 3 for the code page test, 4 and 5 for
    // the sweep.
    ASSERT_TRUE(printer.wait_for_ended(index + 2, 5s));
    EXPECT_EQ(printer.received(index), kStatusQueries);
    EXPECT_EQ(printer.received(index + 1), c.bytes);
    EXPECT_EQ(logs.count({"zelmo_core::ticket: ticket sending", c.labels}), 1u);
    index += 2;
  }
  // The sweep ends at table 55.
  EXPECT_NE(printer.received(5).find("\x1Bt\x37"), std::string::npos);
  // 0x37 is 55, the last table asked for; 0x38 would select table 56.
  EXPECT_EQ(printer.received(5).find("\x1Bt\x38"), std::string::npos);

  // The raster test needs a font: without one it answers the renderer's text and sends
  // nothing; with one, the renderer's bytes.
  const std::string raster_args =
      R"({"endpoint":)" + endpoint + R"(,"paperWidth":"80","dpi":"203"})";
  // Rendering here first tells which branch applies on this machine, as the font may or may not be
  // present.
  auto rendered = render_raster_command_test(PaperWidth::mm80, Dpi::dpi203);
  auto raster = call("main", "print_raster_command_test", raster_args);
  if (rendered) {
    ASSERT_TRUE(raster.ok) << raster.text;
    ASSERT_TRUE(printer.wait_for_ended(8, 5s));
    EXPECT_EQ(printer.received(7), *rendered);
    // No message text is given, so this counts every captured line with the job label, not just
    // the sending one.
    EXPECT_EQ(logs.count({"job=raster-command-test"}), 2u);
  } else {
    EXPECT_FALSE(raster.ok);
    EXPECT_EQ(raster.text, rendered.error());
    // Three prints made six connections; the failed raster test adds one rather than two, so no
    // ticket connection followed.
    EXPECT_EQ(printer.connection_count(), 7u);
  }

  // A printer switched off: the connection text, nothing printed.
  FakePrinter off;
  ASSERT_TRUE(off.set_refusing(true));
  auto refused =
      call("main", "print_test_ticket", R"({"printer":)" + station_json(station_at(off)) + "}");
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.text.starts_with("printer `" + off.address() + "` is unreachable"))
      << refused.text;
}

// A test print asks the status first, as the print workers do: a printer that says it cannot
// print gets nothing and the answer is its reason; one that cannot tell still gets the print.
TEST_F(PrinterFixture, TestPrintsRefuseAPrinterThatSaysItCannotPrint) {
  struct Case {
    std::string what;
    std::optional<std::uint8_t> offline_cause;  // DLE EOT 2
    std::optional<std::uint8_t> paper_sensor;   // DLE EOT 4
    std::string reason;                         // empty: printed
  };
  // The second case sets both conditions and expects "out of paper", which fixes the precedence:
  // paper out is reported ahead of an open cover. Low paper alone does not stop a print.
  const Case cases[] = {
      {"paper out", 0x12, 0x72, "out of paper"},
      {"cover open, paper out too", 0x16, 0x72, "out of paper"},
      {"cover open", 0x16, 0x12, "cover open"},
      {"offline", 0x1A, 0x12, "offline"},
      {"paper low prints", 0x12, 0x1E, ""},
      {"no status answer prints", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new printer per case restarts the connection count at zero, which the indices and totals
    // below depend on.
    FakePrinter printer;
    printer.set_status(2, c.offline_cause);
    printer.set_status(4, c.paper_sensor);
    const PrinterConfig station = station_at(printer);
    auto answer = call("main", "print_test_ticket", R"({"printer":)" + station_json(station) + "}");
    // The same printer is tried by three routes: the command, a direct code page print and the
    // print of all stations. That makes six connections when printing is allowed and three when it
    // is refused.
    const auto letters = print_codepage_test(station.endpoint, PaperWidth::mm80);
    const auto remote = test_print_all({station});
    ASSERT_EQ(remote.size(), 1u);
    if (c.reason.empty()) {
      EXPECT_TRUE(answer.ok) << answer.text;
      EXPECT_TRUE(letters);
      EXPECT_TRUE(remote[0].ok);
      ASSERT_TRUE(printer.wait_for_ended(6, 10s));
      EXPECT_EQ(printer.received(1), render_test_ticket_text(station));
      continue;
    }
    const std::string refusal = "printer `" + printer.address() + "` reports: " + c.reason;
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, refusal);
    EXPECT_EQ(letters.error(), refusal);
    EXPECT_EQ(remote[0].error, refusal);
    // Only the three status questions reached the printer.
    ASSERT_TRUE(printer.wait_for_ended(3, 5s));
    EXPECT_EQ(printer.connection_count(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(printer.received(i), kStatusQueries);
    }
  }
}

// Needs no app or dispatcher, as test_print_all works from the station list alone. The unreachable
// station comes first to show that its failure does not stop the next one.
TEST(TestPrintAll, EveryStationInOrderEachLoggedAndAnswered) {
  testing::LogCapture logs;
  FakePrinter off;
  ASSERT_TRUE(off.set_refusing(true));
  FakePrinter printer;
  PrinterConfig first = station_at(off, "cold");
  // An inactive station is still tried; the flag is only carried into its result.
  first.active = false;
  const PrinterConfig second = station_at(printer, "grill");
  const auto results = test_print_all({first, second});
  ASSERT_EQ(results.size(), 2u);
  // A fatal check, because the next line dereferences the error.
  ASSERT_TRUE(results[0].error);
  EXPECT_TRUE(results[0].error->starts_with("printer `" + off.address() + "` is unreachable"));
  EXPECT_EQ(results[1], (TestPrintResult{true, std::nullopt, "grill", true, "Station grill",
                                         printer.address()}));
  ASSERT_TRUE(printer.wait_for_ended(2, 5s));
  EXPECT_EQ(printer.received(1), render_test_ticket_text(second));
  // Keys are expected in alphabetical order. The first error is taken from the result and
  // JSON-encoded, since its tail after "is unreachable" is not fixed by this test.
  EXPECT_EQ(write_test_print_results(results),
            R"([{"active":false,"error":)" + json::write_compact(*results[0].error) +
                R"(,"id":"cold","ok":false,"station":"Station cold","target":")" + off.address() +
                R"("},{"active":true,"error":null,"id":"grill","ok":true,)"
                R"("station":"Station grill","target":")" +
                printer.address() + R"("}])");
  EXPECT_EQ(logs.count({"WARN zelmo_pos_lib::remote: test print failed", "printer=cold",
                        "error=printer `"}),
            1u);
  EXPECT_EQ(logs.count({"INFO zelmo_pos_lib::remote: test print sent", "printer=grill"}), 1u);
  EXPECT_EQ(logs.count({"job=remote-test order= station=grill"}), 2u);
}

}  // namespace
}  // namespace zelmo::shell
