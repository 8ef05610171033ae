/*
 * Lays out an order as a receipt on a raster canvas and turns the result into ESC/POS bytes.
 * Control runs from render_receipt, which settles page width and font sizes, to draw_receipt_page,
 * which calls the block drawers from top to bottom. The shared state is the canvas: a block starts
 * at its current row count, and drawing text pushes that count down, so the order of calls is the
 * order on paper. Where two things stand side by side, the row is saved before the first is drawn.
 * Horizontal positions come from one ReceiptGeometry per page.
 */
#include "core/printers/receipt.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/base/unicode.hpp"
#include "core/json/reader.hpp"
#include "core/logs/log.hpp"
#include "core/printers/receipt_text.hpp"
#include "core/text.hpp"

namespace zelmo {

namespace {

constexpr std::string_view kLogTarget = "zelmo_core::printers::receipt";
// The same margin also stands as plain numbers elsewhere: receipt_geometry takes off 8 for the
// right edge and 16 for the inner width, and draw_amount_row ends its values 8 before the page
// edge. A change here alone would leave the two sides uneven.
constexpr unsigned kMargin = 8;
constexpr unsigned kQrModule = 5;
constexpr std::size_t kBufferReserve = 64 * 1024;

// x for a text of `w` dots ending at `edge`, never left of the page.
unsigned end_at(long long edge, unsigned w) {
  // The subtraction is done signed, since an unsigned one would wrap to a huge x. Edge 568 and
  // width 120 give 448; a text wider than the edge starts at 0 and runs past the edge instead.
  return static_cast<unsigned>(std::max(0LL, edge - static_cast<long long>(w)));
}

// Callers compute in long long and pass the result here, so a label wider than the page leaves a
// width of 0 rather than a wrapped, enormous one.
unsigned clamp_width(long long w) {
  return static_cast<unsigned>(std::max(0LL, w));
}

// The dotted rule between blocks.
void rule(RasterCanvas& canvas) {
  canvas.dotted_rule(12, 12);
}

// An empty value drops the whole row, label included, which lets callers list optional fields
// without testing them first.
void label_row(RasterCanvas& canvas, const RasterFont& font, std::string_view label,
               std::string_view value, unsigned width, bool bold_value) {
  if (value.empty()) {
    return;
  }
  // Saved before the label is drawn, because drawing moves canvas.rows() down and the first line
  // of the value must share the label's row.
  const std::size_t y = canvas.rows();
  const unsigned label_w = font.measure_text(label);
  font.draw_text(canvas, label, kMargin, y, true);
  // The first line starts at label_w + 10, so with width 560 and a label of 100 the wrap width is
  // 458 and the line ends at 568 at the latest, 8 short of a 576 page. Later lines start at the
  // margin but keep this narrower wrap.
  const auto lines =
      wrap_pixels(font, value, clamp_width(static_cast<long long>(width) - label_w - 2));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == 0) {
      font.draw_text(canvas, lines[i], label_w + kMargin + 2, y, bold_value);
    } else {
      font.draw_text(canvas, lines[i], kMargin, canvas.rows(), bold_value);
    }
  }
}

// Each line of the text, trimmed, blank ones skipped, wrapped and centred; answers whether
// anything was drawn.
bool centred_lines(RasterCanvas& canvas, const RasterFont& font, std::string_view text,
                   unsigned width) {
  bool drawn = false;
  std::size_t pos = 0;
  // The test is <= so that empty text still takes one pass and ends. After the last line pos
  // becomes size + 1, which stops the loop; after a final newline one more empty line is seen and
  // skipped.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    line = unicode::trim(line);
    if (line.empty()) {
      continue;
    }
    for (const std::string& piece : wrap_pixels(font, line, width)) {
      draw_centred_row(canvas, font, piece, false);
      drawn = true;
    }
  }
  return drawn;
}

// Texts beside a QR code drawn at x 8 on wide paper: from x0 = s + S + 8, each line in bold
// one under the other from y.
std::size_t beside_qr(RasterCanvas& canvas, const RasterFont& font, const ReceiptGeometry& g,
                      unsigned qr_size, std::string_view text, std::size_t y) {
  // The code covers x 8 to 8 + qr_size, so the texts begin one space width to the right of it.
  const unsigned x0 = qr_size + g.space + kMargin;
  const unsigned lh = font.line_height();
  for (const std::string& line :
       wrap_pixels(font, text, clamp_width(static_cast<long long>(g.right) - x0))) {
    font.draw_text(canvas, line, x0, y, true);
    y += lh;
  }
  // The row under the last line drawn, or y unchanged when the text gives no lines; the caller
  // adds its own gap before the next text.
  return y;
}

