#pragma once

// Reading the arguments the desktop host hands a command as one JSON object.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/json/codec.hpp"
#include "core/json/value.hpp"

namespace zelmo::json {

// A command's arguments: the parsed argument object, or a call that carried raw bytes
// instead. Holds a reference: the object must outlive it.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const Value& object)
      : command_(command), object_(&object) {}
  static CommandArgs bytes_payload(std::string_view command) { return CommandArgs(command); }

  std::string_view command() const { return command_; }
  bool is_bytes_payload() const { return object_ == nullptr; }
  // The argument's value, or nullptr when it is absent (or the payload is bytes).
  const Value* find(std::string_view key) const {
    return object_ == nullptr ? nullptr : object_->find(key);
  }

 private:
  explicit CommandArgs(std::string_view command) : command_(command) {}
  std::string_view command_;
  const Value* object_ = nullptr;
};

// "invalid args `{key}` for command `{command}`: {error}"
Error invalid_args(std::string_view command, std::string_view key, std::string_view error);
// "command {command} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);
// "command {command} expected a value for key {key} but the IPC call used a bytes payload"
std::string bytes_payload_text(std::string_view command, std::string_view key);

// A required argument; every failure comes wrapped in the "invalid args" text.
template <class T, class C = Codec<T>>
Result<T, Error> required_arg(const CommandArgs& args, std::string_view key) {
  if (args.is_bytes_payload()) {
    return fail(invalid_args(args.command(), key, bytes_payload_text(args.command(), key)));
  }
  const Value* v = args.find(key);
  if (v == nullptr) {
    return fail(invalid_args(args.command(), key, missing_key_text(args.command(), key)));
  }
  auto out = C::read_value(*v);
  if (!out) {
    return fail(invalid_args(args.command(), key, out.error().message));
  }
  return out;
}

// An optional argument: absent or null is not read and gives nullopt.
template <class T, class C = Codec<T>>
Result<std::optional<T>, Error> optional_arg(const CommandArgs& args, std::string_view key) {
  if (args.is_bytes_payload()) {
    return fail(invalid_args(args.command(), key, bytes_payload_text(args.command(), key)));
  }
  const Value* v = args.find(key);
  if (v == nullptr || v->is_null()) {
    return std::optional<T>();
  }
  auto out = C::read_value(*v);
  if (!out) {
    return fail(invalid_args(args.command(), key, out.error().message));
  }
  return std::optional<T>(std::move(*out));
}

}  // namespace zelmo::json
