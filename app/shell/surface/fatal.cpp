#include "app/shell/surface/fatal.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/logs/log.hpp"

namespace zelmo::shell {

void fatal_stop(std::string_view text, int code) {
  log::error("zelmo_pos_lib", text);
  std::fprintf(stderr, "zelmo-pos: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace zelmo::shell
