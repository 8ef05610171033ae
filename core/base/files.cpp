#include "core/base/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zelmo {
namespace {

#if !defined(_WIN32)
std::error_code last_errno() {
  return {errno, std::generic_category()};
}

// The sibling is made afresh on every save: whatever stands at its name (a symlink planted
// there, a left-over file with a wider mode) is removed first, and the new one is created
// exclusively without following links, so the data can only land in a file made here.
Result<void, std::error_code> write_all(const std::filesystem::path& path, std::string_view data,
                                        const AtomicWriteOptions& options) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(last_errno());
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(options.mode & 0777));
  if (fd < 0) {
    return fail(last_errno());
  }
  const auto failed = [fd] {
    const auto ec = last_errno();
    ::close(fd);
    return ec;
  };
  // The mode asked for, whatever the umask.
  if (::fchmod(fd, static_cast<mode_t>(options.mode & 0777)) != 0) {
    return fail(failed());
  }
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return fail(failed());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (options.sync && ::fsync(fd) != 0) {
    return fail(failed());
  }
  if (::close(fd) != 0) {
    return fail(last_errno());
  }
  return {};
}

// Makes a rename in the folder durable. Best effort: some file systems cannot sync a folder,
// and the data itself already reached the disk.
void sync_folder(const std::filesystem::path& file) {
  std::filesystem::path dir = file.parent_path();
  // A bare file name has no parent path; its folder is the working folder.
  if (dir.empty()) {
    dir = ".";
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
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
    // Whatever stands at the sibling's name is removed (a link itself, not what it names) and
    // the file is created anew, so the data only lands in a file made here.
    if (!DeleteFileW(temp.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND &&
        GetLastError() != ERROR_PATH_NOT_FOUND) {
      return fail(AtomicWriteError{AtomicWriteError::Stage::write_temp, win_error()});
    }
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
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
  if (options.sync) {
    sync_folder(target);
  }
  return {};
#endif
}

#if defined(_WIN32)
Result<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  const auto win_error = [] {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
  };
  // Shared with writers, renames and deletes: saving the settings over this file or pruning
  // this log while it is read must not fail with a sharing error. The wide path names every
  // folder, which the ANSI code page cannot.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    // The errno codes the callers compare with, as the C library gives them.
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
      return fail(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    return fail(std::error_code(static_cast<int>(err), std::system_category()));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      const auto ec = win_error();
      CloseHandle(h);
      return fail(ec);
    }
    if (n == 0) {
      break;
    }
    out.append(buf, n);
  }
  CloseHandle(h);
  return out;
}
#else
Result<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  // "e": close-on-exec, so a program started meanwhile does not hold the file.
  std::FILE* f = std::fopen(path.c_str(), "rbe");
  if (f == nullptr) {
    return fail(last_errno());
  }
  std::string out;
  // Sized once from the file's length: font files are read for every raster ticket, and
  // growing the text in steps copies a 760 kB face several times over.
  struct stat st {};
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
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
#endif

