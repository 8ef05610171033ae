/*
 * Brings printer stations from an older agent's Properties.xml into the current settings.
 * import_legacy_stations() runs the whole path: it finds the file through the service's registry
 * entry or the program folders, reads the XML into LegacyPrinter records, converts these to
 * PrinterConfig and saves them if the settings still hold no stations. Reader does the parsing
 * strictly and stops at the first failure, its syntax and text errors carrying a line and column.
 * The lookup gets its process runner and environment through LegacyLookup, so the search can run
 * against substitutes.
 */
#include "core/legacy.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <pugixml.hpp>
#include <set>
#include <system_error>
#include <utility>

#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/unicode.hpp"
#include "core/base/utf8.hpp"
#include "core/config/settings_file.hpp"
#include "core/json/value.hpp"
#include "core/platform/environment.hpp"

namespace zelmo {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Windows keeps the command line of a service in the ImagePath value under its key, which is where
// the install folder is read from.
constexpr std::string_view kServiceKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZelmoAgentSvc";
// Order matters, since the first folder holding the file wins. ProgramW6432 names the 64-bit
// program folder even for a 32-bit process, where ProgramFiles names the 32-bit one.
constexpr std::array<std::string_view, 3> kProgramFolderVariables = {"ProgramW6432", "ProgramFiles",
                                                                     "ProgramFiles(x86)"};

// ---------------------------------------------------------------------------------------------
// XML reading

bool is_xml_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim_xml_blanks(std::string_view s) {
  while (!s.empty() && is_xml_blank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && is_xml_blank(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// The characters a character reference may name (the XML Char production).
bool is_xml_char(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Gives the code point, or nullopt for anything that is not a number of an allowed character. "65"
// and "x41" both give U+0041; "0" and "xD800" parse as numbers but are refused by is_xml_char().
std::optional<std::uint32_t> parse_char_ref(std::string_view body) {
  // body is what stands between "&#" and ";".
  unsigned base = 10;
  // XML allows only the lower-case x here; a capital X fails below as a bad digit.
  if (!body.empty() && body.front() == 'x') {
    base = 16;
    body.remove_prefix(1);
  }
  // Eight digits keep the sum below from overflowing: eight hex digits just fill 32 bits, and
  // eight decimal ones stay under 100000000. Leading zeros count towards the eight.
  if (body.empty() || body.size() > 8) {
    return std::nullopt;
  }
  std::uint32_t cp = 0;
  for (char c : body) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    cp = cp * base + digit;
  }
  if (!is_xml_char(cp)) {
    return std::nullopt;
  }
  return cp;
}

std::optional<char> predefined_entity(std::string_view name) {
  if (name == "lt") {
    return '<';
  }
  if (name == "gt") {
    return '>';
  }
  if (name == "amp") {
    return '&';
  }
  if (name == "apos") {
    return '\'';
  }
  if (name == "quot") {
    return '"';
  }
  return std::nullopt;
}

// Bounds the scan for a reference's closing semicolon, so a bare & ends at the next blank or
// markup character instead of running on to some later semicolon.
bool is_entity_name_char(char c) {
  return c != ';' && c != '&' && c != '<' && !is_xml_blank(c);
}

// One document being read: the text pugixml parsed (the source of every position) and the
// parse itself.
class Reader {
 public:
  // Keeps a view only, so the text must outlive the reader. The records that read() returns own
  // their strings and may outlive both.
  explicit Reader(std::string_view text) : text_(text) {}

  Result<std::vector<LegacyPrinter>, std::string> read() {
    // Checked before parsing because pugixml hands out names and values as C strings, which would
    // end silently at a NUL.
    if (const auto nul = text_.find('\0'); nul != std::string_view::npos) {
      return fail("invalid character U+0000" + at(nul));
    }
    // Escapes and line ends are resolved here rather than by pugixml, so that an unknown
    // entity is an error instead of text kept as written, and so that node offsets point at
    // the bytes of the file. A fragment parse keeps loose text before the root, which tells
    // a document of only text from an empty one.
    // Blank text is kept too: a blank between two CDATA sections or comments is part of the
    // value (the trim applies around the whole text, not to each piece).
    constexpr unsigned options = pugi::parse_cdata | pugi::parse_fragment | pugi::parse_ws_pcdata;
    // load_buffer() works on its own copy, leaving text_ unchanged for counting lines. Fixing the
    // encoding to UTF-8 stops pugixml from guessing another one and converting, which would shift
    // the offsets.
    const auto parsed = doc_.load_buffer(text_.data(), text_.size(), options, pugi::encoding_utf8);
    if (!parsed) {
      return fail(syntax_error(parsed));
    }
    pugi::xml_node root;
    for (const auto node : doc_.children()) {
      if (node.type() != pugi::node_element) {
        continue;
      }
      // All top-level nodes are visited before the root is used, so a second root is reported
      // ahead of loose text or errors inside the first one.
      if (root) {
        return fail("unexpected second root element" + at(element_start(node)));
      }
      root = node;
    }
    if (!root) {
      return fail(missing_root());
    }
    // The fragment parse takes loose text beside the root, which a document cannot have.
    bool before_root = true;
    for (const auto node : doc_.children()) {
      if (node == root) {
        before_root = false;
        continue;
      }
      if (node.type() != pugi::node_pcdata && node.type() != pugi::node_cdata) {
        continue;
      }
      // Line breaks around the root are ordinary and pass. A CDATA section is refused beside the
      // root even when blank, since that markup has no place there.
      if (node.type() == pugi::node_pcdata && trim_xml_blanks(node.value()).empty()) {
        continue;
      }
      return fail(std::string(before_root ? "text before the root element"
                                          : "text after the root element") +
                  at(text_start(node)));
    }
    // The root's name is not looked at; only its children decide what is read.
    return read_properties(root);
  }

 private:
  static constexpr std::string_view kPropertiesWhat = "struct Properties";

  // Text alone is a value of the wrong kind; nothing at all is the end of the input.
  std::string missing_root() {
    for (const auto node : doc_.children()) {
      if (node.type() != pugi::node_pcdata && node.type() != pugi::node_cdata) {
        continue;
      }
      // Decoding comes before the blank test, so a broken reference in loose text is reported as
      // such, and text made only of references to blanks counts as blank.
      auto text = node_text(node);
      if (!text) {
        return std::move(text.error());
      }
      if (const auto trimmed = trim_xml_blanks(*text); !trimmed.empty()) {
        return json::invalid_type_text(json::describe_string(trimmed), kPropertiesWhat);
      }
    }
    return "EOF while parsing " + std::string(kPropertiesWhat) + at_end();
  }

  // Looks at direct children only, with names compared by exact case. Other elements are ignored,
  // and without a Printers element the result is an empty list, not a failure.
  Result<std::vector<LegacyPrinter>, std::string> read_properties(pugi::xml_node root) {
    std::vector<LegacyPrinter> printers;
    bool seen_printers = false;
    for (const auto child : root.children()) {
      if (child.type() != pugi::node_element || std::strcmp(child.name(), "Printers") != 0) {
        continue;
      }
      if (seen_printers) {
        return fail(json::duplicate_field_text("Printers"));
      }
      seen_printers = true;
      auto read = read_printers(child);
      if (!read) {
        return fail(std::move(read.error()));
      }
      printers = std::move(*read);
    }
    return printers;
  }

  // The Config elements are one list and must stand together: a second run after another
  // element would be a second value for the same field.
  Result<std::vector<LegacyPrinter>, std::string> read_printers(pugi::xml_node printers) {
    std::vector<LegacyPrinter> out;
    bool in_run = false;
    bool run_ended = false;
    for (const auto child : printers.children()) {
      if (child.type() != pugi::node_element) {
        continue;
      }
      if (std::strcmp(child.name(), "Config") != 0) {
        // Only an element ends a run; comments and text between two Config elements do not.
        // Config, Config, Other, Config fails at the last one, while Other, Config, Other passes
        // because no second run begins.
        run_ended = run_ended || in_run;
        in_run = false;
        continue;
      }
      if (run_ended) {
        return fail(json::duplicate_field_text("Config"));
      }
      in_run = true;
      auto printer = read_config(child);
      if (!printer) {
        return fail(std::move(printer.error()));
      }
      out.push_back(std::move(*printer));
    }
    return out;
  }

  // Fills one record from a table that maps element names to members. Unknown elements are
  // ignored, even when repeated, and members whose element is absent keep the defaults of
  // LegacyPrinter.
  Result<LegacyPrinter, std::string> read_config(pugi::xml_node config) {
    struct Field {
      std::string_view name;
      std::string LegacyPrinter::*text = nullptr;
      bool LegacyPrinter::*flag = nullptr;
    };
    // Each row sets exactly one of the two member pointers, and the code below relies on it: a
    // null text pointer means that flag is used without a check. A new row must keep this, and the
    // array size must grow with it.
    static constexpr std::array<Field, 14> kFields = {{
        {"Id", &LegacyPrinter::id, nullptr},
        {"Printer", &LegacyPrinter::printer, nullptr},
        {"ChannelId", &LegacyPrinter::channel_id, nullptr},
        {"ChannelName", &LegacyPrinter::channel_name, nullptr},
        {"CollectionId", &LegacyPrinter::collection_id, nullptr},
        {"CollectionName", &LegacyPrinter::collection_name, nullptr},
        {"Multiple", nullptr, &LegacyPrinter::multiple},
        {"Type", &LegacyPrinter::type, nullptr},
        {"WithPrice", nullptr, &LegacyPrinter::with_price},
        {"WithSound", nullptr, &LegacyPrinter::with_sound},
        {"Active", nullptr, &LegacyPrinter::active},
        {"FontSize", &LegacyPrinter::font_size, nullptr},
        {"Language", &LegacyPrinter::language, nullptr},
        {"PrinterWidth", &LegacyPrinter::printer_width, nullptr},
    }};
    LegacyPrinter printer;
    std::array<bool, kFields.size()> seen{};
    for (const auto child : config.children()) {
      if (child.type() != pugi::node_element) {
        continue;
      }
      const std::string_view name = child.name();
      const auto field = std::find_if(kFields.begin(), kFields.end(),
                                      [&](const Field& f) { return f.name == name; });
      if (field == kFields.end()) {
        continue;
      }
      // The position in the table doubles as the index into seen, which ties the two arrays
      // together.
      const auto index = static_cast<std::size_t>(field - kFields.begin());
      // Tested before the text is read, so a repeated element fails even when both copies hold the
      // same value.
      if (seen[index]) {
        return fail(json::duplicate_field_text(name));
      }
      seen[index] = true;
      auto text = element_text(child);
      if (!text) {
        return fail(std::move(text.error()));
      }
      if (field->text != nullptr) {
        printer.*(field->text) = std::move(*text);
        continue;
      }
      // An empty element reaches this point as an empty string and fails: a flag must be left out
      // or spelled in full, it is not false by being blank.
      auto flag = xml_boolean(*text);
      if (!flag) {
        return fail(std::move(flag.error()));
      }
      printer.*(field->flag) = *flag;
    }
    return printer;
  }

  // The XML Schema boolean: "true", "1", "false", "0", blanks around allowed, nothing else.
  static Result<bool, std::string> xml_boolean(const std::string& text) {
    // The comparison is case-sensitive, so "True" is refused.
    const auto word = trim_xml_blanks(text);
    if (word == "true" || word == "1") {
      return true;
    }
    if (word == "false" || word == "0") {
      return false;
    }
    return fail(json::invalid_type_text(json::describe_string(text), "a boolean"));
  }

  // The element's own character data (CDATA sections included; child elements, comments and
  // processing instructions left out), references resolved, blanks around it removed.
  Result<std::string, std::string> element_text(pugi::xml_node element) {
    std::string out;
    for (const auto child : element.children()) {
      if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) {
        continue;
      }
      auto text = node_text(child);
      if (!text) {
        return fail(std::move(text.error()));
      }
      // The pieces are joined untrimmed and trimmed once at the end. Text "a", a comment and then
      // text " b" give "a b"; trimming each piece would give "ab".
      out += *text;
    }
    // Trimming follows decoding, so a blank written as &#32; at either edge is removed as well.
    return std::string(trim_xml_blanks(out));
  }

  // Decodes one text node in a single pass, copying the stretches between references and replacing
  // each reference. Decoded text is not scanned again, so &amp;lt; yields the four characters &lt;
  // and not a less-than sign.
  Result<std::string, std::string> node_text(pugi::xml_node node) {
    const std::string_view raw = node.value();
    std::string out;
    out.reserve(raw.size());
    // References have no meaning inside CDATA, so an ampersand there is kept as it stands.
    if (node.type() == pugi::node_cdata) {
      append_normalised_line_ends(out, raw);
      return out;
    }
    // File offset of the node's first byte. The parse options leave text unaltered, so base plus
    // an index into raw is the place in the file. The clamp covers the negative offset pugixml
    // gives when it knows none.
    const auto base = static_cast<std::size_t>(std::max<std::ptrdiff_t>(node.offset_debug(), 0));
    std::size_t pos = 0;
    while (pos < raw.size()) {
      const auto amp = raw.find('&', pos);
      // When no ampersand is left, amp is npos and the oversized length is cut by substr() to the
      // rest of the text.
      append_normalised_line_ends(out, raw.substr(pos, amp - pos));
      if (amp == std::string_view::npos) {
        break;
      }
      std::size_t end = amp + 1;
      while (end < raw.size() && is_entity_name_char(raw[end])) {
        ++end;
      }
      // Refuses an unfinished reference and an empty one. For "a &lt; b" amp is 2 and end 5, so
      // the name is "lt" and reading goes on at 6; for "a & b" end stays at amp + 1. The check
      // also guarantees that name.front() below has a character to return.
      if (end >= raw.size() || raw[end] != ';' || end == amp + 1) {
        return fail("invalid reference, `&` must be written `&amp;`" + at(base + amp));
      }
      const auto name = raw.substr(amp + 1, end - amp - 1);
      const auto reference = std::string(raw.substr(amp, end - amp + 1));
      if (name.front() == '#') {
        const auto cp = parse_char_ref(name.substr(1));
        if (!cp) {
          return fail("invalid character reference `" + reference + "`" + at(base + amp));
        }
        utf8::append(out, static_cast<char32_t>(*cp));
      } else if (const auto c = predefined_entity(name)) {
        out += *c;
      } else {
        return fail("unknown entity `" + reference + "`" + at(base + amp));
      }
      pos = end + 1;
    }
    return out;
  }

  // XML reads CR LF and a lone CR as LF; a character reference &#13; stays a CR.
  static void append_normalised_line_ends(std::string& out, std::string_view raw) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\r') {
        out += '\n';
        if (i + 1 < raw.size() && raw[i + 1] == '\n') {
          ++i;
        }
      } else {
        out += raw[i];
      }
    }
  }

