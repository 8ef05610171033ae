#pragma once

// Typed reading and writing: one Codec per type, from which reading JSON text, reading a
// parsed Value and writing all follow. See json.hpp for the overview.

#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace zelmo::json {

// Declared without a body, so using a type that has no codec fails at compile time rather than at
// run time.
template <class T>
struct Codec;

// Specialise these for records and enumerations (see json.hpp).
template <class T>
struct Record {};
// A specialisation supplies a static constexpr `members`, a std::array of pairs: the enumerator
// first, its JSON name second.
template <class T>
struct Enum {};

// The empty primary Record has neither name nor fields(), so an unspecialised type doesn't match.
// A type must not satisfy both this and HasEnum: the two Codec specialisations would then be
// ambiguous.
template <class T>
concept HasRecord = requires {
  Record<T>::name;
  Record<T>::fields();
};
// Checks just that `members` exists; its shape is tested when EnumCodec is instantiated.
template <class T>
concept HasEnum = requires {
  Enum<T>::members;
};

// The type a codec reads.
template <class C>
using codec_value_t = typename decltype(C::read_value(std::declval<const Value&>()))::value_type;

namespace detail {

inline constexpr std::string_view kEofValue = "EOF while parsing a value";

// Looks at the first character only, to separate "not a number" from "a malformed number": "-x"
// passes here and is left for the number reader to refuse, while "+1" is reported as the wrong
// type.
inline bool starts_number(char c) {
  return c == '-' || (c >= '0' && c <= '9');
}

// The name that error texts give as the expected type. The final static_assert turns any integer
// type outside the eight into a compile error, for example the one of long and long long that
// isn't std::int64_t.
template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>) {
    return "u8";
  } else if constexpr (std::is_same_v<I, std::uint16_t>) {
    return "u16";
  } else if constexpr (std::is_same_v<I, std::uint32_t>) {
    return "u32";
  } else if constexpr (std::is_same_v<I, std::uint64_t>) {
    return "u64";
  } else if constexpr (std::is_same_v<I, std::int8_t>) {
    return "i8";
  } else if constexpr (std::is_same_v<I, std::int16_t>) {
    return "i16";
  } else if constexpr (std::is_same_v<I, std::int32_t>) {
    return "i32";
  } else {
    static_assert(std::is_same_v<I, std::int64_t>);
    return "i64";
  }
}

// An integer field takes integers in its range; a float is the wrong kind of value even when
// integral, a number outside the range the wrong value.
template <class I>
Result<I, std::string> integer_from(const Number& n) {
  constexpr auto what = integer_name<I>();
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      // Both sides are compared as 64-bit unsigned, so the limit is exact for signed targets too:
      // 127 fits an i8 and 128 fails, 255 fits a u8 and 256 fails.
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        return fail(invalid_value_text(describe_unsigned(n.u), what));
      }
      return static_cast<I>(n.u);
    case Number::Kind::negative_integer:
      // A negative number can't fit an unsigned type, so no comparison is needed; the constexpr
      // branch also keeps the signed check below from being compiled for those types.
      if constexpr (std::is_unsigned_v<I>) {
        return fail(invalid_value_text(describe_signed(n.i), what));
      } else {
        // The lower bound alone is enough, since the number is known to be negative: -128 fits an
        // i8, -129 fails.
        if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
          return fail(invalid_value_text(describe_signed(n.i), what));
        }
        return static_cast<I>(n.i);
      }
    // Leaves the switch for the type error below, so 3.0 is refused for a u8 although its value
    // would fit.
    case Number::Kind::floating:
      break;
  }
  return fail(invalid_type_text(describe_double(n.d), what));
}

// Brings a parsed Value into the same Number form the text reader gives, so both roads share the
// range checks and conversions. Just the slot that matches the kind is meaningful, the others are
// zero; nullopt means the value isn't a number.
inline std::optional<Number> number_of(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::unsigned_integer:
      return Number{Number::Kind::unsigned_integer, v.as_unsigned(), 0, 0.0};
    case Value::Kind::negative_integer:
      return Number{Number::Kind::negative_integer, 0, v.as_negative(), 0.0};
    case Value::Kind::floating:
      return Number{Number::Kind::floating, 0, 0, v.as_double()};
    default:
      return std::nullopt;
  }
}

// Integers beyond the precision of F are rounded: 2^53 + 1 can't be held exactly by a double, nor
// 2^24 + 1 by a float.
template <class F>
F float_from(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      return static_cast<F>(n.u);
    case Number::Kind::negative_integer:
      return static_cast<F>(n.i);
    case Number::Kind::floating:
      break;
  }
  return static_cast<F>(n.d);
}

// The value road has no text position to report, so its errors carry the message alone, where the
// text road goes through r.error().
inline Error value_error(std::string text) {
  return Error{std::move(text)};
}

// The value road's failure for a value of the wrong kind.
inline Error wrong_kind(const Value& v, std::string_view expected) {
  return value_error(invalid_type_text(describe(v), expected));
}

// A number where the reader stands, or the failure for whatever stands there instead.
inline Result<Number, Error> number_text(TextReader& r, std::string_view expected) {
  const auto c = r.peek();
  // The end of input is told apart from a wrong character, because there is nothing there whose
  // type could be described.
  if (!c) {
    return fail(r.peek_error(kEofValue));
  }
  if (!starts_number(*c)) {
    return fail(r.invalid_type(expected));
  }
  return r.read_number_here();
}

// The counterpart of number_text for a parsed Value. Range and precision are left to the caller,
// which knows the target type.
inline Result<Number, Error> number_value(const Value& v, std::string_view expected) {
  if (auto n = number_of(v)) {
    return *n;
  }
  return fail(wrong_kind(v, expected));
}

// Enters the array or object ('[' or '{') where the reader stands, or fails for whatever
// stands there instead.
inline Result<void, Error> open_text(TextReader& r, char bracket, std::string_view expected) {
  const auto c = r.peek();
  if (!c) {
    return fail(r.peek_error(kEofValue));
  }
  if (*c != bracket) {
    return fail(r.invalid_type(expected));
  }
  // Entering can fail, so callers must check the result; after success they owe the reader a
  // leave() once the elements are read.
  return r.enter();
}

