#pragma once

// The application context the host is built with: the program's names and version, the
// printer panel's window, the page's content security policy, the link scheme, which window
// may call which command, and the embedded assets. Built once, before the event loop, on a
// thread with an 8 MiB stack; read only afterwards.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/host/assets.hpp"
#include "app/shell/host/host.hpp"
#include "app/shell/surface/dispatcher.hpp"
#include "core/base/result.hpp"

namespace zelmo::shell {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// One window of the configuration.
struct ConfiguredWindow {
  std::string label;
  std::string content;  // an embedded asset
  std::string title;
  host::LogicalSize inner_size;
  host::LogicalSize min_inner_size;
};

struct AppContext {
  std::string package_name;
  std::string product_name;
  std::string version;  // major.minor.patch
  std::string description;
  std::string identifier;
  std::vector<ConfiguredWindow> windows;
  // Sent with the panel's page, its inline scripts' hashes included.
  std::string content_security_policy;
  std::string link_scheme;
  // Which window, from which origin, may call each command.
  std::span<const CommandRow> permissions;
  host::AssetLookup assets;
};

// Whether `text` is a semantic version's core: three numbers without leading zeros.
bool is_semantic_version(std::string_view text);

// The context of this build. Fails when something the build should have made is missing: a
// version that is not semantic, a panel page that is not embedded or does not decode, no
// policy for it.
Result<AppContext, std::string> generate_context();

// The window spec the host builds a configured window from.
host::WindowSpec window_spec(const ConfiguredWindow& window);

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it. Fails, without
// running it, when that thread cannot be started.
Result<void, std::string> run_on_stack(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace zelmo::shell
