// Feeds arbitrary bytes to the text reader: the value parser, the skipper and a typed record
// using every built-in codec. Besides crashes and sanitizer reports it checks that what is
// parsed writes and reads back the same, that skipping fails and stops where reading does, and
// that every text-road failure carries a position.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace {

enum class Kind : std::uint8_t { a, b, c };

struct Inner {
  std::string s;
  std::int32_t i = 0;
};

struct Outer {
  std::string id;
  std::vector<Inner> items;
  std::optional<std::uint8_t> small;
  double d = 0;
  float f = 0;
  bool flag = false;
  Kind kind = Kind::a;
  std::map<std::string, std::uint64_t> counts;
  zelmo::json::Value any;
  std::uint16_t port = 0;
  std::int64_t big = 0;
};

}  // namespace

namespace zelmo::json {

template <>
struct Enum<Kind> {
  static constexpr std::array members{std::pair{Kind::a, std::string_view("a")},
                                      std::pair{Kind::b, std::string_view("b")},
                                      std::pair{Kind::c, std::string_view("c")}};
};

template <>
struct Record<Inner> {
  static constexpr std::string_view name = "Inner";
  static auto fields() { return std::tuple{required("s", &Inner::s), defaulted("i", &Inner::i)}; }
};

template <>
struct Record<Outer> {
  static constexpr std::string_view name = "Outer";
  static auto fields() {
    return std::tuple{
        required("id", &Outer::id),       defaulted("items", &Outer::items).alias("item"),
        optional("small", &Outer::small), defaulted("d", &Outer::d, [] { return 1.5; }),
        defaulted("f", &Outer::f),        defaulted("flag", &Outer::flag),
        defaulted("kind", &Outer::kind),  defaulted("counts", &Outer::counts),
        defaulted("any", &Outer::any),    defaulted("port", &Outer::port),
        defaulted("big", &Outer::big),
    };
  }
};

}  // namespace zelmo::json

namespace {

void check_positioned(const zelmo::json::Error& e) {
  if (e.message.find(" at line ") == std::string::npos) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = zelmo::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = json::parse(text);
  if (value) {
    for (const auto& written : {json::write_compact(*value), json::write_pretty(*value)}) {
      auto back = json::parse(written);
      if (!back || !(*back == *value)) {
        std::abort();
      }
    }
    (void)json::read_value<Outer>(*value);
  } else {
    check_positioned(value.error());
  }

  // Skipping a value fails exactly as reading it does, and otherwise ends at the same place.
  json::TextReader reader(text);
  json::TextReader skipper(text);
  auto read = reader.read_value();
  auto skipped = skipper.skip_value();
  if (read.has_value() != skipped.has_value()) {
    std::abort();
  }
  if (read ? skipper.offset() != reader.offset() : skipped.error() != read.error()) {
    std::abort();
  }

  auto outer = json::read_text<Outer>(text);
  // A 32-bit float field narrows what it reads, so a huge number becomes infinity, which is
  // written as null; only finite records must come back.
  if (outer && std::isfinite(outer->f)) {
    auto back = json::read_text<Outer>(json::write_pretty(*outer));
    if (!back || json::write_compact(*back) != json::write_compact(*outer)) {
      std::abort();
    }
    if (!json::read_value<Outer>(json::to_value(*outer))) {
      std::abort();
    }
  } else if (!outer) {
    check_positioned(outer.error());
  }
  return 0;
}
