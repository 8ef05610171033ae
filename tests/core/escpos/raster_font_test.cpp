#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/utf8.hpp"
#include "core/escpos/bundled_fonts.hpp"
#include "core/escpos/raster.hpp"
#include "core/logs/log.hpp"
#include "tests/support/escpos_raster.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace zelmo {
namespace {

using test::image_of;

constexpr std::string_view kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr std::string_view kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
// Latin and Greek only: no U+04E8.
constexpr std::string_view kDejaVuMath = "/usr/share/fonts/truetype/dejavu/DejaVuMathTeXGyre.ttf";

SharedFontFace dejavu() {
  auto face = load_raster_font(kDejaVu);
  EXPECT_TRUE(face.has_value()) << face.error();
  return face.value_or(nullptr);
}

// The dots a glyph should leave with its bitmap's top-left corner at (top, left): coverage above
// 75, and the dot to the right as well in bold.
test::DotImage expected_glyph(const FontFace::Glyph& g, unsigned width, std::size_t rows,
                              long long top, long long left, bool bold) {
  test::DotImage image{width, std::vector<std::string>(rows, std::string(width, '.'))};
  for (unsigned r = 0; r < g.height; ++r) {
    for (unsigned c = 0; c < g.width; ++c) {
      if (g.coverage[r * g.width + c] <= 75) {
        continue;
      }
      for (long long col : {left + c, bold ? left + c + 1 : -1}) {
        const long long row = top + r;
        if (row >= 0 && row < static_cast<long long>(rows) && col >= 0 && col < width) {
          image.rows[row][col] = '#';
        }
      }
    }
  }
  return image;
}

TEST(RasterFontSearch, NotesEveryFailedCandidateInOrder) {
  auto sink = std::make_shared<test::CapturingSink>();
  log::set_sink(sink);
  log::set_filter(*log::Filter::parse(log::kDefaultFilter));
  test::TempDir dir;
  const auto missing = (dir.path() / "missing.ttf").string();
  const auto garbage = (dir.path() / "garbage.ttf").string();
  const auto latin = (dir.path() / "latin.ttf").string();
  const auto good = (dir.path() / "good.ttf").string();
  std::ofstream(garbage) << std::string(4096, 'x');
  const std::string folder = dir.path().string();
  std::filesystem::copy_file(kDejaVuMath, latin);
  std::filesystem::copy_file(kDejaVu, good);

  const std::string_view failing[] = {missing, garbage, latin, folder};
  auto none = search_raster_fonts(failing);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "no usable font for raster printing. Tried: " + missing +
                              " (not found), " + garbage + " (unknown file format), " + latin +
                              " (no Mongolian glyphs), " + folder + " (not found)");

  const std::string_view passing[] = {missing, good, kDejaVuMono};
  auto found = search_raster_fonts(passing);
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_TRUE((*found)->has_char(U'Ө'));
  log::set_sink(nullptr);
  ASSERT_EQ(sink->lines().size(), 1u);
  const std::string expected_log =
      " INFO zelmo_core::escpos::raster: raster font loaded path=" + good + "\n";
  EXPECT_TRUE(sink->lines()[0].ends_with(expected_log)) << sink->lines()[0];
  // DejaVu Sans, not the mono face that follows it, is the one picked.
  EXPECT_NE(RasterFont(*found, {}, 24).measure_text("iiii"),
            RasterFont(*load_raster_font(kDejaVuMono), {}, 24).measure_text("iiii"));
}

TEST(RasterFontSearch, AGivenPathIsTheOnlyCandidate) {
  auto none = load_raster_font("/nonexistent/zelmo/font.ttf");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(),
            "no usable font for raster printing. Tried: /nonexistent/zelmo/font.ttf (not found)");
  // The machine has DejaVu Sans at its Debian path, tenth in the system list.
  EXPECT_TRUE(load_raster_font().has_value());
  EXPECT_EQ(kSystemFontCandidates[9], kDejaVu);
}

TEST(RasterFont, LineGeometryFollowsThePixelSize) {
  struct Case {
    float px;
    unsigned line;
    int baseline;
  };
  const Case cases[] = {{21.333334f, 27, 17}, {24.0f, 30, 19}, {26.074074f, 33, 21},
                        {29.333334f, 37, 23}, {22.0f, 28, 18}, {31.9f, 40, 26}};
  const SharedFontFace face = dejavu();
  for (const Case& c : cases) {
    RasterFont font(face, {}, c.px);
    EXPECT_EQ(font.line_height(), c.line) << c.px;
    EXPECT_EQ(font.baseline_offset(), c.baseline) << c.px;
  }
}