// Each text wrapped to the inner width, every line centred and bold (narrow paper).
void centred_bold_texts(RasterCanvas& canvas, const RasterFont& font, const ReceiptGeometry& g,
                        const std::vector<std::string>& texts) {
  // These rows are added even when there are no texts, so they also separate the QR code from
  // whatever follows.
  canvas.add_blank_rows(8);
  for (const std::string& text : texts) {
    for (const std::string& line : wrap_pixels(font, text, g.inner)) {
      draw_centred_row(canvas, font, line, true);
    }
  }
}

// Text ready to print. All three fields empty means there is no employee block at all.
struct Employee {
  std::string code;
  std::string first;
  std::string last;
};

// The employee's account: the three fields as sent, else what `note` holds as a JSON object.
Employee employee_of(const ReceiptExtras& extras) {
  // One filled field is enough to choose the sent values: the note is then not looked at, and the
  // other two stay empty rather than being filled from it.
  if (!extras.employee_code.empty() || !extras.employee_first_balance.empty() ||
      !extras.employee_last_balance.empty()) {
    return {extras.employee_code, extras.employee_first_balance, extras.employee_last_balance};
  }
  if (extras.note.empty()) {
    return {};
  }
  auto note = json::parse(extras.note);
  // A note that is ordinary text, or JSON other than an object, is no error; it just gives no
  // employee block.
  if (!note || !note->is_object()) {
    return {};
  }
  return {json_value_text(note->find("code")), receipt_amount(note->find("firstBalance")),
          receipt_amount(note->find("lastBalance"))};
}

// The logo at the top left; answers its width on the page when one was pasted.
std::optional<unsigned> draw_logo(RasterCanvas& canvas, const ReceiptGeometry& g,
                                  const ReceiptConfig& config, const ReceiptExtras& extras) {
  // A missing or unreadable logo never stops the receipt: each such case answers none, and the
  // caller then starts the address text at the margin.
  if (!config.logo) {
    log::debug(kLogTarget, "no logo: the receipt's logo setting is off");
    return std::nullopt;
  }
  if (extras.logo.empty() || extras.logo_width == 0) {
    log::warn(kLogTarget,
              "no logo: the logo setting is on but the POS sent no bitmap — the branch may have "
              "no logo set, or its image may be unreachable or blocked by CORS",
              {{"width", extras.logo_width}});
    return std::nullopt;
  }
  // A logo wider than the inner width is read at its own row stride and cut at the inner
  // width, so its rows never slide into one another.
  const unsigned shown = std::min(extras.logo_width, g.inner);
  auto pasted = paste_bitmap(canvas, extras.logo, extras.logo_width, kMargin, shown);
  if (!pasted) {
    log::warn(kLogTarget, "skipping the logo; printing the receipt without it",
              {{"error", pasted.error()}});
    return std::nullopt;
  }
  return shown;
}

// Rows are placed by y and not by canvas.rows(), because the logo has already been drawn and has
// moved the row count past the place where these texts belong.
void draw_address_phone(RasterCanvas& canvas, const RasterFont& font, const ReceiptGeometry& g,
                        const ReceiptExtras& extras, unsigned text_x, std::size_t y) {
  const unsigned lh = font.line_height();
  const std::pair<std::string_view, const std::string*> rows[] = {
      {"Утас : ", &extras.phone},
      {"Хаяг : ", &extras.address},
  };
  for (const auto& [label, value] : rows) {
    if (value->empty()) {
      continue;
    }
    const unsigned label_w = font.measure_text(label);
    font.draw_text(canvas, label, text_x, y, true);
    // The first line starts at text_x + label_w + 2, and taking the same amount from g.right keeps
    // its end inside the right margin. Further lines go back to text_x, under the label.
    const auto lines = wrap_pixels(
        font, *value, clamp_width(static_cast<long long>(g.right) - text_x - label_w - 2));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i == 0) {
        font.draw_text(canvas, lines[i], text_x + label_w + 2, y, false);
      } else {
        font.draw_text(canvas, lines[i], text_x, y + i * lh, false);
      }
    }
    // At least one row is counted, so a value that wraps to nothing still keeps its label clear of
    // the next one. Three lines of height 30 move y by 90.
    y += std::max<std::size_t>(1, lines.size()) * lh;
  }
}