// On POSIX the path is climbed from dir upwards, collecting missing folders, which are then made
// from the outermost inwards. For /a/b/c where only /a exists, it collects c and b, then makes b
// and c, each with mode 0700. Folders that already exist keep their mode. On Windows no mode is
// applied.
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
    // The root is its own parent, so without this stop the climb would never end if even the root
    // were reported missing.
    if (p == p.parent_path()) {
      break;
    }
  }
  // Nothing was missing, yet dir is no folder: a file, for instance, has its name. An empty dir
  // gets the same error.
  if (missing.empty() && !std::filesystem::is_directory(dir, ec)) {
    return fail(std::make_error_code(std::errc::file_exists));
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), static_cast<mode_t>(0700)) != 0) {
      // Kept aside because is_directory makes system calls that may change errno.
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

AppendFile::AppendFile(AppendFile&& other) noexcept : initial_size_(other.initial_size_) {
#if defined(_WIN32)
  handle_ = std::exchange(other.handle_, nullptr);
#else
  fd_ = std::exchange(other.fd_, -1);
#endif
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  // Without this test, assigning an object to itself would close the very handle it is meant to
  // keep.
  if (this != &other) {
    close();
#if defined(_WIN32)
    handle_ = std::exchange(other.handle_, nullptr);
#else
    fd_ = std::exchange(other.fd_, -1);
#endif
    initial_size_ = other.initial_size_;
  }
  return *this;
}

AppendFile::~AppendFile() {
  close();
}

#if defined(_WIN32)
Result<AppendFile, std::error_code> AppendFile::open(const std::filesystem::path& path, unsigned) {
  // FILE_APPEND_DATA without general write access makes the system place each write at the end of
  // the file. OPEN_ALWAYS creates a missing file, and the sharing flags let others rename or
  // delete it while it is open.
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return fail(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  AppendFile file;
  file.handle_ = h;
  LARGE_INTEGER size{};
  // A failed size query is not an error, since the file can be written all the same. The value is
  // the size at opening; write does not update it.
  if (GetFileSizeEx(h, &size)) {
    file.initial_size_ = static_cast<std::uint64_t>(size.QuadPart);
  }
  return file;
}

bool AppendFile::is_open() const {
  return handle_ != nullptr;
}

// Makes one system call for at most 1 GiB. The result is the number of bytes taken, so a caller
// must compare it with the size and send the rest itself.
Result<std::size_t, std::error_code> AppendFile::write(std::string_view bytes) {
  DWORD written = 0;
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
  if (!WriteFile(static_cast<HANDLE>(handle_), bytes.data(), chunk, &written, nullptr)) {
    return fail(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  return static_cast<std::size_t>(written);
}

Result<void, std::error_code> AppendFile::sync() {
  if (!FlushFileBuffers(static_cast<HANDLE>(handle_))) {
    return fail(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  return {};
}

void AppendFile::close() {
  if (handle_ != nullptr) {
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
  }
}
#else
Result<AppendFile, std::error_code> AppendFile::open(const std::filesystem::path& path,
                                                     unsigned mode) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    return fail(last_errno());
  }
  AppendFile file;
  file.fd_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    file.initial_size_ = static_cast<std::uint64_t>(st.st_size);
  }
  return file;
}

bool AppendFile::is_open() const {
  return fd_ >= 0;
}

// A single attempt, without the loop of write_all: a short count is returned as it is, and an
// interrupting signal comes back as the error EINTR.
Result<std::size_t, std::error_code> AppendFile::write(std::string_view bytes) {
  const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
  if (n < 0) {
    return fail(last_errno());
  }
  return static_cast<std::size_t>(n);
}

Result<void, std::error_code> AppendFile::sync() {
  if (::fdatasync(fd_) != 0) {
    return fail(last_errno());
  }
  return {};
}

void AppendFile::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // The system may give this number to the next file opened, so it is forgotten here; a repeated
    // close or the destructor then does nothing.
    fd_ = -1;
  }
}
#endif

void sync_parent_folder(const std::filesystem::path& file) {
#if defined(_WIN32)
  (void)file;
#else
  sync_folder(file);
#endif
}

Result<void, std::error_code> sync_files(std::span<const std::filesystem::path> files) {
#if defined(_WIN32)
  for (const auto& file : files) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        continue;
      }
      return fail(std::error_code(static_cast<int>(code), std::system_category()));
    }
    const bool flushed = FlushFileBuffers(h) != 0;
    const DWORD code = GetLastError();
    CloseHandle(h);
    if (!flushed) {
      return fail(std::error_code(static_cast<int>(code), std::system_category()));
    }
  }
  return {};
