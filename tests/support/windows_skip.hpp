#pragma once

// A case that stands on what only a POSIX system has (fork, modes and owners, resource
// limits, inotify, signals): on Windows it still shows in the run, skipped with the reason,
// so nothing is left out unseen.
//   #if defined(_WIN32)
//   ZELMO_SKIPPED_ON_WINDOWS(Suite, Case, "why")
//   #else
//   TEST(Suite, Case) { ... }
//   #endif

#include <gtest/gtest.h>

#define ZELMO_SKIPPED_ON_WINDOWS(suite, name, reason) \
  TEST(suite, name) {                                 \
    GTEST_SKIP() << "not on Windows: " << reason;     \
  }

// The same for a case of a fixture's suite.
#define ZELMO_SKIPPED_ON_WINDOWS_F(fixture, name, reason) \
  TEST_F(fixture, name) {                                 \
    GTEST_SKIP() << "not on Windows: " << reason;         \
  }

// First statement of a case whose body must still build on Windows (its helpers are shared)
// but cannot run there.
#if defined(_WIN32)
#define ZELMO_SKIP_ON_WINDOWS(reason) GTEST_SKIP() << "not on Windows: " << reason
#else
#define ZELMO_SKIP_ON_WINDOWS(reason) static_cast<void>(0)
#endif
