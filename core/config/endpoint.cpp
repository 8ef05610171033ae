/*
 * Reads and writes an endpoint as JSON, where a tag names one of three variants and the other data
 * gives its fields. Input comes either from a text reader or from a parsed value, as an object or
 * as an array with the tag first. All these roads turn the tag into an index and end in the same
 * two builders, one for named members and one for ordered elements. The builders report plain
 * messages; the text road adds the reader's position to them, the value road does not.
 */
#include "core/config/endpoint.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zelmo {

namespace {

using json::Error;
using json::Value;

// The order matters: a position here is the kind number the builders test and also the index of
// the alternative in the Endpoint variant. Reordering one side alone would write wrong tags.
constexpr std::array<std::string_view, 3> kKinds{"spooler", "socket", "builtin"};
constexpr std::string_view kEndpointName = "internally tagged enum Endpoint";
constexpr std::string_view kTagName = "variant identifier";

// A member set aside while looking for the tag: its key and value, in the order met.
using Member = std::pair<std::string_view, const Value*>;

Result<std::size_t, std::string> kind_index(std::string_view name) {
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i] == name) {
      return i;
    }
  }
  // The failure text is built from the whole list, so a name added to kKinds appears in it without
  // further change.
  return fail(json::unknown_variant_text(name, kKinds.data(), kKinds.size()));
}

// A member's value by its JSON codec, with the message alone (the value road has no position).
template <class T>
Result<T, std::string> field_value(const Value& v) {
  auto read = json::Codec<T>::read_value(v);
  if (!read) {
    return fail(std::move(read.error().message));
  }
  return std::move(*read);
}

Result<std::string, std::string> text_field(const Value& v) {
  return field_value<std::string>(v);
}

Result<std::uint16_t, std::string> port_field(const Value& v) {
  return field_value<std::uint16_t>(v);
}

// The variant's fields from the members that stood beside the tag. A repeat counts as the
// fault where it stands, before the value it holds is looked at.
Result<Endpoint, std::string> from_members(std::size_t kind, std::span<const Member> members) {
  // Members other than "name" are skipped, so unknown keys are accepted. Faults are reported in
  // member order: a first name that is not a string fails on its type before a second name is
  // seen.
  if (kind == 0) {
    std::optional<std::string> name;
    for (const auto& [key, value] : members) {
      if (key != "name") {
        continue;
      }
      if (name) {
        return fail(json::duplicate_field_text("name"));
      }
      auto text = text_field(*value);
      if (!text) {
        return fail(std::move(text.error()));
      }
      name = std::move(*text);
    }
    if (!name) {
      return fail(json::missing_field_text("name"));
    }
    return SpoolerEndpoint{std::move(*name)};
  }
  // Host and port may come in either order, and the optionals record which have been met. When
  // both are absent, the missing host is the one reported.
  if (kind == 1) {
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    for (const auto& [key, value] : members) {
      if (key == "host") {
        if (host) {
          return fail(json::duplicate_field_text("host"));
        }
        auto text = text_field(*value);
        if (!text) {
          return fail(std::move(text.error()));
        }
        host = std::move(*text);
      } else if (key == "port") {
        // Tests presence, not value, so a repeat is caught even after a port of 0.
        if (port) {
          return fail(json::duplicate_field_text("port"));
        }
        auto number = port_field(*value);
        if (!number) {
          return fail(std::move(number.error()));
        }
        port = *number;
      }
    }
    if (!host) {
      return fail(json::missing_field_text("host"));
    }
    if (!port) {
      return fail(json::missing_field_text("port"));
    }
    return SocketEndpoint{std::move(*host), *port};
  }
  // Kind 2 has no fields, and any members beside the tag are ignored without being looked at.
  return BuiltinEndpoint{};
}

