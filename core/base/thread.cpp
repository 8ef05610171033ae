#include "core/base/thread.hpp"

#include <atomic>
#include <cstdio>
#include <exception>
#include <system_error>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace zelmo {
namespace {

thread_local std::string t_thread_name;

void default_failure_handler(std::string_view thread, std::string_view what) {
  std::fprintf(stderr, "thread %.*s failed: %.*s\n", static_cast<int>(thread.size()), thread.data(),
               static_cast<int>(what.size()), what.data());
}

std::atomic<ThreadFailureHandler> g_failure_handler{&default_failure_handler};

void apply_os_name(const std::string& name) {
#if defined(__linux__)
  // Linux allows 15 bytes plus the terminator.
  pthread_setname_np(pthread_self(), truncate_utf8(name, 15).c_str());
#else
  (void)name;
#endif
}

}  // namespace

std::string truncate_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) {
    return std::string(text);
  }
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
    return std::thread([name, body = std::move(body)]() mutable {
      set_current_thread_name(name);
      try {
        body();
      } catch (const std::exception& e) {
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