// The number and the table name share a row when both fit; otherwise the table goes below the
// number. Without a table name the number stands alone.
void draw_number_and_table(RasterCanvas& canvas, const RasterFont& big, const ReceiptGeometry& g,
                           const Order& order) {
  canvas.add_blank_rows(8);
  const std::size_t y0 = canvas.rows();
  const std::string number = "Дугаар: " + short_order_number(order);
  big.draw_text(canvas, number, kMargin, y0, true);
  if (!order.table_name || order.table_name->empty()) {
    return;
  }
  const std::string& table = *order.table_name;
  const unsigned table_w = big.measure_text(table);
  // Both texts, two spaces between them and a margin on each side. With a table of 200, a number
  // of 300 and a space of 8 this is 532, so on a page of 576 the table starts at 568 - 200 = 368,
  // well clear of the number's end at 308. The leading 0ULL makes the sum 64-bit.
  const unsigned long long needed = 0ULL + table_w + big.measure_text(number) + 2ULL * g.space + 16;
  if (g.width < needed) {
    big.draw_text(canvas, table, kMargin, canvas.rows(), true);
  } else {
    big.draw_text(canvas, table, end_at(g.width - 8LL, table_w), y0, true);
  }
}

// Rows with an empty value vanish inside draw_label_row, so a field the order lacks leaves no gap.
// The cashier's row also needs the staff setting.
void draw_header_rows(RasterCanvas& canvas, const RasterFont& font, const ReceiptGeometry& g,
                      const Order& order, const ReceiptConfig& config,
                      const ReceiptExtras& extras) {
  draw_label_row(canvas, font, "Огноо : ", order.created_at, g.inner);
  draw_label_row(canvas, font, "Хэвлэсэн цаг : ", extras.printed_at, g.inner);
  draw_label_row(canvas, font, "Терминал дугаар: ", extras.terminal_code, g.inner);
  draw_label_row(canvas, font, "Захиалгын дугаар : ", extras.order_number, g.inner);
  draw_label_row(canvas, font, "Суваг : ", extras.channel, g.inner);
  draw_label_row(canvas, font, "ДДТД : ", extras.vat_bill_id, g.inner);
  if (config.staff) {
    draw_label_row(canvas, font, "Ажилтан : ", extras.cashier, g.inner);
  }
}

// The heading is printed even when every field below it is empty; the caller decides through
// show_buyer whether the block appears.
void draw_buyer(RasterCanvas& canvas, const RasterFont& font, const ReceiptGeometry& g,
                const ReceiptExtras& extras) {
  rule(canvas);
  font.draw_text(canvas, "Худалдан авагч", kMargin, canvas.rows(), true);
  if (extras.buyer_org) {
    draw_label_row(canvas, font, "ТТД : ", extras.buyer_register, g.inner);
    draw_label_row(canvas, font, "Байгууллагын нэр : ", extras.buyer_company, g.inner);
  }
  // Both functions have the same signature, so one pointer picks plain or bold values for name,
  // phone and address. The organisation rows and the delivery time stay plain either way.
  const auto row = extras.buyer_emphasis ? draw_emphasis_row : draw_label_row;
  row(canvas, font, "Нэр : ", extras.buyer_name, g.inner);
  row(canvas, font, "Утасны дугаар : ", extras.buyer_phone, g.inner);
  row(canvas, font, "Хаяг : ", extras.buyer_address, g.inner);
  const std::string time_label = (extras.delivery_time_label.empty() ? std::string("Хүргүүлэх цаг")
                                                                     : extras.delivery_time_label) +
                                 " : ";
  draw_label_row(canvas, font, time_label, extras.delivery_time, g.inner);
}

std::string quantity_text(long long quantity) {
  return std::to_string(quantity);
}

