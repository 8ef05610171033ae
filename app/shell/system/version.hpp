#pragma once

#include <string>

namespace zelmo::shell {

// The label the shell shows and reports as its version.
std::string version_label();

}  // namespace zelmo::shell
