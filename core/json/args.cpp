/*
 * Builds the texts for command arguments that can't be read: the two inner texts say what went
 * wrong with a key, and invalid_args appends such a text, or a codec's message, after its own
 * prefix.
 */
#include "core/json/args.hpp"

namespace zelmo::json {

Error invalid_args(std::string_view command, std::string_view key, std::string_view error) {
  return Error{concat({"invalid args `", key, "` for command `", command, "`: ", error})};
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return concat({"command ", command, " missing required key ", key});
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return concat({"command ", command, " expected a value for key ", key,
                 " but the IPC call used a bytes payload"});
}

}  // namespace zelmo::json
