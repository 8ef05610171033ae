/*
 * Turns a request into its answer in stages: answer_before_body screens the head, handle_request
 * picks a route by exact method and path, and finish_answer adds the headers. Each POST route
 * parses its body first, apart from raw printing, which checks its switch before that, and then
 * works through the LocalApiService. Raw, image and receipt requests talk to the printer on the
 * caller's thread, so their 202 comes after the send; an order is only handed to the service.
 * Failures travel up as text and become a JSON error body. Repeated warnings are held back by the
 * WarningThrottle the caller passes in.
 */
#include "core/http/handler.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <exception>

#include "core/base/base64.hpp"
#include "core/base/unicode.hpp"
#include "core/base/utf8.hpp"
#include "core/config/settings_file.hpp"
#include "core/escpos/raster.hpp"
#include "core/http/requests.hpp"
#include "core/json/json.hpp"
#include "core/logs/log.hpp"
#include "core/printers/receipt.hpp"
#include "core/receipt_print.hpp"
#include "core/text.hpp"

namespace zelmo {

namespace {

// --- answer bodies ----------------------------------------------------------------------------

struct ErrorBody {
  std::string error;
};

// health() fills this by position from a PrinterConfig, so the order of the fields matters:
// swapping id and name would still compile and send them the wrong way round.
struct HealthStation {
  std::string id;
  std::string name;
  bool active = false;
  std::vector<std::string> categories;
};

// ok keeps its default; a health answer is a sign of life, and a station's state shows only in its
// active flag.
struct Health {
  bool ok = true;
  std::uint64_t queue_depth = 0;
  std::vector<HealthStation> stations;
};

struct OrderAccepted {
  std::uint64_t queued = 0;
  std::string order_id;
};

// The raw, image and receipt bodies carry a constant 1, since each such request makes one print;
// only OrderAccepted has a real count.
struct RawAccepted {
  std::uint64_t queued = 1;
};

struct ImageAccepted {
  std::uint64_t queued = 1;
  std::uint64_t rows = 0;
  std::string station;
};

struct ReceiptAccepted {
  std::uint64_t queued = 1;
  std::string station;
};

}  // namespace

}  // namespace zelmo

// These specialisations must stand outside the unnamed namespace, and before the first
// write_compact call that uses them, which is why the namespaces are closed above and opened again
// below. The quoted names are the JSON keys clients see, so renaming a C++ member leaves the wire
// format alone.
template <>
struct zelmo::json::Record<zelmo::ErrorBody> {
  static constexpr std::string_view name = "ErrorBody";
  static auto fields() { return std::tuple{required("error", &zelmo::ErrorBody::error)}; }
};

template <>
struct zelmo::json::Record<zelmo::HealthStation> {
  static constexpr std::string_view name = "HealthStation";
  static auto fields() {
    using S = zelmo::HealthStation;
    return std::tuple{required("id", &S::id), required("name", &S::name),
                      required("active", &S::active), required("categories", &S::categories)};
  }
};

template <>
struct zelmo::json::Record<zelmo::Health> {
  static constexpr std::string_view name = "Health";
  static auto fields() {
    using H = zelmo::Health;
    return std::tuple{required("ok", &H::ok), required("queueDepth", &H::queue_depth),
                      required("stations", &H::stations)};
  }
};

template <>
struct zelmo::json::Record<zelmo::OrderAccepted> {
  static constexpr std::string_view name = "OrderAccepted";
  static auto fields() {
    using A = zelmo::OrderAccepted;
    return std::tuple{required("queued", &A::queued), required("orderId", &A::order_id)};
  }
};

template <>
struct zelmo::json::Record<zelmo::RawAccepted> {
  static constexpr std::string_view name = "RawAccepted";
  static auto fields() { return std::tuple{required("queued", &zelmo::RawAccepted::queued)}; }
};