// Sums are worked out here from the items themselves, before any discount or fee; the amounts
// block below prints figures as they were sent and is not compared with these.
void draw_items(RasterCanvas& canvas, const RasterFont& font, const ReceiptGeometry& g,
                const Order& order, float font_size) {
  rule(canvas);
  // On narrow paper the unit price is passed empty, here and for the items, and draw_table_row
  // skips an empty cell; receipt_geometry has then given that column's room to the name.
  draw_table_row(canvas, font, g, "Бараа", "Тоо", g.wide ? "Үнэ" : "", "Дүн", true);
  canvas.dotted_rule(6, 9);
  long long total_quantity = 0;
  double total = 0;
  for (const OrderItem& item : order.items) {
    const auto name = wrap_pixels(font, item.name, g.name_width);
    const double amount = item.quantity * item.price;
    total_quantity += item.quantity;
    total += amount;
    // The first line of the name shares its row with the figures, and the rest follow below at the
    // margin. The amount is quantity times price, so 3 at 1500 shows 4500; options are printed as
    // text and add nothing to it.
    draw_table_row(canvas, font, g, name.empty() ? std::string_view{} : name.front(),
                   quantity_text(item.quantity), g.wide ? amount_cell(item.price, font_size) : "",
                   amount_cell(amount, font_size), false);
    for (std::size_t i = 1; i < name.size(); ++i) {
      font.draw_text(canvas, name[i], kMargin, canvas.rows(), false);
    }
    for (const std::string& option : item.options) {
      for (const std::string& line : wrap_pixels(font, "-" + option, g.name_width)) {
        font.draw_text(canvas, line, kMargin, canvas.rows(), false);
      }
    }
    if (item.comment && !item.comment->empty()) {
      for (const std::string& line : wrap_pixels(font, "-" + *item.comment, g.name_width)) {
        font.draw_text(canvas, line, kMargin, canvas.rows(), true);
      }
    }
    canvas.add_blank_rows(5);
  }
  canvas.dotted_rule(6, 9);
  draw_table_row(canvas, font, g, "", quantity_text(total_quantity), "",
                 amount_cell(total, font_size), false);
  rule(canvas);
}

// Values arrive as finished text and an empty one drops its row. The item lists print as indented
// detail whether or not the heading row above them had a value.
void draw_amounts(RasterCanvas& canvas, const RasterFont& font, const ReceiptConfig& config,
                  const ReceiptExtras& extras) {
  draw_amount_row(canvas, font, "Хөнгөлөлт ", extras.discount, true);
  for (const MoneyLine& line : extras.discount_items) {
    draw_amount_row(canvas, font, "   " + line.name, line.amount, false);
  }
  draw_amount_row(canvas, font, "Урамшуулал ", extras.loyalty, true);
  draw_amount_row(canvas, font, "Хураамж: ", extras.fee, true);
  for (const MoneyLine& line : extras.charge_items) {
    draw_amount_row(canvas, font, "   " + line.name + ":", line.amount, false);
  }
  draw_amount_row(canvas, font, "   НӨАТ : ", extras.vat_amount, false);
  draw_amount_row(canvas, font, "   НХАТ : ", extras.city_tax, false);
  draw_amount_row(canvas, font, "Төлөх дүн : ", extras.payable, true);
  draw_amount_row(canvas, font, "Төлсөн дүн : ", extras.paid, true);
  if (!config.payment_method) {
    return;
  }
  // The itemised payments win. The single method is a fallback and needs both its name and the
  // paid amount, as that amount is what its row shows.
  if (!extras.payment_items.empty()) {
    for (const MoneyLine& line : extras.payment_items) {
      draw_amount_row(canvas, font, "   " + line.name, line.amount, false);
    }
  } else if (!extras.payment_method.empty() && !extras.paid.empty()) {
    draw_amount_row(canvas, font, "   " + extras.payment_method, extras.paid, false);
  }
}

// A VAT text is printed only when it says something after its label: the part after the
// first ":" (up to a further one) is not blank.
bool has_value(std::string_view text) {
  // "Label : 123" passes. "Label : " fails because only blanks follow, "a::b" fails because
  // nothing stands between the two colons, and a text without a colon fails too.
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    return false;
  }
  std::string_view rest = text.substr(colon + 1);
  rest = rest.substr(0, rest.find(':'));
  return !unicode::is_blank(rest);
}

