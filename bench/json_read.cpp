// Reading a 50-item order: our typed reader (text straight into the records), our parsed
// value and the order feed's road from it, and, side by side, the parse of two reference
// libraries.

#include <benchmark/benchmark.h>

#include <simdjson.h>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/json/json.hpp"
#include "core/order/order.hpp"

namespace {

// Built once, at the first call, and kept until the program ends. The benchmarks fetch it before
// their timed loops, so building it is not measured.
const std::string& order_document() {
  static const std::string text = [] {
    std::string t =
        R"({"id":"ord-5f1c2a9e-77b3-4c1e-9d0a-2b6e8f3c4d51","number":"A-000123",)"
        R"("createdAt":"2026-12-21T11:45:03.512+08:00","branchName":"Төв салбар",)"
        R"("channelId":"ch-dine-in","type":"TableOrder","deliveryDate":null,)"
        R"("waiter":"Болд","tableName":"T12","printType":"NEW","extra":{"source":"pos","v":3},)"
        R"("items":[)";
    // The items differ in their values: item 5 has quantity 2, price 5750.5, category "cat-5", a
    // null comment and code "SKU-10005". Each third item, from 0 on, has a comment text instead,
    // and the escaped quotes in the options make the readers handle escapes.
    for (int i = 0; i < 50; ++i) {
      if (i > 0) {
        t += ",";
      }
      t += R"({"name":"Бууз )" + std::to_string(i) + R"(","quantity":)" +
           std::to_string(i % 4 + 1) + R"(,"price":)" + std::to_string(4500 + i * 250) +
           R"(.5,"kitchen":true,)" + R"("categories":["cat-main","cat-)" + std::to_string(i % 7) +
           R"("],)" + R"("options":["no onion","extra sauce \"hot\""],"comment":)" +
           (i % 3 == 0 ? std::string(R"("less salt")") : std::string("null")) + R"(,"code":"SKU-)" +
           std::to_string(10000 + i) + R"("})";
    }
    t += "]}";
    return t;
  }();
  return text;
}

void BM_TypedRead(benchmark::State& state) {
  const auto& doc = order_document();
  for (auto _ : state) {
    auto order = zelmo::parse_order(doc);
    // The count guards against a reader that succeeds but loses items, which would look fast.
    // SkipWithError marks the run as failed but does not leave the loop, hence the break.
    if (!order || order->items.size() != 50) {
      state.SkipWithError("typed read failed");
      break;
    }
    // Keeps the compiler from dropping a read whose result is not used otherwise.
    benchmark::DoNotOptimize(order);
  }
  // Bytes read over all iterations, from which the library shows a rate that can be compared
  // between the readers.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_TypedRead);

// Parses into the generic value only, without building a record. Added to BM_OrderFromValue it
// gives the cost of the two-step road that BM_TypedRead does in one.
void BM_ValueParse(benchmark::State& state) {
  const auto& doc = order_document();
  for (auto _ : state) {
    auto value = zelmo::json::parse(doc);
    if (!value) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ValueParse);

// The order feed receives the order already parsed and reads the record from the value.
void BM_OrderFromValue(benchmark::State& state) {
  // Parsed once, outside the loop, so that only the reading of the record is timed.
  const auto value = zelmo::json::parse(order_document());
  if (!value) {
    state.SkipWithError("parse failed");
    return;
  }
  for (auto _ : state) {
    auto order = zelmo::order_from_value(*value, "order");
    if (!order || order->items.size() != 50) {
      state.SkipWithError("value read failed");
      break;
    }
    benchmark::DoNotOptimize(order);
  }
  // Counts the source text's size although the loop reads no text, so the rate stays on the same
  // scale as the others.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * order_document().size()));
}
BENCHMARK(BM_OrderFromValue);

void BM_NlohmannParse(benchmark::State& state) {
  const auto& doc = order_document();
  for (auto _ : state) {
    // No test for failure is needed: with its default arguments this parse throws on invalid text.
    auto value = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_NlohmannParse);

void BM_SimdjsonDomParse(benchmark::State& state) {
  // simdjson reads some bytes past the end of its input, so the text is copied once into a padded
  // buffer, outside the timing.
  const simdjson::padded_string doc(order_document());
  // One parser serves all iterations and reuses its buffers, so the loop does not measure their
  // first allocation. An element points into the parser and holds only until the next parse.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto element = parser.parse(doc);
    if (element.error()) {
      state.SkipWithError("simdjson parse failed");
      break;
    }
    benchmark::DoNotOptimize(element);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_SimdjsonDomParse);

}  // namespace

BENCHMARK_MAIN();
