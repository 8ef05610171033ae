// Every kitchen ticket and label, in every layout a station can ask for, read back from its
// bytes as the printer would print it: nothing past the printable width, no two texts
// touching, every word of the order on the paper.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/escpos/raster.hpp"
#include "core/printers/ticket.hpp"
#include "core/printers/ticket_layout.hpp"
#include "core/printers/ticket_text.hpp"
#include "tests/support/builders.hpp"
#include "tests/support/escpos_raster.hpp"

namespace zelmo {
namespace {

using test::DotImage;

constexpr std::string_view kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr unsigned kMargin = 4;  // dots a raster ticket keeps clear at each side

using test::item;

struct Sample {
  std::string what;
  ReceiptLabelLanguage language;
  Order order;
};

std::vector<Sample> samples() {
  Order mongolian;
  mongolian.id = "o1";
  mongolian.number = "001042";
  mongolian.created_at = "2024-05-01 13:07";
  mongolian.type = "PreOrder";
  mongolian.delivery_date = "2024-05-02 18:00";
  mongolian.table_name = "Гадаа 12";
  mongolian.waiter = "Батбаяр Должинсүрэн";
  mongolian.items = {
      item("Үхрийн махтай гоймонтой шөл, том аяга", 2, 12500,
           {"Сонгино хийхгүй, сармис хийхгүй, нэмэлт бяслаг"},
           "Маш халуун, хүүхдэд зориулж жижиг хэрчээрэй", "М-101", {"A"}),
      item("Хуушуур", 12, 1500, {"Том", "Кетчуптай"}, std::nullopt, "М-7", {"A"}),
      item("Банштай шөл", 1, 125000.5, {}, "Шөлийг тусад нь", "", {"A"}),
  };
  Order english;
  english.id = "o2";
  english.number = "77";
  english.created_at = "2024-05-01 13:07";
  english.type = "TableOrder";
  english.table_name = "Terrace 4";
  english.waiter = "Sarah Oyunchimeg";
  english.items = {
      item("Chicken noodle soup with extra vegetables", 2, 12500,
           {"No onion, no garlic, extra cheese on top"},
           "Please make it extra spicy, the guest asked twice", "EN-1", {"A"}),
      item("Beef khuushuur", 10, 3000.5, {"Ketchup", "Large"}, std::nullopt, "", {"A"}),
      item("Tea", 1, 900, {}, "With milk and honey", "EN-22", {"A"}),
  };
  return {{"mongolian", ReceiptLabelLanguage::mongolian, mongolian},
          {"english", ReceiptLabelLanguage::english, english}};
}

std::vector<std::string> words_of(std::string_view text) {
  const std::vector<std::string_view> words = space_separated_words(text);
  return {words.begin(), words.end()};
}

// What the paper must show of the order: every word of the items and their quantities, the
// prices on a priced kitchen ticket, the codes on a labelWithCode ticket.
std::vector<std::string> expected_words(const Order& order, const PrinterConfig& station) {
  const bool kitchen = station.type == PrinterType::normal || station.type == PrinterType::receipt;
  std::vector<std::string> words;
  const auto add = [&](std::string_view text) {
    for (std::string& w : words_of(text)) {
      words.push_back(std::move(w));
    }
  };
  for (const OrderItem& it : order.items) {
    add(it.name);
    for (const std::string& option : it.options) {
      add(option);
    }
    if (it.comment) {
      add(*it.comment);
    }
    if (kitchen) {
      words.push_back(std::to_string(it.quantity) + "x");
      if (station.with_price) {
        words.push_back(format_money(it.price));
      }
    } else if (station.type == PrinterType::label_with_code && it.code && !it.code->empty()) {
      words.push_back(*it.code);
    }
  }
  if (kitchen) {
    add(*order.table_name);
    add(*order.waiter);
  }
  return words;
}

// A text job: every line within the paper's characters; every word of a kitchen ticket a
// whole word of a line (so no two columns ran together); every word of a label, whose lines
// are cut by characters, in the text the lines make together.
void check_text(const std::string& bytes, const PrinterConfig& station,
                const std::vector<std::string>& words) {
  auto lines = test::decode_text_job(bytes, station.codepage);
  ASSERT_TRUE(lines.has_value()) << lines.error();
  const unsigned printable = 12u * static_cast<unsigned>(chars_per_line(station.paper_width));
  std::set<std::string> tokens;
  std::string joined;
  for (const test::PrintedLine& line : *lines) {
    EXPECT_LE(line.dots, printable) << "past the edge: " << line.text;
    for (std::string& w : words_of(line.text)) {
      tokens.insert(std::move(w));
    }
    joined += line.text;
  }
  const bool kitchen = station.type == PrinterType::normal || station.type == PrinterType::receipt;
  for (const std::string& word : words) {
    if (kitchen) {
      EXPECT_TRUE(tokens.contains(word)) << "missing or run together: " << word;
    } else {
      EXPECT_NE(joined.find(word), std::string::npos) << "missing: " << word;
    }
  }
}

// A raster job: no ink in the margins; the picture is exactly the texts the ticket says it
// drew (plus its rules), each of them found on the page when drawn alone; texts on one line
// at least a space apart; every word a whole word of a text.
void check_raster(const std::string& bytes, const Order& order, const PrinterConfig& station,
                  const std::vector<std::string>& words) {
  const unsigned width = raster_page_width(
      static_cast<unsigned>(printable_width_mm(station.paper_width)), dots_per_inch(station.dpi));
  const std::string head("\x1b\x40\x1b\x61\x00", 5);
  const std::string tail("\n\n\n\x1d\x56\x41\x00", 7);
  ASSERT_TRUE(bytes.starts_with(head) && bytes.ends_with(tail)) << test::hex(bytes.substr(0, 16));
  const std::string_view picture =
      std::string_view(bytes).substr(head.size(), bytes.size() - head.size() - tail.size());

  auto face = load_raster_font(kDejaVu);
  ASSERT_TRUE(face.has_value()) << face.error();
  const RasterFont font(*face, fallback_fonts(), ticket_font_px(station));
  RasterCanvas drawn_page(width);
  const std::vector<RasterText> drawn =
      draw_ticket_lines(drawn_page, order, station, order.items, font);

  auto decoded = station.raster_command == RasterCommand::gs_v0
                     ? test::decode_gs_v0(picture, width)
                     : test::decode_esc_star(picture, width, drawn_page.rows());
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  DotImage page = *decoded;
  ASSERT_EQ(page.rows.size(), drawn_page.rows());
  for (std::size_t r = 0; r < page.rows.size(); ++r) {
    const std::string& row = page.rows[r];
    ASSERT_EQ(row.find('#'), row.find('#', kMargin)) << "ink left of the margin, row " << r;
    ASSERT_EQ(row.rfind('#', width - kMargin - 1), row.rfind('#'))
        << "ink past the edge, row " << r;
  }

  const unsigned space = font.measure_text(" ");
  const std::size_t lh = font.line_height();
  std::set<std::string> tokens;
  RasterCanvas texts(width);
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    const RasterText& t = drawn[i];
    EXPECT_GE(t.x, kMargin) << t.text;
    EXPECT_LE(t.x + t.width, width - kMargin) << "past the edge: " << t.text;
    if (i > 0 && drawn[i - 1].top == t.top) {
      EXPECT_GE(t.x, drawn[i - 1].x + drawn[i - 1].width + space)
          << "touching: " << drawn[i - 1].text << " | " << t.text;
    }
    for (std::string& w : words_of(t.text)) {
      tokens.insert(std::move(w));
    }
    // The text alone, drawn with a line's room above it for tall glyphs: each of its dots
    // is on the page.
    RasterCanvas alone(width);
    alone.ensure_rows(lh);
    font.draw_text(alone, t.text, t.x, lh, t.bold);
    for (std::size_t r = 0; r < alone.rows(); ++r) {
      for (unsigned x = 0; x < width; ++x) {
        if (alone.dot(r, x)) {
          ASSERT_GE(t.top + r, lh) << "above the page: " << t.text;
          ASSERT_EQ(page.rows[t.top + r - lh][x], '#') << "not on the page: " << t.text;
        }
      }
    }
    texts.ensure_rows(t.top);
    font.draw_text(texts, t.text, t.x, t.top, t.bold);
  }
  // Apart from the rules, the page holds nothing but those texts.
  const std::string rule =
      std::string(kMargin, '.') + std::string(width - 2 * kMargin, '#') + std::string(kMargin, '.');
  for (std::string& row : page.rows) {
    if (row == rule) {
      row.assign(width, '.');
    }
  }
  texts.ensure_rows(page.rows.size());
  EXPECT_TRUE(test::image_of(texts) == page);
  for (const std::string& word : words) {
    EXPECT_TRUE(tokens.contains(word)) << "missing or cut: " << word;
  }
}

TEST(TicketOnPaper, EveryLayoutPrintsWhole) {
  const PrinterType types[] = {PrinterType::normal, PrinterType::receipt, PrinterType::label,
                               PrinterType::label_with_code};
  enum class Form { text, gs_v0, esc_star };
  for (const Sample& sample : samples()) {
    for (const PaperWidth paper : {PaperWidth::mm58, PaperWidth::mm80}) {
      for (const Dpi dpi : {Dpi::dpi180, Dpi::dpi203}) {
        for (const FontSize font : {FontSize::normal, FontSize::large}) {
          for (const Form form : {Form::text, Form::gs_v0, Form::esc_star}) {
            for (const PrinterType type : types) {
              for (const bool with_price : {false, true}) {
                PrinterConfig s;
                s.id = "k1";
                s.channel_id = "*";
                s.collection_ids = {"A"};
                s.active = true;
                s.type = type;
                s.paper_width = paper;
                s.dpi = dpi;
                s.font_size = font;
                s.with_price = with_price;
                s.language = sample.language;
                s.raster = form != Form::text;
                s.raster_command =
                    form == Form::esc_star ? RasterCommand::esc_star : RasterCommand::gs_v0;
                SCOPED_TRACE(sample.what + (paper == PaperWidth::mm58 ? " 58 mm " : " 80 mm ") +
                             std::to_string(dots_per_inch(dpi)) + " dpi " +
                             (font == FontSize::large ? "large " : "normal ") +
                             std::to_string(static_cast<int>(form)) + " form, type " +
                             std::to_string(static_cast<int>(type)) +
                             (with_price ? " with prices" : " without prices"));
                const Order& order = sample.order;
                const std::string bytes =
                    render_ticket_copy(order, s, order.items, 1, 1, kDejaVu).bytes;
                const std::vector<std::string> words = expected_words(order, s);
                const bool picture =
                    s.raster && (type == PrinterType::normal || type == PrinterType::receipt);
                if (picture) {
                  check_raster(bytes, order, s, words);
                } else {
                  check_text(bytes, s, words);
                }
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelmo
