#pragma once

// The program's own assets as the host serves them: decoded bytes, their type and, for pages,
// the content security policy sent with them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmo::shell::host {

struct ServedAsset {
  std::string mime;
  std::vector<std::uint8_t> bytes;
  std::string content_security_policy;  // empty: none sent
};

// Looks an asset up by its path ("/index.html", "/assets/index-1a2b.js"); none when the
// program has no such asset or it cannot be decoded. Called on the host's main thread.
using AssetLookup = std::function<std::optional<ServedAsset>(std::string_view path)>;

}  // namespace zelmo::shell::host