template <>
struct zelmo::json::Record<zelmo::ImageAccepted> {
  static constexpr std::string_view name = "ImageAccepted";
  static auto fields() {
    using A = zelmo::ImageAccepted;
    return std::tuple{required("queued", &A::queued), required("rows", &A::rows),
                      required("station", &A::station)};
  }
};

template <>
struct zelmo::json::Record<zelmo::ReceiptAccepted> {
  static constexpr std::string_view name = "ReceiptAccepted";
  static auto fields() {
    using A = zelmo::ReceiptAccepted;
    return std::tuple{required("queued", &A::queued), required("station", &A::station)};
  }
};

namespace zelmo {

namespace {

Answer error_answer(unsigned status, std::string text) {
  return {status, json::write_compact(ErrorBody{std::move(text)}), {}};
}

template <class T>
Answer json_answer(unsigned status, const T& body) {
  return {status, json::write_compact(body), {}};
}

Answer empty_answer(unsigned status) {
  return {status, {}, {}};
}

// Methods are case-sensitive in HTTP.
bool is_method(const RequestHead& head, std::string_view method) {
  return head.method == method;
}

// Without a "?" find gives npos and substr keeps the whole target; "/print?x=1" becomes "/print".
std::string_view path_of(std::string_view target) {
  return target.substr(0, target.find('?'));
}

// --- printing ---------------------------------------------------------------------------------

Result<void, std::string> send(LocalApiService& service, const PrinterConfig& station,
                               const SendContext& context, std::string_view bytes) {
  // The printer is opened for this one job and held by the local result, so it stays alive through
  // the send and is let go on every return.
  auto printer = service.opener().open(station.endpoint);
  if (!printer) {
    return fail(format_transport_error(printer.error()));
  }
  auto sent = send_to_printer(**printer, context, station.endpoint, bytes);
  if (!sent) {
    return fail(format_transport_error(sent.error()));
  }
  return {};
}

// The data is checked before a station is chosen, so a request wrong in both ways hears about its
// data. White space around the base64 text is trimmed first.
Result<void, std::string> print_raw(LocalApiService& service, const RawPrint& request) {
  auto bytes = base64::decode(unicode::trim(request.data));
  if (!bytes) {
    return fail("data is not valid base64: " + bytes.error().message);
  }
  if (bytes->empty()) {
    return fail(std::string("no data to print"));
  }
  auto station = choose_station(service.stations(), request.station);
  if (!station) {
    return fail(std::move(station.error()));
  }
  // This is a view into bytes, not a copy; bytes must live until send returns.
  std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return send(service, *station, {"raw", "http-raw", "", station->id}, data);
}

struct ImagePrinted {
  std::string station;
  std::size_t rows = 0;
};

// The station comes first here because rendering needs its raster_command; the image is then
// complete in memory before the printer is opened, so one that fails to render sends nothing.
Result<ImagePrinted, std::string> print_image(LocalApiService& service, const ImagePrint& request) {
  auto station = choose_station(service.stations(), request.station);
  if (!station) {
    return fail(std::move(station.error()));
  }
  auto image = render_image(request.data, request.width, request.cut, station->raster_command);
  if (!image) {
    return fail(std::move(image.error()));
  }
  if (auto sent = send(service, *station, {"image", "http-image", "", station->id}, image->bytes);
      !sent) {
    return fail(std::move(sent.error()));
  }
  return ImagePrinted{station->collection_name, image->rows};
}

// The station's name on success.
Result<std::string, std::string> print_receipt(LocalApiService& service,
                                               const ReceiptPrint& request) {
  auto station = choose_station(service.stations(), request.station);
  if (!station) {
    return fail(std::move(station.error()));
  }
  // The job name follows from the order alone: order "42" gives "http-42", and printing the same
  // order again gives the same name.
  const std::string job = "http-" + request.order.id;
  return send_receipt(
      {request.order, request.config, request.extras, *station, service.kitchen_paused(), job},
      service.opener());
}

// --- routes -----------------------------------------------------------------------------------

Answer health(LocalApiService& service) {
  Health body;
  body.queue_depth = service.pending_tickets();
  for (const auto& station : service.stations()) {
    body.stations.push_back(
        {station.id, station.collection_name, station.active, station.collection_ids});
  }
  return json_answer(200, body);
}

// The level is matched exactly: "error" and "warn" keep theirs, and whatever else the parser lets
// through is logged as info.
Answer client_log(std::string_view body) {
  auto entry = read_client_log(body);
  if (!entry) {
    return error_answer(400, "invalid log entry: " + entry.error().message);
  }
  const std::string message(utf8::first_chars(entry->message, kMaxClientLogChars));
  log::Level level = log::Level::info;
  if (entry->level == "error") {
    level = log::Level::error;
  } else if (entry->level == "warn") {
    level = log::Level::warn;
  }
  log::event(level, kClientTarget, message);
  return empty_answer(204);
}

// A body that does not parse is the client's error, 400; an order the service cannot take is 500.
// The 202 says the tickets were handed over, not that they are on paper.
Answer submit(std::string_view body, LocalApiService& service) {
  auto order = parse_order(body);
  if (!order) {
    return error_answer(400, "invalid order: " + order.error().message);
  }
  auto queued = service.submit_order(*order);
  if (!queued) {
    return error_answer(500, format_transport_error(queued.error()));
  }
  log::info(kHttpTarget, "order accepted over http", {{"order", order->id}, {"queued", *queued}});
  return json_answer(202, OrderAccepted{*queued, order->id});
}

// The switch is looked at before the body is parsed, so with raw printing off even a malformed
// body gets 403.
Answer raw(std::string_view body, const HttpConfig& config, LocalApiService& service) {
  if (!config.allow_raw) {
    return error_answer(403, "raw printing is disabled; enable allowRaw to use it");
  }
  auto request = read_raw_print(body);
  if (!request) {
    return error_answer(400, "invalid request: " + request.error().message);
  }
  // Bad data, an unknown station and a printer failure all come back as text and share status 400;
  // only the message tells them apart.
  if (auto printed = print_raw(service, *request); !printed) {
    return error_answer(400, std::move(printed.error()));
  }
  return json_answer(202, RawAccepted{});
}

Answer image(std::string_view body, LocalApiService& service) {
  auto request = read_image_print(body);
  if (!request) {
    return error_answer(400, "invalid image: " + request.error().message);
  }
  auto printed = print_image(service, *request);
  if (!printed) {
    return error_answer(400, std::move(printed.error()));
  }
  log::info(kHttpTarget, "image printed over http",
            {{"station", printed->station}, {"rows", printed->rows}});
  return json_answer(202, ImageAccepted{1, printed->rows, printed->station});
}

Answer receipt(std::string_view body, LocalApiService& service, WarningThrottle& warnings,
               std::string_view origin) {
  auto request = read_receipt_print(body);
  if (!request) {
    constexpr std::string_view kRejected = "receipt payload rejected";
    // The throttle decides only whether a line is logged; the client gets its 400 either way. The
    // same text serves as throttle key and log message, so the two cannot drift apart.
    if (auto count = warnings.admit(kRejected, origin)) {
      // The body was just rejected and may hold any bytes, so it is cut and made valid UTF-8
      // before it goes to the log.
      std::string logged = lossy_prefix(body, kMaxLoggedBodyChars);
      log::warn(kHttpTarget, kRejected,
                {{"error", request.error().message}, {"body", logged}, {"count", *count}});
    }
    return error_answer(400, "invalid receipt: " + request.error().message);
  }
  auto printed = print_receipt(service, *request);
  if (!printed) {
    constexpr std::string_view kNotPrinted = "receipt over http did not print";
    if (auto count = warnings.admit(kNotPrinted, origin)) {
      log::warn(kHttpTarget, kNotPrinted,
                {{"order", request->order.id}, {"error", printed.error()}, {"count", *count}});
    }
    return error_answer(400, std::move(printed.error()));
  }
  log::info(kHttpTarget, "receipt printed over http",
            {{"order", request->order.id}, {"station", *printed}});
  return json_answer(202, ReceiptAccepted{1, *printed});
}

// The dot in the suffix matters: "app.localhost" passes, "notlocalhost" does not.
bool is_loopback_origin_host(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]" ||
         host.ends_with(".localhost");
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The origin a request names, for its warning lines.
std::string_view origin_text(const RequestHead& head) {
  return head.origin ? std::string_view(*head.origin) : std::string_view();
}

}  // namespace

std::optional<ParsedOrigin> parse_origin(std::string_view origin) {
  auto parsed = boost::urls::parse_absolute_uri(origin);
  if (!parsed) {
    return std::nullopt;
  }
  const boost::urls::url_view& u = *parsed;
  if (!u.has_authority() || u.has_userinfo() || !u.encoded_path().empty() || u.has_query() ||
      u.has_fragment() || u.encoded_host().empty()) {
    return std::nullopt;
  }
  // The parsed view points into the caller's text, so the parts are copied to outlive it.
  ParsedOrigin out{std::string(u.scheme()), std::string(u.encoded_host()), std::nullopt};
  if (u.has_port()) {
    if (!all_digits(u.port())) {
      return std::nullopt;
    }
    out.port = std::string(u.port());
  }
  return out;
}

// A request without an Origin passes, as programs other than browsers usually send none; the
// token, where one is set, still applies to them.
bool origin_allowed(const std::optional<std::string>& origin, const HttpConfig& config) {
  if (!origin) {
    return true;
  }
  auto parsed = parse_origin(*origin);
  if (!parsed) {
    return false;
  }
  if (is_loopback_origin_host(parsed->host)) {
    return true;
  }
  for (const auto& allowed : config.allowed_origins) {
    std::string_view entry = allowed;
    while (!entry.empty() && entry.back() == '/') {
      entry.remove_suffix(1);
    }
    auto wanted = parse_origin(entry);
    if (wanted && wanted->scheme == parsed->scheme && wanted->host == parsed->host) {
      return true;
    }
  }
  return false;
}

// With port 9000, "localhost:9000" is cut to "localhost" and passes; "localhost:80" keeps its port
// and is refused.
bool host_allowed(std::string_view host, std::uint16_t port) {
  const std::string with_port = ":" + std::to_string(port);
  if (host.ends_with(with_port)) {
    host.remove_suffix(with_port.size());
  }
  return host == "127.0.0.1" || host == "[::1]" ||
         unicode::equals_ascii_ignoring_case(host, "localhost");
}

bool authorization_matches(const std::optional<std::string>& authorization,
                           const std::string& token) {
  if (!authorization) {
    return false;
  }
  const std::string expected = "Bearer " + token;
  const std::string& given = *authorization;
  // Every byte of the expected text is looked at whatever the given text holds; only its
  // length can show.
  unsigned char differ = given.size() == expected.size() ? 0 : 1;
  // Differences are gathered with OR and never cleared, so there is no early exit. A shorter text
  // reads as 0 past its end, which keeps the index in range. For a longer one, such as "Bearer
  // abcd" against "Bearer abc", every compared byte agrees and only the length bit set above
  // refuses it.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    differ |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
  }
  return differ == 0;
}

