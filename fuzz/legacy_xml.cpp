// Feeds arbitrary bytes to the reader of the older agent's settings file and the conversion of
// what it finds. Besides crashes and sanitizer reports it checks that every failure says where
// it is or what it expected, and that the converted stations never share an id.

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "core/legacy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto printers = zelmo::read_legacy_printers(text);
  if (!printers) {
    if (printers.error().empty()) {
      std::abort();
    }
    return 0;
  }
  const auto stations = zelmo::convert_legacy_printers(*printers);
  if (stations.size() > printers->size()) {
    std::abort();
  }
  std::set<std::string> ids;
  for (const auto& station : stations) {
    if (station.id.empty() || !ids.insert(station.id).second) {
      std::abort();
    }
  }
  return 0;
}
