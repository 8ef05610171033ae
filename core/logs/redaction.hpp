#pragma once

// Secrets kept out of what the program writes, shows and sends to its pages. A server that
// echoes its request (or a page that gets an error text) would otherwise put the till key,
// the admin key, the application credential, the local token or a session token in the log,
// in page events and in command answers.
//
// The known secrets are remembered process-wide where they enter: read from the settings or
// the build, sent to a server, received from one. Every log line is masked before it is
// written; texts that leave for a page are masked by their sender with mask_known_secrets.
// Texts a server wrote are cut to a short prefix with server_text before they are used.
//
// Thread safety: every function may be called from any thread.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zelmo::logs {

// What a secret is replaced with.
inline constexpr std::string_view kRedacted = "[redacted]";
// Shorter texts are not treated as secrets: masking them would blank ordinary words.
inline constexpr std::size_t kMinSecretLength = 8;
// How many secrets are remembered; the oldest is forgotten first.
inline constexpr std::size_t kMaxKnownSecrets = 64;
// The code points of a server's text that are kept.
inline constexpr std::size_t kServerTextLimit = 200;

// Remembers a secret, without its surrounding white space (none shorter than
// kMinSecretLength, no repeat).
void remember_secret(std::string_view secret);

// `text` with every occurrence of each of `secrets` (of at least kMinSecretLength) replaced
// by kRedacted; longer secrets first, so one that contains another is masked whole.
std::string mask_secrets(std::string_view text, std::span<const std::string> secrets);

// The same with the remembered secrets (and the build's admin key and application credential).
std::string mask_known_secrets(std::string_view text);

// A text a server wrote, as the program may use it: the known secrets masked, then its first
// kServerTextLimit code points (followed by "…" when it was longer).
std::string server_text(std::string_view text);

}  // namespace zelmo::logs