std::optional<Answer> answer_before_body(const RequestHead& head, const HttpConfig& config,
                                         std::uint16_t port, WarningThrottle& warnings) {
  // A page that had its own name resolved to the loopback reaches the interface with that
  // name as its Host and, being its own origin, with no Origin check to stop it.
  if (head.hosts.size() > 1 || (head.hosts.empty() && head.version >= 11)) {
    // An HTTP/1.0 request may leave Host out; it goes on to the checks below without a host check.
    return error_answer(400, "a request needs exactly one Host header");
  }
  if (!head.hosts.empty() && !host_allowed(head.hosts.front(), port)) {
    return error_answer(421, "host not served here");
  }
  // Browsers send a preflight without the Authorization header, so it must be answered before the
  // token check or no page could use a token. A disallowed origin gets 204 as well, but
  // finish_answer leaves out the CORS headers and the browser then blocks the real request.
  if (is_method(head, "OPTIONS")) {
    return empty_answer(204);
  }
  if (!origin_allowed(head.origin, config)) {
    constexpr std::string_view kRejected = "rejected: origin not allowed";
    if (auto count = warnings.admit(kRejected, origin_text(head))) {
      log::warn(kHttpTarget, kRejected,
                {{"origin", lossy_prefix(origin_text(head), WarningThrottle::kMaxOriginChars)},
                 {"count", *count}});
    }
    return error_answer(403, "origin not allowed");
  }
  if (config.token && !authorization_matches(head.authorization, *config.token)) {
    return error_answer(401, "unauthorized");
  }
  // Exactly 8388608 bytes still passes. A body sent without a declared length is not judged here,
  // so whoever reads it has to keep to the limit.
  if (head.content_length && *head.content_length > kMaxBodyBytes) {
    return error_answer(413, "body too large (" + std::to_string(*head.content_length) + " bytes)");
  }
  return std::nullopt;
}