// A value that is an object or an array, read by the road for what the reader stands at.
template <class T, class Object, class Array>
Result<T, Error> object_or_array_text(TextReader& r, std::string_view expected, Object object,
                                      Array array) {
  const auto c = r.peek();
  if (!c) {
    return fail(r.peek_error(kEofValue));
  }
  if (*c == '{') {
    return object(r);
  }
  if (*c == '[') {
    return array(r);
  }
  return fail(r.invalid_type(expected));
}

// Calls each(key) for every key of the object the reader has entered, with the reader before
// the key's colon; stops at the first failure. The reader then stands at the closing '}'.
template <class Each>
Result<void, Error> each_key(TextReader& r, Each each) {
  bool first = true;
  for (;;) {
    auto key = r.next_key(first);
    if (!key) {
      return fail(std::move(key.error()));
    }
    if (!*key) {
      return {};
    }
    if (auto ok = each(**key); !ok) {
      return ok;
    }
  }
}

// Calls each() to read every further element of the array the reader has entered; first is
// next_element()'s, so elements already read stay counted. The reader then stands at ']'.
template <class Each>
Result<void, Error> each_element(TextReader& r, bool& first, Each each) {
  for (;;) {
    auto more = r.next_element(first);
    if (!more) {
      return fail(std::move(more.error()));
    }
    if (!*more) {
      return {};
    }
    if (auto ok = each(); !ok) {
      return ok;
    }
  }
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Built-in codecs.

template <>
struct Codec<bool> {
  static constexpr std::string_view expected() { return "a boolean"; }
  static Result<bool, Error> read_text(TextReader& r) {
    const auto c = r.peek();
    if (!c) {
      return fail(r.peek_error(detail::kEofValue));
    }
    if (*c == 't' || *c == 'f') {
      r.advance();
      // The first letter has been consumed, so just the rest of the word is matched. c was taken
      // before the advance and still holds that letter, which picks both the rest to expect and
      // the result.
      if (auto ok = r.read_ident(*c == 't' ? "rue" : "alse"); !ok) {
        return fail(std::move(ok.error()));
      }
      return *c == 't';
    }
    return fail(r.invalid_type(expected()));
  }
  static Result<bool, Error> read_value(const Value& v) {
    if (v.is_bool()) {
      return v.as_bool();
    }
    return fail(detail::wrong_kind(v, expected()));
  }
  static void write(Writer& w, bool b) { w.boolean(b); }
};

// Reading takes two steps on both roads: first get any number, then fit it to I. So 300 for a u8
// is read as a valid number and then refused for its range, which gives a different message from a
// string in its place.
template <class I>
struct IntegerCodec {
  static constexpr std::string_view expected() { return detail::integer_name<I>(); }
  static Result<I, Error> read_text(TextReader& r) {
    auto n = detail::number_text(r, expected());
    if (!n) {
      return fail(std::move(n.error()));
    }
    auto out = detail::integer_from<I>(*n);
    if (!out) {
      // The number has been consumed by now, so the error is placed after it.
      return fail(r.error(out.error()));
    }
    return *out;
  }
  static Result<I, Error> read_value(const Value& v) {
    auto n = detail::number_value(v, expected());
    if (!n) {
      return fail(std::move(n.error()));
    }
    auto out = detail::integer_from<I>(*n);
    if (!out) {
      return fail(detail::value_error(std::move(out.error())));
    }
    return *out;
  }
  static void write(Writer& w, I n) {
    // Widening by signedness keeps the value: an i8 of -1 reaches the writer as -1 and not as a
    // large unsigned number.
    if constexpr (std::is_unsigned_v<I>) {
      w.integer(static_cast<std::uint64_t>(n));
    } else {
      w.integer(static_cast<std::int64_t>(n));
    }
  }
};

template <>
struct Codec<std::uint8_t> : IntegerCodec<std::uint8_t> {};
template <>
struct Codec<std::uint16_t> : IntegerCodec<std::uint16_t> {};
template <>
struct Codec<std::uint32_t> : IntegerCodec<std::uint32_t> {};
template <>
struct Codec<std::uint64_t> : IntegerCodec<std::uint64_t> {};
template <>
struct Codec<std::int8_t> : IntegerCodec<std::int8_t> {};
template <>
struct Codec<std::int16_t> : IntegerCodec<std::int16_t> {};
template <>
struct Codec<std::int32_t> : IntegerCodec<std::int32_t> {};
template <>
struct Codec<std::int64_t> : IntegerCodec<std::int64_t> {};

// A float field takes every number; integers convert to the nearest value.
template <class F>
struct FloatCodec {
  static constexpr std::string_view expected() { return std::is_same_v<F, float> ? "f32" : "f64"; }
  static Result<F, Error> read_text(TextReader& r) {
    return convert(detail::number_text(r, expected()));
  }
  static Result<F, Error> read_value(const Value& v) {
    return convert(detail::number_value(v, expected()));
  }
  // Both roads end here, so they can't differ in how numbers become floats. A failed read is
  // passed through unchanged.
  static Result<F, Error> convert(Result<Number, Error> n) {
    if (!n) {
      return fail(std::move(n.error()));
    }
    return detail::float_from<F>(*n);
  }
  static void write(Writer& w, F x) { w.number(x); }
};

template <>
struct Codec<float> : FloatCodec<float> {};
template <>
struct Codec<double> : FloatCodec<double> {};

template <>
struct Codec<std::string> {
  static constexpr std::string_view expected() { return "a string"; }
  static Result<std::string, Error> read_text(TextReader& r) {
    auto s = r.read_string(expected());
    if (!s) {
      return fail(std::move(s.error()));
    }
    // Makes an owned string, so the result doesn't depend on the reader or the document staying
    // alive.
    return std::string(*s);
  }
  static Result<std::string, Error> read_value(const Value& v) {
    if (v.is_string()) {
      return v.as_string();
    }
    return fail(detail::wrong_kind(v, expected()));
  }
  static void write(Writer& w, const std::string& s) { w.string(s); }
};

// Any JSON value, kept as parsed.
template <>
struct Codec<Value> {
  static constexpr std::string_view expected() { return "any valid JSON value"; }
  // Takes null as well as any other value, so a plain Value field can hold an explicit null.
  static Result<Value, Error> read_text(TextReader& r) { return r.read_value(); }
  static Result<Value, Error> read_value(const Value& v) { return v; }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

// A list: a JSON array, each element by the element codec.
template <class C>
struct SequenceCodec {
  using Item = codec_value_t<C>;
  static constexpr std::string_view expected() { return "a sequence"; }
  static Result<std::vector<Item>, Error> read_text(TextReader& r) {
    if (auto ok = detail::open_text(r, '[', expected()); !ok) {
      return fail(std::move(ok.error()));
    }
    std::vector<Item> out;
    bool first = true;
    auto read = detail::each_element(r, first, [&]() -> Result<void, Error> {
      auto item = C::read_text(r);
      if (!item) {
        return fail(std::move(item.error()));
      }
      out.push_back(std::move(*item));
      return {};
    });
    if (!read) {
      return fail(std::move(read.error()));
    }
    r.leave();
    if (auto ok = r.end_array(); !ok) {
      return fail(std::move(ok.error()));
    }
    return out;
  }
  static Result<std::vector<Item>, Error> read_value(const Value& v) {
    if (!v.is_array()) {
      return fail(detail::wrong_kind(v, expected()));
    }
    std::vector<Item> out;
    out.reserve(v.as_array().size());
    for (const auto& element : v.as_array()) {
      auto item = C::read_value(element);
      if (!item) {
        return fail(std::move(item.error()));
      }
      out.push_back(std::move(*item));
    }
    return out;
  }
  static void write(Writer& w, const std::vector<Item>& items) {
    w.begin_array();
    for (const auto& item : items) {
      C::write(w, item);
    }
    w.end_array();
  }
};

template <class T>
struct Codec<std::vector<T>> : SequenceCodec<Codec<T>> {};

// Null (and, in records, a missing key) means absent.
template <class C>
struct OptionalCodec {
  using Inner = codec_value_t<C>;
  static Result<std::optional<Inner>, Error> read_text(TextReader& r) {
    // At the end of input peek() is empty and compares unequal to 'n', so the inner codec gets to
    // report that failure. Null is taken before the inner codec sees it, so an optional Value
    // reads null as absent, not as a Value that holds null.
    if (r.peek() == 'n') {
      r.advance();
      if (auto ok = r.read_ident("ull"); !ok) {
        return fail(std::move(ok.error()));
      }
      return std::optional<Inner>();
    }
    auto v = C::read_text(r);
    if (!v) {
      return fail(std::move(v.error()));
    }
    return std::optional<Inner>(std::move(*v));
  }
  static Result<std::optional<Inner>, Error> read_value(const Value& v) {
    // Tested first for the same reason as on the text road: the inner codec would refuse null or,
    // for a Value, keep it.
    if (v.is_null()) {
      return std::optional<Inner>();
    }
    auto inner = C::read_value(v);
    if (!inner) {
      return fail(std::move(inner.error()));
    }
    return std::optional<Inner>(std::move(*inner));
  }
  static void write(Writer& w, const std::optional<Inner>& v) {
    if (v) {
      C::write(w, *v);
    } else {
      // Absence is written out as null, because the key or array position has already been claimed
      // by the caller.
      w.null();
    }
  }
};

template <class T>
struct Codec<std::optional<T>> : OptionalCodec<Codec<T>> {};

// The order of a free object whose keys may not repeat: a text naming a key twice is refused
// ("duplicate field `key`") instead of keeping the last.
struct UniqueKeys : std::less<> {
  static constexpr bool refuses_repeated_keys = true;
};

// A free object: any keys, each value by the value codec; written in byte order of the keys.
// A key given twice keeps its last value, unless the order is UniqueKeys.
template <class C, class Compare>
struct MapCodec {
  using Item = codec_value_t<C>;
  using Map = std::map<std::string, Item, Compare>;
  static constexpr std::string_view expected() { return "a map"; }
  static Result<Map, Error> read_text(TextReader& r) {
    if (auto ok = detail::open_text(r, '{', expected()); !ok) {
      return fail(std::move(ok.error()));
    }
    Map out;
    auto read = detail::each_key(r, [&](std::string_view key) -> Result<void, Error> {
      std::string name(key);
      if constexpr (requires { Compare::refuses_repeated_keys; }) {
        if (out.contains(name)) {
          return fail(r.error(duplicate_field_text(name)));
        }
      }
      if (auto ok = r.colon(); !ok) {
        return fail(std::move(ok.error()));
      }
      auto item = C::read_text(r);
      if (!item) {
        return fail(std::move(item.error()));
      }
      out.insert_or_assign(std::move(name), std::move(*item));
      return {};
    });
    if (!read) {
      return fail(std::move(read.error()));
    }
    r.leave();
    r.close_object();
    return out;
  }
  static Result<Map, Error> read_value(const Value& v) {
    if (!v.is_object()) {
      return fail(detail::wrong_kind(v, expected()));
    }
    Map out;
    for (const auto& [k, member] : v.as_object()) {
      auto item = C::read_value(member);
      if (!item) {
        return fail(std::move(item.error()));
      }
      out.emplace_hint(out.end(), k, std::move(*item));
    }
    return out;
  }
  static void write(Writer& w, const Map& m) {
    w.begin_object();
    for (const auto& [k, item] : m) {
      w.key(k);
      C::write(w, item);
    }
    w.end_object();
  }
};

template <class T, class Compare>
struct Codec<std::map<std::string, T, Compare>> : MapCodec<Codec<T>, Compare> {};

// A codec whose text road reads any JSON value and hands it to the value road, for fields
// that are converted rather than checked (lenient fields). Derived provides
// read_value(const Value&) and write(Writer&, const T&); failures of read_value are placed
// after the value.
template <class Derived, class T>
struct FromValueCodec {
  static Result<T, Error> read_text(TextReader& r) {
    // The whole value is parsed before Derived looks at it, so it must be valid JSON even where
    // the conversion would ignore its content.
    auto v = r.read_value();
    if (!v) {
      return fail(std::move(v.error()));
    }
    auto out = Derived::read_value(*v);
    if (!out) {
      // Derived's error knows no position, so just its message is kept and a new error is made
      // where the reader stands.
      return fail(r.error(out.error().message));
    }
    return out;
  }
};

// ---------------------------------------------------------------------------------------------
// Records.

enum class Presence { required, defaulted, optional };

namespace detail {
template <class M>
inline constexpr bool is_optional = false;
template <class M>
inline constexpr bool is_optional<std::optional<M>> = true;
}  // namespace detail

// A tag type that lets default_value() choose M{} at compile time instead of calling a function.
struct NoDefault {};

template <class T, class M, class C, class D>
struct Field {
  using record_type = T;
  using member_type = M;
  using codec = C;

  std::string_view key;
  M T::*member;
  Presence presence;
  D make_default;
  std::array<std::string_view, 4> aliases{};
  std::size_t alias_count = 0;
  bool omit_default = false;

  // Another key read for the same field (never written).
  constexpr Field alias(std::string_view other) const {
    Field f = *this;
    f.aliases[f.alias_count++] = other;
    return f;
  }
  // A std::optional member not written while it is absent: for a field added to a stored
  // format, so that the files of every record that does not use it stay as they were.
  constexpr Field omitted_while_absent() const {
    Field f = *this;
    f.omit_default = true;
    return f;
  }
  bool matches(std::string_view k) const {
    if (k == key) {
      return true;
    }
    for (std::size_t i = 0; i < alias_count; ++i) {
      if (aliases[i] == k) {
        return true;
      }
    }
    return false;
  }
  M default_value() const {
    if constexpr (std::is_same_v<D, NoDefault>) {
      return M{};
    } else {
      return make_default();
    }
  }
};

// Naming Codec<M> here doesn't instantiate it, so a field with a codec of its own may have a
// member type for which no Codec exists.
template <class C, class M>
using codec_or_default_t = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;

// A field that must be present (object form: "missing field", array form: "invalid length").
template <class C = void, class T, class M>
constexpr auto required(std::string_view key, M T::*member) {
  return Field<T, M, codec_or_default_t<C, M>, NoDefault>{key, member, Presence::required, {}};
}

// A field that takes its default when missing, in both forms; without a default function
// the default is M{} (false, 0, empty, absent). A present null is read by the codec, so it
// selects no default.
template <class C = void, class T, class M, class D = NoDefault>
constexpr auto defaulted(std::string_view key, M T::*member, D make_default = {}) {
  // D is deduced from the argument: with `[] { return 3; }` a missing key gives 3, without an
  // argument D is NoDefault.
  return Field<T, M, codec_or_default_t<C, M>, D>{key, member, Presence::defaulted, make_default};
}

// A std::optional member: null or a missing key reads as absent in the object form; in the
// array form its element must stand there (as null or a value). C is the codec of the inner
// type. Use defaulted() for an optional member that may also be left off an array.
template <class C = void, class T, class M>
constexpr auto optional(std::string_view key, std::optional<M> T::*member) {
  using Inner = codec_or_default_t<C, M>;
  return Field<T, std::optional<M>, OptionalCodec<Inner>, NoDefault>{
      key, member, Presence::optional, {}};
}

template <class T>
struct RecordCodec {
  using Fields = std::remove_cvref_t<decltype(Record<T>::fields())>;
  static constexpr std::size_t N = std::tuple_size_v<Fields>;
  using Indices = std::make_index_sequence<N>;

  // Built on the first call and shared afterwards; the language makes this initialisation safe
  // when several threads arrive at once.
  static const Fields& fields() {
    static const Fields table = Record<T>::fields();
    return table;
  }
  // The text is static because a view of it is returned; a local string would be gone by the time
  // the view is used.
  static std::string_view expected() {
    static const std::string text = "struct " + std::string(Record<T>::name);
    return text;
  }
  // Counts all fields, including those with defaults, so an array that is too short is measured
  // against the full record.
  static std::string_view expected_length() {
    static const std::string text = "struct " + std::string(Record<T>::name) + " with " +
                                    std::to_string(N) + (N == 1 ? " element" : " elements");
    return text;
  }

  static Result<T, Error> read_text(TextReader& r) {
    return detail::object_or_array_text<T>(r, expected(), read_object_text, read_array_text);
  }

  static Result<T, Error> read_value(const Value& v) {
    if (v.is_object()) {
      return read_object_value(v.as_object());
    }
    if (v.is_array()) {
      return read_array_value(v.as_array());
    }
    return fail(detail::wrong_kind(v, expected()));
  }

  // Writes the object form whichever form was read, and includes fields that hold their default.
  static void write(Writer& w, const T& value) {
    w.begin_object();
    write_fields(w, value, Indices{});
    w.end_object();
  }

  // The members alone, into an object the caller has opened: a record whose keys stand
  // flattened among others.
  static void write_members(Writer& w, const T& value) { write_fields(w, value, Indices{}); }

  // The fields from members gathered by the caller, as pairs of key and value (or pointer to
  // value), in the order met: a repeated key fails where it stands, before its value is read.
  template <class Members>
  static Result<T, Error> read_members(const Members& members) {
    T out{};
    std::bitset<N> seen;
    for (const auto& [key, member] : members) {
      const int index = find_index(key, Indices{});
      if (index < 0) {
        continue;
      }
      if (seen[static_cast<std::size_t>(index)]) {
        return fail(detail::value_error(duplicate_field_text(key_at(index, Indices{}))));
      }
      seen.set(static_cast<std::size_t>(index));
      if (auto ok = dispatch_value(index, deref(member), out, Indices{}); !ok) {
        return fail(std::move(ok.error()));
      }
    }
    if (auto missing = complete(seen, out, Indices{})) {
      return fail(detail::value_error(missing_field_text(*missing)));
    }
    return out;
  }

  // The fields from values in declaration order; more values than fields fail with
  // "invalid length n, expected {too_many}".
  static Result<T, Error> read_elements(std::span<const Value> items, std::string_view too_many) {
    T out{};
    if (auto ok = read_elements_value(items, out, Indices{}); !ok) {
      return fail(std::move(ok.error()));
    }
    if (items.size() > N) {
      return fail(detail::value_error(invalid_length_text(items.size(), too_many)));
    }
    return out;
  }

 private:
  // (The maybe_unused marks below are for a record without fields, a tagged variant's unit
  // alternative.)
  template <std::size_t... I>
  static int find_index([[maybe_unused]] std::string_view key, std::index_sequence<I...>) {
    int index = -1;
    (void)((std::get<I>(fields()).matches(key) ? (index = static_cast<int>(I), true) : false) ||
           ...);
    return index;
  }

  template <std::size_t I>
  static std::string_view key_of() {
    return std::get<I>(fields()).key;
  }
  // Gives the field's main key for a position, so a duplicate reached through an alias is reported
  // under the main key.
  template <std::size_t... I>
  static std::string_view key_at(int index, std::index_sequence<I...>) {
    std::string_view key;
    (void)((index == static_cast<int>(I) ? (key = key_of<I>(), true) : false) || ...);
    return key;
  }

  // The member is assigned after its codec has succeeded, so a failure leaves it as it was.
  template <std::size_t I>
  static Result<void, Error> read_field_text(TextReader& r, T& out) {
    const auto& f = std::get<I>(fields());
    using C = typename std::remove_cvref_t<decltype(f)>::codec;
    auto v = C::read_text(r);
    if (!v) {
      return fail(std::move(v.error()));
    }
    out.*(f.member) = std::move(*v);
    return {};
  }
  // Bridges from a run-time index to the compile-time position that selects the codec: the fold
  // tests each position and runs the read where it matches. The index must come from a successful
  // find_index(); with one outside the fields nothing would be read and success returned.
  template <std::size_t... I>
  static Result<void, Error> dispatch_text(int index, TextReader& r, T& out,
                                           std::index_sequence<I...>) {
    Result<void, Error> res;
    (void)((index == static_cast<int>(I) ? (res = read_field_text<I>(r, out), true) : false) ||
           ...);
    return res;
  }

  template <std::size_t I>
  static Result<void, Error> read_field_value(const Value& v, T& out) {
    const auto& f = std::get<I>(fields());
    using C = typename std::remove_cvref_t<decltype(f)>::codec;
    auto x = C::read_value(v);
    if (!x) {
      return fail(std::move(x.error()));
    }
    out.*(f.member) = std::move(*x);
    return {};
  }
  // The same bridge for the value road, with the same demand on the index.
  template <std::size_t... I>
  static Result<void, Error> dispatch_value(int index, const Value& v, T& out,
                                            std::index_sequence<I...>) {
    Result<void, Error> res;
    (void)((index == static_cast<int>(I) ? (res = read_field_value<I>(v, out), true) : false) ||
           ...);
    return res;
  }

  // After the object: the first required key missing in declaration order fails; every
  // other missing key takes its default. Returns the missing key, if any.
  template <std::size_t... I>
  static std::optional<std::string_view> complete(const std::bitset<N>& seen, T& out,
                                                  std::index_sequence<I...>) {
    std::optional<std::string_view> missing;
    [[maybe_unused]] auto one = [&](const auto& f, std::size_t i) {
      if (seen[i]) {
        return true;
      }
      if (f.presence == Presence::required) {
        missing = f.key;
        return false;
      }
      out.*(f.member) = f.default_value();
      return true;
    };
    (void)(one(std::get<I>(fields()), I) && ...);
    return missing;
  }

  static Result<T, Error> read_object_text(TextReader& r) {
    if (auto ok = r.enter(); !ok) {
      return fail(std::move(ok.error()));
    }
    T out{};
    std::bitset<N> seen;
    auto read = detail::each_key(r, [&](std::string_view key) -> Result<void, Error> {
      const int index = find_index(key, Indices{});
      if (index < 0) {
        if (auto ok = r.colon(); !ok) {
          return fail(std::move(ok.error()));
        }
        return r.skip_value();
      }
      if (seen[static_cast<std::size_t>(index)]) {
        // Reported before the value is read, where the object's end would have been looked
        // for.
        if (r.peek() == '}') {
          r.advance();
        }
        return fail(r.error(duplicate_field_text(key_at(index, Indices{}))));
      }
      seen.set(static_cast<std::size_t>(index));
      if (auto ok = r.colon(); !ok) {
        return fail(std::move(ok.error()));
      }
      return dispatch_text(index, r, out, Indices{});
    });
    if (!read) {
      return fail(std::move(read.error()));
    }
    r.leave();
    r.close_object();
    if (auto missing = complete(seen, out, Indices{})) {
      return fail(r.error(missing_field_text(*missing)));
    }
    return out;
  }

  template <std::size_t... I>
  static Result<void, Error> read_elements_text(TextReader& r, T& out, std::index_sequence<I...>) {
    Result<void, Error> res;
    bool first = true;
    // Stays true once the end is seen, so the remaining fields take the default path without
    // asking the reader again.
    bool ended = false;
    std::size_t present = 0;
    // Called once per field in declaration order, and a false return stops the fold. The read is
    // passed in as a closure because it needs the field's compile-time position, which f doesn't
    // carry.
    auto one = [&](const auto& f, auto read) {
      if (!ended) {
        auto more = r.next_element(first);
        if (!more) {
          res = fail(std::move(more.error()));
          return false;
        }
        ended = !*more;
        present += ended ? 0 : 1;
      }
      if (ended) {
        // An optional field fails here just as a required one does. With a required and b
        // defaulted, [1] reads a as 1 and gives b its default, while [] fails with a length of 0.
        if (f.presence != Presence::defaulted) {
          // The bracket is consumed first, so the length error is placed after the array; if the
          // array's end is itself malformed, that error is reported instead.
          if (auto ok = r.end_array(); !ok) {
            res = fail(std::move(ok.error()));
          } else {
            res = fail(r.error(invalid_length_text(present, expected_length())));
          }
          return false;
        }
        out.*(f.member) = f.default_value();
        return true;
      }
      res = read();
      return res.has_value();
    };
    (void)(one(std::get<I>(fields()), [&] { return read_field_text<I>(r, out); }) && ...);
    return res;
  }

  static Result<T, Error> read_array_text(TextReader& r) {
    if (auto ok = r.enter(); !ok) {
      return fail(std::move(ok.error()));
    }
    T out{};
    if (auto ok = read_elements_text(r, out, Indices{}); !ok) {
      return fail(std::move(ok.error()));
    }
    r.leave();
    // When every field took an element, nothing has looked for the end yet. A surplus element is
    // therefore met here, not in the fold.
    if (auto ok = r.end_array(); !ok) {
      return fail(std::move(ok.error()));
    }
    return out;
  }

  static const Value& deref(const Value& v) { return v; }
  static const Value& deref(const Value* v) { return *v; }

  // A parsed object holds each key once, so only an alias next to its key repeats a field.
  static Result<T, Error> read_object_value(const Value::Object& object) {
    return read_members(object);
  }

  template <std::size_t... I>
  static Result<void, Error> read_elements_value(std::span<const Value> items, T& out,
                                                 std::index_sequence<I...>) {
    Result<void, Error> res;
    [[maybe_unused]] auto one = [&](const auto& f, std::size_t i, auto read) {
      if (i >= items.size()) {
        if (f.presence != Presence::defaulted) {
          res = fail(detail::value_error(invalid_length_text(items.size(), expected_length())));
          return false;
        }
        out.*(f.member) = f.default_value();
        return true;
      }
      res = read(items[i]);
      return res.has_value();
    };
    (void)(one(std::get<I>(fields()), I,
               [&](const Value& v) { return read_field_value<I>(v, out); }) &&
           ...);
    return res;
  }

  static Result<T, Error> read_array_value(const Value::Array& items) {
    return read_elements(items, "fewer elements in array");
  }

  template <std::size_t... I>
  static void write_fields(Writer& w, const T& value, std::index_sequence<I...>) {
    [[maybe_unused]] auto one = [&](const auto& f) {
      using F = std::remove_cvref_t<decltype(f)>;
      using C = typename F::codec;
      if constexpr (detail::is_optional<typename F::member_type>) {
        if (f.omit_default && !(value.*(f.member)).has_value()) {
          return;
        }
      }
      w.key(f.key);
      C::write(w, value.*(f.member));
    };
    (one(std::get<I>(fields())), ...);
  }
};

// Yields to a full specialisation of Codec for the same type, so a record can still be given a
// codec written by hand.
template <class T>
requires HasRecord<T>
struct Codec<T> : RecordCodec<T> {
};

// ---------------------------------------------------------------------------------------------
// Enumerations: a member travels as its JSON name; readers also take {"name": null}.

template <class E>
struct EnumCodec {
  // A reference to the table itself, so the table must have static storage. The std::tuple_size
  // below works for a std::array but not for a built-in array.
  static constexpr auto& members = Enum<E>::members;
  static constexpr std::size_t M = std::tuple_size_v<std::remove_cvref_t<decltype(members)>>;
  // The names again, without their enumerators, because unknown_variant_text() takes a pointer to
  // adjacent names and a count.
  static constexpr std::array<std::string_view, M> names = [] {
    std::array<std::string_view, M> out{};
    for (std::size_t i = 0; i < M; ++i) {
      out[i] = members[i].second;
    }
    return out;
  }();

  // An exact match over the table. If two entries share a name, reading gives the first one's
  // enumerator.
  static std::optional<E> lookup(std::string_view name) {
    for (const auto& [member, json_name] : members) {
      if (json_name == name) {
        return member;
      }
    }
    return std::nullopt;
  }
  // Shared by both roads, so an unknown name is answered with the same list of accepted names, in
  // table order.
  static std::string unknown(std::string_view found) {
    return unknown_variant_text(found, names.data(), names.size());
  }
  // Where an enumerator is listed under several names, the first is written while all of them can
  // be read. One that isn't listed gets an empty view, so every value to be written needs an entry
  // in the table.
  static std::string_view name_of(E e) {
    for (const auto& [member, json_name] : members) {
      if (member == e) {
        return json_name;
      }
    }
    return {};
  }

  static Result<E, Error> read_text(TextReader& r) {
    auto c = r.peek();
    if (!c) {
      return fail(r.peek_error(detail::kEofValue));
    }
    if (*c == '"') {
      auto s = r.read_string_here();
      if (!s) {
        return fail(std::move(s.error()));
      }
      if (auto e = lookup(*s)) {
        return *e;
      }
      return fail(r.error(unknown(*s)));
    }
    if (*c != '{') {
      return fail(r.peek_error("expected value"));
    }
    // From here on the object form is read by hand, one token at a time, because exactly one key
    // with a null value is accepted.
    if (auto ok = r.enter(); !ok) {
      return fail(std::move(ok.error()));
    }
    c = r.peek();
    if (!c) {
      return fail(r.peek_error("EOF while parsing an object"));
    }
    // An empty object names no member. It is refused before the test for a quote, which would
    // otherwise blame the key's type.
    if (*c == '}') {
      return fail(r.peek_error("expected value"));
    }
    if (*c != '"') {
      return fail(r.peek_error("key must be a string"));
    }
    auto s = r.read_string_here();
    if (!s) {
      return fail(std::move(s.error()));
    }
    // Looked up before the colon is read, so an unknown name is reported ahead of anything wrong
    // with its value.
    const auto e = lookup(*s);
    if (!e) {
      return fail(r.error(unknown(*s)));
    }
    if (auto ok = r.colon(); !ok) {
      return fail(std::move(ok.error()));
    }
    c = r.peek();
    if (!c) {
      return fail(r.peek_error(detail::kEofValue));
    }
    // The members carry no data, so null is the one value accepted after the name.
    if (*c != 'n') {
      return fail(r.invalid_type("unit"));
    }
    r.advance();
    if (auto ok = r.read_ident("ull"); !ok) {
      return fail(std::move(ok.error()));
    }
    c = r.peek();
    // An empty c also differs from '}', so the end of input comes in here too, and the failure is
    // then chosen by whether c holds a character.
    if (c != '}') {
      // A comma or a second member is refused where it stands, as "}" is after "{".
      return fail(c ? r.peek_error("expected value") : r.error("EOF while parsing an object"));
    }
    r.advance();
    // Pairs with the enter() above; the string form returned earlier without entering anything.
    r.leave();
    return *e;
  }

  static Result<E, Error> read_value(const Value& v) {
    if (v.is_string()) {
      if (auto e = lookup(v.as_string())) {
        return *e;
      }
      return fail(detail::value_error(unknown(v.as_string())));
    }
    if (v.is_object()) {
      const auto& o = v.as_object();
      // Refuses both {} and objects with several keys, which also makes it valid to dereference
      // begin() below.
      if (o.size() != 1) {
        return fail(detail::value_error(invalid_value_text("map", "map with a single key")));
      }
      const auto& [key, member] = *o.begin();
      const auto e = lookup(key);
      if (!e) {
        return fail(detail::value_error(unknown(key)));
      }
      // Checked after the name, in the same order as on the text road: {"unknown": 5} is reported
      // for its name, not for the 5.
      if (!member.is_null()) {
        return fail(detail::wrong_kind(member, "unit"));
      }
      return *e;
    }
    // A number or a list is reported as the wrong type here, while the text road answers it with
    // "expected value".
    return fail(detail::wrong_kind(v, "string or map"));
  }

  static void write(Writer& w, E e) { w.string(name_of(e)); }
};

template <class E>
requires HasEnum<E>
struct Codec<E> : EnumCodec<E> {
};

// ---------------------------------------------------------------------------------------------
// Tagged variants: a std::variant whose alternatives are records, told apart by a tag member.

template <class V>
struct Tagged {};

template <class V>
concept HasTagged = requires {
  Tagged<V>::name;
  Tagged<V>::tag;
  Tagged<V>::names;
};

// Written as one object, the tag first, then the alternative's fields. Read from an object
// whose tag may stand anywhere among the members (members the alternative lacks are
// ignored), or from an array whose first element is the tag and the rest the alternative's
// fields in order. Both roads read the fields from parsed values, so they give the same
// messages; the text road adds the position after the whole value.
template <class V>
struct TaggedCodec {
  using Trait = Tagged<V>;
  static constexpr std::size_t N = std::variant_size_v<V>;
  static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(Trait::names)>> == N,
                "one tag name per alternative, in the variant's order");
  using Indices = std::make_index_sequence<N>;

  static constexpr std::string_view expected() { return Trait::name; }
  static constexpr std::string_view tag_expected() { return "variant identifier"; }

  static std::string_view name_of(const V& v) { return Trait::names[v.index()]; }

  static Result<V, Error> read_text(TextReader& r) {
    return detail::object_or_array_text<V>(r, expected(), object_text, array_text);
  }

  static Result<V, Error> read_value(const Value& v) {
    if (v.is_object()) {
      std::optional<std::size_t> index;
      std::vector<std::pair<std::string_view, const Value*>> members;
      for (const auto& [key, member] : v.as_object()) {
        if (key != Trait::tag) {
          members.emplace_back(key, &member);
          continue;
        }
        if (!member.is_string()) {
          return fail(detail::wrong_kind(member, tag_expected()));
        }
        auto found = lookup(member.as_string());
        if (!found) {
          return fail(detail::value_error(std::move(found.error())));
        }
        index = *found;
      }
      if (!index) {
        return fail(detail::value_error(missing_field_text(Trait::tag)));
      }
      return from_members(*index, members);
    }
    if (v.is_array()) {
      const auto& elements = v.as_array();
      if (elements.empty()) {
        return fail(detail::value_error(missing_field_text(Trait::tag)));
      }
      if (!elements[0].is_string()) {
        return fail(detail::wrong_kind(elements[0], tag_expected()));
      }
      auto index = lookup(elements[0].as_string());
      if (!index) {
        return fail(detail::value_error(std::move(index.error())));
      }
      return from_elements(*index, std::span(elements).subspan(1));
    }
    return fail(detail::wrong_kind(v, expected()));
  }

  static void write(Writer& w, const V& v) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }

  // The tag and the alternative's fields, into an object the caller has opened.
  static void write_members(Writer& w, const V& v) {
    w.key(Trait::tag);
    w.string(name_of(v));
    std::visit(
        [&](const auto& alternative) {
          RecordCodec<std::remove_cvref_t<decltype(alternative)>>::write_members(w, alternative);
        },
        v);
  }

 private:
  using Members = std::span<const std::pair<std::string_view, const Value*>>;

  static Result<std::size_t, std::string> lookup(std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
      if (Trait::names[i] == name) {
        return i;
      }
    }
    return fail(unknown_variant_text(name, Trait::names.data(), N));
  }

  template <std::size_t I>
  static Result<V, Error> alternative_from_members(Members members) {
    auto out = RecordCodec<std::variant_alternative_t<I, V>>::read_members(members);
    if (!out) {
      return fail(std::move(out.error()));
    }
    return V(std::in_place_index<I>, std::move(*out));
  }
  template <std::size_t I>
  static Result<V, Error> alternative_from_elements(std::span<const Value> elements) {
    using R = RecordCodec<std::variant_alternative_t<I, V>>;
    static const std::string too_many =
        std::to_string(R::N) + (R::N == 1 ? " element" : " elements") + " in sequence";
    auto out = R::read_elements(elements, too_many);
    if (!out) {
      return fail(std::move(out.error()));
    }
    return V(std::in_place_index<I>, std::move(*out));
  }
  static Result<V, Error> from_members(std::size_t index, Members members) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      Result<V, Error> out = fail(Error{});
      (void)((index == I ? (out = alternative_from_members<I>(members), true) : false) || ...);
      return out;
    }
    (Indices{});
  }
  static Result<V, Error> from_elements(std::size_t index, std::span<const Value> elements) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      Result<V, Error> out = fail(Error{});
      (void)((index == I ? (out = alternative_from_elements<I>(elements), true) : false) || ...);
      return out;
    }
    (Indices{});
  }

  // The tag where it stands in text: a string naming an alternative, checked as soon as read.
  static Result<std::size_t, Error> tag_text(TextReader& r) {
    const auto c = r.peek();
    if (!c) {
      return fail(r.peek_error(detail::kEofValue));
    }
    if (*c != '"') {
      return fail(r.invalid_type(tag_expected()));
    }
    auto name = r.read_string_here();
    if (!name) {
      return fail(std::move(name.error()));
    }
    auto index = lookup(*name);
    if (!index) {
      return fail(r.error(index.error()));
    }
    return *index;
  }

  // A failure of the fields, placed after the whole value.
  static Result<V, Error> placed(TextReader& r, Result<V, Error> out) {
    if (!out) {
      return fail(r.error(out.error().message));
    }
    return out;
  }

  static Result<V, Error> object_text(TextReader& r) {
    if (auto ok = r.enter(); !ok) {
      return fail(std::move(ok.error()));
    }
    std::optional<std::size_t> index;
    std::vector<std::pair<std::string, Value>> set_aside;
    auto read = detail::each_key(r, [&](std::string_view key) -> Result<void, Error> {
      const bool is_tag = key == Trait::tag;
      if (is_tag && index) {
        return fail(r.error(duplicate_field_text(Trait::tag)));
      }
      std::string name(key);
      if (auto ok = r.colon(); !ok) {
        return fail(std::move(ok.error()));
      }
      if (is_tag) {
        auto tag = tag_text(r);
        if (!tag) {
          return fail(std::move(tag.error()));
        }
        index = *tag;
        return {};
      }
      auto value = r.read_value();
      if (!value) {
        return fail(std::move(value.error()));
      }
      set_aside.emplace_back(std::move(name), std::move(*value));
      return {};
    });
    if (!read) {
      return fail(std::move(read.error()));
    }
    r.close_object();
    r.leave();
    if (!index) {
      return fail(r.error(missing_field_text(Trait::tag)));
    }
    std::vector<std::pair<std::string_view, const Value*>> members;
    members.reserve(set_aside.size());
    for (const auto& [key, value] : set_aside) {
      members.emplace_back(key, &value);
    }
    return placed(r, from_members(*index, members));
  }

  static Result<V, Error> array_text(TextReader& r) {
    if (auto ok = r.enter(); !ok) {
      return fail(std::move(ok.error()));
    }
    bool first = true;
    auto has_tag = r.next_element(first);
    if (!has_tag) {
      return fail(std::move(has_tag.error()));
    }
    if (!*has_tag) {
      if (auto ok = r.end_array(); !ok) {
        return fail(std::move(ok.error()));
      }
      r.leave();
      return fail(r.error(missing_field_text(Trait::tag)));
    }
    auto index = tag_text(r);
    if (!index) {
      return fail(std::move(index.error()));
    }
    std::vector<Value> elements;
    auto read = detail::each_element(r, first, [&]() -> Result<void, Error> {
      auto value = r.read_value();
      if (!value) {
        return fail(std::move(value.error()));
      }
      elements.push_back(std::move(*value));
      return {};
    });
    if (!read) {
      return fail(std::move(read.error()));
    }
    if (auto ok = r.end_array(); !ok) {
      return fail(std::move(ok.error()));
    }
    r.leave();
    return placed(r, from_elements(*index, elements));
  }
};

