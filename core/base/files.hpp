#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "core/base/result.hpp"

namespace zelmo {

struct AtomicWriteError {
  enum class Stage {
    write_temp,  // creating, writing, flushing or closing the temporary sibling
    rename,      // moving the sibling over the target
  };
  Stage stage;
  std::error_code error;
};

struct AtomicWriteOptions {
  bool sync = false;     // ask for the data to reach stable storage before the rename
  unsigned mode = 0644;  // permission bits of the saved file (POSIX), whatever the umask
};

// Writes `data` whole to `temp`, then renames it over `target`, so a reader sees either the old
// or the new complete file. The caller names the sibling; anything standing at that name is
// removed first and the sibling is created anew (never through a link). With `sync` the data
// reaches stable storage before the rename, and the rename after it. When a step fails the
// target is untouched and the temporary file may remain.
Result<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& target,
                                                     const std::filesystem::path& temp,
                                                     std::string_view data,
                                                     AtomicWriteOptions options = {});

// Makes files written without `sync` durable together: the data of every file, then each of
// their folders once, so a batch costs about one flush instead of two per file. A file that is
// gone meanwhile is skipped: there is nothing of it left to keep. The first other failure ends
// it.
Result<void, std::error_code> sync_files(std::span<const std::filesystem::path> files);

// Creates a folder with its missing ancestors; the folders made here are private to the user
// (mode 0700 on POSIX): the settings folder holds keys and the logs may quote them. An existing
// folder is no error and keeps its mode.
Result<void, std::error_code> create_private_directories(const std::filesystem::path& dir);

// A file opened for appending, shared with readers (and, on Windows, with renames and deletes,
// so retention and readers never fail because the writer holds it).
class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Creates the file when missing (with `mode` on POSIX).
  static Result<AppendFile, std::error_code> open(const std::filesystem::path& path,
                                                  unsigned mode = 0644);

  bool is_open() const;
  // The file's size when it was opened.
  std::uint64_t initial_size() const { return initial_size_; }
  // One write call; the bytes taken.
  Result<std::size_t, std::error_code> write(std::string_view bytes);
  // Waits until what was written is on stable storage.
  Result<void, std::error_code> sync();
  void close();

 private:
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  std::uint64_t initial_size_ = 0;
};

// An exclusive advisory lock on a lock file, held against other processes (flock on POSIX,
// LockFileEx on Windows) until the object goes. Threads of one process need their own lock
// besides: on POSIX two opens of the file in one process also exclude each other.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Creates the lock file when missing (with `mode` on POSIX, never through a link) and waits
  // at most `wait` for the lock; timed_out when another holder keeps it longer.
  static Result<FileLock, std::error_code> acquire(
      const std::filesystem::path& path,
      std::chrono::milliseconds wait = std::chrono::milliseconds(10000), unsigned mode = 0600);

  bool is_held() const;
  void release();

 private:
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// Makes the creations, renames and removals in a file's folder durable. Best effort: some file
// systems cannot sync a folder (and Windows has nothing to do).
void sync_parent_folder(const std::filesystem::path& file);

// Reads a whole file as bytes.
Result<std::string, std::error_code> read_file(const std::filesystem::path& path);

}  // namespace zelmo