#else
  // Every file's write-back is started before the first wait, so the disk sees the batch at
  // once and the waits after the first find little left to do. One descriptor at a time, so
  // a large batch cannot run out of them.
  const auto for_each_file = [&](auto&& step) -> Result<void, std::error_code> {
    for (const auto& file : files) {
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        if (errno == ENOENT) {
          continue;
        }
        return fail(last_errno());
      }
      const bool done = step(fd);
      const auto ec = last_errno();
      ::close(fd);
      if (!done) {
        return fail(ec);
      }
    }
    return {};
  };
#if defined(__linux__)
  // Only a hint: a file system that cannot start write-back early still syncs below.
  if (auto started = for_each_file([](int fd) {
        (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        return true;
      });
      !started) {
    return started;
  }
#endif
  if (auto synced = for_each_file([](int fd) { return ::fsync(fd) == 0; }); !synced) {
    return synced;
  }
  std::vector<std::filesystem::path> folders;
  for (const auto& file : files) {
    if (std::find(folders.begin(), folders.end(), file.parent_path()) == folders.end()) {
      folders.push_back(file.parent_path());
      sync_folder(file);
    }
  }
  return {};
#endif
}

FileLock::FileLock(FileLock&& other) noexcept {
#if defined(_WIN32)
  handle_ = std::exchange(other.handle_, nullptr);
#else
  fd_ = std::exchange(other.fd_, -1);
#endif
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Any lock already held is dropped before the other one is taken over.
    release();
#if defined(_WIN32)
    handle_ = std::exchange(other.handle_, nullptr);
#else
    fd_ = std::exchange(other.fd_, -1);
#endif
  }
  return *this;
}

FileLock::~FileLock() {
  release();
}

// Tries the lock without blocking, sleeps 5 ms and tries again until the deadline. The attempt
// precedes the time check, so a wait of zero still tries once, and a wait of 12 ms tries at about
// 0, 5, 10 and 15 ms before it answers timed_out. The steady clock keeps changes of the wall clock
// from stretching or cutting the wait.
Result<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& path,
                                                    std::chrono::milliseconds wait,
                                                    [[maybe_unused]] unsigned mode) {
  constexpr auto kPoll = std::chrono::milliseconds(5);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  FileLock lock;
#if defined(_WIN32)
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return fail(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  // Handed to lock before the first attempt, so the error returns below close the handle through
  // its destructor.
  lock.handle_ = h;
  for (;;) {
    OVERLAPPED at{};
    // Locks one byte at offset 0. Windows allows this beyond the end of a file, so an empty lock
    // file will do.
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      return lock;
    }
    const DWORD err = GetLastError();
    // These two codes mean that someone else holds the byte; other errors would not go away by
    // waiting.
    if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) {
      return fail(std::error_code(static_cast<int>(err), std::system_category()));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(std::make_error_code(std::errc::timed_out));
    }
    std::this_thread::sleep_for(kPoll);
  }
#else
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode & 0777));
  if (fd < 0) {
    return fail(last_errno());
  }
  lock.fd_ = fd;
  for (;;) {
    // flock is advisory: it holds back only those who also ask for it. It belongs to this opening
    // of the file, so a second acquire in the same process has to wait too.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return lock;
    }
    // Held elsewhere or interrupted by a signal: both lead to another try.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return fail(last_errno());
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(std::make_error_code(std::errc::timed_out));
    }
    std::this_thread::sleep_for(kPoll);
  }
#endif
}

#if defined(_WIN32)
bool FileLock::is_held() const {
  return handle_ != nullptr;
}

void FileLock::release() {
  if (handle_ != nullptr) {
    // Closing the handle drops its lock.
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
  }
}
#else
bool FileLock::is_held() const {
  return fd_ >= 0;
}

// The lock file stays on disk. If it were deleted, a waiter could lock the old file while a
// newcomer locks a new one of the same name, and both would believe they hold the lock.
void FileLock::release() {
  if (fd_ >= 0) {
    // Closing the last descriptor of the open file drops its lock.
    ::close(fd_);
    fd_ = -1;
  }
}
#endif

}  // namespace zelmo