// A QR code that cannot be made fails the whole receipt, unlike a bad logo, which is left out.
Result<void, std::string> draw_vat(RasterCanvas& canvas, const RasterFont& font,
                                   const ReceiptGeometry& g, const ReceiptExtras& extras) {
  rule(canvas);
  // Taken before the QR code is drawn, since on wide paper the texts start beside its top and not
  // below it.
  const std::size_t top = canvas.rows();
  auto qr = draw_qr(canvas, extras.vat_data, kQrModule,
                    g.wide ? std::optional<unsigned>(kMargin) : std::nullopt);
  if (!qr) {
    return fail(std::move(qr.error()));
  }
  std::vector<std::string> texts;
  for (std::string text :
       {"Сугалааны No : " + extras.lottery, "Бүртгэх дүн : " + extras.vat_include_amount}) {
    if (has_value(text)) {
      texts.push_back(std::move(text));
    }
  }
  if (!g.wide) {
    centred_bold_texts(canvas, font, g, texts);
    return {};
  }
  const unsigned lh = font.line_height();
  std::size_t y = top;
  for (const std::string& text : texts) {
    // beside_qr answers the row under its last line, so adding lh leaves one empty line before
    // each text. With top 100 and lh 30, one-line texts start at 130 and 190.
    y = beside_qr(canvas, font, g, *qr, text, y + lh);
  }
  return {};
}

// Wide paper has the texts beside the QR code and the code's characters below both; narrow paper
// stacks QR code, characters and texts in that order. A failed QR code fails the receipt here as
// well.
Result<void, std::string> draw_delivery(RasterCanvas& canvas, const RasterFont& font,
                                        const RasterFont& big, const ReceiptGeometry& g,
                                        const ReceiptExtras& extras) {
  rule(canvas);
  draw_centred_row(canvas, big, "Хүргэлт", true);
  canvas.add_blank_rows(4);
  std::vector<std::string> texts;
  texts.push_back(std::string("Халбага, сэрээ, сальфетка: ") +
                  (extras.delivery_cutlery ? "АВНА" : "АВАХГҮЙ"));
  if (!extras.delivery_time.empty()) {
    texts.push_back("Хүргэх цаг : " + extras.delivery_time);
  }
  texts.emplace_back("Та QR code-ыг уншуулж хүргэлтээ баталгаажуулна уу");
  const std::size_t top = canvas.rows();
  auto qr = draw_qr(canvas, extras.delivery_code, kQrModule,
                    g.wide ? std::optional<unsigned>(kMargin) : std::nullopt);
  if (!qr) {
    return fail(std::move(qr.error()));
  }
  if (!g.wide) {
    // A code too long for the line wraps rather than running into the margins.
    for (const std::string& line : wrap_pixels(big, extras.delivery_code, g.inner)) {
      draw_centred_row(canvas, big, line, true);
    }
    centred_bold_texts(canvas, font, g, texts);
    return {};
  }
  const unsigned lh = font.line_height();
  std::size_t y = top + lh;
  for (const std::string& text : texts) {
    // The gap is half a line: with top 100 and lh 30, one-line texts start at 130 and 175.
    y = beside_qr(canvas, font, g, *qr, text, y) + lh / 2;
  }
  // The code goes below whichever ends lower, the QR code or the texts beside it, centred
  // under the QR code but inside the margins, so it never covers a line of the texts.
  const long long centre = *qr / 2 + kMargin;
  for (const std::string& line : wrap_pixels(big, extras.delivery_code, g.inner)) {
    const unsigned w = big.measure_text(line);
    // Centring under the code can fall left of the page: a QR code of 145 has its centre at 80,
    // and a line of 200 would start at -20, so it is moved to 8.
    const long long x =
        std::clamp<long long>(centre - w / 2, kMargin, std::max<long long>(kMargin, g.right - w));
    big.draw_text(canvas, line, static_cast<unsigned>(x), canvas.rows(), true);
  }
  return {};
}

}  // namespace

// Any size other than 58, an unset one included, gets the wide page.
unsigned receipt_page_width(const ReceiptConfig& config, Dpi dpi) {
  return raster_page_width(config.size == 58 ? 48 : 72, dots_per_inch(dpi));
}

float receipt_font_px(float font_size, Dpi dpi) {
  // The finite test comes first because clamping NaN gives NaN back. Size 12 becomes 26.4; sizes
  // up to 10 stay at 22, and those above about 23.6 stop at 52.
  const float scaled =
      std::isfinite(font_size) ? std::clamp(font_size * 2.2f, 22.0f, 52.0f) : 22.0f;
  // The scaled size holds for 203 dots per inch, so a denser head gets proportionally more pixels
  // and the print keeps its physical size.
  return static_cast<float>(dots_per_inch(dpi)) * scaled / 203.0f;
}

