#pragma once

// Pairing by link: the back end's install page hands the till its key (and optionally a POS
// session token) through a link such as "zelmo-pos://activate?key=…&token=…". The key and
// token wait in PendingKey until the printer panel takes them; they never reach the disk or
// the log here.

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/features/deep_links.hpp"
#include "app/shell/host/host.hpp"
#include "app/shell/surface/app_state.hpp"
#include "core/base/result.hpp"

namespace zelmo::shell {

inline constexpr std::string_view kActivationLog = "zelmo_pos_lib::activation";
inline constexpr std::string_view kActivationKeyEvent = "zelmo://activation-key";
inline constexpr std::size_t kMaxActivationKeyBytes = 512;
inline constexpr std::size_t kMaxSessionTokenBytes = 8192;

// The first query pair named exactly `name`, its value percent-decoded ("+" stays "+") and
// trimmed; none when absent or empty after trimming. Later pairs of that name are not looked
// at.
std::optional<std::string> query_param(const boost::urls::url_view& url, std::string_view name);

// Scheme exactly "zelmo-pos", "activate" as the host (or, without a host, as the whole path
// once its leading and trailing "/" are removed), and a usable key of at most 512 bytes.
bool is_activation_link(const boost::urls::url_view& url);

// The link's session token when it keeps the rules (at most 8192 bytes, exactly two ".",
// only A-Z a-z 0-9 "-" "." "_"); none otherwise.
std::optional<std::string> session_token_of(const boost::urls::url_view& url);

// Stores the key (and token) of the first activation link, shows the printer panel and tells
// it with the event "zelmo://activation-key" (to "main" only). A till already set up ignores
// pairing links.
void handle_activation_links(host::DesktopHost& host, PendingKey& pending,
                             const std::filesystem::path& config_file,
                             const std::vector<boost::urls::url>& links);

// The pending key, moved out (the slot is then empty); none when there is none or the lock
// is poisoned.
std::optional<std::string> take_activation_key(PendingKey& pending);

// Opens the back end's install page for pairing (of the settings in `config_file`) in the
// system's browser.
Result<void, std::string> open_connect_page(host::DesktopHost& host,
                                            const std::filesystem::path& config_file);

}  // namespace zelmo::shell