// The variant's fields from the elements after the tag: each read in turn, then a count check.
Result<Endpoint, std::string> from_elements(std::size_t kind, std::span<const Value> elements) {
  const std::size_t n = elements.size();
  // A surplus is reported only after the wanted element reads well, so a bad name wins over a
  // wrong count. The count excludes the tag: ["spooler", "a", "b"] reports length 2.
  if (kind == 0) {
    if (n == 0) {
      return fail(json::invalid_length_text(0, "struct variant Endpoint::Spooler with 1 element"));
    }
    auto name = text_field(elements[0]);
    if (!name) {
      return fail(std::move(name.error()));
    }
    if (n > 1) {
      return fail(json::invalid_length_text(n, "1 element in sequence"));
    }
    return SpoolerEndpoint{std::move(*name)};
  }
  if (kind == 1) {
    constexpr std::string_view expected = "struct variant Endpoint::Socket with 2 elements";
    if (n == 0) {
      return fail(json::invalid_length_text(0, expected));
    }
    auto host = text_field(elements[0]);
    if (!host) {
      return fail(std::move(host.error()));
    }
    // Checked after the host is read, so ["socket", 5] fails on the host's type and ["socket",
    // "h"] on length 1.
    if (n == 1) {
      return fail(json::invalid_length_text(1, expected));
    }
    auto port = port_field(elements[1]);
    if (!port) {
      return fail(std::move(port.error()));
    }
    // ["socket", "h", 9100, 1] arrives here with n = 3 and fails, though both fields were read.
    if (n > 2) {
      return fail(json::invalid_length_text(n, "2 elements in sequence"));
    }
    return SocketEndpoint{std::move(*host), *port};
  }
  // Stricter than the object form: surplus elements are an error here, while surplus members are
  // not.
  if (n > 0) {
    return fail(json::invalid_length_text(n, "0 elements in sequence"));
  }
  return BuiltinEndpoint{};
}

Result<std::size_t, std::string> tag_from_value(const Value& v) {
  if (!v.is_string()) {
    return fail(json::invalid_type_text(json::describe(v), kTagName));
  }
  return kind_index(v.as_string());
}

// The tag where it stands in text: a string naming a variant, checked as soon as it is read.
Result<std::size_t, Error> tag_from_text(json::TextReader& r) {
  const auto next = r.peek();
  if (!next) {
    return fail(r.peek_error("EOF while parsing a value"));
  }
  // Only a quote can begin a tag, so any other value is refused before it is read.
  if (*next != '"') {
    return fail(r.invalid_type(kTagName));
  }
  auto name = r.read_string_here();
  if (!name) {
    return fail(std::move(name.error()));
  }
  auto kind = kind_index(*name);
  if (!kind) {
    // Raised right after the name is read, so the position belongs to the tag and not to the end
    // of the endpoint.
    return fail(r.error(kind.error()));
  }
  return *kind;
}

// The tag may stand anywhere in the object, so the fields cannot be typed as they are met. Other
// members are parsed into generic values and set aside, and the variant is built once the object
// is closed. Syntax errors and a bad tag therefore come up before any fault in a field.
Result<Endpoint, Error> object_from_text(json::TextReader& r) {
  if (auto entered = r.enter(); !entered) {
    return fail(std::move(entered.error()));
  }
  std::optional<std::size_t> kind;
  std::vector<std::pair<std::string, Value>> set_aside;
  bool first = true;
  for (;;) {
    auto key = r.next_key(first);
    if (!key) {
      return fail(std::move(key.error()));
    }
    if (!*key) {
      break;
    }
    const bool is_tag = **key == "kind";
    // A second tag fails at its key, before its colon or value is read.
    if (is_tag && kind) {
      return fail(r.error(json::duplicate_field_text("kind")));
    }
    std::string name(**key);
    if (auto colon = r.colon(); !colon) {
      return fail(std::move(colon.error()));
    }
    if (is_tag) {
      auto tag = tag_from_text(r);
      if (!tag) {
        return fail(std::move(tag.error()));
      }
      kind = *tag;
      continue;
    }
    auto value = r.read_value();
    if (!value) {
      return fail(std::move(value.error()));
    }
    set_aside.emplace_back(std::move(name), std::move(*value));
  }
  // The object is closed and the nesting level left before the fields are checked, so their errors
  // carry a position after the closing brace.
  r.close_object();
  r.leave();
  if (!kind) {
    return fail(r.error(json::missing_field_text("kind")));
  }
  // Built only now that set_aside has stopped growing: a vector that grows moves its elements,
  // which would leave these keys and pointers dangling.
  std::vector<Member> members;
  members.reserve(set_aside.size());
  for (const auto& [key, value] : set_aside) {
    members.emplace_back(key, &value);
  }
  auto endpoint = from_members(*kind, members);
  if (!endpoint) {
    return fail(r.error(endpoint.error()));
  }
  return std::move(*endpoint);
}