// Columns are measured back from the right edge with the regular font, so they follow the font
// size. Page 576, space 6, "000,000.00" at 120 and "000" at 39 give right 568, price edge 442,
// quantity centre 297 and name width 263.
ReceiptGeometry receipt_geometry(const RasterFont& regular, unsigned width) {
  ReceiptGeometry g;
  g.width = width;
  g.right = clamp_width(width - 8LL);
  g.inner = clamp_width(width - 16LL);
  g.space = regular.measure_text(" ");
  g.wide = width >= 500;
  const long long amount = regular.measure_text("000,000.00") + static_cast<long long>(g.space);
  const unsigned zeros = regular.measure_text("000");
  g.price_edge = clamp_width(g.right - amount);
  // The left limit of the amounts: two amount columns from the right on wide paper, one on narrow,
  // where the price column is not used.
  const long long q = std::max(0LL, (g.wide ? g.price_edge : g.right) - amount);
  g.qty_centre = clamp_width(q - zeros / 2);
  g.name_width = clamp_width(q - g.space - zeros - 8);
  return g;
}

void draw_label_row(RasterCanvas& canvas, const RasterFont& font, std::string_view label,
                    std::string_view value, unsigned width) {
  label_row(canvas, font, label, value, width, false);
}

void draw_emphasis_row(RasterCanvas& canvas, const RasterFont& font, std::string_view label,
                       std::string_view value, unsigned width) {
  label_row(canvas, font, label, value, width, true);
}

// All cells share one row and none is wrapped here, so the caller must already have cut the name
// to g.name_width or it runs into the quantity.
void draw_table_row(RasterCanvas& canvas, const RasterFont& font, const ReceiptGeometry& g,
                    std::string_view name, std::string_view qty, std::string_view price,
                    std::string_view total, bool bold) {
  const std::size_t y = canvas.rows();
  font.draw_text(canvas, name, kMargin, y, bold);
  if (!qty.empty()) {
    // Passing half the text's width to end_at centres the quantity on qty_centre instead of ending
    // it there.
    font.draw_text(canvas, qty, end_at(g.qty_centre, font.measure_text(qty) / 2), y, bold);
  }
  if (!price.empty()) {
    font.draw_text(canvas, price, end_at(g.price_edge, font.measure_text(price)), y, bold);
  }
  if (!total.empty()) {
    font.draw_text(canvas, total, end_at(g.right, font.measure_text(total)), y, bold);
  }
}

// The value ends 8 short of the page edge, in line with the table's total column. Neither text is
// wrapped, so a long label can meet its value.
void draw_amount_row(RasterCanvas& canvas, const RasterFont& font, std::string_view label,
                     std::string_view value, bool bold) {
  if (value.empty()) {
    return;
  }
  const std::size_t y = canvas.rows();
  font.draw_text(canvas, label, kMargin, y, bold);
  font.draw_text(canvas, value, end_at(canvas.width() - 8LL, font.measure_text(value)), y, bold);
}

void draw_centred_row(RasterCanvas& canvas, const RasterFont& font, std::string_view text,
                      bool bold) {
  const unsigned w = font.measure_text(text);
  // Without the test the unsigned subtraction would wrap for a text wider than the page; such a
  // text starts at 0. A width of 200 on a page of 576 starts at 188.
  const unsigned x = w >= canvas.width() ? 0 : (canvas.width() - w) / 2;
  font.draw_text(canvas, text, x, canvas.rows(), bold);
}

