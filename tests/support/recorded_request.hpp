#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelmo::test {

// One HTTP request as a fake server received it.
struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;

  // The first header of that name (case-insensitive), or none.
  std::optional<std::string> header(std::string_view name) const;
  // The header names in order, for checking which comes first.
  std::vector<std::string> header_names() const;
};

}  // namespace zelmo::test
