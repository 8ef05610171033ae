// The receipt command: which station prints, what reaches the printer, the answer and the
// event, against a running agent on the fake back end and fake printers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/commands/receipt_command.hpp"
#include "core/json/json.hpp"
#include "core/order/order.hpp"
#include "core/printed.hpp"
#include "core/printers/receipt.hpp"
#include "core/printers/ticket.hpp"
#include "core/receipt_print.hpp"
#include "tests/app/commands/agent_rig.hpp"

namespace zelmo::shell::testing {
namespace {

// The printed-orders record as its files on disk hold it.
std::string printed_text(const std::filesystem::path& spool_dir) {
  return json::write_compact(read_printed_files(spool_dir));
}

std::size_t files_in(const std::filesystem::path& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

const std::string kOrder =
    R"({"id":"r1","number":"2405010042","createdAt":"2026-12-26T10:00:00Z","items":[)"
    R"({"name":"Soup","quantity":1,"price":4500,"categories":["food"]},)"
    R"({"name":"Tea","quantity":2,"price":1500,"categories":["drinks"]}]})";

struct ReceiptRig : AgentRig {
  test::FakePrinter terrace_printer;
  test::FakePrinter dead_printer;

  // Kitchen (id hot), Counter (id Front, takes receipts), a later station named Front, an
  // inactive Terrace and a station whose printer refuses connections.
  AppConfig receipt_settings() {
    AppConfig config = settings();
    PrinterConfig counter = station("Front", "Counter", bar_printer, {});
    counter.receives_receipts = true;
    counter.with_sound = true;
    PrinterConfig front = station("s3", "Front", kitchen_printer, {"drinks"});
    PrinterConfig terrace = station("s4", "Terrace", terrace_printer, {"food"});
    terrace.active = false;
    PrinterConfig dead = station("s5", "Dead", dead_printer, {"food"});
    config.printers = {station("hot", "Kitchen", kitchen_printer, {"food"}), counter, front,
                       terrace, dead};
    return config;
  }

  void start() {
    save(receipt_settings());
    ASSERT_EQ(call("main", "start_agent").text, "null");
  }

  std::string receipt_args(std::string_view extra) const {
    return R"({"order":)" + kOrder + std::string(extra) + "}";
  }
};

TEST_F(ReceiptRig, TheStationTheAnswerAndTheEvent) {
  install();
  ASSERT_TRUE(dead_printer.set_refusing(true));
  const std::string long_vat(1200, 'Z');
  Order order = parse_order(kOrder).value();
  ReceiptExtras vat;
  vat.vat_data = long_vat;
  const std::string qr_error =
      render_receipt(order, ReceiptConfig{}, vat, Dpi::dpi203, RasterCommand::gs_v0).error();

  // Agent stopped: nothing rendered, sent or emitted.
  auto stopped = call("pos", "print_receipt_ipc", receipt_args(R"(,"config":{})"));
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.text, "The agent is not running.");
  EXPECT_EQ(logs->count("refused a receipt: the agent is not running"), 1u);
  EXPECT_TRUE(host.events().empty());
  start();
  // The feed's connection is an event of its own; it must not land among a case's events.
  ASSERT_TRUE(wait_received("pos", R"("kind":"connected")"));

  struct Case {
    std::string what;
    std::string extra;  // further arguments
    bool ok;
    std::string answer;  // the station's name, or the error text
    std::string event;   // the event's JSON, "" for none, "alert" for an alert with the answer
    std::string alerted = {};  // the alert's station id and name, "id|name"
  };
  const std::string printed_counter =
      R"({"source":"print","kind":"printed","jobId":"ipc-r1","configId":"Front","target":"Counter",)"
      R"("attempts":1,"withSound":true,"orderNumber":"42","summary":""})";
  const Case cases[] = {
      {"default station", R"(,"config":{})", true, "Counter", printed_counter},
      {"one's id and a later one's name", R"(,"config":{},"station":"Front")", true, "Counter",
       printed_counter},
      {"by id", R"(,"config":{},"station":"s3")", true, "Front",
       R"({"source":"print","kind":"printed","jobId":"ipc-r1","configId":"s3","target":"Front",)"
       R"("attempts":1,"withSound":false,"orderNumber":"42","summary":""})"},
      {"case differs", R"(,"config":{},"station":"front")", false, "no station called `front`", ""},
      {"no such station", R"(,"config":{},"station":"Bar")", false, "no station called `Bar`", ""},
      {"inactive by name", R"(,"config":{},"station":"Terrace")", true, "Terrace",
       R"({"source":"print","kind":"printed","jobId":"ipc-r1","configId":"s4","target":"Terrace",)"
       R"("attempts":1,"withSound":false,"orderNumber":"42","summary":""})"},
      {"refused printer", R"(,"config":{},"station":"Dead")", false, "", "alert", "s5|Dead"},
      {"too wide a VAT code", R"(,"config":{},"extras":{"vatData":")" + long_vat + R"("})", false,
       qr_error, "alert", "Front|Counter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = host.events().size();
    auto answer = call("pos", "print_receipt_ipc", receipt_args(c.extra));
    EXPECT_EQ(answer.ok, c.ok) << answer.text;
    if (c.ok) {
      EXPECT_EQ(answer.text, "\"" + c.answer + "\"");
    } else if (!c.answer.empty()) {
      EXPECT_EQ(answer.text, c.answer);
    }
    const auto events = host.events();
    if (c.event.empty()) {
      EXPECT_EQ(events.size(), before);
      continue;
    }
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().name, "zelmo://agent");
    if (c.event == "alert") {
      const auto bar = c.alerted.find('|');
      EXPECT_EQ(events.back().payload,
                R"({"source":"print","kind":"alert","configId":")" + c.alerted.substr(0, bar) +
                    R"(","target":")" + c.alerted.substr(bar + 1) + R"(","message":)" +
                    json::write_compact(json::Value("receipt #42 did not print: " + answer.text)) +
                    "}");
    } else {
      EXPECT_EQ(events.back().payload, c.event);
    }
  }
  // The question is logged before the agent is looked at: the refused one too.
  EXPECT_EQ(logs->count(R"(POS asked for a receipt order=42 station=(default))"), 3u)
      << logs->all();
  EXPECT_EQ(logs->count("POS asked for a receipt order=42 station=Terrace"), 1u);

