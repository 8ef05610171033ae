#pragma once

// The JSON layer. Include this header; everything lives in zelmo::json.
//
// Values and text
//   Value                      null, bool, u64, negative i64, double, string, Array, Object
//                              (std::map, keys unique and in ascending byte order).
//   Error { message }          the full failure text; on the text road it ends with
//                              " at line L column C" (C = bytes read on the line).
//   parse(text)                -> Result<Value, Error>, whole document.
//   write_pretty(v) / write_compact(v) for a Value or any type with a Codec.
//   TextReader                 pull reader over a text (optionally starting at an offset);
//                              reads one value where it stands and stops just after it:
//                              read_value(), skip_value(), read_string(), peek()/advance(),
//                              enter()/next_element()/end_array(), enter()/next_key()/colon()/
//                              close_object(), error()/peek_error() for positioned failures.
//
// Typed reading and writing
//   read_text<T>(document)     whole document, then only whitespace ("trailing characters").
//   read_text<T>(reader)       one value at the reader's position.
//   read_value<T>(value)       from a parsed Value (no positions).
//   write_pretty<T>(x), write_compact<T>(x), to_value<T>(x).
//   Each takes an optional second template argument: the codec to use instead of Codec<T>.
//
// A Codec is a struct with three static functions (and, by custom, expected()):
//   static Result<T, Error> read_text(TextReader&);   // skips leading whitespace itself
//   static Result<T, Error> read_value(const Value&);
//   static void write(Writer&, const T&);
// Built in: bool ("a boolean"), u8..u64 / i8..i64 ("u8", "i32", ...), float/double
// ("f32"/"f64"), std::string ("a string"), std::vector<T> ("a sequence"), std::optional<T>
// (null = absent), Value (anything), std::map<std::string, T> (free object, byte order),
// records and enumerations declared as below. FromValueCodec<Derived, T> gives the text road
// of a codec that converts a whole parsed value (lenient fields). On the text road a codec
// makes its failures with reader.error(text) (after the bytes read) or reader.peek_error(text)
// (the byte looked at counted too), or reader.invalid_type(expected) for a value of the wrong
// kind; on the value road with Error{text} and describe(value) for the {found} part.
//
// Records: one field table per type (the type must be default-constructible).
//   template <> struct json::Record<HttpConfig> {
//     static constexpr std::string_view name = "HttpConfig";   // "struct HttpConfig"
//     static auto fields() {
//       return std::tuple{
//           json::required("id", &HttpConfig::id),
//           json::defaulted("port", &HttpConfig::port, [] { return std::uint16_t{5001}; }),
//           json::optional("token", &HttpConfig::token),       // std::optional member
//           json::defaulted("allowRaw", &HttpConfig::allow_raw).alias("raw"),
//           json::defaulted<LenientBool>("flag", &HttpConfig::flag),  // own codec
//       };
//     }
//   };
// Object form: exact keys after unescaping, aliases read (never written), unknown members
// skipped, "duplicate field `key`" (also via an alias), after the object the first missing
// required field "missing field `key`", other missing fields take their defaults; a present
// null is read by the field's codec (only optional fields take it). Array form: the values
// in declaration order; defaulted fields may be left off the end, required and optional()
// ones not ("invalid length n, expected struct Name with N elements"); too many elements:
// "trailing characters"/"trailing comma" from text, "invalid length n, expected fewer
// elements in array" from a Value. An optional member that may also be left off an array is
// declared with defaulted(). Writers write every field in declaration order, absent as null.
//
// Enumerations:
//   template <> struct json::Enum<PaperWidth> {
//     static constexpr std::array members{std::pair{PaperWidth::mm58, std::string_view("58")},
//                                         std::pair{PaperWidth::mm80, std::string_view("80")}};
//   };
// Read from the name or {"name": null}; "unknown variant `x`, expected `58` or `80`".
//
// Tagged variants: a std::variant whose alternatives are records, told apart by a tag key.
//   template <> struct json::Tagged<Endpoint> {
//     static constexpr std::string_view name = "internally tagged enum Endpoint";
//     static constexpr std::string_view tag = "kind";
//     static constexpr std::array<std::string_view, 3> names{"spooler", "socket", "builtin"};
//   };
// Written as one object, the tag first, then the alternative's fields (write_members() writes
// them into an object the caller has opened). Read from an object whose tag may stand
// anywhere (members the alternative lacks are skipped) or from an array whose first element
// is the tag, the fields after it in order; the fields are read by the alternative's record
// from the parsed members ("invalid length n, expected 1 element in sequence" for too many),
// so both roads give the same messages, the text road placing them after the whole value.
//
// Command arguments (args.hpp): CommandArgs(command, object) or CommandArgs::bytes_payload,
// required_arg<T>(args, key) and optional_arg<T>(args, key), failures wrapped as
// "invalid args `key` for command `command`: ...".

#include "core/json/args.hpp"
#include "core/json/codec.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
