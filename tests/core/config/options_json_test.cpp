/*
 * Checks how the printer options travel as JSON and how two of them are taken from command
 * arguments. One template walks an enumeration by number and sends each name down the text road
 * and the value road of roads.hpp, comparing the member that comes back and the message for an
 * unknown name. The argument test goes through read_arg, which builds the CommandArgs from JSON
 * text. Messages are compared whole, so a changed word in a reader or in the JSON layer shows up
 * here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config/options.hpp"
#include "tests/core/config/roads.hpp"

namespace zelmo {
namespace {

using test::from_text;
using test::from_value;

// Every member of an enumeration travels as its name, alone or as {"name": null}, and a name
// that is not a member is refused with the list of the members in declaration order.
template <class E>
void expect_names(const std::vector<std::string>& names, const std::string& wrong_member) {
  // The position in the list is the enumerator's number, so the enumerators must count up from 0
  // without gaps: for PaperWidth, index 1 is `80` and has to be mm80. A list that is too short
  // leaves the last members unvisited.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const E member = static_cast<E>(i);
    const std::string quoted = "\"" + names[i] + "\"";
    EXPECT_EQ(json::write_compact(member), quoted);
    // The padded form shows that spaces inside the braces do not matter. A failed ASSERT leaves
    // just this function, so the caller goes on with its next enumeration.
    for (const std::string& json : {quoted, "{" + quoted + ":null}", "{ " + quoted + " : null }"}) {
      auto text = from_text<E>(json);
      ASSERT_TRUE(text.has_value()) << json << ": " << text.error();
      EXPECT_EQ(*text, member) << json;
      auto value = from_value<E>(json);
      ASSERT_TRUE(value.has_value()) << json << ": " << value.error();
      EXPECT_EQ(*value, member) << json;
    }
  }
  const std::string bogus = R"("x")";
  EXPECT_EQ(from_value<E>(bogus).error(), "unknown variant `x`, " + wrong_member);
  // The text road adds where it stopped: `"x"` is three bytes long, so the message ends in column
  // 3, while the value road gives no position.
  EXPECT_EQ(from_text<E>(bogus).error(),
            "unknown variant `x`, " + wrong_member + test::at_end(bogus));
  EXPECT_EQ(from_value<E>(R"({"x":null})").error(), "unknown variant `x`, " + wrong_member);
}

TEST(PrinterOptionNames, EveryEnumeration) {
  expect_names<PrinterType>({"receipt", "label", "normal", "labelWithCode"},
                            "expected one of `receipt`, `label`, `normal`, `labelWithCode`");
  expect_names<FontSize>({"normal", "large"}, "expected `normal` or `large`");
  expect_names<ReceiptLabelLanguage>({"mongolian", "english"}, "expected `mongolian` or `english`");
  expect_names<PaperWidth>({"58", "80"}, "expected `58` or `80`");
  expect_names<Dpi>({"180", "203"}, "expected `180` or `203`");
  expect_names<Codepage>({"pc437", "pc850", "pc866", "mongolian"},
                         "expected one of `pc437`, `pc850`, `pc866`, `mongolian`");
  expect_names<RasterCommand>({"gsV0", "escStar"}, "expected `gsV0` or `escStar`");
  expect_names<Density>({"printer", "normal", "dark", "darkest"},
                        "expected one of `printer`, `normal`, `dark`, `darkest`");
  expect_names<TicketGap>({"normal", "short"}, "expected `normal` or `short`");
}

TEST(PrinterOptionArguments, PaperWidthAndDpi) {
  const auto paper = [](const json::CommandArgs& a) { return read_paper_width_arg(a); };
  const auto dpi = [](const json::CommandArgs& a) { return read_dpi_arg(a); };
  using test::read_arg;
  EXPECT_EQ(read_arg(paper, "print_codepage_test", R"({"paperWidth":"58"})"), PaperWidth::mm58);
  EXPECT_EQ(read_arg(paper, "print_codepage_sweep", R"({"paperWidth":{"80":null}})"),
            PaperWidth::mm80);
  // The unknown key `x` is passed over and does not spoil the argument beside it.
  EXPECT_EQ(read_arg(dpi, "print_raster_command_test", R"({"dpi":"180","x":1})"), Dpi::dpi180);

  struct Failure {
    bool paper;
    const char* command;
    const char* args;
    const char* error;
  };
  // The messages carry no position because read_arg parses the text first and hands over a value.
  // An empty map and a map with two keys fail alike.
  const Failure failures[] = {
      {true, "print_codepage_test", R"({"paperWidth":"90"})",
       "invalid args `paperWidth` for command `print_codepage_test`: unknown variant `90`, "
       "expected `58` or `80`"},
      {true, "print_codepage_sweep", R"({"paperWidth":80})",
       "invalid args `paperWidth` for command `print_codepage_sweep`: invalid type: integer "
       "`80`, expected string or map"},
      {true, "print_codepage_test", R"({"paperWidth":null})",
       "invalid args `paperWidth` for command `print_codepage_test`: invalid type: null, "
       "expected string or map"},
      {true, "print_codepage_test", R"({"paperWidth":"58 "})",
       "invalid args `paperWidth` for command `print_codepage_test`: unknown variant `58 `, "
       "expected `58` or `80`"},
      {false, "print_raster_command_test", R"({"paperWidth":"80"})",
       "invalid args `dpi` for command `print_raster_command_test`: command "
       "print_raster_command_test missing required key dpi"},
      {false, "print_raster_command_test", R"({"dpi":{"203":1}})",
       "invalid args `dpi` for command `print_raster_command_test`: invalid type: integer `1`, "
       "expected unit"},
      {false, "print_raster_command_test", R"({"dpi":{}})",
       "invalid args `dpi` for command `print_raster_command_test`: invalid value: map, "
       "expected map with a single key"},
      {false, "print_raster_command_test", R"({"dpi":{"180":null,"203":null}})",
       "invalid args `dpi` for command `print_raster_command_test`: invalid value: map, "
       "expected map with a single key"},
  };
  for (const auto& f : failures) {
    // The error is taken without a look at success, so a row must be an input that its reader
    // refuses.
    const std::string error = f.paper ? read_arg(paper, f.command, f.args).error()
                                      : read_arg(dpi, f.command, f.args).error();
    EXPECT_EQ(error, f.error) << f.args;
  }
  // A bytes payload has no JSON text to parse, so the CommandArgs is built here directly and
  // read_arg is left out.
  EXPECT_EQ(
      read_dpi_arg(json::CommandArgs::bytes_payload("print_raster_command_test")).error().message,
      "invalid args `dpi` for command `print_raster_command_test`: command "
      "print_raster_command_test expected a value for key dpi but the IPC call used a bytes "
      "payload");
}

}  // namespace
}  // namespace zelmo
