#pragma once

// One spooled kitchen ticket (`QueuedJob`) and its JSON form: a compact object with snake_case
// keys in field order (`cut_short_after` only where it is set), read back from an object in
// any key order or from an array of the values in field order (the last four may be left
// off). The record is plain data; whoever holds it may change it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/config/endpoint.hpp"
#include "core/json/json.hpp"
#include "core/printers/ticket.hpp"

namespace zelmo {

// Unix milliseconds, wider than any clock needs, so that no stored value can overflow it.
__extension__ typedef unsigned __int128 UnixMillis128;

struct QueuedJob {
  // The job number with leading zeros to 12 digits, "-", the station id, "-", the order id.
  std::string id;
  std::string order_id;
  // The short order number shown on screens and in logs.
  std::string order_number;
  // The station whose worker prints the ticket; failover does not change it.
  std::string config_id;
  // Where the ticket prints; failover puts the backup station's endpoint here.
  Endpoint endpoint;
  bool with_sound = false;
  // The ESC/POS bytes; in JSON an array of numbers 0 to 255.
  std::string bytes;
  // Failed attempts so far.
  std::uint32_t attempts = 0;
  UnixMillis128 queued_at_ms = 0;
  // The station the ticket was failed over from.
  std::optional<std::string> failover_from;
  // The first item names.
  std::string summary;
  // The order_fingerprint of the order the ticket belongs to, and the ticket's place among the
  // order's tickets (from 0): after a crash they tell which tickets of a resent order are
  // already on disk. Absent in files written before they were kept.
  std::optional<std::string> fingerprint;
  std::optional<std::uint32_t> part;
  // Set on a ticket given up after this many of its bytes reached the printer: part of it
  // may be on paper, so it waits in failed/ as a problem until a person reprints or
  // discards it. None for every other ticket.
  std::optional<std::uint64_t> cut_short_after;

  bool operator==(const QueuedJob&) const = default;
};

// "000000000007-kitchen-ord1": the number in decimal with leading zeros to 12 digits (a longer
// number is written in full), then the station and order ids.
std::string make_job_id(std::uint64_t job_number, std::string_view station_id,
                        std::string_view order_id);

// The spooled form of a freshly rendered ticket: id from the job number, station and order,
// no attempts yet, queued now, not failed over.
QueuedJob new_queued_job(const StationTicket& ticket, std::string_view order_id,
                         std::string_view order_number, std::uint64_t job_number,
                         const Clock& clock = system_clock());

// The time since the job was queued, 0 when `queued_at_ms` lies in the future.
std::chrono::milliseconds ticket_age(const QueuedJob& job, const Clock& clock = system_clock());

// The current time in Unix milliseconds, 0 before 1970.
UnixMillis128 now_unix_millis(const Clock& clock);

// The decimal digits of a 128-bit value.
std::string to_decimal(UnixMillis128 value);

namespace json {

// A 128-bit unsigned integer as a plain JSON integer, in any width the text gives.
struct U128Codec {
  static constexpr std::string_view expected() { return "u128"; }
  static Result<UnixMillis128, Error> read_text(TextReader& r);
  static Result<UnixMillis128, Error> read_value(const Value& v);
  static void write(Writer& w, UnixMillis128 value);
};

// A byte string as an array of numbers 0 to 255.
struct ByteArrayCodec {
  static constexpr std::string_view expected() { return "a sequence"; }
  static Result<std::string, Error> read_text(TextReader& r);
  static Result<std::string, Error> read_value(const Value& v);
  static void write(Writer& w, const std::string& bytes);
};

template <>
struct Record<QueuedJob> {
  static constexpr std::string_view name = "QueuedJob";
  static auto fields() {
    return std::tuple{
        required("id", &QueuedJob::id),
        required("order_id", &QueuedJob::order_id),
        required("order_number", &QueuedJob::order_number),
        required("config_id", &QueuedJob::config_id),
        required("endpoint", &QueuedJob::endpoint),
        required("with_sound", &QueuedJob::with_sound),
        required<ByteArrayCodec>("bytes", &QueuedJob::bytes),
        required("attempts", &QueuedJob::attempts),
        required<U128Codec>("queued_at_ms", &QueuedJob::queued_at_ms),
        optional("failover_from", &QueuedJob::failover_from),
        defaulted("summary", &QueuedJob::summary),
        defaulted("fingerprint", &QueuedJob::fingerprint),
        defaulted("part", &QueuedJob::part),
        defaulted("cut_short_after", &QueuedJob::cut_short_after).omitted_while_absent(),
    };
  }
};

}  // namespace json
}  // namespace zelmo