// The tag must come first here, so its name is checked before the remaining elements are read.
// They are still collected whole, because the count check needs their total.
Result<Endpoint, Error> array_from_text(json::TextReader& r) {
  if (auto entered = r.enter(); !entered) {
    return fail(std::move(entered.error()));
  }
  bool first = true;
  auto has_tag = r.next_element(first);
  if (!has_tag) {
    return fail(std::move(has_tag.error()));
  }
  // An empty array is well-formed JSON, so it is closed properly and then refused for its missing
  // tag.
  if (!*has_tag) {
    if (auto end = r.end_array(); !end) {
      return fail(std::move(end.error()));
    }
    r.leave();
    return fail(r.error(json::missing_field_text("kind")));
  }
  auto kind = tag_from_text(r);
  if (!kind) {
    return fail(std::move(kind.error()));
  }
  std::vector<Value> elements;
  for (;;) {
    auto more = r.next_element(first);
    if (!more) {
      return fail(std::move(more.error()));
    }
    if (!*more) {
      break;
    }
    auto value = r.read_value();
    if (!value) {
      return fail(std::move(value.error()));
    }
    elements.push_back(std::move(*value));
  }
  if (auto end = r.end_array(); !end) {
    return fail(std::move(end.error()));
  }
  r.leave();
  auto endpoint = from_elements(*kind, elements);
  if (!endpoint) {
    return fail(r.error(endpoint.error()));
  }
  return std::move(*endpoint);
}

}  // namespace

// Peeks at the next character to choose the form; the chosen function then reads the opening
// bracket itself.
Result<Endpoint, Error> read_endpoint(json::TextReader& r) {
  const auto next = r.peek();
  if (!next) {
    return fail(r.peek_error("EOF while parsing a value"));
  }
  if (*next == '{') {
    return object_from_text(r);
  }
  if (*next == '[') {
    return array_from_text(r);
  }
  return fail(r.invalid_type(kEndpointName));
}

// The lambda gives every early return one exit, where the plain message is wrapped into an Error.
Result<Endpoint, Error> endpoint_from_value(const Value& v) {
  auto endpoint = [&]() -> Result<Endpoint, std::string> {
    if (v.is_object()) {
      std::optional<std::size_t> kind;
      std::vector<Member> members;
      for (const auto& [key, value] : v.as_object()) {
        if (key != "kind") {
          // Members met before the tag are kept too, since their meaning is unknown until the kind
          // is.
          members.emplace_back(key, &value);
          continue;
        }
        auto tag = tag_from_value(value);
        if (!tag) {
          return fail(std::move(tag.error()));
        }
        kind = *tag;
      }
      if (!kind) {
        return fail(json::missing_field_text("kind"));
      }
      return from_members(*kind, members);
    }
    if (v.is_array()) {
      const auto& elements = v.as_array();
      if (elements.empty()) {
        return fail(json::missing_field_text("kind"));
      }
      auto kind = tag_from_value(elements[0]);
      if (!kind) {
        return fail(std::move(kind.error()));
      }
      // Skips the tag, so the builder's element 0 is the first field. The empty case was refused
      // above, which keeps subspan(1) within bounds.
      return from_elements(*kind, std::span(elements).subspan(1));
    }
    return fail(json::invalid_type_text(json::describe(v), kEndpointName));
  }();
  if (!endpoint) {
    return fail(Error{std::move(endpoint.error())});
  }
  return std::move(*endpoint);
}

std::string_view endpoint_kind(const Endpoint& endpoint) {
  // Catches a variant added without a name, but not a different order. The index is used
  // unchecked, so the endpoint must hold a value.
  static_assert(std::variant_size_v<Endpoint> == kKinds.size());
  return kKinds[endpoint.index()];
}

// Writes the object form with the tag first, using the keys from_members looks for. A builtin
// endpoint matches neither branch and comes out as its tag alone.
void write_endpoint(json::Writer& w, const Endpoint& endpoint) {
  w.begin_object();
  w.key("kind");
  w.string(endpoint_kind(endpoint));
  if (const auto* spooler = std::get_if<SpoolerEndpoint>(&endpoint)) {
    w.key("name");
    w.string(spooler->name);
  } else if (const auto* socket = std::get_if<SocketEndpoint>(&endpoint)) {
    w.key("host");
    w.string(socket->host);
    w.key("port");
    w.integer(std::uint64_t{socket->port});
  }
  w.end_object();
}

Result<Endpoint, Error> read_endpoint_arg(const json::CommandArgs& args, std::string_view key) {
  return json::required_arg<Endpoint>(args, key);
}

}  // namespace zelmo
