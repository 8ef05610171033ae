/*
 * Pins the JSON form of the records exchanged with pages and the remote channel. Most cases go
 * through expect_record, which writes a record compactly, compares it with a golden text, has two
 * parsers agree on it and reads it back to an equal record. A changed key, key order or null rule
 * therefore fails even if writing and reading still match each other. Separate tests cover socket
 * address text, including the forms it must refuse, and the indented lists, which must hold the
 * same document as the compact form.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/shell/pages/records.hpp"
#include "tests/app/pages/golden.hpp"

namespace zelmo {
namespace {

using web_test::expect_golden;
using web_test::expect_record;

// Used alone, inside DetectedPrinters and in the pretty list, so its text is pinned in more than
// one place.
PrinterProbe silent_printer() {
  // Accepted the connection, answered nothing: online by the unanswered-status rule.
  return PrinterProbe{SocketAddress{"127.0.0.1", 9100}, PrinterStatus{true, {}, {}, {}}, {}, false};
}

// The counterpart with every field known. The IPv6 address forces brackets in the text and the
// quotes in the model force escaping.
PrinterProbe answering_printer() {
  return PrinterProbe{SocketAddress{"::1", 9101}, PrinterStatus{true, false, true, false},
                      PrinterIdentity{"1.05", "Acme", "KP \"80\"", "SN-7"}, true};
}

// Shared text: the same probe must be written identically on its own and nested in
// DetectedPrinters.
constexpr std::string_view kSilentProbe =
    R"({"address":"127.0.0.1:9100",)"
    R"("status":{"online":true,"paper_out":null,"paper_low":null,"cover_open":null},)"
    R"("identity":{"firmware":null,"maker":null,"model":null,"serial":null},)"
    R"("confirmed_escpos":false})";

// Null means unknown and is not the same as false, so both have to survive the trip back. In these
// initialisers {} is an empty optional, not false.
TEST(WebRecords, PrinterStatusIsFourTriStates) {
  expect_record(PrinterStatus{},
                R"({"online":null,"paper_out":null,"paper_low":null,"cover_open":null})");
  expect_record(PrinterStatus{true, {}, {}, {}},
                R"({"online":true,"paper_out":null,"paper_low":null,"cover_open":null})");
  expect_record(PrinterStatus{false, true, false, true},
                R"({"online":false,"paper_out":true,"paper_low":false,"cover_open":true})");
}

TEST(WebRecords, PrinterProbeNestsStatusAndIdentity) {
  expect_record(silent_printer(), kSilentProbe);
  // The address is one string, not a host and port pair: "::1" with port 9101 becomes
  // "[::1]:9101", since without brackets the port could not be told from the address.
  expect_record(
      answering_printer(),
      R"({"address":"[::1]:9101",)"
      R"("status":{"online":true,"paper_out":false,"paper_low":true,"cover_open":false},)"
      R"("identity":{"firmware":"1.05","maker":"Acme","model":"KP \"80\"","serial":"SN-7"},)"
      R"("confirmed_escpos":true})");
  // The status connection failed: nothing known at all.
  expect_record(PrinterProbe{SocketAddress{"10.0.0.9", 1}, {}, {}, false},
                R"({"address":"10.0.0.9:1",)"
                R"("status":{"online":null,"paper_out":null,"paper_low":null,"cover_open":null},)"
                R"("identity":{"firmware":null,"maker":null,"model":null,"serial":null},)"
                R"("confirmed_escpos":false})");
}

// Runs both ways: each text is parsed, and each accepted one must be written back character for
// character, so an address has one accepted spelling among these cases.
TEST(WebRecords, SocketAddressTextReadsBack) {
  struct Case {
    std::string_view text;
    std::optional<SocketAddress> address;
  };
  // Ports 0 and 65535 are the accepted ends and 65536 is refused. Brackets are required for IPv6
  // and refused for IPv4, a zone such as %eth0 stays part of the host, and signs, trailing letters
  // or a missing port fail. "000009100" is refused although its value would fit, as it could not
  // be written back unchanged.
  const Case cases[] = {
      {"127.0.0.1:9100", SocketAddress{"127.0.0.1", 9100}},
      {"[::1]:9100", SocketAddress{"::1", 9100}},
      {"[fe80::1%eth0]:65535", SocketAddress{"fe80::1%eth0", 65535}},
      {"10.0.0.1:0", SocketAddress{"10.0.0.1", 0}},
      {"::1:9100", std::nullopt},
      {"[10.0.0.1]:9100", std::nullopt},
      {"[::1]", std::nullopt},
      {"[::1]9100", std::nullopt},
      {"10.0.0.1", std::nullopt},
      {"10.0.0.1:", std::nullopt},
      {":9100", std::nullopt},
      {"10.0.0.1:65536", std::nullopt},
      {"10.0.0.1:-1", std::nullopt},
      {"10.0.0.1:+1", std::nullopt},
      {"10.0.0.1:91x", std::nullopt},
      {"10.0.0.1:000009100", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(web::parse_socket_address(c.text), c.address) << c.text;
    if (c.address) {
      EXPECT_EQ(web::socket_address_text(*c.address), c.text);
    }
  }
  // A bad address inside a record fails the whole read and reports where. The opening brace, the
  // key and the colon take columns 1 to 11 and the ten characters of the quoted value 12 to 21, so
  // column 21 is its closing quote.
  auto wrong = json::read_text<PrinterProbe>(R"({"address":"10.0.0.1","status":{},)"
                                             R"("identity":{},"confirmed_escpos":false})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message,
            "invalid value: string \"10.0.0.1\", expected a socket address at line 1 column 21");
}

TEST(WebRecords, QueueListEntriesOfBothQueues) {
  using web::QueueListEntry;
  using web::QueueSource;
  // A waiting ticket has no system queue, so queueName is null rather than an empty string.
  expect_record(QueueListEntry{"000000000007-kitchen-ord1", QueueSource::waiting, "Гал тогоо",
                               std::nullopt, "42", "Бууз x2, Цай", 12, 2},
                R"({"id":"000000000007-kitchen-ord1","source":"waiting","station":"Гал тогоо",)"
                R"("queueName":null,"orderNumber":"42","summary":"Бууз x2, Цай","ageSecs":12,)"
                R"("attempts":2})");
  // A spooler entry fills queueName, while its unknown order number is an empty string and its
  // summary holds a date and time. Null and "" are thus distinct in this record.
  expect_record(
      QueueListEntry{"17", QueueSource::spooler, "Bar", "POS-80", "", "2026-12-26 09:05", 0, 0},
      R"({"id":"17","source":"spooler","station":"Bar","queueName":"POS-80",)"
      R"("orderNumber":"","summary":"2026-12-26 09:05","ageSecs":0,"attempts":0})");
  // The largest 64-bit age cannot be held exactly by a double, so this fails if the number passes
  // through floating point when written or read.
  expect_record(QueueListEntry{"000000000001-bar-o", QueueSource::failed, "bar", std::nullopt, "o",
                               "", std::numeric_limits<std::uint64_t>::max(),
                               std::numeric_limits<std::uint32_t>::max()},
                R"({"id":"000000000001-bar-o","source":"failed","station":"bar",)"
                R"("queueName":null,"orderNumber":"o","summary":"",)"
                R"("ageSecs":18446744073709551615,"attempts":4294967295})");
}

TEST(WebRecords, AgentStatusCarriesEveryProblem) {
  // A default status writes feed as null and problems as an empty array; neither key is dropped.
  expect_record(web::AgentStatus{},
                R"({"running":false,"queueDepth":0,"problems":[],"feed":null,"feedAttempts":0})");
  // The issues carry one, three and no arguments. Their order, and the order of arguments within
  // each, must be kept, and an issue without arguments still writes an empty args array.
  expect_record(
      web::AgentStatus{true,
                       3,
                       {ConfigIssue{"noCategories", {"Kitchen"}},
                        ConfigIssue{"overlap", {"a", "b", "x"}}, ConfigIssue{"noKey", {}}},
                       "degraded",
                       5},
      R"({"running":true,"queueDepth":3,"problems":[)"
      R"({"code":"noCategories","args":["Kitchen"]},)"
      R"({"code":"overlap","args":["a","b","x"]},{"code":"noKey","args":[]}],)"
      R"("feed":"degraded","feedAttempts":5})");
}

// Keys in these records follow byte order, for example queueDepth, reason, safe. The initialisers
// follow the same order, which is why a station lists active and categories before id and name.
TEST(WebRecords, FreeObjectsInByteOrder) {
  expect_record(web::AgentHealth{}, R"({"ok":false,"queueDepth":0,"stations":[]})");
  const web::AgentHealth running{
      true, 1, {{true, {"c1", "c2"}, "kitchen", "Kitchen"}, {false, {}, "bar", "Bar"}}};
  expect_record(running,
                R"({"ok":true,"queueDepth":1,"stations":[)"
                R"({"active":true,"categories":["c1","c2"],"id":"kitchen","name":"Kitchen"},)"
                R"({"active":false,"categories":[],"id":"bar","name":"Bar"}]})");

  expect_record(web::UpdateGate{}, R"({"queueDepth":0,"reason":"","safe":true})");
  const web::UpdateGate waiting{2, "2 tickets still waiting to print", false};
  expect_record(waiting,
                R"({"queueDepth":2,"reason":"2 tickets still waiting to print","safe":false})");

  // An unknown device is null as a whole, while the printer counts stay an object with zeros.
  expect_record(web::DeviceStatus{std::nullopt, false, {}, "1.4.2"},
                R"({"device":null,"onboarded":false,"printers":{"active":0,"total":0},)"
                R"("version":"1.4.2"})");
  const web::DeviceStatus known{web::DeviceIdentity{"Төв салбар", "dev-1", "Till 1"}, true,
                                web::PrinterCounts{2, 3}, "1.4.2"};
  expect_record(known, R"({"device":{"branchName":"Төв салбар","id":"dev-1","name":"Till 1"},)"
                       R"("onboarded":true,"printers":{"active":2,"total":3},"version":"1.4.2"})");

  // A map of the same members comes out in the same order: the declared order is byte order.
  const auto as_map = [](const auto& record) {
    // Goes through a generic json::Value instead of writing the record directly. A new member
    // declared out of byte order makes the two texts differ, in nested records as well, which is
    // why filled records are compared and not empty ones.
    return json::write_compact(json::to_value(record));
  };
  EXPECT_EQ(json::write_compact(running), as_map(running));
  EXPECT_EQ(json::write_compact(waiting), as_map(waiting));
  EXPECT_EQ(json::write_compact(known), as_map(known));
}

TEST(WebRecords, DetectedPrintersCatalogAndAndroidUpdate) {
  // The shared probe text is spliced into the expected string, so nesting must not alter how a
  // probe is written.
  expect_record(web::DetectedPrinters{{"POS-80", "Kitchen USB"}, {silent_printer()}, false},
                std::string(R"({"queues":["POS-80","Kitchen USB"],"network":[)") +
                    std::string(kSilentProbe) + R"(],"builtin":false})");
  expect_record(web::DetectedPrinters{{}, {}, true},
                R"({"queues":[],"network":[],"builtin":true})");

  // Categories and channels use the same id and name pair, and the lists keep the order they were
  // given in.
  expect_record(web::Catalog{{{"c1", "Хоол"}, {"c2", "Ундаа"}}, {{"ch1", "Dine in"}}},
                R"({"categories":[{"id":"c1","name":"Хоол"},{"id":"c2","name":"Ундаа"}],)"
                R"("channels":[{"id":"ch1","name":"Dine in"}]})");
  expect_record(web::Catalog{}, R"({"categories":[],"channels":[]})");

  // Without an update, version and url are empty strings, not null, so a reader must look at the
  // flags to learn whether there is one.
  expect_record(web::AndroidUpdateInfo{},
                R"({"supported":false,"available":false,"version":"","url":""})");
  expect_record(web::AndroidUpdateInfo{true, true, "2.0.1", "https://127.0.0.1/a.apk"},
                R"({"supported":true,"available":true,"version":"2.0.1",)"
                R"("url":"https://127.0.0.1/a.apk"})");
}

TEST(WebRecords, PrettyListsForTheRemoteChannel) {
  // The spooler entry has a queueName, so the pretty text shows that optional as a plain string.
  const std::vector<web::QueueListEntry> entries{
      {"17", web::QueueSource::spooler, "Bar", "POS-80", "", "2026-12-26 09:05", 60, 0},
  };
  const auto queue = web::write_queue_list_pretty(entries);
  // Layout is pinned to the character: two spaces per level, a space after each colon and no
  // newline after the closing bracket.
  expect_golden(queue,
                "[\n"
                "  {\n"
                "    \"id\": \"17\",\n"
                "    \"source\": \"spooler\",\n"
                "    \"station\": \"Bar\",\n"
                "    \"queueName\": \"POS-80\",\n"
                "    \"orderNumber\": \"\",\n"
                "    \"summary\": \"2026-12-26 09:05\",\n"
                "    \"ageSecs\": 60,\n"
                "    \"attempts\": 0\n"
                "  }\n"
                "]");
  // The ordinary reader must accept the indented text and give back equal entries.
  EXPECT_EQ(json::read_text<std::vector<web::QueueListEntry>>(queue), entries);

  // Two probes, so the comma between objects and a second level of nesting are covered, together
  // with null and filled values.
  const std::vector<PrinterProbe> probes{silent_printer(), answering_printer()};
  const auto listed = web::write_printer_probes_pretty(probes);
  // The model is escaped twice in this literal, once for C++ and once for JSON: the written text
  // holds KP \"80\" and the value itself KP "80".
  expect_golden(listed,
                "[\n"
                "  {\n"
                "    \"address\": \"127.0.0.1:9100\",\n"
                "    \"status\": {\n"
                "      \"online\": true,\n"
                "      \"paper_out\": null,\n"
                "      \"paper_low\": null,\n"
                "      \"cover_open\": null\n"
                "    },\n"
                "    \"identity\": {\n"
                "      \"firmware\": null,\n"
                "      \"maker\": null,\n"
                "      \"model\": null,\n"
                "      \"serial\": null\n"
                "    },\n"
                "    \"confirmed_escpos\": false\n"
                "  },\n"
                "  {\n"
                "    \"address\": \"[::1]:9101\",\n"
                "    \"status\": {\n"
                "      \"online\": true,\n"
                "      \"paper_out\": false,\n"
                "      \"paper_low\": true,\n"
                "      \"cover_open\": false\n"
                "    },\n"
                "    \"identity\": {\n"
                "      \"firmware\": \"1.05\",\n"
                "      \"maker\": \"Acme\",\n"
                "      \"model\": \"KP \\\"80\\\"\",\n"
                "      \"serial\": \"SN-7\"\n"
                "    },\n"
                "    \"confirmed_escpos\": true\n"
                "  }\n"
                "]");
  EXPECT_EQ(json::read_text<std::vector<PrinterProbe>>(listed), probes);

  // An empty list stays on one line as "[]", with no line break between the brackets.
  EXPECT_EQ(web::write_queue_list_pretty({}), "[]");
  EXPECT_EQ(web::write_printer_probes_pretty({}), "[]");
  // The compact and pretty forms are one document.
  EXPECT_EQ(json::parse(listed), json::parse(json::write_compact(probes)));
}

}  // namespace
}  // namespace zelmo
