#include "core/base/os_error.hpp"

#include <string_view>

namespace zelmo {

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  }
#if defined(_WIN32)
  // On Windows Boost's system category (every Asio socket error, Winsock's codes) reaches the
  // standard side under its own identity, not as the system category it is: said as the
  // system's, with its number, as on Linux.
  if (std::string_view(ec.category().name()) == "system") {
    return os_error_text(std::error_code(ec.value(), std::system_category()));
  }
#endif
  return ec.message();
}

std::string os_error_text(int errno_value) {
  return os_error_text(std::error_code(errno_value, std::generic_category()));
}

}  // namespace zelmo
