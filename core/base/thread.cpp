/*
 * Starts threads whose names are kept twice, in full in a thread-local string and shortened or
 * converted for the operating system. The new thread names itself before it runs its body, so a
 * log line or failure report from the body already has the name. Exceptions from the body go to
 * one process-wide handler, which any thread may replace.
 */
#include "core/base/thread.hpp"

#include <atomic>
#include <cstdio>
#include <exception>
#include <system_error>

#if defined(__linux__)
#include <pthread.h>
#elif defined(_WIN32)
#include <windows.h>

#include "core/base/utf8.hpp"
#endif

namespace zelmo {
namespace {

// Views from current_thread_name() point into this string, so they last only until the thread is
// renamed or ends.
thread_local std::string t_thread_name;

void default_failure_handler(std::string_view thread, std::string_view what) {
  std::fprintf(stderr, "thread %.*s failed: %.*s\n", static_cast<int>(thread.size()), thread.data(),
               static_cast<int>(what.size()), what.data());
}

// Atomic because failing threads read it while another may store. It is never null: a null handler
// is swapped for the default.
std::atomic<ThreadFailureHandler> g_failure_handler{&default_failure_handler};

void apply_os_name(const std::string& name) {
#if defined(__linux__)
  // Linux allows 15 bytes plus the terminator.
  pthread_setname_np(pthread_self(), truncate_utf8(name, 15).c_str());
#elif defined(_WIN32)
  // Looked up rather than linked: the call exists from Windows 10 1607 on, and an older
  // system simply shows no name.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC proc = kernel != nullptr ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    return reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(proc));
  }();
  if (set_description != nullptr) {
    std::wstring wide;
    for (const char32_t cp : utf8::decode(name)) {
      if (cp >= 0x10000) {
        // Splits a code point into a UTF-16 surrogate pair: U+1F600 leaves v = 0xF600, giving
        // 0xD83D and 0xDE00.
        const char32_t v = cp - 0x10000;
        wide.push_back(static_cast<wchar_t>(0xD800 + (v >> 10)));
        wide.push_back(static_cast<wchar_t>(0xDC00 + (v & 0x3FF)));
      } else {
        wide.push_back(static_cast<wchar_t>(cp));
      }
    }
    (void)set_description(GetCurrentThread(), wide.c_str());
  }
#else
  (void)name;
#endif
}

}  // namespace

std::string truncate_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) {
    return std::string(text);
  }
  // text[cut] is the first byte dropped, and it exists because the text is longer than max_bytes.
  // Cutting a two-byte character at 1 steps back to 0.
  std::size_t cut = max_bytes;
  // Step back over continuation bytes so the cut falls on a character boundary.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return std::string(text.substr(0, cut));
}

std::string_view current_thread_name() {
  return t_thread_name;
}

void set_current_thread_name(std::string name) {
  apply_os_name(name);
  t_thread_name = std::move(name);
}

void set_thread_failure_handler(ThreadFailureHandler handler) {
  g_failure_handler.store(handler != nullptr ? handler : &default_failure_handler);
}

Result<std::thread, std::string> spawn_named(std::string name, std::function<void()> body) {
  try {
    // The name is copied, not moved, because the handlers below still need it when the thread
    // cannot start.
    return std::thread([name, body = std::move(body)]() mutable {
      set_current_thread_name(name);
      try {
        body();
      } catch (const std::exception& e) {
        // Loaded at the moment of failure, so a handler installed after the thread started is
        // used. A handler must not throw: that would terminate the process.
        g_failure_handler.load()(name, e.what());
      } catch (...) {
        g_failure_handler.load()(name, "unknown exception");
      }
    });
  } catch (const std::system_error& e) {
    return fail("failed to spawn thread " + name + ": " + e.what());
  } catch (const std::exception& e) {
    return fail("failed to spawn thread " + name + ": " + e.what());
  }
}

}  // namespace zelmo