Answer bad_head(bool too_large, std::string_view reason) {
  if (too_large) {
    return error_answer(431, "request head too large");
  }
  return error_answer(400, "invalid request head: " + std::string(reason));
}

// The prefix takes in every POST path below "/print/", even one that ends in 404, so a new print
// route there counts as heavy without a change; "/printer" does not. A slow route elsewhere must
// be added here.
bool is_heavy_route(const RequestHead& head) {
  const std::string_view path = path_of(head.target);
  return is_method(head, "POST") && (path == "/print" || path.starts_with("/print/"));
}

Answer body_read_failed(std::string_view reason) {
  return error_answer(413, "could not read body: " + std::string(reason));
}

// Nothing is screened again here, so answer_before_body must have returned none for this head.
// Paths match whole: "/print/" with its trailing slash is 404, and so is a known path with the
// wrong method.
Answer handle_request(const RequestHead& head, std::string_view body, const HttpConfig& config,
                      LocalApiService& service, WarningThrottle& warnings) {
  const std::string_view path = path_of(head.target);
  const bool get = is_method(head, "GET");
  const bool post = is_method(head, "POST");
  if (get && (path == "/" || path == "/health")) {
    return health(service);
  }
  if (post && path == "/log") {
    return client_log(body);
  }
  if (post && path == "/print") {
    return submit(body, service);
  }
  if (post && path == "/print/raw") {
    return raw(body, config, service);
  }
  if (post && path == "/print/image") {
    return image(body, service);
  }
  if (post && path == "/print/receipt") {
    return receipt(body, service, warnings, origin_text(head));
  }
  return error_answer(404, "no such endpoint");
}

// Headers are appended, not replaced, so call this once for each answer.
void finish_answer(Answer& answer, const RequestHead& head, const HttpConfig& config) {
  answer.headers.emplace_back("Content-Type", "application/json");
  // A 401 or 400 keeps the CORS headers, so a page from an allowed origin can read why it failed.
  // The 403 for disabled raw printing goes without them, as the test looks only at the status.
  if (head.origin && answer.status != 403 && answer.status != 421 &&
      origin_allowed(head.origin, config)) {
    answer.headers.emplace_back("Access-Control-Allow-Origin", *head.origin);
    answer.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    answer.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type, Authorization");
    // The allowed origin is echoed, so the answer differs by origin and a cache must not hand one
    // origin's copy to another.
    answer.headers.emplace_back("Vary", "Origin");
  }
}

std::string lossy_prefix(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max_chars && pos < text.size(); ++n) {
    // next moves pos past what it decoded, which is what ends the loop on short text. The limit
    // counts characters, not bytes: 1200 of them can take up to 4800 bytes of UTF-8.
    utf8::append(out, utf8::next(text, pos));
  }
  return out;
}

}  // namespace zelmo
