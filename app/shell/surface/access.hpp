#pragma once

// Which window, showing a page of which origin, may call a command. The printer panel
// (window "main") may call everything, but only from the program's own assets; window "pos"
// may call the five POS commands from the assets or from one of the POS origins below; no
// other window may call anything.
//
// A remote origin is judged on its parsed address (scheme, host without case, port or the
// scheme's default), never as a pattern over the text, so "https://evil.example/.{domain}/"
// or "https://{host}@evil.example" gain nothing. The POS origins:
//   https, the maker's POS host (a build setting), default port;
//   https, any subdomain of the maker's domain (a build setting), default port;
//   in a development build only (ZELMO_DEVELOPMENT_BUILD), the development server:
//   http, localhost or any subdomain of it, port 3000;
//   https, any subdomain of localhost, port 3000.
// A subdomain ends at a dot before the domain: "evil{domain}" is not one.

#include <string_view>

#include "app/shell/host/call.hpp"

namespace zelmo::shell {

enum class Callers {
  main,          // window "main", local pages only
  main_and_pos,  // also window "pos", local or a POS origin
};

// Whether `origin` (as the host gives it, "scheme://host[:port]") is one of the POS origins.
// The maker's host and domain and the kind of build are parameters so tests can try other
// values.
bool is_pos_origin(std::string_view origin, std::string_view pos_host, std::string_view domain,
                   bool development_build);
// The same with the build's values.
bool is_pos_origin(std::string_view origin);

// Whether window `window` with a page of `origin` may call a command open to `callers`.
bool caller_allowed(Callers callers, std::string_view window, const host::CallerOrigin& origin);

// Whether window `window` with a page of `origin` may hear the shell's events: the pages that
// may call the POS commands (the events carry orders, print outcomes and error texts).
bool events_allowed(std::string_view window, const host::CallerOrigin& origin);

}  // namespace zelmo::shell