// Draws one page from top to bottom on a canvas that should be fresh. On failure the canvas holds
// a half-drawn page and must be dropped, as render_receipt does.
Result<void, std::string> draw_receipt_page(RasterCanvas& canvas, const RasterFont& regular,
                                            const RasterFont& big, const Order& order,
                                            const ReceiptConfig& config,
                                            const ReceiptExtras& extras, bool is_copy) {
  const ReceiptGeometry g = receipt_geometry(regular, canvas.width());
  canvas.add_blank_rows(8);

  const Employee employee = employee_of(extras);
  if (!employee.code.empty() || !employee.first.empty() || !employee.last.empty()) {
    draw_label_row(canvas, regular, "Код : ", employee.code, g.inner);
    draw_label_row(canvas, regular, "Эхний үлдэгдэл : ", employee.first, g.inner);
    draw_label_row(canvas, regular, "Эцсийн үлдэгдэл : ", employee.last, g.inner);
    rule(canvas);
  }

  if (is_copy) {
    draw_centred_row(canvas, regular, "ХУУЛБАР", true);
    canvas.add_blank_rows(6);
  }

  // The logo and the address block both hang from this row, so it must be read before the logo is
  // drawn.
  const std::size_t top = canvas.rows();
  const std::optional<unsigned> logo = draw_logo(canvas, g, config, extras);
  // Two spaces separate the logo from the text: a logo 200 wide with 12 for the spaces puts the
  // text at 220.
  const unsigned text_x = logo ? *logo + regular.measure_text("  ") + kMargin : kMargin;
  if (config.address_phone) {
    draw_address_phone(canvas, regular, g, extras, text_x, top);
  }

  // Added below whichever of the logo and the address block reaches lower, as the canvas has grown
  // to hold both.
  canvas.add_blank_rows(10);
  if (!extras.branch_name.empty()) {
    draw_centred_row(canvas, big, extras.branch_name, true);
  }
  draw_number_and_table(canvas, big, g, order);
  rule(canvas);
  draw_header_rows(canvas, regular, g, order, config, extras);
  if (extras.show_buyer) {
    draw_buyer(canvas, regular, g, extras);
  }
  draw_label_row(canvas, regular, "Тэмдэглэл : ", extras.order_comment, g.inner);
  draw_items(canvas, regular, g, order, config.font_size);
  draw_amounts(canvas, regular, config, extras);

  // A copy leaves out the VAT block, but the delivery block below is printed on it too.
  if (!is_copy && !extras.vat_data.empty()) {
    auto vat = draw_vat(canvas, regular, g, extras);
    if (!vat) {
      return vat;
    }
  }
  if (config.delivery_qr && !extras.delivery_code.empty()) {
    auto delivery = draw_delivery(canvas, regular, big, g, extras);
    if (!delivery) {
      return delivery;
    }
  }
  rule(canvas);

  // The closing rule depends on something having been drawn, so an empty info text does not leave
  // two rules in a row.
  if (centred_lines(canvas, regular, info_plain_text(config.info), g.inner)) {
    rule(canvas);
  }
  centred_lines(canvas, regular,
                unicode::is_blank(config.grateful) ? "Та дахин ирж үйлчлүүлээрэй\nБаярлалаа"
                                                   : std::string_view(config.grateful),
                g.inner);
  return {};
}

// Answers the complete byte stream or an error, never part of one: if the second page fails, the
// finished first page is dropped with it.
Result<std::string, std::string> render_receipt(const Order& order, const ReceiptConfig& config,
                                                const ReceiptExtras& extras, Dpi dpi,
                                                RasterCommand command,
                                                std::optional<std::string_view> font_path) {
  const unsigned width = receipt_page_width(config, dpi);
  // Both sizes draw with the one face; the face guards itself, each context keeps its glyphs.
  auto face = load_raster_font(font_path);
  if (!face) {
    return fail(std::move(face.error()));
  }
  const float px = receipt_font_px(config.font_size, dpi);
  const RasterFont regular(*face, fallback_fonts(), px);
  const RasterFont big(*face, fallback_fonts(), px * 1.45f);

  // With copy on, a receipt that has VAT data gets two pages. One without VAT data gets the second
  // only while copy_no_vat is off.
  const int copies = config.copy && (!extras.vat_data.empty() || !config.copy_no_vat) ? 2 : 1;
  std::string out;
  out.reserve(kBufferReserve);
  // Resets the printer and sets left alignment. The length is given because the last byte is zero,
  // which would otherwise end the string early; the cut command below has the same need.
  out.append("\x1b\x40\x1b\x61\x00", 5);
  for (int i = 0; i < copies; ++i) {
    // A fresh canvas for each page, because the copy differs in content: it gains a heading and
    // loses the VAT block. The fonts are made once and serve both pages.
    RasterCanvas canvas(width);
    auto page = draw_receipt_page(canvas, regular, big, order, config, extras, i > 0);
    if (!page) {
      return fail(std::move(page.error()));
    }
    canvas.add_blank_rows(40);
    // Makes room for the picture and the 7 bytes of line feeds and cut that follow it, so
    // appending them need not move the buffer again.
    out.reserve(out.size() + escpos_size(canvas, command) + 7);
    auto picture = append_escpos(canvas, command, out);
    if (!picture) {
      return fail(std::move(picture.error()));
    }
    out.append("\n\n\n\x1d\x56\x41\x00", 7);
  }
  return out;
}

}  // namespace zelmo
