/*
 * Pins down the JSON text of a QueuedJob and the values a new job starts with. The tests share one
 * sample job and one hand-written text of it. The writer is compared with that text byte by byte,
 * and the reader is then given the writer's output, the same values as a plain array, shuffled and
 * shortened objects, and damaged copies whose error text must match to the column. The last tests
 * cover how a ticket becomes a job, how ids are padded and how ages are clamped, using a
 * ManualClock so that no result depends on the real time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/base/clock.hpp"
#include "core/json/json.hpp"
#include "core/queue/job.hpp"

namespace zelmo {
namespace {

// One more than a 64-bit integer can hold. The 1 is widened before the shift, because shifting a
// 64-bit value by 64 is undefined.
constexpr UnixMillis128 kTwoTo64 = UnixMillis128{1} << 64;

// Must stay equal to kSampleText field by field; the fields that text lacks keep their defaults
// here.
QueuedJob sample_job() {
  QueuedJob job;
  job.id = "000000000007-kitchen-o1";
  job.order_id = "o1";
  job.order_number = "42";
  job.config_id = "kitchen";
  job.endpoint = SocketEndpoint{"127.0.0.1", 9100};
  job.with_sound = true;
  // The length is given because the third byte is zero; without it the string would end after two
  // bytes. It is written as [27,64,0,255].
  job.bytes = std::string("\x1b@\x00\xff", 4);
  job.attempts = 2;
  job.queued_at_ms = 1'700'000'000'000;
  job.summary = "2x Soup";
  return job;
}

// Its length matters as well as its content: ReaderRefusals expects columns counted in this text,
// which is 273 characters long.
constexpr const char* kSampleText =
    R"({"id":"000000000007-kitchen-o1","order_id":"o1","order_number":"42",)"
    R"("config_id":"kitchen","endpoint":{"kind":"socket","host":"127.0.0.1","port":9100},)"
    R"("with_sound":true,"bytes":[27,64,0,255],"attempts":2,"queued_at_ms":1700000000000,)"
    R"("failover_from":null,"summary":"2x Soup"})";

// Answers "read" for text that was accepted, so a refusal that goes missing shows up as a plain
// mismatch.
std::string read_error(const std::string& text) {
  auto job = json::read_text<QueuedJob>(text);
  return job ? "read" : job.error().message;
}

TEST(QueuedJobJson, CompactObjectInFieldOrder) {
  std::string text = kSampleText;
  // size() - 1 is the place of the closing brace, so the two newer keys land at the end of the
  // object.
  text.insert(text.size() - 1, R"(,"fingerprint":null,"part":null)");
  EXPECT_EQ(json::write_compact(sample_job()), text);
  QueuedJob job = sample_job();
  job.fingerprint = "o1|t||cbf29ce484222325";
  job.part = 2;
  EXPECT_TRUE(json::write_compact(job).ends_with(
      R"("summary":"2x Soup","fingerprint":"o1|t||cbf29ce484222325","part":2})"));
  // A file written before the order's fingerprint was kept reads without one.
  auto old = json::read_text<QueuedJob>(kSampleText);
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->fingerprint);
  EXPECT_FALSE(old->part);
}

TEST(QueuedJobJson, RoundTripsEveryFieldInBothForms) {
  struct Case {
    const char* name;
    UnixMillis128 queued_at_ms;
    std::optional<std::string> failover_from;
    Endpoint endpoint;
    std::optional<std::uint64_t> cut_short_after;
  };
  // The times step over the edges of 64 bits up to the largest 128-bit value, and the ports sit at
  // both ends of their range, 1 and 65535.
  const Case cases[] = {
      {"zero time", 0, std::nullopt, BuiltinEndpoint{}, std::nullopt},
      {"u64 max", ~std::uint64_t{0}, "bar", SpoolerEndpoint{"Kitchen \"A\""}, 150},
      {"2^64", kTwoTo64, std::nullopt, SocketEndpoint{"::1", 1}, ~std::uint64_t{0}},
      {"128-bit max", ~UnixMillis128{0}, "grill", SocketEndpoint{"127.0.0.1", 65535}, std::nullopt},
  };
  for (const auto& c : cases) {
    QueuedJob job = sample_job();
    job.queued_at_ms = c.queued_at_ms;
    job.failover_from = c.failover_from;
    job.endpoint = c.endpoint;
    job.cut_short_after = c.cut_short_after;
    // Adds each possible byte value after the sample's four, 260 bytes in all, so values above 127
    // must survive char being signed.
    for (int b = 0; b < 256; ++b) {
      job.bytes.push_back(static_cast<char>(b));
    }
    const std::string text = json::write_compact(job);
    // The comma after the number makes the search match the whole value and not just its leading
    // digits.
    EXPECT_NE(text.find("\"queued_at_ms\":" + to_decimal(c.queued_at_ms) + ","), std::string::npos)
        << c.name;
    // Only a ticket cut short carries the key, last, so other files keep their keys.
    EXPECT_EQ(text.ends_with(R"("fingerprint":null,"part":null})"), !c.cut_short_after) << c.name;
    if (c.cut_short_after) {
      EXPECT_TRUE(
          text.ends_with(",\"cut_short_after\":" + std::to_string(*c.cut_short_after) + "}"))
          << c.name << ": " << text;
    }
    auto back = json::read_text<QueuedJob>(text);
    ASSERT_TRUE(back) << c.name << ": " << back.error().message;
    EXPECT_EQ(*back, job) << c.name;

    // The array form lists the values in field order: thirteen, or fourteen with the mark.
    auto object = json::parse(text);
    ASSERT_TRUE(object);
    std::string array = "[";
    bool first = true;
    // An array carries no names, so this order alone decides which field each value reaches.
    std::vector<const char*> keys = {"id",           "order_id",      "order_number", "config_id",
                                     "endpoint",     "with_sound",    "bytes",        "attempts",
                                     "queued_at_ms", "failover_from", "summary",      "fingerprint",
                                     "part"};
    if (c.cut_short_after) {
      keys.push_back("cut_short_after");
    }
    for (const auto* key : keys) {
      array += first ? "" : ",";
      first = false;
      // The time is printed from the case itself, so the array does not depend on how the parsed
      // tree holds a 128-bit number.
      array += key == std::string("queued_at_ms") ? to_decimal(c.queued_at_ms)
                                                  : json::write_compact(*object->find(key));
    }
    array += "]";
    auto from_array = json::read_text<QueuedJob>(array);
    ASSERT_TRUE(from_array) << c.name << ": " << from_array.error().message;
    EXPECT_EQ(*from_array, job) << c.name;
  }
}

TEST(QueuedJobJson, ReaderTakesAnyOrderUnknownKeysAndOptionalKeys) {
  // The unknown key holds an object with an array inside, so the reader has to skip a whole nested
  // value and not just one token.
  const std::string shuffled =
      R"({"summary":"s","queued_at_ms":5,"attempts":0,"bytes":[],"with_sound":false,)"
      R"("extra":{"nested":[1,2]},"endpoint":{"kind":"builtin"},"config_id":"c",)"
      R"("order_number":"","order_id":"o","id":"i"})";
  auto job = json::read_text<QueuedJob>(shuffled);
  ASSERT_TRUE(job) << job.error().message;
  EXPECT_EQ(job->summary, "s");
  EXPECT_EQ(job->queued_at_ms, 5u);
  EXPECT_FALSE(job->failover_from);

  // Without summary and failover_from: empty summary, no failover station.
  std::string text = kSampleText;
  text.replace(text.find(R"(,"failover_from":null,"summary":"2x Soup")"),
               std::string(R"(,"failover_from":null,"summary":"2x Soup")").size(), "");
  job = json::read_text<QueuedJob>(text);
  ASSERT_TRUE(job) << job.error().message;
  EXPECT_EQ(job->summary, "");
  EXPECT_FALSE(job->failover_from);
}

TEST(QueuedJobJson, ReaderRefusals) {
  std::string without_attempts = kSampleText;
  // 13 is the length of the searched text, comma included. That leaves 260 characters, the column
  // of the missing-field error.
  without_attempts.replace(without_attempts.find(R"("attempts":2,)"), 13, "");
  // Inserted right after the opening brace, so the sample's own id is the repeated one; its key
  // ends at column 14.
  const std::string repeated = std::string(kSampleText).insert(1, R"("id":"x",)");
  std::string time_is = kSampleText;
  const auto at = time_is.find("1700000000000");
  // Each call edits a fresh copy, so the offset found once stays valid for every case.
  const auto with_time = [&](const std::string& t) {
    return std::string(time_is).replace(at, 13, t);
  };
  // The replaced time starts at column 219 and a refused number is reported at its last character:
  // "-1" ends at 220, "1.5" at 221 and the 39-digit number at 257.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {without_attempts, "missing field `attempts` at line 1 column 260"},
      {repeated, "duplicate field `id` at line 1 column 14"},
      {with_time("-1"), "invalid value: integer `-1`, expected u128 at line 1 column 220"},
      {with_time("1.5"), "invalid type: floating point `1.5`, expected u128 at line 1 column 221"},
      {with_time("1e3"),
       "invalid type: floating point `1000.0`, expected u128 at line 1 column 221"},
      {with_time("\"1\""), "invalid type: string \"1\", expected u128 at line 1 column 221"},
      {with_time("340282366920938463463374607431768211456"),
       "invalid value: floating point `3.402823669209385e38`, expected u128 at line 1 column 257"},
      {std::string(kSampleText).replace(std::string(kSampleText).find("255"), 3, "256"),
       "invalid value: integer `256`, expected u8 at line 1 column 188"},
      {R"(["i","o","n","c",{"kind":"builtin"},true,[],0,0])",
       "invalid length 9, expected struct QueuedJob with 14 elements at line 1 column 48"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error(c.text), c.error) << c.text;
  }
}

TEST(QueuedJob, NewJobFromATicket) {
  const StationTicket ticket{"kitchen", SpoolerEndpoint{"Kitchen"}, true, "\x1b@x", "1x Tea"};
  const ManualClock clock(from_unix_millis(1'700'000'000'123));
  const QueuedJob job = new_queued_job(ticket, "ord-9", "9", 7, clock);
  // Fields not set here must come out of new_queued_job with their defaults, among them zero
  // attempts.
  QueuedJob expected;
  expected.id = "000000000007-kitchen-ord-9";
  expected.order_id = "ord-9";
  expected.order_number = "9";
  expected.config_id = "kitchen";
  expected.endpoint = SpoolerEndpoint{"Kitchen"};
  expected.with_sound = true;
  expected.bytes = "\x1b@x";
  expected.queued_at_ms = 1'700'000'000'123;
  expected.summary = "1x Tea";
  EXPECT_EQ(job, expected);
  // A clock one millisecond before 1970 gives 0, since a negative time wrapped into the unsigned
  // field would become a huge one.
  EXPECT_EQ(new_queued_job(ticket, "o", "", 1, ManualClock(from_unix_millis(-1))).queued_at_ms, 0u);
}

TEST(QueuedJob, IdsAndAge) {
  EXPECT_EQ(make_job_id(7, "kitchen", "o1"), "000000000007-kitchen-o1");
  EXPECT_EQ(make_job_id(0, "", ""), "000000000000--");
  // Twelve digits are a minimum width: a longer number is kept whole, not cut.
  EXPECT_EQ(make_job_id(1234567890123, "s", "o"), "1234567890123-s-o");

  ManualClock clock(from_unix_millis(10'000));
  QueuedJob job = sample_job();
  job.queued_at_ms = 4'000;
  EXPECT_EQ(ticket_age(job, clock), std::chrono::milliseconds(6'000));
  job.queued_at_ms = 10'001;  // a clock set back
  EXPECT_EQ(ticket_age(job, clock), std::chrono::milliseconds(0));
  // The largest possible queue time must also give age zero, so the subtraction may not wrap.
  job.queued_at_ms = ~UnixMillis128{0};
  EXPECT_EQ(ticket_age(job, clock), std::chrono::milliseconds(0));
  clock.set(from_unix_millis(-5));
  EXPECT_EQ(now_unix_millis(clock), 0u);
}

}  // namespace
}  // namespace zelmo
