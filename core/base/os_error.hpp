#pragma once

#include <string>
#include <system_error>

namespace zelmo {

// An operating-system error as users see it: "Permission denied (os error 13)".
std::string os_error_text(const std::error_code& ec);
std::string os_error_text(int errno_value);

}  // namespace zelmo
