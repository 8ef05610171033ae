/*
 * Reads environment variables and the temporary folder, converts text between UTF-8 and the
 * platform's own form, and checks folders below the temporary folder. On POSIX that check cuts the
 * temporary folder off the front of the path and walks the rest from the top down, until one
 * folder settles the answer. Nothing is cached, so an answer holds only for the moment of the
 * call.
 */
#include "core/platform/environment.hpp"

#include <cstdlib>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zelmo::platform {

#if defined(_WIN32)
std::wstring widen(const std::string& s) {
  if (s.empty())
    return {};
  // The length is passed explicitly, so n counts no terminating null and the string needs no
  // trimming afterwards.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}
std::string narrow(const std::wstring& s) {
  if (s.empty())
    return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::optional<std::string> env_var(const std::string& name) {
  const std::wstring wname = widen(name);
  const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0)
    return std::nullopt;
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  // The first count includes the terminating null, the second does not: for `abc` n is 4 and got
  // is 3. A variable set to empty text gives 1 and 0, so it returns an empty string rather than
  // none.
  value.resize(got);
  return narrow(value);
}
#else
std::optional<std::string> env_var(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}
#endif

std::filesystem::path temp_dir() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) {
    return std::filesystem::path("/tmp");
  }
  return dir;
}

#if defined(_WIN32)
std::optional<std::string> shared_temp_folder_problem(const std::filesystem::path&) {
  return std::nullopt;
}
#else
namespace {

// The part of `dir` below `root`, when `dir` lies under it.
std::optional<std::filesystem::path> below(const std::filesystem::path& dir,
                                           const std::filesystem::path& root) {
  if (root.empty()) {
    return std::nullopt;
  }
  auto d = dir.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++d) {
    if (r->empty()) {
      continue;  // the empty last element of a root written with a trailing slash
    }
    // Whole elements are compared, so /tmpx is not below /tmp, while /tmp/a/b leaves a/b.
    if (d == dir.end() || *d != *r) {
      return std::nullopt;
    }
  }
  std::filesystem::path rest;
  for (; d != dir.end(); ++d) {
    rest /= *d;
  }
  return rest;
}

}  // namespace

std::optional<std::string> shared_temp_folder_problem(const std::filesystem::path& dir) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(dir, ec).lexically_normal();
  if (ec) {
    return std::nullopt;
  }
  const std::filesystem::path temp = temp_dir().lexically_normal();
  std::filesystem::path root = temp;
  auto rest = below(absolute, temp);
  if (!rest) {
    // The same folder reached through its real path (/tmp may be a link).
    root = std::filesystem::weakly_canonical(temp, ec);
    if (ec || !(rest = below(absolute, root))) {
      return std::nullopt;
    }
  }
  // The walk starts at the root but checks only what is below it, since the shared folder itself
  // is normally writable by everyone.
  std::filesystem::path current = root;
  for (const auto& part : *rest) {
    if (part.empty() || part == ".") {
      continue;
    }
    current /= part;
    const std::string text = path_to_utf8(current);
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      // Missing: it will be made private; any other failure shows when it is used.
      return std::nullopt;
    }
    if (st.st_uid != ::geteuid()) {
      return text + " in the shared temporary folder belongs to another user";
    }
    // lstat described the link itself, whose owner has just been checked; stat now overwrites `st`
    // with the target, so the tests below apply to the folder really used.
    if (S_ISLNK(st.st_mode) && ::stat(current.c_str(), &st) != 0) {
      return std::nullopt;
    }
    if (st.st_uid != ::geteuid()) {
      return text + " in the shared temporary folder belongs to another user";
    }
    if (!S_ISDIR(st.st_mode)) {
      return std::nullopt;  // not a folder: creating or opening under it fails by itself
    }
    // Mode 0755 passes, 0775 is refused. Testing this before following a link would refuse links
    // on Linux, where their own mode reads 0777.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      return text + " in the shared temporary folder can be written by other users";
    }
  }
  return std::nullopt;
}
#endif

std::filesystem::path path_from_utf8(const std::string& text) {
  // The char8_t string marks the bytes as UTF-8; from a plain string, Windows would decode them
  // with the active code page.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace zelmo::platform
