/*
 * Checks that a printer station record is read from JSON, in both its object and its array form,
 * and written back key for key. One baseline of eleven required values exists three times, as JSON
 * members, as a JSON array and as a filled struct, and the cases derive their input and their
 * expected record from it by small changes. Inputs go through two readers, from_text and
 * from_value, which must agree on the record but may word or place their errors differently.
 * Failing inputs are collected as Failure rows and run together by expect_failures. The last test
 * reads the same record as a command's argument. A change to one form of the baseline has to be
 * made in the other two as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/config/station.hpp"
#include "tests/core/config/roads.hpp"

namespace zelmo {
namespace {

using test::from_text;
using test::from_value;

// A station object as its members, so cases can change one member and keep the rest.
struct Members {
  // Pairs of key and raw JSON text, in writing order. A string value must bring its own quotes, as
  // in "\"k1\"", while false or 46 stands bare. A vector rather than a map, so that order is kept
  // and one key can occur twice.
  std::vector<std::pair<std::string, std::string>> members;

  // Works on a copy, so the shared kRequired stays as it is and calls can be chained. A key
  // already present keeps its place in the object; an absent one goes to the end. Tests that look
  // for a position in the text depend on this: a changed "type" is followed by a comma, an added
  // "fontSize" by the closing brace.
  Members set(const std::string& key, const std::string& value) const {
    Members m = *this;
    for (auto& [k, v] : m.members) {
      if (k == key) {
        v = value;
        // Stops at the first match, so a second member of the same key would keep its old value.
        return m;
      }
    }
    m.members.emplace_back(key, value);
    return m;
  }
  // Drops every member with this key from a copy; a key that is absent leaves the copy equal to
  // the original.
  Members without(const std::string& key) const {
    Members m = *this;
    std::erase_if(m.members, [&](const auto& kv) { return kv.first == key; });
    return m;
  }
  // Appends without looking for the key first, unlike set. This is how a test gets an object with
  // a repeated key.
  Members add(const std::string& key, const std::string& value) const {
    Members m = *this;
    m.members.emplace_back(key, value);
    return m;
  }
  // Joins the members without any whitespace and escapes nothing, so keys must be plain text and
  // values valid JSON unless the case wants otherwise. Members id = "k1" and active = true give
  // {"id":"k1","active":true}. The error cases search this exact text for their positions.
  std::string text() const {
    std::string out = "{";
    for (const auto& [k, v] : members) {
      // The opening brace alone is one character, so a greater length means that a member is
      // already written and a comma is due.
      if (out.size() > 1)
        out += ',';
      out += '"' + k + "\":" + v;
    }
    return out + "}";
  }
};

// The eleven required keys; every other key left to its default.
const Members kRequired{{
    {"id", R"("k1")"},
    {"endpoint", R"({"kind":"socket","host":"10.0.0.5","port":9100})"},
    {"channelId", R"("*")"},
    {"channelName", R"("All")"},
    {"collectionIds", R"(["c1","c2"])"},
    {"collectionName", R"("Kitchen")"},
    {"multiple", "false"},
    {"type", R"("normal")"},
    {"withPrice", "true"},
    {"withSound", "false"},
    {"active", "true"},
}};

// The baseline in its positional form: the same eleven values in the order of kRequired, the
// endpoint being an array too. `extra` is pasted before the closing bracket and must start with
// its own comma; ",false" makes twelve elements, and the empty default leaves eleven.
std::string required_array(const std::string& extra = "") {
  return R"(["k1",["socket","10.0.0.5",9100],"*","All",["c1","c2"],"Kitchen",false,)"
         R"("normal",true,false,true)" +
         extra + "]";
}

// The record that kRequired and required_array must both read as. Only the required fields are
// assigned; the others keep what PrinterConfig initialises them to, so comparing with this record
// also checks the defaults the readers fill in.
PrinterConfig required_station() {
  PrinterConfig p;
  p.id = "k1";
  p.endpoint = SocketEndpoint{"10.0.0.5", 9100};
  p.channel_id = "*";
  p.channel_name = "All";
  p.collection_ids = {"c1", "c2"};
  p.collection_name = "Kitchen";
  p.multiple = false;
  p.type = PrinterType::normal;
  p.with_price = true;
  p.with_sound = false;
  p.active = true;
  return p;
}

// Every defaulted field set away from its default.
PrinterConfig full_station() {
  PrinterConfig p = required_station();
  // The other kind of endpoint, with quotes in the name so that writing has to escape them and
  // reading has to undo it.
  p.endpoint = SpoolerEndpoint{"POS-80 \"Bar\""};
  p.channel_name = "Бүх суваг";
  p.collection_name = "Гал тогоо";
  // An empty list has to survive as [], distinct from a missing key, which is an error.
  p.collection_ids = {};
  p.multiple = true;
  p.type = PrinterType::label_with_code;
  p.receives_receipts = true;
  p.font_size = FontSize::large;
  p.language = ReceiptLabelLanguage::english;
  p.paper_width = PaperWidth::mm58;
  p.dpi = Dpi::dpi180;
  p.codepage = Codepage::pc866;
  p.codepage_table = 46;
  p.raster = true;
  p.raster_command = RasterCommand::esc_star;
  p.density = Density::dark;
  p.ticket_gap = TicketGap::short_;
  p.mark_additions = true;
  return p;
}

// The expected text in full: all 23 keys in a fixed order, two spaces per level, one list element
// per line and no line break at the end. Defaults are written out too, and an unset codepageTable
// appears as null instead of being left out. The comparison is by character, so a new or moved
// field needs this text changed.
constexpr std::string_view kRequiredPretty = R"({
  "id": "k1",
  "endpoint": {
    "kind": "socket",
    "host": "10.0.0.5",
    "port": 9100
  },
  "channelId": "*",
  "channelName": "All",
  "collectionIds": [
    "c1",
    "c2"
  ],
  "collectionName": "Kitchen",
  "multiple": false,
  "type": "normal",
  "withPrice": true,
  "withSound": false,
  "active": true,
  "receivesReceipts": false,
  "fontSize": "normal",
  "language": "mongolian",
  "paperWidth": "80",
  "dpi": "203",
  "codepage": "mongolian",
  "codepageTable": null,
  "raster": false,
  "rasterCommand": "gsV0",
  "density": "printer",
  "ticketGap": "normal",
  "markAdditions": false
})";

// full_station in the compact form, with the same key order and no whitespace between tokens.
// paperWidth and dpi are option names and therefore quoted strings, while codepageTable is a plain
// number.
constexpr std::string_view kFullCompact =
    R"({"id":"k1","endpoint":{"kind":"spooler","name":"POS-80 \"Bar\""},"channelId":"*",)"
    R"("channelName":"Бүх суваг","collectionIds":[],"collectionName":"Гал тогоо","multiple":true,)"
    R"("type":"labelWithCode","withPrice":true,"withSound":false,"active":true,)"
    R"("receivesReceipts":true,"fontSize":"large","language":"english","paperWidth":"58",)"
    R"("dpi":"180","codepage":"pc866","codepageTable":46,"raster":true,"rasterCommand":"escStar",)"
    R"("density":"dark","ticketGap":"short","markAdditions":true})";

// Two input forms times two readers, four reads in all, each expected to give the same record.
// Writing that record afterwards shows the twelve defaulted keys that the input did not have.
TEST(PrinterConfig, RequiredKeysAloneTakeTheDefaults) {
  for (const std::string& json : {kRequired.text(), required_array()}) {
    for (auto read : {from_text<PrinterConfig>, from_value<PrinterConfig>}) {
      auto p = read(json);
      ASSERT_TRUE(p.has_value()) << json << ": " << p.error();
      EXPECT_EQ(*p, required_station()) << json;
      EXPECT_EQ(json::write_pretty(*p), kRequiredPretty);
    }
  }
}

// Compares the writer with a fixed text first, then reads its output back. Without the fixed text,
// a key misspelt alike in reader and writer would pass the round trip.
TEST(PrinterConfig, WritesEveryKeyAndReadsItBack) {
  EXPECT_EQ(json::write_compact(full_station()), kFullCompact);
  for (const PrinterConfig& p : {required_station(), full_station()}) {
    // Pretty text goes through one reader and compact text through the other, so both layouts and
    // both readers are covered without running all four pairs.
    auto pretty = from_text<PrinterConfig>(json::write_pretty(p));
    ASSERT_TRUE(pretty.has_value()) << pretty.error();
    EXPECT_EQ(*pretty, p);
    auto compact = from_value<PrinterConfig>(json::write_compact(p));
    ASSERT_TRUE(compact.has_value()) << compact.error();
    EXPECT_EQ(*compact, p);
  }
}

// Accepted inputs beyond the plain baseline: the collectionId alias, the ends 0 and 255 of the
// table number, an explicit null for it, and options written as an object with one null member.
// The array cases show that trailing elements may be given in full or in part: fifteen elements
// set the options up to paperWidth and leave the rest at their defaults.
TEST(PrinterConfig, ReadsWhatTheKeysHold) {
  struct Case {
    std::string json;
    PrinterConfig expected;
  };
  // Builds an expected record as the baseline plus one change, so that a case names just what its
  // input alters. A case without a call to it expects the baseline itself, meaning the extra input
  // must have no effect.
  auto expect = [](auto change) {
    PrinterConfig p = required_station();
    change(p);
    return p;
  };
  const Case cases[] = {
      {kRequired.without("collectionIds").add("collectionId", R"(["a"])").text(),
       expect([](PrinterConfig& p) { p.collection_ids = {"a"}; })},
      {kRequired.set("collectionIds", "[]").text(),
       expect([](PrinterConfig& p) { p.collection_ids = {}; })},
      {kRequired.add("codepageTable", "46").text(),
       expect([](PrinterConfig& p) { p.codepage_table = 46; })},
      {kRequired.add("codepageTable", "0").text(),
       expect([](PrinterConfig& p) { p.codepage_table = 0; })},
      {kRequired.add("codepageTable", "255").text(),
       expect([](PrinterConfig& p) { p.codepage_table = 255; })},
      {kRequired.add("codepageTable", "null").text(), required_station()},
      {kRequired.add("paperWidth", R"("58")").text(),
       expect([](PrinterConfig& p) { p.paper_width = PaperWidth::mm58; })},
      {kRequired.add("density", R"({"dark":null})").text(),
       expect([](PrinterConfig& p) { p.density = Density::dark; })},
      {kRequired.set("type", R"({ "label" : null })").text(),
       expect([](PrinterConfig& p) { p.type = PrinterType::label; })},
      // Foreign keys are skipped whole, whatever they hold.
      {kRequired.add("note", R"({"a":[1,{"b":"}"}],"c":null})").add("x", "[[],[{}]]").text(),
       required_station()},
      {kRequired.add("ID", R"("other")").text(), required_station()},
      // The array form: a null element is a value, which only codepageTable accepts.
      {required_array(
           R"(,true,"large","english","58","180","pc866",null,true,"escStar","dark","short",true)"),
       expect([](PrinterConfig& p) {
         // Eleven assignments for twelve extra elements: the seventh is the null for
         // codepageTable, which leaves that field unset as it is in the baseline.
         p.receives_receipts = true;
         p.font_size = FontSize::large;
         p.language = ReceiptLabelLanguage::english;
         p.paper_width = PaperWidth::mm58;
         p.dpi = Dpi::dpi180;
         p.codepage = Codepage::pc866;
         p.raster = true;
         p.raster_command = RasterCommand::esc_star;
         p.density = Density::dark;
         p.ticket_gap = TicketGap::short_;
         p.mark_additions = true;
       })},
      {required_array(R"(,false,"normal","mongolian","58")"),
       expect([](PrinterConfig& p) { p.paper_width = PaperWidth::mm58; })},
  };
  // Both readers take each input and must return equal records; only failures may differ between
  // them.
  for (const auto& c : cases) {
    for (auto read : {from_text<PrinterConfig>, from_value<PrinterConfig>}) {
      auto p = read(c.json);
      ASSERT_TRUE(p.has_value()) << c.json << ": " << p.error();
      EXPECT_EQ(*p, c.expected) << c.json;
    }
  }
  // Foreign members are not kept: the next save drops them.
  auto foreign = from_text<PrinterConfig>(kRequired.add("note", R"({"a":[1]})").text());
  ASSERT_TRUE(foreign.has_value());
  EXPECT_EQ(json::write_pretty(*foreign), kRequiredPretty);
  // Written back, the alias becomes the real key.
  auto alias = from_value<PrinterConfig>(
      kRequired.without("collectionIds").add("collectionId", R"(["a"])").text());
  ASSERT_TRUE(alias.has_value());
  const std::string written = json::write_compact(*alias);
  // The two searches tell the keys apart by the closing quote. "collectionIds" followed by its
  // quote does not contain collectionId followed by a quote, so the second search finds nothing
  // unless the alias itself was written.
  EXPECT_NE(written.find(R"("collectionIds":["a"])"), std::string::npos) << written;
  EXPECT_EQ(written.find("collectionId\""), std::string::npos) << written;
}

// One failing input: the message of the value road (empty when the input cannot reach that
// road, as a repeated key) and the whole message of the text road, position included.
struct Failure {
  std::string json;
  std::string value_error;
  std::string text_error;
};

// Runs each row through the text reader, and through the value reader only if the row has a
// message for it. Messages are compared whole, so a changed word or position fails the row; the
// input is printed with it to tell which one.
void expect_failures(const std::vector<Failure>& failures) {
  for (const auto& f : failures) {
    auto text = from_text<PrinterConfig>(f.json);
    ASSERT_FALSE(text.has_value()) << f.json;
    EXPECT_EQ(text.error(), f.text_error) << f.json;
    // An empty value_error means "not tried", so a row cannot use it to expect an empty message.
    if (f.value_error.empty())
      continue;
    auto value = from_value<PrinterConfig>(f.json);
    ASSERT_FALSE(value.has_value()) << f.json;
    EXPECT_EQ(value.error(), f.value_error) << f.json;
  }
}

// A failure that both roads report alike, the text one at the given position.
Failure both(std::string json, std::string error, std::string position) {
  // The text message is the shared one with the position appended, so `position` has to bring its
  // own separator. The value message is left without it.
  return {json, error, error + position};
}

// Missing keys and short arrays are noticed only when the input ends, so these positions lie at
// the end of the text. The same holds for whole inputs of the wrong kind, such as null or 5.
TEST(PrinterConfig, RefusesMissingRequiredKeysAndShortArrays) {
  using test::after;
  using test::at_end;
  // Two keys are missing, but the error names just one: type, which comes before active in the
  // record's order.
  const std::string no_type = kRequired.without("type").without("active").text();
  // Keys are matched by exact case. "ID" counts as a foreign key and is skipped, so id is still
  // missing.
  const std::string no_id = kRequired.without("id").add("ID", R"("k1")").text();
  std::string ten = required_array();
  // Cuts from the last comma on, which takes the eleventh value and the bracket away; the bracket
  // is then put back. Ten elements remain, one fewer than the required eleven. The message still
  // speaks of 23, the full number of fields.
  ten.erase(ten.rfind(','));
  ten += "]";
  std::vector<Failure> failures = {
      both("{}", "missing field `id`", at_end("{}")),
      both(no_type, "missing field `type`", at_end(no_type)),
      both(no_id, "missing field `id`", at_end(no_id)),
      both("[]", "invalid length 0, expected struct PrinterConfig with 23 elements", at_end("[]")),
      both(ten, "invalid length 10, expected struct PrinterConfig with 23 elements", at_end(ten)),
      both("null", "invalid type: null, expected struct PrinterConfig", at_end("null")),
      both("5", "invalid type: integer `5`, expected struct PrinterConfig", at_end("5")),
      both(R"("x")", R"(invalid type: string "x", expected struct PrinterConfig)",
           at_end(R"("x")")),
  };
  // Too many elements: the text reader finds characters after the record's last field.
  const std::string long_array =
      required_array(R"(,false,"normal","mongolian","80","203","mongolian",null,false,"gsV0",)"
                     R"("printer","normal",false,true)");
  // Built by hand, not with both(), since the two messages differ. The array has 24 elements, one
  // over the 23 fields, and the text position is that of the surplus true. Searching for "true]"
  // finds that one, as the other true values are followed by commas.
  failures.push_back({long_array, "invalid length 24, expected fewer elements in array",
                      "trailing characters" + test::at(long_array, "true]")});
  expect_failures(failures);
}

// Each input has one faulty value in an otherwise valid object, so the message can come from that
// value alone. The cases also pin down what is not converted: no string to boolean, no 2.0 to an
// integer, no trimming and no change of case in option names.
TEST(PrinterConfig, RefusesValuesOfTheWrongKind) {
  using test::after;
  using test::at;
  using test::at_end;
  std::vector<Failure> failures;
  // The member replaces or adds `key`; the text road points just past the value, or past the
  // faulty part of it that ends with `until`.
  auto bad = [&](const std::string& key, const std::string& value, const std::string& error,
                 const std::string& until = "") {
    const std::string json = kRequired.set(key, value).text();
    const std::string member = "\"" + key + "\":" + value;
    // The part of the member read before the failure. For collectionIds with ["a",1] and until
    // "1", it is "collectionIds":["a",1 without the closing bracket, because the reader fails on
    // the element before it gets there. With an empty `until` the whole member counts as read.
    const std::string read =
        until.empty() ? member : member.substr(0, member.rfind(until) + until.size());
    failures.push_back(both(json, error, after(json, read)));
  };
  bad("id", "5", "invalid type: integer `5`, expected a string");
  // null is not taken as "use the default" or as empty text. The same goes for the optional
  // receivesReceipts below: leaving the key out gives its default, null is an error.
  bad("channelName", "null", "invalid type: null, expected a string");
  bad("multiple", R"("true")", R"(invalid type: string "true", expected a boolean)");
  bad("receivesReceipts", "null", "invalid type: null, expected a boolean");
  bad("collectionIds", R"("a")", R"(invalid type: string "a", expected a sequence)");
  {
    // The alias takes a list too, never a single string.
    const std::string json =
        kRequired.without("collectionIds").add("collectionId", R"("a")").text();
    failures.push_back(both(json, R"(invalid type: string "a", expected a sequence)",
                            after(json, R"("collectionId":"a")")));
  }
  bad("collectionIds", R"(["a",1])", "invalid type: integer `1`, expected a string", "1");
  // One above the largest u8. Out of range is an "invalid value", while a wrong kind of token,
  // such as 2.0 or a string, is an "invalid type".
  bad("codepageTable", "256", "invalid value: integer `256`, expected u8");
  bad("codepageTable", "-1", "invalid value: integer `-1`, expected u8");
  bad("codepageTable", "2.0", "invalid type: floating point `2.0`, expected u8");
  bad("codepageTable", R"("46")", R"(invalid type: string "46", expected u8)");
  bad("fontSize", R"("Large")", "unknown variant `Large`, expected `normal` or `large`");
  bad("fontSize", R"(" large")", "unknown variant ` large`, expected `normal` or `large`");
  bad("rasterCommand", R"("gsv0")", "unknown variant `gsv0`, expected `gsV0` or `escStar`");
  // Options go by name, so a digit in quotes is just an unknown name. Four choices are listed as
  // "expected one of", two are joined with "or".
  bad("type", R"("3")",
      "unknown variant `3`, expected one of `receipt`, `label`, `normal`, `labelWithCode`");
  bad("density", R"({"dark":1})", "invalid type: integer `1`, expected unit", "1");
  // The alias is read under the key it stands for: a second list is a repeat.
  {
    // kRequired already holds collectionIds, so adding the alias gives the field twice. The keys
    // differ as text, which is why the value reader sees both and reports it too, unlike a literal
    // repeat. The position is just after the key: the repeat is found before its list is read.
    const std::string json = kRequired.add("collectionId", R"(["a"])").text();
    failures.push_back(
        both(json, "duplicate field `collectionIds`", after(json, R"("collectionId")")));
  }
  // Errors inside the endpoint come through unchanged, the text road's once the object is read.
  {
    // 70000 is above 65535, the largest u16. The position is behind the endpoint's closing brace,
    // not behind the number.
    const std::string json =
        kRequired.set("endpoint", R"({"kind":"socket","host":"h","port":70000})").text();
    failures.push_back(both(json, "invalid value: integer `70000`, expected u16",
                            after(json, R"("port":70000})")));
  }
  {
    // A bare kind name is no endpoint. The position follows the string.
    const std::string json = kRequired.set("endpoint", R"("spooler")").text();
    failures.push_back(
        both(json, R"(invalid type: string "spooler", expected internally tagged enum Endpoint)",
             after(json, R"("endpoint":"spooler")")));
  }
  expect_failures(failures);
}

TEST(PrinterConfig, OptionsThatTheTwoRoadsReportDifferently) {
  using test::after;
  using test::at;
  // These rows need two messages each, so they are filled directly instead of through both().
  std::vector<Failure> failures;
  // An option that is neither a string nor an object: the text reader expects a value there.
  auto bad = [&](const std::string& key, const std::string& value, const std::string& error,
                 const std::string& text_error, const std::string& marker, bool peeked) {
    const std::string json = kRequired.set(key, value).text();
    // `peeked` tells where the text reader stopped. If it only looked at the offending character,
    // the position is at the start of `marker`; if it had already consumed the marker, the
    // position is behind it.
    failures.push_back(
        {json, error, text_error + (peeked ? at(json, marker) : after(json, marker))});
  };
  // paperWidth is added at the end of the object, so the brace belongs to the marker and makes it
  // unique. The width must be the string "80"; the number 80 is refused.
  bad("paperWidth", "80", "invalid type: integer `80`, expected string or map", "expected value",
      R"(80})", true);
  bad("fontSize", "null", "invalid type: null, expected string or map", "expected value", "null}",
      true);
  bad("codepage", "null", "invalid type: null, expected string or map", "expected value", "null}",
      true);
  // type is replaced in place, so its marker ends with the comma before the next member.
  bad("type", "3", "invalid type: integer `3`, expected string or map", "expected value", "3,",
      true);
  // The first of the two braces closes the empty object, where an option name was due.
  bad("density", "{}", "invalid value: map, expected map with a single key", "expected value", "}}",
      true);
  // Here the first member is fine and the comma after it is consumed before the reader gives up,
  // hence a position behind the comma.
  bad("density", R"({"dark":null,"darkest":null})",
      "invalid value: map, expected map with a single key", "expected value", R"({"dark":null,)",
      false);
  expect_failures(failures);
}

TEST(PrinterConfig, RepeatedKeysFailInText) {
  // Uses add, since set would replace the existing withPrice. The empty message in the row below
  // keeps this input away from the value reader.
  const std::string json = kRequired.add("withPrice", "false").text();
  expect_failures(
      {{json, "", "duplicate field `withPrice`" + test::after(json, R"("withPrice")")}});
}

TEST(PrinterConfig, CommandArgument) {
  const auto printer = [](const json::CommandArgs& a) { return read_printer_arg(a); };
  using test::read_arg;
  // The station sits under the key "printer" of the command's arguments, and what comes back is
  // the same record that the direct readers give.
  auto ok = read_arg(printer, "preview_ticket", R"({"printer":)" + kRequired.text() + "}");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(*ok, required_station());

  struct Case {
    const char* command;
    std::string args;
    std::string error;
  };
  // The inner messages are those of the value reader, without any position, each behind a prefix
  // that names the argument and the command. An absent key and an explicit null are told apart:
  // the first is a missing required key, the second a value of the wrong type.
  const Case cases[] = {
      {"preview_ticket", R"({"printer":"x"})",
       "invalid args `printer` for command `preview_ticket`: invalid type: string \"x\", "
       "expected struct PrinterConfig"},
      {"print_test_ticket", "{}",
       "invalid args `printer` for command `print_test_ticket`: command print_test_ticket missing "
       "required key printer"},
      {"print_test_ticket", R"({"printer":null})",
       "invalid args `printer` for command `print_test_ticket`: invalid type: null, expected "
       "struct PrinterConfig"},
      {"preview_ticket",
       R"({"printer":)" +
           required_array(R"(,false,"normal","mongolian","80","203","mongolian",null,false,)"
                          R"("gsV0","printer","normal",false,true)") +
           "}",
       "invalid args `printer` for command `preview_ticket`: invalid length 24, expected fewer "
       "elements in array"},
  };
  for (const auto& c : cases) {
    auto r = read_arg(printer, c.command, c.args);
    ASSERT_FALSE(r.has_value()) << c.args;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace zelmo