  // Turns the parser's status into wording with a position. Offsets are clamped at zero, and one
  // at or past the end is reported as the end of the text.
  std::string syntax_error(const pugi::xml_parse_result& parsed) const {
    const auto offset = static_cast<std::size_t>(std::max<std::ptrdiff_t>(parsed.offset, 0));
    // pugixml reports an element still open at the end as a mismatch at the last byte.
    if (parsed.status == pugi::status_end_element_mismatch && offset + 1 >= text_.size()) {
      return "EOF while parsing an element" + at_end();
    }
    std::string what;
    switch (parsed.status) {
      case pugi::status_unrecognized_tag:
        what = "unrecognized tag";
        break;
      case pugi::status_bad_pi:
        what = "invalid declaration or processing instruction";
        break;
      case pugi::status_bad_comment:
        what = "invalid comment";
        break;
      case pugi::status_bad_cdata:
        what = "invalid CDATA section";
        break;
      case pugi::status_bad_doctype:
        what = "invalid document type declaration";
        break;
      case pugi::status_bad_pcdata:
        what = "invalid character data";
        break;
      case pugi::status_bad_start_element:
        what = "invalid start tag";
        break;
      case pugi::status_bad_attribute:
        what = "invalid attribute";
        break;
      case pugi::status_bad_end_element:
        what = "invalid end tag";
        break;
      case pugi::status_end_element_mismatch:
        what = "end tag does not match its start tag";
        break;
      case pugi::status_out_of_memory:
        // Returned without a position, because the failure has nothing to do with a place in the
        // text.
        return "out of memory";
      default:
        what = "invalid XML";
        break;
    }
    return what + (offset >= text_.size() ? at_end() : at(offset));
  }

