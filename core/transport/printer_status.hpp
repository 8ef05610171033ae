#pragma once

#include <optional>
#include <string>

namespace zelmo {

// Yes, no or unknown; JSON writes it as true, false or null.
using TriState = std::optional<bool>;

// What a printer said about itself. A field stays unknown when the printer did not answer
// the query that tells it, or when its transport cannot ask at all.
struct PrinterStatus {
  TriState online;
  TriState paper_out;
  TriState paper_low;
  TriState cover_open;
  bool operator==(const PrinterStatus&) const = default;
};

// A network printer's answers to the identification queries GS I 65 to 68. A field is none
// when the printer gave no usable text, never empty.
struct PrinterIdentity {
  std::optional<std::string> firmware;
  std::optional<std::string> maker;
  std::optional<std::string> model;
  std::optional<std::string> serial;
  bool operator==(const PrinterIdentity&) const = default;
};

}  // namespace zelmo
