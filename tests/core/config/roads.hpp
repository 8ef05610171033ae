#pragma once

#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/json/json.hpp"

namespace zelmo::test {

// The two roads every settings record is read by: JSON text (the settings file, with positions in
// its messages) and a parsed JSON value (command arguments, without).
template <class T>
Result<T, std::string> from_text(const std::string& text) {
  auto r = json::read_text<T>(text);
  if (!r)
    return fail(r.error().message);
  return std::move(*r);
}

template <class T>
Result<T, std::string> from_value(const std::string& text) {
  auto v = json::parse(text);
  if (!v)
    return fail("test input does not parse: " + v.error().message);
  auto r = json::read_value<T>(*v);
  if (!r)
    return fail(r.error().message);
  return std::move(*r);
}

// Where a text reader's message points, for one-line inputs: `after` a marker names the column
// of the marker's last byte (the reader has consumed it), `at` a marker the column of its first
// byte (the reader only peeked at it); the last occurrence of the marker counts.
inline std::string after(std::string_view text, std::string_view marker) {
  return " at line 1 column " + std::to_string(text.rfind(marker) + marker.size());
}
inline std::string at(std::string_view text, std::string_view marker) {
  return " at line 1 column " + std::to_string(text.rfind(marker) + 1);
}
inline std::string at_end(std::string_view text) {
  return " at line 1 column " + std::to_string(text.size());
}

// Calls a command-argument reader with the arguments given as JSON text, as `command` would.
template <class Reader>
auto read_arg(Reader reader, std::string_view command, const std::string& args)
    -> Result<typename decltype(reader(std::declval<const json::CommandArgs&>()))::value_type,
              std::string> {
  auto object = json::parse(args);
  if (!object)
    return fail("test input does not parse: " + object.error().message);
  auto r = reader(json::CommandArgs(command, *object));
  if (!r)
    return fail(r.error().message);
  return std::move(*r);
}

}  // namespace zelmo::test
