#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zelmo::platform {

// An environment variable as UTF-8 (read from the wide environment on Windows); none when it
// is not set.
std::optional<std::string> env_var(const std::string& name);

// The user's temporary folder as the operating system reports it.
std::filesystem::path temp_dir();

// A UTF-8 path text as a path, and back (wide on Windows).
std::filesystem::path path_from_utf8(const std::string& text);
std::string path_to_utf8(const std::filesystem::path& path);

#if defined(_WIN32)
// UTF-8 and the wide text of Windows' own calls.
std::wstring widen(const std::string& text);
std::string narrow(const std::wstring& text);
#endif

}  // namespace zelmo::platform
