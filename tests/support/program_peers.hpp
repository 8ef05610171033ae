#pragma once

// The fake back ends a run of the real program talks to, answering as a paired till needs.

#include <filesystem>
#include <map>
#include <string>

#include "core/config/settings.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/fake_printer.hpp"

namespace zelmo::test {

// The order back end: a device token (device-1 of branch-7) for the till's key, an empty
// answer to everything else.
void answer_as_order_backend(FakeBackend& backend);
// The remote control channel's back end: its token, and every command report taken.
void answer_as_control_backend(FakeBackend& admin);

// A paired till's settings: both back ends, the kitchen station "hot" at the printer, the
// POS window and the local interface off.
AppConfig paired_till_config(const FakeBackend& backend, const FakeBackend& admin,
                             const FakePrinter& printer);

#ifndef _WIN32
// The environment the real program runs in for a test or a benchmark: this process's own, less
// what would reach the user's desktop session, with the home, settings, data and cache folders
// under `home`, the private X server's display, no session bus, and `ca_file` as the trusted
// roots.
std::map<std::string, std::string> program_environment(const std::string& display,
                                                       const std::filesystem::path& home,
                                                       const std::filesystem::path& ca_file);
#endif

}  // namespace zelmo::test