  // The first byte of a text node that is not blank (for a CDATA section, its "<![CDATA[").
  std::size_t text_start(pugi::xml_node node) const {
    auto offset = static_cast<std::size_t>(std::max<std::ptrdiff_t>(node.offset_debug(), 0));
    if (node.type() == pugi::node_cdata) {
      // The offset points at the content of the section; 9 is the length of the opening
      // "<![CDATA[". The test keeps the unsigned subtraction from wrapping.
      return offset >= 9 ? offset - 9 : 0;
    }
    while (offset < text_.size() && is_xml_blank(text_[offset])) {
      ++offset;
    }
    return offset;
  }

  // pugixml points at an element's name; the element starts at the '<' before it.
  static std::size_t element_start(pugi::xml_node element) {
    return static_cast<std::size_t>(std::max<std::ptrdiff_t>(element.offset_debug() - 1, 0));
  }

  // " at line L column C", C counting the bytes of the line up to and including this one.
  std::string at(std::size_t offset) const {
    offset = std::min(offset, text_.size());
    const auto before = text_.substr(0, offset);
    const auto line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const auto nl = before.rfind('\n');
    const auto line_start = nl == std::string_view::npos ? 0 : nl + 1;
    return " at line " + std::to_string(line) + " column " +
           std::to_string(offset - line_start + (offset < text_.size() ? 1 : 0));
  }
  std::string at_end() const { return at(text_.size()); }

