#pragma once

// Listening for pairing links, as set-up starts it; the body is in activation.cpp. Apart from
// activation.hpp so set-up needs no URL parser of its own.

#include <filesystem>
#include <functional>
#include <string>

#include "app/shell/host/host.hpp"
#include "app/shell/surface/app_state.hpp"
#include "core/base/result.hpp"

namespace zelmo::shell {

// Registers the link scheme with the desktop (a failure is only logged) and listens for
// links: those the program was started with and those later launches hand on; a till whose
// settings in `config_file` say it is set up ignores them. `register_scheme` may be empty
// where the desktop has no such facility.
void setup_deep_links(host::DesktopHost& host, PendingKey& pending,
                      std::filesystem::path config_file,
                      const std::function<Result<void, std::string>()>& register_scheme);

}  // namespace zelmo::shell
