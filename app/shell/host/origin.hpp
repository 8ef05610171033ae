#pragma once

// Origins of web pages, taken from a parsed address (never matched as text).

#include <optional>
#include <string>
#include <string_view>

#include "app/shell/host/call.hpp"

namespace zelmo::shell::host {

// The scheme of the program's own assets, registered secure with the web engine; not the
// pairing link's scheme. Pages served from it are the "local" origin.
inline constexpr std::string_view kAssetScheme = "zelmo-app";
inline constexpr std::string_view kAssetHost = "panel";

// "scheme://host[:port]" of an absolute address, scheme and host in lower case and the port
// left out when it is the scheme's default; none for a text that is not an absolute address
// with a host.
std::optional<std::string> origin_of(std::string_view address);

// The caller origin of a page at `address`: local for the program's assets. None when the
// address has no origin.
std::optional<CallerOrigin> caller_origin_of(std::string_view address);

// The address of an asset path ("index.html", "/assets/x.js").
std::string asset_address(std::string_view path);

}  // namespace zelmo::shell::host
