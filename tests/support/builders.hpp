#pragma once

// Builders for the settings tests write and read back: only what a test names is set, the rest
// keeps its default, so a case shows exactly what it is about.

#include <string>
#include <utility>
#include <vector>

#include "core/config/station.hpp"

namespace zelmo::test {

// A station as stored in settings, with no printer address, named after its id unless `name`
// is given; `receipts` makes it take receipts.
inline PrinterConfig station(std::string id, bool active = true,
                             std::vector<std::string> categories = {}, bool receipts = false,
                             std::string name = {}) {
  PrinterConfig s;
  s.id = std::move(id);
  s.active = active;
  s.collection_ids = std::move(categories);
  s.receives_receipts = receipts;
  s.collection_name = name.empty() ? s.id : std::move(name);
  return s;
}

}  // namespace zelmo::test
