/*
 * Creates and removes temporary folders and changes environment variables for the life of an
 * object. ScopedEnv saves the old value before it writes, and both its constructor and destructor
 * go through set_env; ScopedTimeZone builds on it. The environment belongs to the whole process,
 * so nested ScopedEnv objects on one name must end in reverse order.
 */
#include "tests/support/temp_dir.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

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
    // False also when the name already exists, so a folder made by someone else is never adopted;
    // another random name is tried, up to 100 times.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // The error_code overloads report failures here instead of throwing out of a destructor.
  std::error_code ec;
  // Restore write permission on anything a test made read-only, so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

namespace {

void set_env(const std::string& name, const std::optional<std::string>& value) {
#if defined(_WIN32)
  // Both the C runtime's copy (getenv) and the process's own block (GetEnvironmentVariableW
  // and child processes) change; the value is UTF-8, as the core reads it.
  const auto wide = [](const std::string& text) {
    std::wstring out(text.size() + 1, L'\0');
    // UTF-16 never needs more units than UTF-8 has bytes, so the buffer suffices; the resize cuts
    // it to the count written, for example 1 for the two bytes of "é".
    out.resize(static_cast<std::size_t>(
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            static_cast<int>(out.size()))));
    return out;
  };
  const std::wstring wname = wide(name);
  _wputenv_s(wname.c_str(), value ? wide(*value).c_str() : L"");
  SetEnvironmentVariableW(wname.c_str(), value ? wide(*value).c_str() : nullptr);
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    // Copied at once, as changing the variable may invalidate getenv's pointer. An unset variable
    // leaves old_ empty, and the destructor then unsets it again.
    old_ = old;
  }
  set_env(name_, value);
}

ScopedEnv::~ScopedEnv() {
  set_env(name_, old_);
}

ScopedTimeZone::ScopedTimeZone(const std::string& tz) : env_("TZ", tz) {
  // env_ is already constructed here, so tzset reads the new TZ.
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  tzset();
}

}  // namespace zelmo::test
