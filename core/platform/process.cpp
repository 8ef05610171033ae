#include "core/platform/process.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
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
    int status = 0;
    const bool finished = drain(pid, out_pipe[0], err_pipe[0], output, options.timeout, status);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (!finished) {
      // Not yet reaped, so the id is still this child's.
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return fail(program.string() + " did not finish in time");
    }
    output.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return output;
  }

 private:
  // How long the pipes are still read once the child has exited: a process it left in the
  // background may hold them open for as long as it runs.
  static constexpr std::chrono::milliseconds kPipeGrace{5000};
  // How often a child that keeps its pipes open is checked for having exited.
  static constexpr std::chrono::milliseconds kExitCheck{20};

  // Reads both pipes while the child runs, and reaps it. True when it exited (its status in
  // `status`), the pipes read to their end or for the grace after the exit; false when the
  // deadline passed first with the child still running.
  static bool drain(pid_t pid, int out_fd, int err_fd, ProcessOutput& output,
                    std::chrono::milliseconds timeout, int& status) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + timeout;
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&output.standard_output, &output.standard_error};
    int open = 2;
    bool exited = false;
    char buf[8192];
    for (;;) {
      if (!exited) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
          exited = true;
          deadline = std::min(deadline, Clock::now() + kPipeGrace);
        }
      }
      if (exited && open == 0) {
        return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        return exited;
      }
      const auto wait = exited ? left : std::min(left, kExitCheck);
      // With both pipes closed poll only waits, which is what is wanted until the exit.
      const int n = ::poll(fds, 2, static_cast<int>(wait.count()));
      if (n < 0) {
        if (errno == EINTR)
          continue;
        return exited;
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

// Reads one pipe to its end on a thread of its own.
struct Drain {
  HANDLE pipe;
  std::string* sink;
  static DWORD WINAPI run(void* arg) {
    auto* self = static_cast<Drain*>(arg);
    char buf[8192];
    DWORD got = 0;
    while (ReadFile(self->pipe, buf, sizeof buf, &got, nullptr) && got > 0) {
      self->sink->append(buf, got);
    }
    return 0;
  }
};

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
    Drain out_drain{out_read, &output.standard_output};
    Drain err_drain{err_read, &output.standard_error};
    HANDLE readers[2] = {CreateThread(nullptr, 0, &Drain::run, &out_drain, 0, nullptr),
                         CreateThread(nullptr, 0, &Drain::run, &err_drain, 0, nullptr)};
    for (int i = 0; i < 2; ++i) {
      if (readers[i] == nullptr) {
        // No thread to spare: read on this one (the deadline then only covers the wait).
        Drain::run(i == 0 ? &out_drain : &err_drain);
      }
    }
    const bool finished =
        WaitForSingleObject(pi.hProcess, static_cast<DWORD>(options.timeout.count())) ==
        WAIT_OBJECT_0;
    if (!finished) {
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, INFINITE);
    }
    for (HANDLE reader : readers) {
      if (reader == nullptr)
        continue;
      // A grandchild may still hold a pipe open after the child is gone; stop waiting for it.
      if (WaitForSingleObject(reader, finished ? 5000 : 0) != WAIT_OBJECT_0) {
        CancelSynchronousIo(reader);
        WaitForSingleObject(reader, INFINITE);
      }
      CloseHandle(reader);
    }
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
