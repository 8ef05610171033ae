#pragma once

#include <string>
#include <variant>

namespace zelmo {

// Why bytes did not reach a printer, or why the print core could not get as far as trying.
// Each kind is its own alternative with the data its text needs; callers show the error with
// format_transport_error, never by reading the fields.
struct TransportError {
  // The settings (or the data imported into them) could not be used: the file could not be
  // read, parsed or saved.
  struct Config {
    std::string message;
    bool operator==(const Config&) const = default;
  };

  // Kinds stand in the order of their texts; new kinds are added as alternatives here and as
  // a case in format_transport_error.
  using Kind = std::variant<Config>;

  Kind kind;

  static TransportError config(std::string message) { return {Config{std::move(message)}}; }

  bool operator==(const TransportError&) const = default;
};

// The error's display text, used as it stands by every caller (logs, replies, events).
std::string format_transport_error(const TransportError& error);

}  // namespace zelmo
