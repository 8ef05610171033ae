/*
 * Answers questions about recorded headers by walking them in received order; lookup lowers both
 * names, so "content-type" finds "Content-Type", while returned names keep their original
 * spelling.
 */
#include "tests/support/recorded_request.hpp"

#include "core/base/unicode.hpp"

namespace zelmo::test {

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string wanted = unicode::to_lower(name);
  for (const auto& [key, value] : headers) {
    if (unicode::to_lower(key) == wanted) {
      return value;
    }
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& header : headers) {
    names.push_back(header.first);
  }
  return names;
}

}  // namespace zelmo::test
