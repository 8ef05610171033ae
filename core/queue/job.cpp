/*
 * Builds the queue record of a rendered ticket, measures its age, and converts its time and byte
 * fields to and from JSON. new_queued_job stamps the record from a clock, and ticket_age later
 * compares that stamp with a clock reading. The codecs read along two paths: read_text works on
 * the source text and keeps every digit of a 128-bit time, while read_value gets an already parsed
 * value, where a number past 64 bits may have been rounded.
 */
#include "core/queue/job.hpp"

#include <cmath>
#include <limits>

namespace zelmo {

std::string make_job_id(std::uint64_t job_number, std::string_view station_id,
                        std::string_view order_id) {
  std::string number = std::to_string(job_number);
  // Equal lengths make ids sort as text in job-number order, as long as the number fits 12 digits.
  if (number.size() < 12) {
    number.insert(0, 12 - number.size(), '0');
  }
  std::string id;
  id.reserve(number.size() + station_id.size() + order_id.size() + 2);
  id += number;
  id += '-';
  id += station_id;
  id += '-';
  id += order_id;
  return id;
}

QueuedJob new_queued_job(const StationTicket& ticket, std::string_view order_id,
                         std::string_view order_number, std::uint64_t job_number,
                         const Clock& clock) {
  // failover_from is left unset, which marks a job still bound for its own station's endpoint.
  QueuedJob job;
  job.id = make_job_id(job_number, ticket.config_id, order_id);
  job.order_id = std::string(order_id);
  job.order_number = std::string(order_number);
  job.config_id = ticket.config_id;
  job.endpoint = ticket.endpoint;
  job.with_sound = ticket.with_sound;
  job.bytes = ticket.bytes;
  job.attempts = 0;
  job.queued_at_ms = now_unix_millis(clock);
  job.summary = ticket.summary;
  return job;
}

UnixMillis128 now_unix_millis(const Clock& clock) {
  const std::int64_t ms = unix_millis(clock.now());
  // A negative count cast to the unsigned type would wrap to an enormous time, so it is clamped
  // first.
  return ms < 0 ? 0 : static_cast<UnixMillis128>(ms);
}

std::chrono::milliseconds ticket_age(const QueuedJob& job, const Clock& clock) {
  const UnixMillis128 now = now_unix_millis(clock);
  // This test must precede the subtraction, which is unsigned and would wrap if the clock had been
  // set back since queuing.
  if (job.queued_at_ms >= now) {
    return std::chrono::milliseconds(0);
  }
  // `now` fits 63 bits, so the difference does too.
  return std::chrono::milliseconds(static_cast<std::int64_t>(now - job.queued_at_ms));
}

std::string to_decimal(UnixMillis128 value) {
  if (value == 0) {
    return "0";
  }
  std::string out;
  // Digits come out lowest first and are reversed at the end. Zero would skip the loop and give an
  // empty string, hence the early return.
  while (value > 0) {
    out.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return {out.rbegin(), out.rend()};
}

namespace json {
namespace {

constexpr UnixMillis128 kMax128 = ~UnixMillis128{0};

// Digits only (the reader has checked the syntax); none when the value passes 128 bits.
std::optional<UnixMillis128> parse_digits(std::string_view digits) {
  UnixMillis128 value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<unsigned>(c - '0');
    // Tests for overflow before multiplying, as the product itself would wrap unnoticed. With a
    // maximum of 255 and a value of 25, digit 5 passes (250 / 10 = 25) and digit 6 does not (249 /
    // 10 = 24).
    if (value > (kMax128 - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

// Tells a long integer from other number text: a sign, a point or an exponent makes it false, so
// 1e20 is refused although its value is whole.
bool all_digits(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<UnixMillis128, Error> U128Codec::read_text(TextReader& r) {
  const auto c = r.peek();
  if (!c) {
    return fail(r.peek_error("EOF while parsing a value"));
  }
  if (*c != '-' && (*c < '0' || *c > '9')) {
    return fail(r.invalid_type(expected()));
  }
  // Remembers where the number begins, so that its source text can be cut out once the reader has
  // moved past it.
  const std::size_t start = r.offset();
  auto n = r.read_number_here();
  if (!n) {
    return fail(std::move(n.error()));
  }
  switch (n->kind) {
    case Number::Kind::unsigned_integer:
      return UnixMillis128{n->u};
    case Number::Kind::negative_integer:
      return fail(r.error(invalid_value_text(n->describe(), expected())));
    case Number::Kind::floating:
      break;
  }
  // The reader classes an integer past 64 bits as a float; its digits still say it exactly.
  const std::string_view text = r.text().substr(start, r.offset() - start);
  if (all_digits(text)) {
    if (auto value = parse_digits(text)) {
      return *value;
    }
    return fail(r.error(invalid_value_text(n->describe(), expected())));
  }
  return fail(r.error(invalid_type_text(n->describe(), expected())));
}

Result<UnixMillis128, Error> U128Codec::read_value(const Value& v) {
  if (v.kind() == Value::Kind::unsigned_integer) {
    return UnixMillis128{v.as_unsigned()};
  }
  // A parsed value keeps an integer past 64 bits only as its nearest double.
  if (v.kind() == Value::Kind::floating) {
    const double d = v.as_double();
    // Accepts whole doubles from 2^64 up to but not including 2^128. The upper bound keeps the
    // cast defined, and NaN fails the comparisons. A smaller floating value such as 5.0 falls
    // through to the type error.
    if (d >= 18446744073709551616.0 && d < 340282366920938463463374607431768211456.0 &&
        std::floor(d) == d) {
      return static_cast<UnixMillis128>(d);
    }
  }
  if (v.kind() == Value::Kind::negative_integer) {
    return fail(Error{invalid_value_text(describe(v), expected())});
  }
  return fail(Error{invalid_type_text(describe(v), expected())});
}

void U128Codec::write(Writer& w, UnixMillis128 value) {
  // Values past 64 bits do not fit the writer's integer call, so their digits are written as
  // number text, which read_text restores exactly.
  if (value <= std::numeric_limits<std::uint64_t>::max()) {
    w.integer(static_cast<std::uint64_t>(value));
  } else {
    w.number_text(to_decimal(value));
  }
}

Result<std::string, Error> ByteArrayCodec::read_text(TextReader& r) {
  // Elements are read as 8-bit unsigned numbers and then copied one by one into the string, so
  // zero bytes are kept like any others.
  auto items = SequenceCodec<Codec<std::uint8_t>>::read_text(r);
  if (!items) {
    return fail(std::move(items.error()));
  }
  return std::string(items->begin(), items->end());
}

Result<std::string, Error> ByteArrayCodec::read_value(const Value& v) {
  auto items = SequenceCodec<Codec<std::uint8_t>>::read_value(v);
  if (!items) {
    return fail(std::move(items.error()));
  }
  return std::string(items->begin(), items->end());
}

void ByteArrayCodec::write(Writer& w, const std::string& bytes) {
  w.begin_array();
  for (const char b : bytes) {
    // The cast through unsigned char matters where char is signed: byte 0xFF must be written as
    // 255, not as a sign-extended 64-bit number.
    w.integer(std::uint64_t{static_cast<unsigned char>(b)});
  }
  w.end_array();
}

}  // namespace json
}  // namespace zelmo
