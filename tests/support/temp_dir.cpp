/*
 * Gives tests a folder and environment settings tied to the life of an object. The constructors
 * make the change and remember what the destructors need: the folder's path, or a variable's
 * former value.
 */
#include "tests/support/temp_dir.hpp"

#include <ctime>
#include <random>
#include <stdexcept>

namespace zelmo::test {

TempDir::TempDir() {
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("zelmo-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::error_code ec;
    // False also when the name already exists, so a clash leads to another random name and a
    // folder is never shared. After 100 failures the constructor throws.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore write permission on anything a test made read-only, so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The value is copied because setenv may invalidate the pointer. An empty old_ means the
  // variable was unset, which differs from set but empty.
  if (const char* old = std::getenv(name_.c_str())) {
    old_ = old;
  }
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedTimeZone::ScopedTimeZone(const std::string& tz) : env_("TZ", tz) {
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  ::tzset();
}

}  // namespace zelmo::test
