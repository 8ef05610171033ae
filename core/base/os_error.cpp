/*
 * Appends the number only to system and generic category errors; a raw errno is wrapped as
 * generic, so it always carries one.
 */
#include "core/base/os_error.hpp"

namespace zelmo {

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  }
  return ec.message();
}

std::string os_error_text(int errno_value) {
  return os_error_text(std::error_code(errno_value, std::generic_category()));
}

}  // namespace zelmo
