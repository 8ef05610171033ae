/*
 * Finds an embedded asset by exact path and decompresses it anew on every call, adding the
 * security policy to the index page alone.
 */
#include <brotli/decode.h>

#include "app/shell/host/panel_assets.hpp"

namespace zelmo::shell::host {

std::optional<ServedAsset> panel_asset(std::string_view path) {
  if (path == "/" || path.empty())
    path = "/index.html";
  for (const auto& asset : panel_assets()) {
    if (asset.path != path)
      continue;
    ServedAsset out;
    out.mime = std::string(asset.mime);
    out.bytes.resize(asset.size);
    // Goes in as the room in the buffer and comes back as the bytes written, so a shorter result
    // is caught too.
    std::size_t decoded = asset.size;
    if (BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded,
                                out.bytes.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != asset.size) {
      return std::nullopt;
    }
    if (asset.path == "/index.html") {
      out.content_security_policy = std::string(panel_content_security_policy());
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace zelmo::shell::host
