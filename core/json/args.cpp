#include "core/json/args.hpp"

namespace zelmo::json {

Error invalid_args(std::string_view command, std::string_view key, std::string_view error) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += error;
  return Error{std::move(out)};
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  std::string out = "command ";
  out += command;
  out += " missing required key ";
  out += key;
  return out;
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  std::string out = "command ";
  out += command;
  out += " expected a value for key ";
  out += key;
  out += " but the IPC call used a bytes payload";
  return out;
}

}  // namespace zelmo::json
