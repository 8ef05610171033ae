#pragma once

// Readers for the receipt records, which come from a web page that is loose about types: a flag
// may arrive as true, "true", "1" or 1, a number as a number or as text. Every reader takes any
// JSON value and maps what it cannot use to the zero value of its type instead of failing.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/json/codec.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"

namespace zelmo {

// From a parsed value. JSON null, arrays and objects give the zero value of every reader.

// true, a non-zero number, or exactly the text "true" or "1".
bool lenient_bool(const json::Value& value);
// Only a string gives text (unchanged, not trimmed); a number is not turned into text.
std::string lenient_string(const json::Value& value);
// A non-negative integer up to 4294967295, or its text form; floats always give 0.
std::uint32_t lenient_u32(const json::Value& value);
// Any number, to the nearest float, or its text form.
float lenient_f32(const json::Value& value);

// From JSON text at the reader's position: the value is read whole first, so these fail only
// on malformed JSON.
Result<bool, json::Error> lenient_bool(json::TextReader& reader);
Result<std::string, json::Error> lenient_string(json::TextReader& reader);
Result<std::uint32_t, json::Error> lenient_u32(json::TextReader& reader);
Result<float, json::Error> lenient_f32(json::TextReader& reader);

// The text forms, exposed on their own because the value readers below delegate to them.

// One optional "+", then ASCII digits only, at most 4294967295 (leading zeros allowed);
// anything else is 0.
std::uint32_t lenient_u32_text(std::string_view text);

// A decimal floating-point number: optional sign, digits with an optional point and fraction
// (at least one digit on either side), optional exponent; or "inf"/"infinity" in any case. No
// blanks around it. Out-of-range magnitudes go to infinity or zero as rounding to a float would.
// "nan" is refused like any other non-number, so no reader hands a NaN to the layout. Anything
// else is 0.
float lenient_f32_text(std::string_view text);

// The nearest float to a double, without the undefined conversion of an out-of-range value:
// magnitudes past the largest float round to it or to infinity, tiny ones to zero, keeping the
// sign.
float lenient_f32_from_double(double value);

// Field codecs for record tables: the text road reads the whole value, then converts it.
struct LenientBoolCodec : json::FromValueCodec<LenientBoolCodec, bool> {
  static Result<bool, json::Error> read_value(const json::Value& v) { return lenient_bool(v); }
};
struct LenientStringCodec : json::FromValueCodec<LenientStringCodec, std::string> {
  static Result<std::string, json::Error> read_value(const json::Value& v) {
    return lenient_string(v);
  }
};
struct LenientU32Codec : json::FromValueCodec<LenientU32Codec, std::uint32_t> {
  static Result<std::uint32_t, json::Error> read_value(const json::Value& v) {
    return lenient_u32(v);
  }
};
struct LenientF32Codec : json::FromValueCodec<LenientF32Codec, float> {
  static Result<float, json::Error> read_value(const json::Value& v) { return lenient_f32(v); }
};

}  // namespace zelmo
