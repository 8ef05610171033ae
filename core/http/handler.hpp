#pragma once

// What the local print interface answers, apart from the HTTP plumbing (core/http/server.hpp).
// A request is screened on its head first (Host, preflight, origin, token, declared length),
// so a refused request never has its body read; then the body is routed. Every answer is JSON
// and carries the CORS headers only for an allowed origin that was not refused.
//
// Thread safety: the functions keep no state; the LocalApiService they are given must be safe
// to use from several threads at once (the interface's pool prints requests side by side)
// while the agent's threads use it too.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/transport_error.hpp"
#include "core/config/settings.hpp"
#include "core/config/station.hpp"
#include "core/http/warning_throttle.hpp"
#include "core/order/order.hpp"
#include "core/transport/ticket_printer.hpp"

namespace zelmo {

inline constexpr std::string_view kHttpTarget = "zelmo_core::http";
inline constexpr std::string_view kClientTarget = "zelmo_core::client";

// The largest body read, and the largest declared length accepted: 8 MiB.
inline constexpr std::uint64_t kMaxBodyBytes = 8 * 1024 * 1024;
// A /log message is cut to this many characters.
inline constexpr std::size_t kMaxClientLogChars = 2000;
// The body of a rejected receipt request is logged up to this many characters.
inline constexpr std::size_t kMaxLoggedBodyChars = 1200;

// What the interface needs of the running print service. Not copyable.
class LocalApiService {
 public:
  LocalApiService() = default;
  LocalApiService(const LocalApiService&) = delete;
  LocalApiService& operator=(const LocalApiService&) = delete;
  virtual ~LocalApiService() = default;

  // Every station, active or not, in configured order; fixed while the service runs.
  virtual const std::vector<PrinterConfig>& stations() const = 0;
  virtual bool kitchen_paused() const = 0;
  // Tickets waiting in the spool.
  virtual std::size_t pending_tickets() const = 0;
  // Hands the order to the stations' workers; the count of tickets handed over.
  virtual Result<std::size_t, TransportError> submit_order(const Order& order) = 0;
  // How the raw, image and receipt routes open a station's printer.
  virtual const PrinterOpener& opener() const = 0;
};

// The parts of a request's head that decide its answer.
struct RequestHead {
  std::string method;                        // as sent: "GET", "POST", ...
  std::string target;                        // path and query
  unsigned version = 11;                     // 10 or 11
  std::vector<std::string> hosts;            // every Host header, in order
  std::optional<std::string> origin;         // the first Origin header
  std::optional<std::string> authorization;  // the first Authorization header
  std::optional<std::uint64_t> content_length;
};

struct Answer {
  unsigned status = 200;
  std::string body;  // JSON, or empty
  std::vector<std::pair<std::string, std::string>> headers;
};

// An origin taken apart: scheme "://" host [":" digits], nothing else. The host keeps the
// brackets of an IPv6 address.
struct ParsedOrigin {
  std::string scheme;
  std::string host;
  std::optional<std::string> port;
};

// None for anything that is not exactly an origin (a path, a query, user information, an
// empty port, no host): such a text names no host that could be compared.
std::optional<ParsedOrigin> parse_origin(std::string_view origin);

// True for no origin, a loopback host (localhost, 127.0.0.1, [::1], *.localhost) on any
// scheme and port, or an allowed origin: the same scheme and host on any port. Trailing "/"
// of an allowed entry are ignored; an origin or entry that does not parse matches nothing.
bool origin_allowed(const std::optional<std::string>& origin, const HttpConfig& config);

// A Host value naming the interface: 127.0.0.1, localhost or [::1], alone or with the port
// listened on. Anything else could be a page that had its own name resolved to the loopback.
bool host_allowed(std::string_view host, std::uint16_t port);

// "Bearer {token}" exactly; compared in constant time, so the answer's timing says nothing
// about how much of a guess was right.
bool authorization_matches(const std::optional<std::string>& authorization,
                           const std::string& token);

// Host (400 when missing from HTTP/1.1 or repeated, 421 when it names another server),
// preflight, origin, token and declared length, in that order: the answer when one of them
// decides it, none when the body should be read and routed. `port` is the one listened on.
// `warnings` takes the refused origin's warning.
std::optional<Answer> answer_before_body(const RequestHead& head, const HttpConfig& config,
                                         std::uint16_t port, WarningThrottle& warnings);

// The answer to a head that could not be read: 431 when it was too large, else 400, with the
// reason; the connection is closed after it.
Answer bad_head(bool too_large, std::string_view reason);

// Whether the route renders or prints, so that it must not run on the thread that serves
// every connection.
bool is_heavy_route(const RequestHead& head);

// The answer of a body that could not be read (the reason is the reader's text).
Answer body_read_failed(std::string_view reason);

// Routes a screened request with its whole body. Printing happens here, on the caller's
// thread. Never throws for anything a client sends. The route's warnings go through
// `warnings`.
Answer handle_request(const RequestHead& head, std::string_view body, const HttpConfig& config,
                      LocalApiService& service, WarningThrottle& warnings);

// Adds Content-Type, and the CORS headers for an allowed origin unless the answer is 403 or
// 421.
void finish_answer(Answer& answer, const RequestHead& head, const HttpConfig& config);

// The first `max_chars` characters of a text that may not be UTF-8, invalid sequences as
// U+FFFD; never cut inside a character.
std::string lossy_prefix(std::string_view text, std::size_t max_chars);

}  // namespace zelmo