TEST(RasterFont, DrawsCoverageAboveTheThresholdAtTheGlyphsBox) {
  const SharedFontFace face = dejavu();
  RasterFont font(face, {}, 24);
  const FontFace::Glyph g = face->render(U'Ө', 24);
  ASSERT_GT(g.width, 0u);
  // Some coverage at or below the threshold is left white.
  bool has_faint = false;
  for (std::uint8_t v : g.coverage) {
    has_faint = has_faint || (v > 0 && v <= 75);
  }
  EXPECT_TRUE(has_faint);

  for (bool bold : {false, true}) {
    RasterCanvas canvas(64);
    canvas.ensure_rows(3);
    EXPECT_EQ(font.draw_text(canvas, "Ө", 10, 5, bold), 30u);
    ASSERT_EQ(canvas.rows(), 35u);
    const long long baseline = 5 + 19;
    EXPECT_TRUE(image_of(canvas) ==
                expected_glyph(g, 64, 35, baseline - g.ymin - g.height, 10 + g.xmin, bold))
        << bold;
  }
}

TEST(RasterFont, BoldWidensEveryDotByOneToTheRight) {
  RasterFont font(dejavu(), {}, 29.333334f);
  RasterCanvas plain(200);
  RasterCanvas bold(200);
  font.draw_text(plain, "Захиалга №42", 3, 0, false);
  font.draw_text(bold, "Захиалга №42", 3, 0, true);
  auto widened = image_of(plain);
  for (auto& row : widened.rows) {
    for (std::size_t x = row.size(); x-- > 1;) {
      if (row[x - 1] == '#') {
        row[x] = '#';
      }
    }
  }
  EXPECT_TRUE(image_of(bold) == widened);
}

TEST(RasterFont, AdvancesAddUpAsFractionsAndMeasureRoundsUp) {
  const SharedFontFace face = dejavu();
  RasterFont font(face, {}, 21.333334f);
  const float advance = face->render(U'i', 21.333334f).advance;
  ASSERT_NE(advance, std::floor(advance));  // the test needs a fractional advance
  EXPECT_EQ(font.measure_text(""), 0u);
  EXPECT_EQ(font.measure_text("iiiiiii"), static_cast<unsigned>(std::ceil(7 * advance)));
  const float mixed = advance + face->render(U'Ж', 21.333334f).advance;
  EXPECT_EQ(font.measure_text("iЖ"), static_cast<unsigned>(std::ceil(mixed)));

  // Each glyph lands at round(x + sum of the advances before it), not at a sum of rounded steps.
  RasterCanvas whole(200);
  font.draw_text(whole, "iiiiiii", 2, 0, false);
  RasterCanvas pieces(200);
  float pen = 2;
  for (int i = 0; i < 7; ++i) {
    // Drawing from x = round(pen) puts the bitmap at the same column as round(pen) in the line.
    font.draw_text(pieces, "i", static_cast<unsigned>(std::lround(pen)), 0, false);
    pen += advance;
  }
  EXPECT_TRUE(image_of(whole) == image_of(pieces));
}

TEST(RasterFont, ClipsAtThePageEdgesWithoutGrowingThePage) {
  const SharedFontFace face = dejavu();
  RasterFont font(face, {}, 24);
  // "É" reaches above the line's top: drawn at y 0 its accent is cut off, the rest is the same
  // picture as drawn lower down.
  RasterCanvas low(40);
  font.draw_text(low, "É", 0, 10, false);
  RasterCanvas top(40);
  EXPECT_EQ(font.draw_text(top, "É", 0, 0, false), 30u);
  EXPECT_EQ(top.rows(), 30u);
  auto shifted = image_of(low);
  shifted.rows.erase(shifted.rows.begin(), shifted.rows.begin() + 10);
  EXPECT_TRUE(image_of(top) == shifted);
  bool above_line = false;
  for (std::size_t r = 0; r < 10; ++r) {
    above_line = above_line || image_of(low).rows[r].find('#') != std::string::npos;
  }
  EXPECT_TRUE(above_line) << "the accent should reach above its line";

  // On the right, the dots past the width are dropped (bold included).
  RasterCanvas wide(60);
  font.draw_text(wide, "WW", 20, 0, true);
  RasterCanvas narrow(45);
  font.draw_text(narrow, "WW", 20, 0, true);
  auto cut = image_of(wide);
  for (auto& row : cut.rows) {
    row.resize(45);
  }
  cut.width = 45;
  EXPECT_TRUE(image_of(narrow) == cut);

  // A line drawn past the right edge entirely sets nothing, and an empty text still takes its
  // line.
  RasterCanvas canvas(40);
  EXPECT_EQ(font.draw_text(canvas, "far", 500, 0, false), 30u);
  EXPECT_EQ(font.draw_text(canvas, "", 0, 50, false), 30u);
  EXPECT_EQ(canvas.rows(), 80u);
  for (const auto& row : image_of(canvas).rows) {
    EXPECT_EQ(row.find('#'), std::string::npos);
  }
}

