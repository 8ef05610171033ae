#include "app/shell/system/version.hpp"

#include "core/build_settings.hpp"

namespace zelmo::shell {

std::string version_label() {
  return std::string("zelmo-pos ") + build::kVersion;
}

}  // namespace zelmo::shell
