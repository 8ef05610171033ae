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

// Whether a folder may hold settings or logs. The shared temporary folder is open to every
// local user, so on POSIX each folder of `dir` below it that exists must be a folder owned by
// the current user that no one else may write to; otherwise another user could plant settings
// or read logs. The reason for refusing, or none. Elsewhere, and on Windows (whose temporary
// folder is the user's own), nothing is refused.
std::optional<std::string> shared_temp_folder_problem(const std::filesystem::path& dir);

// A UTF-8 path text as a path, and back (wide on Windows).
std::filesystem::path path_from_utf8(const std::string& text);
std::string path_to_utf8(const std::filesystem::path& path);

#if defined(_WIN32)
// UTF-8 and the wide text of Windows' own calls.
std::wstring widen(const std::string& text);
std::string narrow(const std::wstring& text);
#endif

}  // namespace zelmo::platform
