#include "app/shell/system/command_line.hpp"

#include <cstring>

#include "app/shell/host/host.hpp"

namespace zelmo::shell {

void hide_links_from_command_line(int argc, char** argv) {
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    if (host::is_scheme_link(argv[i])) {
      char* rest = argv[i] + host::kLinkScheme.size() + 1;
      std::memset(rest, 0, std::strlen(rest));
    }
  }
}

}  // namespace zelmo::shell
