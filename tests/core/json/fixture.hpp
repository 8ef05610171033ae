/*
 * Defines plain structs and enums together with the Enum and Record specializations that tell the
 * JSON layer how to read and write them. A Record lists its fields in a tuple, and that order is
 * both the order of writing and the position of each field in the array form. Defaults given there
 * differ on purpose from the member initializers, so a test can tell a filled default from an
 * untouched member. Equality is defaulted on the structs so that round trips can be compared
 * whole.
 */
#pragma once

// A small record family that uses every kind of field the layer offers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace zelmo::json_test {

enum class Shade : std::uint8_t { light, dark, darkest };
enum class Width : std::uint8_t { narrow, wide };

struct Address {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const Address&, const Address&) = default;
};

struct Station {
  std::string id;
  Address address;
  std::vector<std::string> tags;
  bool active = false;
  std::optional<std::string> note;
  // Starts at 0 while the Record below supplies 1 for a missing key, so a read that skips the
  // default shows up.
  std::uint32_t copies = 0;
  Shade shade = Shade::light;
  // Optional in C++ but listed as defaulted below, so unlike note it may be left off the end of an
  // array.
  std::optional<std::uint8_t> table;
  friend bool operator==(const Station&, const Station&) = default;
};

}  // namespace zelmo::json_test

namespace zelmo::json {

template <>
struct Enum<json_test::Shade> {
  static constexpr std::array members{
      std::pair{json_test::Shade::light, std::string_view("light")},
      std::pair{json_test::Shade::dark, std::string_view("dark")},
      std::pair{json_test::Shade::darkest, std::string_view("darkest")},
  };
};

template <>
struct Enum<json_test::Width> {
  // The JSON names are digits in strings, unlike the enumerators, so a number 58 is not a valid
  // form.
  static constexpr std::array members{
      std::pair{json_test::Width::narrow, std::string_view("58")},
      std::pair{json_test::Width::wide, std::string_view("80")},
  };
};

template <>
struct Record<json_test::Address> {
  static constexpr std::string_view name = "Address";
  static auto fields() {
    return std::tuple{
        required("host", &json_test::Address::host),
        required("port", &json_test::Address::port),
    };
  }
};

template <>
struct Record<json_test::Station> {
  static constexpr std::string_view name = "Station";
  static auto fields() {
    using S = json_test::Station;
    // The alias lets "tag" be read as "tags", while writing uses the first name. Without a
    // function, defaulted leaves table empty.
    return std::tuple{
        required("id", &S::id),
        required("address", &S::address),
        required("tags", &S::tags).alias("tag"),
        required("active", &S::active),
        optional("note", &S::note),
        defaulted("copies", &S::copies, [] { return std::uint32_t{1}; }),
        defaulted("shade", &S::shade, [] { return json_test::Shade::dark; }),
        defaulted("table", &S::table),
    };
  }
};

}  // namespace zelmo::json

namespace zelmo::json_test {

// A field read leniently: any value, the wrong kind giving false.
struct LenientFlag : json::FromValueCodec<LenientFlag, bool> {
  static Result<bool, json::Error> read_value(const json::Value& v) {
    if (v.is_bool()) {
      return v.as_bool();
    }
    // Just these two spellings count as true. "yes" or "TRUE" gives false.
    if (v.is_string()) {
      return v.as_string() == "true" || v.as_string() == "1";
    }
    // Any number but zero is true, so 0.5 and -1 both are.
    if (v.is_number()) {
      return v.to_double() != 0.0;
    }
    // Null, arrays and objects end here. A null is a value that was given, so it gives false even
    // where the field's default is true.
    return false;
  }
  static void write(json::Writer& w, bool b) { w.boolean(b); }
};

struct Settings {
  bool logo = false;
  bool staff = false;
  std::map<std::string, std::uint64_t> seen;
  friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace zelmo::json_test

namespace zelmo::json {

template <>
struct Record<json_test::Settings> {
  static constexpr std::string_view name = "Settings";
  static auto fields() {
    using S = json_test::Settings;
    // logo falls back to false and staff to true, which shows that a default function is used for
    // a missing key only.
    return std::tuple{
        defaulted<json_test::LenientFlag>("logo", &S::logo),
        defaulted<json_test::LenientFlag>("staff", &S::staff, [] { return true; }),
        defaulted("seen", &S::seen),
    };
  }
};

}  // namespace zelmo::json
