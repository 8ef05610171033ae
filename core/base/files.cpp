#include "core/base/files.hpp"

#include <cerrno>
#include <cstdio>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include <algorithm>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zelmo {
namespace {

std::error_code last_errno() {
  return {errno, std::generic_category()};
}

#if !defined(_WIN32)
Result<void, std::error_code> write_all(const std::filesystem::path& path, std::string_view data,
                                        const AtomicWriteOptions& options) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                        static_cast<mode_t>(options.mode));
  if (fd < 0) {
    return fail(last_errno());
  }
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      const auto ec = last_errno();
      ::close(fd);
      return fail(ec);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (options.sync && ::fsync(fd) != 0) {
    const auto ec = last_errno();
    ::close(fd);
    return fail(ec);
  }
  if (::close(fd) != 0) {
    return fail(last_errno());
  }
  return {};
}
#endif

}  // namespace

Result<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& target,
                                                     const std::filesystem::path& temp,
                                                     std::string_view data,
                                                     AtomicWriteOptions options) {
#if defined(_WIN32)
  {
    const auto win_error = [] {
      return std::error_code(static_cast<int>(GetLastError()), std::system_category());
    };
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      return fail(AtomicWriteError{AtomicWriteError::Stage::write_temp, win_error()});
    }
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
      DWORD written = 0;
      if (!WriteFile(h, p, chunk, &written, nullptr)) {
        const auto ec = win_error();
        CloseHandle(h);
        return fail(AtomicWriteError{AtomicWriteError::Stage::write_temp, ec});
      }
      p += written;
      left -= written;
    }
    if (options.sync && !FlushFileBuffers(h)) {
      const auto ec = win_error();
      CloseHandle(h);
      return fail(AtomicWriteError{AtomicWriteError::Stage::write_temp, ec});
    }
    if (!CloseHandle(h)) {
      return fail(AtomicWriteError{AtomicWriteError::Stage::write_temp, win_error()});
    }
  }
  if (!MoveFileExW(temp.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | (options.sync ? MOVEFILE_WRITE_THROUGH : 0))) {
    return fail(AtomicWriteError{
        AtomicWriteError::Stage::rename,
        std::error_code(static_cast<int>(GetLastError()), std::system_category())});
  }
  return {};
#else
  if (auto written = write_all(temp, data, options); !written) {
    return fail(AtomicWriteError{AtomicWriteError::Stage::write_temp, written.error()});
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return fail(AtomicWriteError{AtomicWriteError::Stage::rename, last_errno()});
  }
  return {};
#endif
}

Result<std::string, std::error_code> read_file(const std::filesystem::path& path) {
#if defined(_WIN32)
  // The narrow form of a path goes through the ANSI code page, which cannot name every folder
  // (a user folder with a Mongolian letter); the wide form can.
  std::FILE* f = ::_wfopen(path.c_str(), L"rb");
#else
  std::FILE* f = std::fopen(path.c_str(), "rb");
#endif
  if (f == nullptr) {
    return fail(last_errno());
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    out.append(buf, n);
    if (n < sizeof buf) {
      break;
    }
  }
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) {
    return fail(std::error_code(err, std::generic_category()));
  }
  return out;
}

Result<void, std::error_code> create_private_directories(const std::filesystem::path& dir) {
#if defined(_WIN32)
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return fail(ec);
  }
  return {};
#else
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  // A relative path ends in the empty path, which is the working folder, not one to make.
  for (std::filesystem::path p = dir; !p.empty() && !std::filesystem::exists(p, ec);
       p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) {
      break;
    }
  }
  if (missing.empty() && !std::filesystem::is_directory(dir, ec)) {
    return fail(std::make_error_code(std::errc::file_exists));
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), static_cast<mode_t>(0700)) != 0) {
      const int err = errno;
      // Made by someone else in the meantime: fine as long as it is a folder.
      if (err == EEXIST && std::filesystem::is_directory(*it, ec)) {
        continue;
      }
      return fail(std::error_code(err, std::generic_category()));
    }
  }
  return {};
#endif
}

}  // namespace zelmo