  std::string_view text_;
  pugi::xml_document doc_;
};

// ---------------------------------------------------------------------------------------------
// Finding the file

// Parent folder of the program an ImagePath value names; none when it names no program, which
// would otherwise send the search to whatever the current folder is.
std::optional<std::filesystem::path> program_folder(std::string_view value) {
  std::string program;
  if (value.starts_with('"')) {
    // A quoted program ends at the next quote, which leaves its arguments out. Without a closing
    // quote the whole remainder is taken.
    value.remove_prefix(1);
    program = std::string(value.substr(0, value.find('"')));
  } else {
    // Unquoted paths may contain blanks, so the cut is made after the first ".exe" and not at a
    // blank: C:\Program Files\X\a.exe -s gives the folder C:/Program Files/X.
    const auto exe = value.find(".exe");
    program = std::string(exe == std::string_view::npos ? value : value.substr(0, exe + 4));
  }
  if (program.empty()) {
    return std::nullopt;
  }
  // Forward slashes split a path on each platform, whereas a backslash is a separator for
  // std::filesystem on Windows only.
  std::replace(program.begin(), program.end(), '\\', '/');
  return platform::path_from_utf8(program).parent_path();
}

// Splits a line such as "ImagePath  REG_EXPAND_SZ  C:\X\a.exe" by finding the type name, walking
// to the first white space after it and trimming the rest. A line without a type, or with nothing
// after it, gives nullopt.
std::optional<std::filesystem::path> image_path_line_folder(std::string_view line) {
  const auto type = line.find("REG_");
  if (type == std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t pos = type;
  while (pos < line.size()) {
    const auto start = pos;
    // next() decodes a whole character and moves pos past it, so start is kept as the place to
    // cut.
    if (unicode::is_white_space(utf8::next(line, pos))) {
      return program_folder(unicode::trim(line.substr(start)));
    }
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<LegacyPrinter>, std::string> read_legacy_printers(std::string_view xml) {
  // Removes repeated byte order marks too. Positions in error messages are counted from the first
  // byte after them.
  while (xml.starts_with(kBom)) {
    xml.remove_prefix(kBom.size());
  }
  return Reader(xml).read();
}

Result<std::vector<PrinterConfig>, TransportError> parse_legacy_properties(std::string_view text) {
  auto printers = read_legacy_printers(text);
  if (!printers) {
    return fail(TransportError::config("cannot read Properties.xml: " + printers.error()));
  }
  return convert_legacy_printers(*printers);
}

// Converts in file order and gives each station an id that no earlier one has. Records with a
// blank printer name are dropped, as there is nothing to print to.
std::vector<PrinterConfig> convert_legacy_printers(const std::vector<LegacyPrinter>& printers) {
  std::vector<PrinterConfig> out;
  std::set<std::string, std::less<>> used;
  std::size_t n = 0;
  // Every "legacy-{m}" from the last search's start up to here was taken, and taken ids stay
  // taken, so a search goes on from here instead of starting again at its own position: many
  // taken ids followed by many blank ones would otherwise cost their product.
  std::size_t searched_to = 0;
  for (const auto& printer : printers) {
    if (unicode::is_blank(printer.printer)) {
      continue;
    }
    // Counts kept stations only, so a dropped record leaves no gap in the numbering.
    ++n;
    std::string id(unicode::trim(printer.id));
    if (id.empty() || used.contains(id)) {
      // An explicit Id may itself read "legacy-2"; two stations with one id would keep the
      // agent from starting.
      std::size_t m = std::max(n, searched_to);
      for (;; ++m) {
        id = "legacy-" + std::to_string(m);
        if (!used.contains(id)) {
          break;
        }
      }
      searched_to = m + 1;
    }
    used.insert(id);
    out.push_back(legacy_printer_config(printer, std::move(id)));
  }
  return out;
}

// Maps one record to the current settings. Words are matched by exact case after trimming, and an
// unknown or empty one falls back to a default instead of failing: receipt, normal font,
// Mongolian, 80 mm.
PrinterConfig legacy_printer_config(const LegacyPrinter& printer, std::string id) {
  PrinterConfig config;
  config.id = std::move(id);
  config.endpoint = SpoolerEndpoint{std::string(unicode::trim(printer.printer))};
  config.channel_id = std::string(unicode::trim(printer.channel_id));
  config.channel_name = printer.channel_name;
  // A blank collection leaves the list empty rather than holding one empty id.
  if (const auto collection = unicode::trim(printer.collection_id); !collection.empty()) {
    config.collection_ids = {std::string(collection)};
  }
  config.collection_name = printer.collection_name;
  config.multiple = printer.multiple;
  const auto type = unicode::trim(printer.type);
  config.type = type == "Label"           ? PrinterType::label
                : type == "Normal"        ? PrinterType::normal
                : type == "LabelWithCode" ? PrinterType::label_with_code
                                          : PrinterType::receipt;
  config.with_price = printer.with_price;
  config.with_sound = printer.with_sound;
  config.active = printer.active;
  config.receives_receipts = false;
  config.font_size =
      unicode::trim(printer.font_size) == "Large" ? FontSize::large : FontSize::normal;
  config.language = unicode::trim(printer.language) == "English" ? ReceiptLabelLanguage::english
                                                                 : ReceiptLabelLanguage::mongolian;
  config.paper_width =
      unicode::trim(printer.printer_width) == "58" ? PaperWidth::mm58 : PaperWidth::mm80;
  // The older agent knew none of these; they keep the values a new station starts with.
  config.dpi = Dpi::dpi203;
  config.codepage = Codepage::mongolian;
  config.codepage_table = std::nullopt;
  config.raster = false;
  config.raster_command = RasterCommand::gs_v0;
  config.density = Density::printer;
  config.ticket_gap = TicketGap::normal;
  config.mark_additions = false;
  return config;
}

// Searches the output of a registry query line by line for the ImagePath value. Broken UTF-8 is
// replaced first, because the tool may write in a console code page and the later steps decode
// characters.
std::optional<std::filesystem::path> registry_install_folder(std::string_view reg_output) {
  const std::string text = utf8::lossy(reg_output);
  const std::string_view all = text;
  std::size_t pos = 0;
  // Equality is allowed so that a text ending in a line feed gets one last, empty line. The loop
  // then leaves through the npos test.
  while (pos <= all.size()) {
    const auto nl = all.find('\n', pos);
    auto line = all.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (nl != std::string_view::npos && line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    // Only the first ImagePath line counts, whatever it yields.
    if (unicode::trim_start(line).starts_with("ImagePath")) {
      return image_path_line_folder(line);
    }
    if (nl == std::string_view::npos) {
      break;
    }
    pos = nl + 1;
  }
  return std::nullopt;
}

LegacyLookup system_legacy_lookup() {
  return LegacyLookup{
      .runner = &platform::system_process_runner(),
      .reg_exe = platform::system_tool("reg.exe"),
      .env = [](const std::string& name) { return platform::env_var(name); },
  };
}

// Lists the folders to search, best guess first: where the registered service really runs from,
// then the usual install place under each program folder. A query that cannot run, fails or names
// no folder adds nothing and is not an error.
std::vector<std::filesystem::path> legacy_candidate_folders(const LegacyLookup& lookup) {
  std::vector<std::filesystem::path> folders;
  if (lookup.runner != nullptr && lookup.reg_exe) {
    const std::vector<std::string> args = {"query", std::string(kServiceKey), "/v", "ImagePath"};
    const auto out = lookup.runner->run(*lookup.reg_exe, args, platform::ProcessOptions{});
    if (out && out->exit_code == 0) {
      if (auto folder = registry_install_folder(out->standard_output)) {
        folders.push_back(std::move(*folder));
      }
    }
  }
  if (lookup.env) {
    for (const auto name : kProgramFolderVariables) {
      if (const auto value = lookup.env(std::string(name))) {
        folders.push_back(platform::path_from_utf8(*value) / "Dorvi LLC" / "Zelmo Agent");
      }
    }
  }
  return folders;
}

std::optional<std::filesystem::path> find_legacy_properties(const LegacyLookup& lookup) {
  for (const auto& folder : legacy_candidate_folders(lookup)) {
    auto candidate = folder / "Properties.xml";
    std::error_code ec;
    // The error_code overload makes a missing or unreadable folder a plain miss, where the other
    // overload would throw and end the search.
    if (std::filesystem::is_regular_file(candidate, ec) && !ec) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_legacy_properties() {
  return find_legacy_properties(system_legacy_lookup());
}

// Fills the settings in memory and saves nothing. The count is 0 both when stations were already
// there and when the file names no usable printer. On failure config is left as it was.
Result<std::size_t, TransportError> load_legacy_printers(AppConfig& config,
                                                         const std::filesystem::path& path) {
  if (!config.printers.empty()) {
    return 0;
  }
  const auto bytes = read_file(path);
  if (!bytes) {
    return fail(TransportError::config("cannot read " + platform::path_to_utf8(path) + ": " +
                                       os_error_text(bytes.error())));
  }
  // Checked ahead of the parse because pugixml does not validate UTF-8 and would pass broken bytes
  // on into names and ids.
  if (!utf8::is_valid(*bytes)) {
    return fail(TransportError::config("cannot read " + platform::path_to_utf8(path) +
                                       ": stream did not contain valid UTF-8"));
  }
  auto stations = parse_legacy_properties(*bytes);
  if (!stations) {
    return fail(std::move(stations.error()));
  }
  config.printers = std::move(*stations);
  return config.printers.size();
}

// Runs in steps that each may end the import with an outcome of its own; the settings file is
// written only in the last one. Failures carry the step they came from, so a caller can tell
// unreadable settings from an unreadable source or a failed save.
Result<LegacyImport, LegacyImportError> import_legacy_stations(
    const std::filesystem::path& config_path, const LegacyLookup& lookup) {
  using Outcome = LegacyImport::Outcome;
  auto config = read_config_file(config_path);
  if (!config) {
    return fail(LegacyImportError{LegacyImportError::Step::settings, std::move(config.error())});
  }
  // An early way out that spares the registry query and the file search once stations exist.
  if (!config->printers.empty()) {
    return LegacyImport{.outcome = Outcome::had_stations};
  }
  auto source = find_legacy_properties(lookup);
  if (!source) {
    return LegacyImport{.outcome = Outcome::not_found};
  }
  auto loaded = load_legacy_printers(*config, *source);
  if (!loaded) {
    return fail(LegacyImportError{LegacyImportError::Step::source, std::move(loaded.error())});
  }
  // The printers were seen to be empty above, so 0 can only mean that the file holds no usable
  // printer. The source is passed along so the caller can name it.
  if (*loaded == 0) {
    return LegacyImport{.outcome = Outcome::no_printers, .source = std::move(source)};
  }
  // Loaded again under the settings lock: stations set up meanwhile are kept as they are.
  bool filled = false;
  auto saved = update_config(config_path, [&](AppConfig& current) {
    if (current.printers.empty()) {
      // Only the station list is carried over. The other settings come from current, so changes
      // saved since the first read are not overwritten.
      current.printers = config->printers;
      filled = true;
    }
  });
  if (!saved) {
    return fail(LegacyImportError{LegacyImportError::Step::save, std::move(saved.error())});
  }
  // The save went through but the callback found stations already in place, so the outcome must
  // not claim an import.
  if (!filled) {
    return LegacyImport{.outcome = Outcome::had_stations};
  }
  return LegacyImport{
      .outcome = Outcome::imported, .source = std::move(source), .stations = *loaded};
}

}  // namespace zelmo
