/*
 * Takes pairing links from the desktop and keeps what they carry until a command asks for it. Link
 * texts are parsed, the first activation link is chosen, and its key and optional session token
 * are put into the shared PendingKey, after which the main window gets an event without the key in
 * it. Each value is then taken once, under its own lock. The way to the connect page in the
 * browser is here too.
 */
#include "app/shell/features/activation.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <utility>

#include "app/shell/features/tray.hpp"
#include "app/shell/features/windows.hpp"
#include "core/base/transport_error.hpp"
#include "core/base/unicode.hpp"
#include "core/config/settings_file.hpp"
#include "core/logs/log.hpp"
#include "core/logs/redaction.hpp"

namespace zelmo::shell {
namespace {

constexpr std::string_view kScheme = "zelmo-pos";
constexpr std::string_view kActivate = "activate";

// "/activate/" becomes "activate", and a path of slashes alone becomes empty.
std::string_view strip_slashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') {
    path.remove_prefix(1);
  }
  while (!path.empty() && path.back() == '/') {
    path.remove_suffix(1);
  }
  return path;
}

// Accepts `activate` as the host or, when the host is absent or empty, as the path. Once there is
// a host it alone decides, and the path is not looked at.
bool names_activate(const boost::urls::url_view& url) {
  if (url.scheme() != kScheme) {
    return false;
  }
  if (url.has_authority() && !url.encoded_host().empty()) {
    return url.host() == kActivate;
  }
  return strip_slashes(url.path()) == kActivate;
}

// The limit counts bytes after decoding and trimming. A key over it is treated as no key at all,
// so the link does not count as an activation link.
std::optional<std::string> usable_key(const boost::urls::url_view& url) {
  auto key = query_param(url, "key");
  if (!key || key->size() > kMaxActivationKeyBytes) {
    return std::nullopt;
  }
  return key;
}

bool token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

// The first parameter with the name decides, even when it is unusable: `key=&key=abc` gives
// nothing, not "abc".
std::optional<std::string> query_param(const boost::urls::url_view& url, std::string_view name) {
  for (const auto& param : url.encoded_params()) {
    if (param.key != name) {
      continue;
    }
    if (!param.has_value) {
      return std::nullopt;
    }
    // Decoded before trimming, so encoded blanks go too: `%20abc%20` gives "abc". The string needs
    // its own variable because `trimmed` is only a view into it.
    const std::string decoded = param.value.decode();
    const std::string_view trimmed = unicode::trim(decoded);
    if (trimmed.empty()) {
      return std::nullopt;
    }
    return std::string(trimmed);
  }
  return std::nullopt;
}

bool is_activation_link(const boost::urls::url_view& url) {
  return names_activate(url) && usable_key(url).has_value();
}

// Checks the form only: exactly two dots, and nothing but letters, digits, '-', '_' and '.'. So
// "a.b.c" passes, "a.b" lacks a dot and "a+b.c.d" fails on the plus. A token that fails does not
// spoil the link; its key is still used.
std::optional<std::string> session_token_of(const boost::urls::url_view& url) {
  auto token = query_param(url, "token");
  if (!token || token->size() > kMaxSessionTokenBytes) {
    return std::nullopt;
  }
  if (std::count(token->begin(), token->end(), '.') != 2 ||
      !std::all_of(token->begin(), token->end(), token_char)) {
    return std::nullopt;
  }
  return token;
}

void handle_activation_links(host::DesktopHost& host, PendingKey& pending,
                             const std::filesystem::path& config_file,
                             const std::vector<boost::urls::url>& links) {
  if (links.empty()) {
    return;
  }
  auto link = std::find_if(links.begin(), links.end(),
                           [](const boost::urls::url& url) { return is_activation_link(url); });
  if (link == links.end()) {
    // The links themselves stay out of the log: they may carry keys.
    log::info(kActivationLog, "opened by a link that is not an activation link");
    return;
  }
  // Shown before the settings are checked, so the user sees the panel even when the link is then
  // ignored.
  show_main_window(host);
  auto loaded = read_config_file(config_file);
  // Settings that cannot be read count as not set up, and the link is accepted.
  if (loaded && loaded->onboarded) {
    log::warn(kActivationLog, "activation link ignored: this till is already set up");
    return;
  }
  // The key is present here, since the search above accepted only links with a usable one; the
  // token may be missing.
  std::optional<std::string> key = usable_key(*link);
  std::optional<std::string> token = session_token_of(*link);
  const bool signed_in = token.has_value();
  // Handed to the log redaction as copies, before both values are moved into their slots below.
  logs::remember_secret(key.value_or(""));
  logs::remember_secret(token.value_or(""));
  {
    // Both locks are held while both slots are written, so the key and token of one link replace
    // those of the last together. A link without a token clears an older token, which would
    // otherwise be paired with the new key.
    auto key_slot = pending.key.lock();
    if (!key_slot) {
      return;
    }
    auto token_slot = pending.token.lock();
    if (!token_slot) {
      return;
    }
    **key_slot = std::move(key);
    **token_slot = std::move(token);
  }
  log::info(kActivationLog, "activation key received by link", {{"signed_in", signed_in}});
  // Sent after the locks are released and the key is stored, so a listener that asks for it at
  // once finds it.
  host.emit(kActivationKeyEvent, "null", std::string("main"));
}

void setup_deep_links(host::DesktopHost& host, PendingKey& pending,
                      std::filesystem::path config_file,
                      const std::function<Result<void, std::string>()>& register_scheme) {
  // Registration is optional, and its failure is only logged: the link handler is installed either
  // way.
  if (register_scheme) {
    if (auto registered = register_scheme(); !registered) {
      log::warn(kActivationLog, "could not register the zelmo-pos:// link",
                {{"error", registered.error()}});
    }
  }
  // `host` and `pending` are held by reference and must outlive the handler; the path is moved in
  // and belongs to it.
  host.set_link_handler([&host, &pending, config_file = std::move(config_file)](
                            const std::vector<std::string>& texts) {
    std::vector<boost::urls::url> links;
    for (const auto& text : texts) {
      // Texts that do not parse are dropped. If none is left, the list is empty and the call below
      // does nothing. Each parsed view is copied into a url that owns its text.
      if (auto parsed = boost::urls::parse_uri(text)) {
        links.emplace_back(*parsed);
      }
    }
    handle_activation_links(host, pending, config_file, links);
  });
}

// Empties the slot as it reads, so a second call gets nothing. A lock that cannot be taken looks
// the same as no key.
std::optional<std::string> take_activation_key(PendingKey& pending) {
  auto slot = pending.key.lock();
  if (!slot) {
    return std::nullopt;
  }
  return std::exchange(**slot, std::nullopt);
}

Result<void, std::string> open_connect_page(host::DesktopHost& host,
                                            const std::filesystem::path& config_file) {
  auto loaded = read_config_file(config_file);
  if (!loaded) {
    return fail(format_transport_error(loaded.error()));
  }
  std::string_view base = unicode::trim(loaded->pos_url);
  // Strips all trailing slashes so that the path added below does not start with a double one. The
  // empty test comes after this, so an address of only blanks and slashes is refused as well.
  while (!base.empty() && base.back() == '/') {
    base.remove_suffix(1);
  }
  if (base.empty()) {
    return fail(std::string(kNoPosUrl));
  }
  const std::string address = std::string(base) + "/updates/install?connect=1";
  if (auto opened = host.open_external(address); !opened) {
    return fail("could not open the browser: " + opened.error().message);
  }
  log::info(kActivationLog, "opened the connect page in the browser", {{"url", address}});
  return {};
}

}  // namespace zelmo::shell
