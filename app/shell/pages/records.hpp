#pragma once

// The records the commands answer to the two web pages, and their JSON forms. The printer
// panel and the web POS read these shapes, so every key is written every time, in the order
// the field tables give (an absent text or tri-state is null), and nothing here decides what
// the values mean: the commands fill the records, the writers only lay them out.
//
// Writing: json::write_compact<T>(record) is the one answer form of every record here;
// write_queue_list_pretty and write_printer_probes_pretty give the indented lists the remote
// control channel reports. Each record also reads back from its own JSON, which the tests use
// to check that nothing is lost on the way.
//
// Replies that the pages know as free objects (AgentHealth, StationHealth, UpdateGate,
// DeviceStatus, DeviceIdentity, PrinterCounts) have their keys in ascending byte order: their
// fields are declared in that order, so the same writer serves them.
//
// All of it is plain data and pure functions, safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/api/graphql.hpp"
#include "core/config/migration.hpp"
#include "core/discovery.hpp"
#include "core/json/json.hpp"
#include "core/transport/printer_status.hpp"

namespace zelmo::web {

// Where a queued ticket waits.
enum class QueueSource : std::uint8_t {
  waiting,  // the agent's pending folder
  failed,   // the agent's failed folder
  spooler,  // a job in an OS print queue
};

// One row of the combined queue list.
struct QueueListEntry {
  // The spool job id, or the OS job id as decimal text.
  std::string id;
  QueueSource source = QueueSource::waiting;
  // The station's name, or its id when no station of the settings has it.
  std::string station;
  // The OS printer name of a spooler job; none for the agent's own tickets.
  std::optional<std::string> queue_name;
  // Empty for spooler jobs.
  std::string order_number;
  // The ticket's first items; for a spooler job its submission time text.
  std::string summary;
  // 0 when the queue time is missing or in the future.
  std::uint64_t age_secs = 0;
  // 0 for spooler jobs.
  std::uint32_t attempts = 0;
  bool operator==(const QueueListEntry&) const = default;
};

struct AgentStatus {
  bool running = false;
  // Pending tickets; 0 while the agent is stopped.
  std::uint64_t queue_depth = 0;
  // Every issue of the settings, in the order validation finds them, then one
  // "ticketCutShort" (order number, station id) for each ticket cut short in failed/.
  std::vector<ConfigIssue> problems;
  // What the order feed said last: "connecting" until its subscription is acknowledged, then
  // "live", "disconnected" or "degraded"; absent while the agent is stopped.
  std::optional<std::string> feed;
  // The failed attempts the last "degraded" counted; 0 otherwise.
  std::uint32_t feed_attempts = 0;
  bool operator==(const AgentStatus&) const = default;
};

// One station as the web POS sees it. Fields in byte order of their keys.
struct StationHealth {
  bool active = false;
  // The station's collectionIds.
  std::vector<std::string> categories;
  std::string id;
  // The station's collectionName.
  std::string name;
  bool operator==(const StationHealth&) const = default;
};

// Whether the till can print. Fields in byte order of their keys.
struct AgentHealth {
  // The agent is running.
  bool ok = false;
  std::uint64_t queue_depth = 0;
  // Empty while the agent is stopped.
  std::vector<StationHealth> stations;
  bool operator==(const AgentHealth&) const = default;
};

// Whether the updater may restart the program now. Fields in byte order of their keys.
struct UpdateGate {
  std::uint64_t queue_depth = 0;
  // Empty when safe.
  std::string reason;
  bool safe = true;
  bool operator==(const UpdateGate&) const = default;
};

struct DetectedPrinters {
  // OS printer names.
  std::vector<std::string> queues;
  std::vector<PrinterProbe> network;
  bool builtin = false;
  bool operator==(const DetectedPrinters&) const = default;
};

struct Catalog {
  std::vector<api::CatalogEntry> categories;
  std::vector<api::CatalogEntry> channels;
  bool operator==(const Catalog&) const = default;
};

// Who the back end says this till is. Fields in byte order of their keys.
struct DeviceIdentity {
  std::string branch_name;
  std::string id;
  std::string name;
  bool operator==(const DeviceIdentity&) const = default;
};

// Fields in byte order of their keys.
struct PrinterCounts {
  std::uint64_t active = 0;
  std::uint64_t total = 0;
  bool operator==(const PrinterCounts&) const = default;
};

// The answer of `this_device`. Fields in byte order of their keys.
struct DeviceStatus {
  // None when no identity is known.
  std::optional<DeviceIdentity> device;
  bool onboarded = false;
  PrinterCounts printers;
  std::string version;
  bool operator==(const DeviceStatus&) const = default;
};

// The answer of `android_update_check`.
struct AndroidUpdateInfo {
  bool supported = false;
  bool available = false;
  std::string version;
  std::string url;
  bool operator==(const AndroidUpdateInfo&) const = default;
};

// "192.168.1.20:9100", "[::1]:9100": an IPv6 address in brackets, so the port stays apart.
std::string socket_address_text(const SocketAddress& address);

// The reverse, for reading a probe back: the port must be 0 to 65535 in decimal, an address
// with a colon must stand in brackets. None for anything else.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// The lists the remote control channel reports, two spaces a level.
std::string write_queue_list_pretty(const std::vector<QueueListEntry>& entries);
std::string write_printer_probes_pretty(const std::vector<PrinterProbe>& probes);

}  // namespace zelmo::web

