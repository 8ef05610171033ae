/*
 * Checks how the settings of an older Windows agent are found, read and converted. The service's
 * registry entry and the Program Files variables give candidate folders, and the first one holding
 * Properties.xml wins. The XML text is parsed into LegacyPrinter values, which then become
 * PrinterConfig stations. Each stage is tested apart, so the lookup tests compare paths and do not
 * look at what the file holds. They share a fixture with a fake process runner, an environment map
 * and a temporary folder, so that no real registry is needed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/legacy.hpp"
#include "tests/support/fake_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// The registry's answer

TEST(LegacyRegistry, InstallFolderFromRegOutput) {
  // The key line that precedes the values in the tool's output. Some cases leave it out, which
  // shows that the parser looks for the ImagePath line and does not depend on a header.
  const std::string head =
      "\r\nHKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZelmoAgentSvc\r\n";
  struct Case {
    std::string output;
    // An empty string and nullopt mean different things here. A bare `agent.exe` has a program but
    // no parent folder, so it gives an empty path, while a value without a program gives no result
    // at all.
    std::optional<std::string> folder;
  };
  // The folder is the parent of the program path. `C:\Agent\AGENT.EXE --data C:\Data` has no
  // lower-case ".exe" to cut at, so the whole value counts as the path and dropping its last
  // component `Data` leaves `C:/Agent/AGENT.EXE --data C:`. An opening quote without a closing one
  // is tolerated, `%ProgramFiles%` is not expanded, and a byte that is not valid UTF-8 turns into
  // U+FFFD.
  const std::vector<Case> cases = {
      {head + "    ImagePath    REG_EXPAND_SZ    C:\\Program Files\\Dorvi LLC\\Zelmo Agent\\"
              "ZelmoAgent.exe -service -port 5000\r\n\r\n",
       "C:/Program Files/Dorvi LLC/Zelmo Agent"},
      {head + "    ImagePath    REG_SZ    \"C:\\Program Files\\Dorvi LLC\\Zelmo Agent\\"
              "ZelmoAgent.exe\" -service\r\n",
       "C:/Program Files/Dorvi LLC/Zelmo Agent"},
      // Only lower-case ".exe" ends the program; otherwise the value is the program whole.
      {head + "    ImagePath    REG_SZ    C:\\Agent\\AGENT.EXE --data C:\\Data\r\n",
       "C:/Agent/AGENT.EXE --data C:"},
      {head + "    ImagePath    REG_SZ    \"C:\\Agent\\agent.exe\r\n", "C:/Agent"},
      {"ImagePath\tREG_SZ\tC:\\A\\b.exe\r", "C:/A"},
      {"ImagePath    REG_EXPAND_SZ    %ProgramFiles%\\Zelmo\\a.exe\n", "%ProgramFiles%/Zelmo"},
      {"ImagePath    REG_SZ    agent.exe\n", ""},
      {"ImagePath    REG_SZ    C:\\Caf\xff\\a.exe\n", "C:/Caf\xEF\xBF\xBD"},
      // No value type, no white space after it, no ImagePath line at all.
      {head + "    ImagePath    C:\\Agent\\agent.exe\r\n", std::nullopt},
      {head + "    ImagePath    REG_SZ\r\n", std::nullopt},
      // A value that names no program gives no folder, not the current one.
      {head + "    ImagePath    REG_SZ    \r\n", std::nullopt},
      {head + "    ImagePath    REG_SZ    \"\" -service\r\n", std::nullopt},
      {head + "    DisplayName    REG_SZ    Zelmo\r\n", std::nullopt},
      {"", std::nullopt},
      // The first ImagePath line decides, even when a later one would do.
      {"  ImagePath   nothing\n  ImagePath  REG_SZ  C:\\A\\b.exe\n", std::nullopt},
  };
  for (const auto& c : cases) {
    // On POSIX a backslash is an ordinary file name character and generic_string() leaves it
    // alone, so there the forward slashes in the expected values must come from the parser itself.
    const auto folder = registry_install_folder(c.output);
    if (c.folder) {
      ASSERT_TRUE(folder) << c.output;
      EXPECT_EQ(folder->generic_string(), *c.folder) << c.output;
    } else {
      // The streamed message is evaluated only when the expectation fails, so the empty optional
      // is not dereferenced on the passing path.
      EXPECT_FALSE(folder) << c.output << " gave " << folder->string();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Candidate folders and the file

class LegacyLookupTest : public ::testing::Test {
 protected:
  // Answers with whatever `answer` was last set to and records each run in `calls`, so a test can
  // check both the result and the command that was asked for.
  test::FakeProcessRunner runner;
  std::map<std::string, std::string> env;
  test::TempDir dir;

  // The environment callback captures the fixture and reads `env` when it is called. A test may
  // therefore change `env` after building a lookup, but the lookup must not outlive the fixture.
  LegacyLookup lookup() {
    return LegacyLookup{
        .runner = &runner,
        .reg_exe = fs::path("/system/reg.exe"),
        .env = [this](const std::string& name) -> std::optional<std::string> {
          const auto it = env.find(name);
          // An unset variable is reported as nullopt, which keeps it apart from one that is set to
          // an empty string.
          return it == env.end() ? std::nullopt : std::optional(it->second);
        },
    };
  }

  // Wraps the value in output shaped like a registry query. The text is the same for a non-zero
  // exit code, so a test can prove that the code alone makes the answer unusable.
  void answer_image_path(const std::string& value, int exit_code = 0) {
    runner.answer = platform::ProcessOutput{
        .exit_code = exit_code,
        .standard_output =
            "\r\nHKEY_LOCAL_MACHINE\\...\\ZelmoAgentSvc\r\n    ImagePath    "
            "REG_EXPAND_SZ    " +
            value + "\r\n\r\n",
        .standard_error = ""};
  }

  // Creates the vendor and product folders below the base, the same two levels that the lookup
  // appends to each Program Files variable. It returns the folder without putting a file in it.
  fs::path make_agent_folder(const fs::path& base) {
    auto folder = base / "Dorvi LLC" / "Zelmo Agent";
    fs::create_directories(folder);
    return folder;
  }

  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the next step looks for it.
  static void touch(const fs::path& file) { std::ofstream(file) << "<Properties/>"; }
};

// Fixes the order of the candidates: the registry's folder, then ProgramW6432, ProgramFiles and
// ProgramFiles(x86). None of these folders has to exist, since the candidates are only paths at
// this stage.
TEST_F(LegacyLookupTest, CandidatesInOrderAndTheQuery) {
  answer_image_path("\"D:\\Agent\\ZelmoAgent.exe\" -service");
  // The map iterates as ProgramFiles, ProgramFiles(x86), ProgramW6432, so the order expected below
  // cannot come from walking the map. It has to be the lookup's own.
  env = {{"ProgramFiles(x86)", "C:/x86"}, {"ProgramW6432", "C:/w6432"}, {"ProgramFiles", "C:/pf"}};
  const auto folders = legacy_candidate_folders(lookup());
  const std::vector<fs::path> expected = {"D:/Agent",
                                          fs::path("C:/w6432") / "Dorvi LLC" / "Zelmo Agent",
                                          fs::path("C:/pf") / "Dorvi LLC" / "Zelmo Agent",
                                          fs::path("C:/x86") / "Dorvi LLC" / "Zelmo Agent"};
  EXPECT_EQ(folders, expected);
  // One process run must be enough for a whole lookup.
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(runner.calls[0].program, fs::path("/system/reg.exe"));
  EXPECT_EQ(
      runner.calls[0].args,
      (std::vector<std::string>{"query", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZelmoAgentSvc",
                                "/v", "ImagePath"}));
}

TEST_F(LegacyLookupTest, NoRegistryCandidateWhenTheQueryFailsOrThereIsNoRegistry) {
  env = {{"ProgramFiles", "C:/pf"}};
  const std::vector<fs::path> program_files = {fs::path("C:/pf") / "Dorvi LLC" / "Zelmo Agent"};

  // The output holds a perfectly readable path, so only the exit code 1 can be the reason for
  // leaving it out.
  answer_image_path("C:\\Agent\\agent.exe", 1);  // the service is not installed
  EXPECT_EQ(legacy_candidate_folders(lookup()), program_files);

  // Here the process does not run at all, which is a different failure from a non-zero exit code.
  // Both must leave the Program Files candidates intact.
  runner.answer = fail(std::string("cannot start"));
  EXPECT_EQ(legacy_candidate_folders(lookup()), program_files);

  // Without a path to the registry tool the lookup must not start a process. The two runs above
  // are cleared from the record first, or the check for no calls would fail on them.
  auto no_registry = lookup();
  no_registry.reg_exe.reset();
  runner.calls.clear();
  EXPECT_EQ(legacy_candidate_folders(no_registry), program_files);
  EXPECT_TRUE(runner.calls.empty());
}

TEST_F(LegacyLookupTest, FirstCandidateHoldingTheFileWins) {
  // The registry names a folder without the file; ProgramFiles(x86) has one.
  const auto registered = dir.path() / "registered";
  fs::create_directories(registered);
  // The folder comes first among the candidates because the registry names it, although the
  // program itself was never created there. The lookup needs only the parent of the path.
  answer_image_path((registered / "ZelmoAgent.exe").string() + " -service");
  const auto x86 = make_agent_folder(dir.path() / "x86");
  touch(x86 / "Properties.xml");
  // A folder that only carries the name is no file.
  fs::create_directories(make_agent_folder(dir.path() / "pf") / "Properties.xml");
  env = {{"ProgramFiles", (dir.path() / "pf").string()},
         {"ProgramFiles(x86)", (dir.path() / "x86").string()}};
  // The search passes over the registered folder, which has no file, and then the ProgramFiles
  // one, where Properties.xml is a directory, before it finds the x86 file.
  EXPECT_EQ(find_legacy_properties(lookup()), x86 / "Properties.xml");

  // Nothing else changes, yet the result moves to the registered folder, because an earlier
  // candidate beats a later one that also holds the file.
  touch(registered / "Properties.xml");
  EXPECT_EQ(find_legacy_properties(lookup()), registered / "Properties.xml");

  // The runner still names the registered folder, so a candidate remains. Without the file in it,
  // the result is nullopt and not a path that does not exist.
  env.clear();
  fs::remove(registered / "Properties.xml");
  EXPECT_EQ(find_legacy_properties(lookup()), std::nullopt);
}

// Uses the overload without arguments, which builds its lookup from the real process environment.
// The ProgramFiles folder is never created, so the search has to go on to ProgramFiles(x86).
TEST_F(LegacyLookupTest, SystemLookupReadsTheEnvironment) {
  const auto folder = make_agent_folder(dir.path());
  touch(folder / "Properties.xml");
  test::ScopedEnv w6432("ProgramW6432", std::nullopt);
  test::ScopedEnv pf("ProgramFiles", (dir.path() / "missing").string());
  test::ScopedEnv x86("ProgramFiles(x86)", dir.path().string());
  // No registry on this system: only the environment's folders are tried.
  EXPECT_EQ(find_legacy_properties(), folder / "Properties.xml");
}

// ---------------------------------------------------------------------------------------------
// Reading Properties.xml

constexpr const char* kFull =
    "\xEF\xBB\xBF\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<Properties xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n"
    "  <Version>3</Version>\r\n"
    "  <Printers>\r\n"
    "    <!-- kitchen -->\r\n"
    "    <Config kind=\"ignored\">\r\n"
    "      <Id> 7 </Id>\r\n"
    "      <Printer>Kitchen &amp; Bar</Printer>\r\n"
    "      <ChannelId>ch-1</ChannelId>\r\n"
    "      <ChannelName>  Main  hall\r\n  east </ChannelName>\r\n"
    "      <CollectionId>&#x31;&#50;</CollectionId>\r\n"
    "      <CollectionName><![CDATA[<Grill>]]></CollectionName>\r\n"
    "      <Multiple>1</Multiple>\r\n"
    "      <Type>Label</Type>\r\n"
    "      <WithPrice>\ttrue </WithPrice>\r\n"
    "      <WithSound>0</WithSound>\r\n"
    "      <Active>\r\n        true\r\n      </Active>\r\n"
    "      <FontSize>Large</FontSize>\r\n"
    "      <Language>English</Language>\r\n"
    "      <PrinterWidth>58</PrinterWidth>\r\n"
    "      <Extra>one</Extra><Extra>two</Extra>\r\n"
    "    </Config>\r\n"
    "    <Config/>\r\n"
    "  </Printers>\r\n"
    "</Properties>\r\n";

// Unknown elements are skipped, even `Extra` given twice, and so is the attribute on Config. The
// doubled byte order mark at the start is accepted as well.
TEST(LegacyXml, ReadsEveryElement) {
  const auto printers = read_legacy_printers(kFull);
  ASSERT_TRUE(printers) << printers.error();
  // Values are trimmed at both ends, but blanks inside them stay, and the CRLF within the channel
  // name becomes a single line feed. The references `&#x31;` and `&#50;` are the characters 1 and
  // 2, hence "12".
  LegacyPrinter first{.id = "7",
                      .printer = "Kitchen & Bar",
                      .channel_id = "ch-1",
                      .channel_name = "Main  hall\n  east",
                      .collection_id = "12",
                      .collection_name = "<Grill>",
                      .multiple = true,
                      .type = "Label",
                      .with_price = true,
                      .with_sound = false,
                      .active = true,
                      .font_size = "Large",
                      .language = "English",
                      .printer_width = "58"};
  // The empty second Config still counts as a printer, with every field at its default.
  EXPECT_EQ(*printers, (std::vector<LegacyPrinter>{first, LegacyPrinter{}}));
}

// The root's name is not checked, but the nesting is: a Config counts only directly inside a
// Printers that is itself directly below the root. Other shapes give an empty list and no error.
TEST(LegacyXml, ShapesThatHoldNoPrinters) {
  for (const char* xml : {
           "<Properties/>",
           "\xEF\xBB\xBF<Settings><Printers/></Settings>",
           "<Properties><Printers>loose text<Other/></Printers><Config/></Properties>",
           "<Properties><Other><Printers><Config/></Printers></Other></Properties>",
       }) {
    const auto printers = read_legacy_printers(xml);
    ASSERT_TRUE(printers) << xml << ": " << printers.error();
    EXPECT_TRUE(printers->empty()) << xml;
  }
}

// Checks one Config at a time. Fields that a case does not name must keep their defaults, because
// the whole LegacyPrinter is compared.
TEST(LegacyXml, FlagsAndTexts) {
  const auto config = [](const std::string& inner) {
    return "<Properties><Printers><Config>" + inner + "</Config></Printers></Properties>";
  };
  struct Case {
    std::string inner;
    LegacyPrinter expected;
  };
  // A raw CR or CRLF becomes LF, while a CR written as `&#13;` is kept. Text split by a comment or
  // a nested element is joined without the nested element's own text. In the case expecting "a
  // b", the two blanks are those on either side of the comment.
  const std::vector<Case> cases = {
      {"<Active>1</Active><Multiple>false</Multiple><WithSound> 0 </WithSound>", {.active = true}},
      {"<Printer>&#x4B;&#105;tchen &lt;1&gt; &apos;&quot;</Printer>",
       {.printer = "Kitchen <1> '\""}},
      {"<ChannelName>a\rb\r\nc<!-- split -->d<x>ignored</x>e</ChannelName>",
       {.channel_name = "a\nb\ncde"}},
      {"<ChannelName>a&#13;b</ChannelName>", {.channel_name = "a\rb"}},
      // Blanks between pieces belong to the text; around the whole they are trimmed.
      {"<ChannelName><![CDATA[a]]> <![CDATA[b]]></ChannelName>", {.channel_name = "a b"}},
      {"<ChannelName> <![CDATA[a]]> <!-- c --> <![CDATA[b]]>\n</ChannelName>",
       {.channel_name = "a  b"}},
      {"<Printer>\n  <!-- x -->\n  </Printer><Active>\n 1 <!-- y --> </Active>", {.active = true}},
      {"<Id/><Printer></Printer>", {}},
  };
  for (const auto& c : cases) {
    const auto printers = read_legacy_printers(config(c.inner));
    ASSERT_TRUE(printers) << c.inner << ": " << printers.error();
    ASSERT_EQ(printers->size(), 1u) << c.inner;
    EXPECT_EQ(printers->front(), c.expected) << c.inner;
  }
}

// Pins the exact wording. Wrong values and duplicate fields are reported without a position, while
// early ends of input and malformed XML carry a line and a column.
TEST(LegacyXml, ErrorTexts) {
  // The opening tags take 12 + 10 + 8 = 30 characters and `<Printer>` another 9, so the text of a
  // Printer starts at column 40. That is where `&#0;` is reported, and the lone `&` in `A & B`
  // comes two further on, at 42.
  const auto config = [](const std::string& inner) {
    return "<Properties><Printers><Config>" + inner + "</Config></Printers></Properties>";
  };
  struct Case {
    std::string xml;
    std::string error;
  };
  // Config may repeat only in an unbroken run: another element between two of them makes the
  // second a duplicate. An empty flag element is an error, unlike an empty text element. The case
  // with a NUL passes its length of 8, because the string would otherwise end at that byte.
  const std::vector<Case> cases = {
      {"", "EOF while parsing struct Properties at line 1 column 0"},
      {"\xEF\xBB\xBF \r\n<!-- nothing -->",
       "EOF while parsing struct Properties at line 2 column 16"},
      {"just text", "invalid type: string \"just text\", expected struct Properties"},
      {"<P><Printers/><Other/><Printers/></P>", "duplicate field `Printers`"},
      {"<P><Printers><Config/><Other/><Config/></Printers></P>", "duplicate field `Config`"},
      {config("<Id>1</Id><Printer>A</Printer><Id>2</Id>"), "duplicate field `Id`"},
      {config("<Active>True</Active>"), "invalid type: string \"True\", expected a boolean"},
      {config("<Active> yes </Active>"), "invalid type: string \"yes\", expected a boolean"},
      {config("<WithPrice/>"), "invalid type: string \"\", expected a boolean"},
      {config("<Multiple>\"1\\</Multiple>"),
       "invalid type: string \"\\\"1\\\\\", expected a boolean"},
      // The first problem in document order is the one reported.
      {config("<Active>no</Active><Id/><Id/>"), "invalid type: string \"no\", expected a boolean"},
      // Malformed XML.
      {"<P><Printers>", "EOF while parsing an element at line 1 column 13"},
      {"<P>\n  <Printers></Config>\n</P>",
       "end tag does not match its start tag at line 2 column 15"},
      {"<P a=1/>", "invalid attribute at line 1 column 6"},
      {"<P/>\n<Q/>", "unexpected second root element at line 2 column 1"},
      {"<P/><!-- open", "invalid comment at line 1 column 13"},
      {"abc<Properties/>", "text before the root element at line 1 column 1"},
      {"loose &text; <Properties/>", "text before the root element at line 1 column 1"},
      {"\xEF\xBB\xBF\n  x <P/>", "text before the root element at line 2 column 3"},
      {"<![CDATA[x]]><P/>", "text before the root element at line 1 column 1"},
      {"<P/>\n  tail", "text after the root element at line 2 column 3"},
      {std::string("<P>\0</P>", 8), "invalid character U+0000 at line 1 column 4"},
      {config("<Printer>A & B</Printer>"),
       "invalid reference, `&` must be written `&amp;` at line 1 column 42"},
      {config("<Printer>&#0;</Printer>"), "invalid character reference `&#0;` at line 1 column 40"},
      {config("<Printer>&#xD800;</Printer>"),
       "invalid character reference `&#xD800;` at line 1 column 40"},
      {config("<Printer>&nbsp;</Printer>"), "unknown entity `&nbsp;` at line 1 column 40"},
      // A document type declaration is skipped: neither internal nor external entities apply.
      {"<!DOCTYPE P [<!ENTITY e \"Kitchen\">]>\n<P><Printers><Config><Printer>&e;</Printer>"
       "</Config></Printers></P>",
       "unknown entity `&e;` at line 2 column 31"},
      {"<!DOCTYPE P [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>\n<P><Printers><Config>"
       "<Printer>&e;</Printer></Config></Printers></P>",
       "unknown entity `&e;` at line 2 column 31"},
  };
  for (const auto& c : cases) {
    const auto printers = read_legacy_printers(c.xml);
    ASSERT_FALSE(printers) << c.xml;
    EXPECT_EQ(printers.error(), c.error) << c.xml;
  }
}

// ---------------------------------------------------------------------------------------------
// Conversion

std::string ids_of(const std::vector<PrinterConfig>& stations) {
  // Joins the ids with commas, so that order and count are compared in one string. An empty list
  // gives an empty string.
  std::string out;
  for (const auto& s : stations) {
    out += (out.empty() ? "" : ",") + s.id;
  }
  return out;
}

// A printer with a blank name is dropped and does not count towards the numbering. A blank or
// already used id is replaced by `legacy-N`, where N starts at the station's place among those
// kept and rises until it is free.
TEST(LegacyConvert, IdsAndSkips) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> printers;  // Id, Printer
    std::string ids;
  };
  // In the long case the third station finds 3 and 4 taken and gets 5, and the fourth gets 6. The
  // sixth finds 6 taken and gets 7, and the seventh finds 7 and 8 taken and gets 9. Only earlier
  // stations count as taken: a blank id gets `legacy-1` even if the next printer asks for it, and
  // that one then moves to 2.
  const std::vector<Case> cases = {
      {{{"7", "A"}, {" ", "B"}, {"7", "C"}}, "7,legacy-2,legacy-3"},
      {{{"", " "}, {"", "A"}, {"", "B"}}, "legacy-1,legacy-2"},
      {{{"\xC2\xA0 k1 \t", "A"}}, "k1"},
      {{{"", "A"}, {"legacy-1", "B"}}, "legacy-1,legacy-2"},
      // An explicit id shaped like a generated one is never repeated by a generated one.
      {{{"legacy-2", "A"}, {"", "B"}, {"", "C"}}, "legacy-2,legacy-3,legacy-4"},
      {{{"legacy-3", "A"}, {"", "B"}, {"", "C"}}, "legacy-3,legacy-2,legacy-4"},
      {{{"legacy-3", "A"},
        {"legacy-4", "B"},
        {"", "C"},
        {"", "D"},
        {"legacy-8", "E"},
        {"", "F"},
        {"", "G"}},
       "legacy-3,legacy-4,legacy-5,legacy-6,legacy-8,legacy-7,legacy-9"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    std::vector<LegacyPrinter> printers;
    for (const auto& [id, name] : c.printers) {
      printers.push_back({.id = id, .printer = name});
    }
    EXPECT_EQ(ids_of(convert_legacy_printers(printers)), c.ids);
  }
}

// Whole JSON strings are compared, so the order of the keys is fixed too. The printer name and the
// channel and collection ids are trimmed, but the channel and collection names keep their blanks.
TEST(LegacyConvert, MappingTable) {
  // The tail shared by stations without font, language or width settings. The second case spells
  // its own tail out because it changes those three.
  const std::string defaults =
      R"("receivesReceipts":false,"fontSize":"normal","language":"mongolian","paperWidth":"80",)"
      R"("dpi":"203","codepage":"mongolian","codepageTable":null,"raster":false,)"
      R"("rasterCommand":"gsV0","density":"printer","ticketGap":"normal","markAdditions":false})";
  struct Case {
    LegacyPrinter printer;
    std::string json;
  };
  const std::vector<Case> cases = {
      {{.printer = " Kitchen 1 "},
       R"({"id":"s","endpoint":{"kind":"spooler","name":"Kitchen 1"},"channelId":"",)"
       R"("channelName":"","collectionIds":[],"collectionName":"","multiple":false,)"
       R"("type":"receipt","withPrice":false,"withSound":false,"active":false,)" +
           defaults},
      {{.printer = "P",
        .channel_id = " ch ",
        .channel_name = " Main  hall ",
        .collection_id = " 12 ",
        .collection_name = " Grill ",
        .multiple = true,
        .type = " Label ",
        .with_price = true,
        .with_sound = true,
        .active = true,
        .font_size = " Large ",
        .language = " English ",
        .printer_width = " 58 "},
       R"({"id":"s","endpoint":{"kind":"spooler","name":"P"},"channelId":"ch",)"
       R"("channelName":" Main  hall ","collectionIds":["12"],"collectionName":" Grill ",)"
       R"("multiple":true,"type":"label","withPrice":true,"withSound":true,"active":true,)"
       R"("receivesReceipts":false,"fontSize":"large","language":"english","paperWidth":"58",)"
       R"("dpi":"203","codepage":"mongolian","codepageTable":null,"raster":false,)"
       R"("rasterCommand":"gsV0","density":"printer","ticketGap":"normal","markAdditions":false})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::write_compact(legacy_printer_config(c.printer, "s")), c.json);
  }

  // Each text option on its own: exact, case-sensitive, after trimming.
  struct Option {
    LegacyPrinter printer;
    std::string key;
    std::string value;
  };
  // Anything but an exact match falls back to the default instead of failing: `label` in lower
  // case becomes `receipt`, and `58mm` becomes `80`.
  const std::vector<Option> options = {
      {{.type = "Normal"}, "type", "normal"},
      {{.type = "LabelWithCode"}, "type", "labelWithCode"},
      {{.type = "label"}, "type", "receipt"},
      {{.type = "Kitchen"}, "type", "receipt"},
      {{.font_size = "large"}, "fontSize", "normal"},
      {{.language = "english"}, "language", "mongolian"},
      {{.language = "Mongolian"}, "language", "mongolian"},
      {{.printer_width = "58mm"}, "paperWidth", "80"},
      {{.printer_width = "80"}, "paperWidth", "80"},
  };
  for (const auto& o : options) {
    const auto value = json::to_value(legacy_printer_config(o.printer, "s"));
    // A string value is written with its quotes, so the expected text gets them too.
    EXPECT_EQ(json::write_compact(value.as_object().at(o.key)), "\"" + o.value + "\"") << o.key;
  }
}

}  // namespace
}  // namespace zelmo