  // Without receipt settings while the kitchen is paused: the pause's text and an alert.
  ASSERT_EQ(call("main", "set_kitchen_paused", R"({"paused":true})").text, "null");
  auto paused = call("pos", "print_receipt_ipc", receipt_args(""));
  EXPECT_FALSE(paused.ok);
  EXPECT_EQ(paused.text, "kitchen printing is paused");
  EXPECT_EQ(host.events().back().payload,
            R"({"source":"print","kind":"alert","configId":"Front","target":"Counter",)"
            R"("message":"receipt #42 did not print: kitchen printing is paused"})");
}

TEST(ReceiptStation, NoActiveStationIsRefused) {
  PrinterConfig off;
  off.id = "a";
  off.collection_name = "A";
  EXPECT_EQ(choose_station({off}, std::nullopt).error(), "no active station configured");
  // A station given by name still prints while inactive.
  EXPECT_EQ(choose_station({off}, std::string("A")).value().id, "a");
}

TEST_F(ReceiptRig, ThePrinterGetsWhatTheRenderersMake) {
  install();
  start();
  const Order order = parse_order(kOrder).value();
  const AppConfig config = receipt_settings();

  // A receipt without content prints the empty content.
  ASSERT_EQ(call("main", "print_receipt_ipc", receipt_args(R"(,"config":{"size":58})")).text,
            "\"Counter\"");
  ReceiptConfig narrow;
  narrow.size = 58;
  ASSERT_TRUE(bar_printer.wait_for_ended(1, 5s));
  EXPECT_EQ(bar_printer.received(0),
            render_receipt(order, narrow, ReceiptExtras{}, config.printers[1].dpi,
                           config.printers[1].raster_command)
                .value());

  // Without receipt settings the whole order prints as a kitchen ticket on the station asked
  // for, a drinks item on a food station included.
  ASSERT_EQ(call("main", "print_receipt_ipc", receipt_args(R"(,"station":"hot")")).text,
            "\"Kitchen\"");
  ASSERT_TRUE(kitchen_printer.wait_for_ended(1, 5s));
  const std::string ticket = render_ticket(order, config.printers[0], order.items).bytes;
  EXPECT_EQ(kitchen_printer.received(0), ticket);
  EXPECT_NE(ticket.find("Tea"), std::string::npos);
  EXPECT_EQ(logs->count("ticket sending kind=kitchen job=ipc-r1 order=42 station=hot"), 1u)
      << logs->all();
  EXPECT_EQ(logs->count("ticket sending kind=receipt job=ipc-r1 order=42 station=Front"), 1u);
}

TEST_F(ReceiptRig, ReceiptsToOnePrinterAtOnceBesideAKitchenTicketAllPrintAndLeaveNoTrace) {
  install();
  start();
  ASSERT_TRUE(send_order(0, order_value("o-1", "Soup", "food")));
  ASSERT_TRUE(kitchen_printer.wait_for_ended(1, 5s));
  const std::string printed_before = printed_text(places.spool_dir);

  // Two receipts and a kitchen ticket, all to the kitchen printer at once.
  kitchen_printer.set_default(test::FakePrinter::Connection::delayed(50ms));
  auto first = std::async(std::launch::async, [&] {
    return call("pos", "print_receipt_ipc", receipt_args(R"(,"config":{},"station":"hot")"));
  });
  auto second = std::async(std::launch::async, [&] {
    return call("main", "print_receipt_ipc", receipt_args(R"(,"config":{},"station":"s3")"));
  });
  ASSERT_TRUE(send_order(0, order_value("o-2", "Stew", "food")));
  EXPECT_EQ(first.get().text, "\"Kitchen\"");
  EXPECT_EQ(second.get().text, "\"Front\"");
  EXPECT_TRUE(wait_received("main", R"("jobId":"ipc-r1","configId":"hot")"));
  EXPECT_TRUE(wait_received("main", R"("jobId":"ipc-r1","configId":"s3")"));

  // The receipts went past the spool: once the kitchen ticket has printed nothing is
  // pending, and the record holds the kitchen orders only.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while ((files_in(places.spool_dir / "pending") > 0 ||
          printed_text(places.spool_dir).find("station|o-2|hot") == std::string::npos) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(files_in(places.spool_dir / "pending"), 0u);
  const std::string printed_after = printed_text(places.spool_dir);
  EXPECT_NE(printed_after.find("station|o-2|hot"), std::string::npos) << printed_after;
  EXPECT_NE(printed_after.find("station|o-1|hot"), std::string::npos) << printed_after;
  EXPECT_FALSE(printed_before.empty());
  EXPECT_EQ(printed_after.find("r1"), std::string::npos) << printed_after;
  EXPECT_EQ(printed_after.find("ipc-"), std::string::npos) << printed_after;
}

}  // namespace
}  // namespace zelmo::shell::testing