template <class V>
requires HasTagged<V>
struct Codec<V> : TaggedCodec<V> {
};

// ---------------------------------------------------------------------------------------------
// Top level.

// Reads a whole document: only whitespace may stand around the one value.
template <class T, class C = Codec<T>>
Result<T, Error> read_text(std::string_view document) {
  TextReader reader(document);
  auto v = C::read_text(reader);
  if (!v) {
    return v;
  }
  // Looks at what follows once the value has been read: in "1 2" the 1 is read well, yet the call
  // fails. An error inside the value has already been returned by then.
  if (auto ok = reader.finish(); !ok) {
    return fail(std::move(ok.error()));
  }
  return v;
}

// Reads one value where the reader stands; the reader then stands just after it.
template <class T, class C = Codec<T>>
Result<T, Error> read_text(TextReader& reader) {
  // Doesn't call finish(), so the caller can go on reading whatever follows the value.
  return C::read_text(reader);
}

template <class T, class C = Codec<T>>
Result<T, Error> read_value(const Value& value) {
  return C::read_value(value);
}

template <class T, class C = Codec<T>>
std::string write_pretty(const T& value) {
  // The mode must fit the take call at the end: both text modes are collected with take_text(),
  // the value mode with take_value().
  Writer w(Writer::Mode::pretty);
  C::write(w, value);
  return w.take_text();
}

template <class T, class C = Codec<T>>
std::string write_compact(const T& value) {
  Writer w(Writer::Mode::compact);
  C::write(w, value);
  return w.take_text();
}

template <class T, class C = Codec<T>>
Value to_value(const T& value) {
  // Runs the same write road as the text forms, so a codec needs no extra code to produce a Value,
  // and the result has the same keys and nulls as the written text.
  Writer w(Writer::Mode::value);
  C::write(w, value);
  return w.take_value();
}

}  // namespace zelmo::json
