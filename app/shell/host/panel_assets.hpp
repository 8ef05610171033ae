#pragma once

// The printer panel's assets, embedded brotli-compressed by the build and decoded when
// served. Built by tools/build_panel_assets.py from app/panel/.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/shell/host/assets.hpp"

namespace zelmo::shell::host {

struct PanelAsset {
  std::string_view path;  // "/index.html", "/assets/index-<hash>.js", ...
  std::string_view mime;
  std::span<const unsigned char> compressed;
  std::size_t size;  // decoded
};

const std::vector<PanelAsset>& panel_assets();
// The policy sent with "/index.html": the page's own plus the hash of each inline script.
std::string_view panel_content_security_policy();

// The asset at `path`, decoded; none for an unknown path or one that does not decode to its
// recorded size. "/" is "/index.html".
std::optional<ServedAsset> panel_asset(std::string_view path);

}  // namespace zelmo::shell::host
