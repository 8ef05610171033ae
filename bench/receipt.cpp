// A full customer receipt as the POS asks for it on 80 mm paper at 203 dpi (576 dots): 30
// items, the branch logo and every block the receipt tests draw (the buyer, discounts, fees,
// taxes, payments, the VAT QR code among them), drawn and encoded for the
// printer with each call's own font search, as the receipt command does it; and the same
// receipt with 1, 10, 100 and 1000 items, reporting the time per item (flat when rendering is
// linear in the items) and the page faults of one rendering. Allocations are counted by
// replacing the global operator new.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>

#include "bench/alloc_count.hpp"
#include "core/base/base64.hpp"
#include "core/logs/log.hpp"
#include "core/printers/receipt.hpp"
#include "tests/support/builders.hpp"

namespace {

using namespace zelmo;

struct Request {
  Order order;
  ReceiptConfig config;
  ReceiptExtras extras;
};

Request receipt_of(int count) {
  Request r;
  r.order.id = "8f3a22c1";
  r.order.number = "20260307001042";
  r.order.created_at = "2026-03-07 12:30";
  r.order.table_name = "Ширээ 12";
  for (int i = 0; i < count; ++i) {
    OrderItem item;
    item.name = i % 3 == 0 ? "Үхрийн махтай гоймонтой шөл, том аяга" : "Бууз " + std::to_string(i);
    item.quantity = 1 + i % 4;
    item.price = 1500.0 + 250.0 * i;
    if (i % 5 == 0) {
      item.options = {"Ногоогүй"};
    }
    r.order.items.push_back(std::move(item));
  }
  r.config.logo = true;
  r.config.payment_method = true;
  std::string bitmap;
  for (int row = 0; row < 96; ++row) {
    for (int b = 0; b < 20; ++b) {
      bitmap.push_back(static_cast<char>((row * 31 + b * 17) & 0xFF));
    }
  }
  r.extras = test::full_extras();
  r.extras.logo = base64::encode(bitmap);
  r.extras.logo_width = 160;
  // A whole street address, wrapped over lines, and a VAT code of the length the tax system
  // gives, so the wrapping and the QR code weigh what they weigh at a till.
  r.extras.address = "Сүхбаатар дүүрэг, 1-р хороо, Энхтайваны өргөн чөлөө 15";
  r.extras.vat_data =
      "1234567890123456789012345678901234567890123456789012345678901234567890|135800|20260307";
  return r;
}

void BM_Receipt(benchmark::State& state, RasterCommand command) {
  // Every call logs the font it found; the line would be most of what is measured.
  log::set_filter(*log::Filter::parse("zelmo_core=warn"));
  const Request r = receipt_of(30);
  // The first call parses the fallback faces, once per process; keep it out of the timing.
  if (!render_receipt(r.order, r.config, r.extras, Dpi::dpi203, command)) {
    state.SkipWithError("no raster font on this machine");
    return;
  }
  const std::size_t count0 = g_allocations.load();
  const std::size_t bytes0 = g_allocated_bytes.load();
  for (auto _ : state) {
    auto bytes = render_receipt(r.order, r.config, r.extras, Dpi::dpi203, command);
    benchmark::DoNotOptimize(bytes);
  }
  report_allocations(state, g_allocations.load() - count0, g_allocated_bytes.load() - bytes0);
}
BENCHMARK_CAPTURE(BM_Receipt, gs_v0, RasterCommand::gs_v0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Receipt, esc_star, RasterCommand::esc_star)->Unit(benchmark::kMillisecond);

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void BM_ReceiptItems(benchmark::State& state) {
  log::set_filter(*log::Filter::parse("zelmo_core=warn"));
  const auto items = static_cast<int>(state.range(0));
  const Request r = receipt_of(items);
  if (!render_receipt(r.order, r.config, r.extras, Dpi::dpi203, RasterCommand::gs_v0)) {
    state.SkipWithError("no raster font on this machine");
    return;
  }
  const long faults0 = minor_faults();
  for (auto _ : state) {
    auto bytes = render_receipt(r.order, r.config, r.extras, Dpi::dpi203, RasterCommand::gs_v0);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["page_faults"] = benchmark::Counter(static_cast<double>(minor_faults() - faults0),
                                                     benchmark::Counter::kAvgIterations);
  state.counters["per_item"] =
      benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReceiptItems)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