TEST(RasterFont, MissingCharactersDrawThePrimaryMissingGlyphAndAdvance) {
  const SharedFontFace face = dejavu();
  RasterFont font(face, {}, 24);
  const std::string missing = utf8::encode(U"\U0010FFFD");
  EXPECT_EQ(&font.font_for(U'\U0010FFFD'), face.get());
  const FontFace::Glyph notdef = face->render(U'\U0010FFFD', 24);
  EXPECT_GT(notdef.advance, 0);
  EXPECT_EQ(font.measure_text(missing + missing),
            static_cast<unsigned>(std::ceil(2 * notdef.advance)));
  RasterCanvas canvas(100);
  font.draw_text(canvas, missing + "A", 0, 0, false);
  RasterCanvas only_a(100);
  font.draw_text(only_a, "A", static_cast<unsigned>(std::lround(notdef.advance)), 0, false);
  // The box is drawn and "A" still follows it.
  EXPECT_FALSE(image_of(canvas) == image_of(only_a));
  const auto a = image_of(only_a);
  const auto both = image_of(canvas);
  for (std::size_t r = 0; r < a.rows.size(); ++r) {
    for (std::size_t x = 0; x < a.width; ++x) {
      if (a.rows[r][x] == '#') {
        EXPECT_EQ(both.rows[r][x], '#') << r << "," << x;
      }
    }
  }
}

TEST(RasterFont, FallbacksAreTriedInOrderForWhatThePrimaryLacks) {
  const SharedFontFace primary = dejavu();
  auto mono = load_raster_font(kDejaVuMono);
  ASSERT_TRUE(mono.has_value());
  // Which characters the mono face has and DejaVu Sans lacks is the faces' business; ask them.
  RasterFont font(primary, {*mono}, 24);
  EXPECT_EQ(&font.font_for(U'A'), primary.get());
  for (char32_t cp = 0x2000; cp < 0x3000; ++cp) {
    if (!primary->has_char(cp) && (*mono)->has_char(cp)) {
      EXPECT_EQ(&font.font_for(cp), mono->get());
      return;
    }
  }
  ADD_FAILURE() << "no character in the mono face that DejaVu Sans lacks";
}

TEST(RasterFont, BundledFacesDrawChineseAndKorean) {
  const auto& fallbacks = fallback_fonts();
  if (bundled_cjk_collection().empty()) {
    EXPECT_TRUE(fallbacks.empty());
    GTEST_SKIP() << "built without the bundled CJK fonts";
  }
  ASSERT_EQ(fallbacks.size(), 2u);
  EXPECT_EQ(&fallback_fonts(), &fallbacks);  // parsed once, shared
  const SharedFontFace primary = dejavu();
  RasterFont font(primary, fallbacks, 24);
  ASSERT_FALSE(primary->has_char(U'中'));
  ASSERT_FALSE(primary->has_char(U'한'));
  EXPECT_EQ(&font.font_for(U'中'), fallbacks[0].get());
  EXPECT_TRUE(fallbacks[1]->has_char(U'한'));
  const FontFace& korean = font.font_for(U'한');
  EXPECT_NE(&korean, primary.get());

  // Each draws its own shape, not the primary's missing-glyph box.
  RasterFont plain(primary, {}, 24);
  for (std::string_view text : {"中", "한"}) {
    RasterCanvas with(40);
    RasterCanvas without(40);
    font.draw_text(with, text, 0, 0, false);
    plain.draw_text(without, text, 0, 0, false);
    EXPECT_FALSE(image_of(with) == image_of(without)) << text;
    EXPECT_GE(font.measure_text(text), 23u) << text;  // CJK glyphs are a full em wide
  }
}

}  // namespace
}  // namespace zelmo

namespace zelmo {
namespace {

TEST(RasterFont, OneFaceSharedByThreadsDrawingAtDifferentSizes) {
  // The bundled faces are shared like this; every use of the face takes its lock, so each
  // thread gets the picture it would get alone even while the others change the face's size.
  const SharedFontFace face = *load_raster_font(kDejaVu);
  const std::string text = "Хуушуур 12 ш — Beef khuushuur";
  const float sizes[] = {21.333334f, 24.0f, 26.074074f, 29.333334f};
  std::vector<test::DotImage> alone;
  for (float px : sizes) {
    RasterCanvas canvas(576);
    RasterFont(face, {}, px).draw_text(canvas, text, 4, 0, false);
    alone.push_back(image_of(canvas));
  }
  std::vector<std::vector<test::DotImage>> together(std::size(sizes));
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < std::size(sizes); ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 20; ++round) {
          // A fresh context each round, so glyphs are rasterised again and not cached.
          RasterCanvas canvas(576);
          RasterFont(face, {}, sizes[t]).draw_text(canvas, text, 4, 0, false);
          together[t].push_back(image_of(canvas));
        }
      });
    }
  }
  for (std::size_t t = 0; t < std::size(sizes); ++t) {
    for (const auto& image : together[t]) {
      EXPECT_TRUE(image == alone[t]) << sizes[t];
    }
  }
}

}  // namespace
}  // namespace zelmo
