#include "core/platform/process.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "core/base/os_error.hpp"
#include "core/platform/environment.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace zelmo::platform {

#if !defined(_WIN32)
namespace {

class PosixRunner final : public ProcessRunner {
 public:
  Result<ProcessOutput, std::string> run(const std::filesystem::path& program,
                                         const std::vector<std::string>& args,
                                         const ProcessOptions& options) override {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
      return fail("cannot start " + program.string() + ": " + os_error_text(errno));
    }
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
      const int e = errno;
      ::close(out_pipe[0]);
      ::close(out_pipe[1]);
      return fail("cannot start " + program.string() + ": " + os_error_text(e));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

    std::vector<std::string> argv_text;
    argv_text.push_back(program.string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text)
      argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
      ::close(out_pipe[0]);
      ::close(err_pipe[0]);
      return fail("cannot start " + program.string() + ": " + os_error_text(rc));
    }

    ProcessOutput output;
    const bool finished = drain(out_pipe[0], err_pipe[0], output, options.timeout);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (!finished) {
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!finished) {
      return fail(program.string() + " did not finish in time");
    }
    output.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return output;
  }

 private:
  // Reads both pipes to their end; false when the deadline passed first.
  static bool drain(int out_fd, int err_fd, ProcessOutput& output,
                    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&output.standard_output, &output.standard_error};
    int open = 2;
    char buf[8192];
    while (open > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return false;
      }
      const int n = ::poll(fds, 2, static_cast<int>(left.count()));
      if (n < 0) {
        if (errno == EINTR)
          continue;
        return false;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0)
          continue;
        const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
        if (got > 0) {
          sinks[i]->append(buf, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          fds[i].fd = -1;
          --open;
        }
      }
    }
    return true;
  }
};

}  // namespace

ProcessRunner& system_process_runner() {
  static PosixRunner runner;
  return runner;
}

std::optional<std::filesystem::path> system_tool(const std::string&) {
  return std::nullopt;
}

#else

namespace {

std::wstring quote_arg(const std::wstring& arg) {
  // The quoting rules of the C runtime's command-line parser.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return arg;
  std::wstring out = L"\"";
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
      out.push_back(L'"');
    } else {
      out.append(backslashes, L'\\');
      out.push_back(*it);
    }
  }
  out.push_back(L'"');
  return out;
}

void close_handle(HANDLE& h) {
  if (h != nullptr) {
    CloseHandle(h);
    h = nullptr;
  }
}

std::string last_error_text() {
  return os_error_text(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

class WindowsRunner final : public ProcessRunner {
 public:
  Result<ProcessOutput, std::string> run(const std::filesystem::path& program,
                                         const std::vector<std::string>& args,
                                         const ProcessOptions& options) override {
    const std::string name = path_to_utf8(program);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &sa, 0) || !CreatePipe(&err_read, &err_write, &sa, 0)) {
      const std::string e = last_error_text();
      close_handle(out_read);
      close_handle(out_write);
      return fail("cannot start " + name + ": " + e);
    }
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

    // Only the two pipe ends are handed to the child, not every inheritable handle of ours.
    HANDLE inherited[2] = {out_write, err_write};
    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<unsigned char> attr_buf(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    const bool attrs_ok = InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
                          UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                    inherited, sizeof inherited, nullptr, nullptr);

    std::wstring cmd = quote_arg(program.wstring());
    for (const auto& a : args) {
      cmd += L" " + quote_arg(widen(a));
    }
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdOutput = out_write;
    si.StartupInfo.hStdError = err_write;
    si.lpAttributeList = attrs_ok ? attrs : nullptr;
    PROCESS_INFORMATION pi{};
    DWORD flags = options.hide_window ? CREATE_NO_WINDOW : 0;
    if (attrs_ok) {
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    const BOOL started = CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags,
                                        nullptr, nullptr, &si.StartupInfo, &pi);
    const std::string start_error = started ? std::string() : last_error_text();
    if (attrs_ok) {
      DeleteProcThreadAttributeList(attrs);
    }
    close_handle(out_write);
    close_handle(err_write);
    if (!started) {
      close_handle(out_read);
      close_handle(err_read);
      return fail("cannot start " + name + ": " + start_error);
    }

    // Both pipes are drained on their own threads while this one keeps the deadline: a child
    // that fills one pipe or never exits can then neither block the other nor hang the caller.
    ProcessOutput output;
    auto drain = [](HANDLE pipe, std::string* sink) {
      char buf[8192];
      DWORD got = 0;
      while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) {
        sink->append(buf, got);
      }
    };
    std::thread out_reader(drain, out_read, &output.standard_output);
    std::thread err_reader(drain, err_read, &output.standard_error);
    const bool finished =
        WaitForSingleObject(pi.hProcess, static_cast<DWORD>(options.timeout.count())) ==
        WAIT_OBJECT_0;
    if (!finished) {
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, INFINITE);
      // A grandchild may still hold the pipes open; stop waiting for it.
      CancelSynchronousIo(out_reader.native_handle());
      CancelSynchronousIo(err_reader.native_handle());
    }
    out_reader.join();
    err_reader.join();
    close_handle(out_read);
    close_handle(err_read);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    if (!finished) {
      return fail(name + " did not finish in time");
    }
    output.exit_code = static_cast<int>(code);
    return output;
  }
};

}  // namespace

ProcessRunner& system_process_runner() {
  static WindowsRunner runner;
  return runner;
}

std::optional<std::filesystem::path> system_tool(const std::string& file_name) {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return std::nullopt;
  return std::filesystem::path(dir) / widen(file_name);
}

#endif

}  // namespace zelmo::platform
