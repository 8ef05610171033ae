// A full raster page as a kitchen printer gets it: 576 dots wide, 40 lines of Mongolian and
// Latin text, a QR code, encoded for the printer. Allocations are counted by replacing the
// global operator new.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/alloc_count.hpp"
#include "core/escpos/raster.hpp"

namespace {

using zelmo::RasterCanvas;
using zelmo::RasterCommand;
using zelmo::RasterFont;

const zelmo::SharedFontFace& font_face() {
  static const zelmo::SharedFontFace face = [] {
    auto loaded = zelmo::load_raster_font();
    if (!loaded) {
      std::abort();
    }
    return *loaded;
  }();
  return face;
}

std::size_t render_page(RasterCommand command) {
  RasterFont font(font_face(), zelmo::fallback_fonts(), 24.0f);
  RasterCanvas canvas(576);
  canvas.add_blank_rows(6);
  for (int i = 0; i < 40; ++i) {
    const std::string line = std::to_string(i + 1) + "x Хуушуур, үхрийн мах — Beef khuushuur";
    const unsigned width = font.measure_text(line);
    const unsigned x = width < 560 ? (576 - width) / 2 : 8;
    font.draw_text(canvas, line, x, canvas.rows(), i % 5 == 0);
  }
  canvas.dotted_rule(6, 6);
  auto qr = zelmo::draw_qr(canvas, "https://pos.zelmo.test/orders/8f3a22c1-0b5e-4d2a?n=1042", 5);
  auto bytes = zelmo::raster_to_escpos(canvas, command);
  if (!qr || !bytes) {
    std::abort();
  }
  return bytes->size();
}

// The one-time parse of the two bundled faces: only the first call in a process parses, so
// this runs once, first, whatever repetitions the others get.
void BM_FirstFallbackParse(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(zelmo::fallback_fonts().size());
  }
}
BENCHMARK(BM_FirstFallbackParse)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

void BM_RasterPage(benchmark::State& state, RasterCommand command) {
  render_page(command);  // load the font and parse the fallbacks outside the timing
  const std::size_t count0 = g_allocations.load();
  const std::size_t bytes0 = g_allocated_bytes.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(render_page(command));
  }
  report_allocations(state, g_allocations.load() - count0, g_allocated_bytes.load() - bytes0);
}
BENCHMARK_CAPTURE(BM_RasterPage, gs_v0, RasterCommand::gs_v0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RasterPage, esc_star, RasterCommand::esc_star)->Unit(benchmark::kMillisecond);

// Each rendering searches for its system font again; this is that cost.
void BM_LoadRasterFont(benchmark::State& state) {
  const std::size_t count0 = g_allocations.load();
  const std::size_t bytes0 = g_allocated_bytes.load();
  for (auto _ : state) {
    auto face = zelmo::load_raster_font();
    benchmark::DoNotOptimize(face);
  }
  report_allocations(state, g_allocations.load() - count0, g_allocated_bytes.load() - bytes0);
}
BENCHMARK(BM_LoadRasterFont)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