namespace zelmo::json {

// A socket address as one text.
struct SocketAddressCodec : FromValueCodec<SocketAddressCodec, SocketAddress> {
  static constexpr std::string_view expected() { return "a socket address"; }
  static Result<SocketAddress, Error> read_value(const Value& v);
  static void write(Writer& w, const SocketAddress& address);
};

template <>
struct Enum<web::QueueSource> {
  static constexpr std::array members{
      std::pair{web::QueueSource::waiting, std::string_view("waiting")},
      std::pair{web::QueueSource::failed, std::string_view("failed")},
      std::pair{web::QueueSource::spooler, std::string_view("spooler")},
  };
};

// Printer answers keep their snake_case keys.
template <>
struct Record<PrinterStatus> {
  static constexpr std::string_view name = "PrinterStatus";
  static auto fields() {
    return std::tuple{
        optional("online", &PrinterStatus::online),
        optional("paper_out", &PrinterStatus::paper_out),
        optional("paper_low", &PrinterStatus::paper_low),
        optional("cover_open", &PrinterStatus::cover_open),
    };
  }
};

template <>
struct Record<PrinterIdentity> {
  static constexpr std::string_view name = "PrinterIdentity";
  static auto fields() {
    return std::tuple{
        optional("firmware", &PrinterIdentity::firmware),
        optional("maker", &PrinterIdentity::maker),
        optional("model", &PrinterIdentity::model),
        optional("serial", &PrinterIdentity::serial),
    };
  }
};

template <>
struct Record<PrinterProbe> {
  static constexpr std::string_view name = "PrinterProbe";
  static auto fields() {
    return std::tuple{
        required<SocketAddressCodec>("address", &PrinterProbe::address),
        required("status", &PrinterProbe::status),
        required("identity", &PrinterProbe::identity),
        required("confirmed_escpos", &PrinterProbe::confirmed_escpos),
    };
  }
};

template <>
struct Record<web::QueueListEntry> {
  static constexpr std::string_view name = "QueueListEntry";
  static auto fields() {
    using E = web::QueueListEntry;
    return std::tuple{
        required("id", &E::id),
        required("source", &E::source),
        required("station", &E::station),
        optional("queueName", &E::queue_name),
        required("orderNumber", &E::order_number),
        required("summary", &E::summary),
        required("ageSecs", &E::age_secs),
        required("attempts", &E::attempts),
    };
  }
};

template <>
struct Record<web::AgentStatus> {
  static constexpr std::string_view name = "AgentStatus";
  static auto fields() {
    using S = web::AgentStatus;
    return std::tuple{
        required("running", &S::running),
        required("queueDepth", &S::queue_depth),
        required("problems", &S::problems),
        optional("feed", &S::feed),
        required("feedAttempts", &S::feed_attempts),
    };
  }
};

template <>
struct Record<web::StationHealth> {
  static constexpr std::string_view name = "StationHealth";
  static auto fields() {
    using S = web::StationHealth;
    return std::tuple{
        required("active", &S::active),
        required("categories", &S::categories),
        required("id", &S::id),
        required("name", &S::name),
    };
  }
};

template <>
struct Record<web::AgentHealth> {
  static constexpr std::string_view name = "AgentHealth";
  static auto fields() {
    using H = web::AgentHealth;
    return std::tuple{
        required("ok", &H::ok),
        required("queueDepth", &H::queue_depth),
        required("stations", &H::stations),
    };
  }
};

template <>
struct Record<web::UpdateGate> {
  static constexpr std::string_view name = "UpdateGate";
  static auto fields() {
    using G = web::UpdateGate;
    return std::tuple{
        required("queueDepth", &G::queue_depth),
        required("reason", &G::reason),
        required("safe", &G::safe),
    };
  }
};

template <>
struct Record<web::DetectedPrinters> {
  static constexpr std::string_view name = "DetectedPrinters";
  static auto fields() {
    using D = web::DetectedPrinters;
    return std::tuple{
        required("queues", &D::queues),
        required("network", &D::network),
        required("builtin", &D::builtin),
    };
  }
};

template <>
struct Record<api::CatalogEntry> {
  static constexpr std::string_view name = "CatalogEntry";
  static auto fields() {
    return std::tuple{
        required("id", &api::CatalogEntry::id),
        required("name", &api::CatalogEntry::name),
    };
  }
};

template <>
struct Record<web::Catalog> {
  static constexpr std::string_view name = "Catalog";
  static auto fields() {
    return std::tuple{
        required("categories", &web::Catalog::categories),
        required("channels", &web::Catalog::channels),
    };
  }
};

template <>
struct Record<web::DeviceIdentity> {
  static constexpr std::string_view name = "DeviceIdentity";
  static auto fields() {
    using D = web::DeviceIdentity;
    return std::tuple{
        required("branchName", &D::branch_name),
        required("id", &D::id),
        required("name", &D::name),
    };
  }
};

template <>
struct Record<web::PrinterCounts> {
  static constexpr std::string_view name = "PrinterCounts";
  static auto fields() {
    using C = web::PrinterCounts;
    return std::tuple{
        required("active", &C::active),
        required("total", &C::total),
    };
  }
};

template <>
struct Record<web::DeviceStatus> {
  static constexpr std::string_view name = "DeviceStatus";
  static auto fields() {
    using D = web::DeviceStatus;
    return std::tuple{
        optional("device", &D::device),
        required("onboarded", &D::onboarded),
        required("printers", &D::printers),
        required("version", &D::version),
    };
  }
};

template <>
struct Record<web::AndroidUpdateInfo> {
  static constexpr std::string_view name = "AndroidUpdateInfo";
  static auto fields() {
    using A = web::AndroidUpdateInfo;
    return std::tuple{
        required("supported", &A::supported),
        required("available", &A::available),
        required("version", &A::version),
        required("url", &A::url),
    };
  }
};

}  // namespace zelmo::json
