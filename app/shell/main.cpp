#include <cstdio>

#include "app/shell/version.hpp"

// The desktop shell is not built yet; the executable reports what it is and exits.
int main() {
  std::printf("%s\n", zelmo::shell::version_label().c_str());
  return 0;
}
