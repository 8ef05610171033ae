/*
 * Pins down the text that the log folder answers with, for the plain tail and for the day query.
 * Each test writes small files into a fresh temporary folder, calls the reader and compares the
 * whole answer, so order, line ends, masking and header wording all count. The day query goes
 * through one fixture helper that supplies the caps and a secret, while the tail is called
 * directly. A second fixture adds one large file, on which cursors and caps are checked through a
 * shortened form of the answer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/logs/log_query.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace zelmo::logs {
namespace {

using namespace std::chrono;

CivilDate date(int y, unsigned m, unsigned d) {
  return year(y) / month(m) / day(d);
}

// Binary mode keeps LF and CRLF exactly as the tests spell them. The temporary stream closes at
// the end of its statement, so the bytes are on disk before a query runs.
void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// An empty list turns off the literal secrets but not the markers: the tail tests pass it and
// still expect token=abc to be masked.
const std::vector<std::string> kNoSecrets;

// Two rules work together here: a value after a marker is masked whatever it is, and a listed
// secret is masked wherever it stands. The 7-byte short77 shows the difference, as it survives
// alone but not behind token=.
TEST(Redact, MarkersAndSecretsAsATable) {
  const std::vector<std::string> secrets = {"sk_live_12345678", "short77", "k3y-with-dash-0001"};
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Bearer is found in any letter case, while token= and api_key= must match exactly. A value ends
  // at the first byte outside its run, such as & or a space; a quote right after token= leaves no
  // value, so nothing is masked. Percent escapes belong to the run, so abc%2Bdef goes as a whole.
  const Case cases[] = {
      {"Authorization: Bearer abc.DEF-123", "Authorization: Bearer [redacted]"},
      {"url?token=xyz&x=1", "url?token=[redacted]&x=1"},
      {"token=\"quoted\" stays", "token=\"quoted\" stays"},
      {R"(body {"token":"eyJ.abc_d~e+f/g=="} end)", R"(body {"token":"[redacted]"} end)"},
      {"api_key=AK1 apiKey=AK2 ok", "api_key=[redacted] apiKey=[redacted] ok"},
      {"token= nothing after", "token= nothing after"},
      {"Bearer Bearer x", "Bearer [redacted] x"},  // the first run swallows the second marker
      {"token=a token=b", "token=[redacted] token=[redacted]"},
      {"key sk_live_12345678 twice sk_live_12345678", "key [redacted] twice [redacted]"},
      {"seven short77 alone", "seven short77 alone"},  // below 8 bytes: not a secret
      {"token=short77&x", "token=[redacted]&x"},
      {"access_token=abc", "access_token=[redacted]"},
      {"k3y-with-dash-0001k3y-with-dash-0001", "[redacted][redacted]"},
      {"bearer lower, BEARER upper", "bearer [redacted], BEARER [redacted]"},
      {"TOKEN=x stays, Api_Key=y stays", "TOKEN=x stays, Api_Key=y stays"},
      {"token=abc%2Bdef%2Fghi%3D&x=1", "token=[redacted]&x=1"},
      {"Authorization: bEaReR a%20b c", "Authorization: bEaReR [redacted] c"},
      {"token=абв", "token=абв"},  // only ASCII runs are values
      {"no secrets here", "no secrets here"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_line(c.in, secrets), c.out) << c.in;
  }
}

class LogQuery : public ::testing::Test {
 protected:
  fs::path folder() const { return dir_.path() / "logs"; }
  void day_file(std::string_view name, std::string_view text) {
    write_file(folder() / std::string(name), text);
  }
  // The default caps, 2000 lines and 180 KiB, are far above what the small tests write, so their
  // answers come back complete and without a header line.
  std::string query(const DayQuery& q, std::size_t lines = 2000, std::size_t bytes = 184320) {
    return read_day_log(folder(), q, lines, bytes, secrets_);
  }
  test::TempDir dir_;
  std::vector<std::string> secrets_ = {"API-KEY-0123456789"};
};

// The files are written out of order on purpose. Sorting by name would fail twice: '-' sorts
// before '.', which puts the daily files ahead of agent.log, and '2' sorts before 'l', which puts
// the .2 part ahead of the first file of its day.
TEST_F(LogQuery, TailReadsOlderThenDailyFilesInOrder) {
  day_file("agent-2025-03-07.log", "d7a\nd7b\n");
  day_file("agent-2025-03-06.log", "d6a\r\nd6b");  // CRLF, last line without an end
  day_file("agent-2025-03-07.2.log", "d7c token=abc\n");
  day_file("agent.log", "o0\n");
  day_file("agent.1.log", "o1\n");
  day_file("notes.txt", "never\n");
  EXPECT_EQ(tail_log_lines(folder(), 100, kNoSecrets),
            "o1\no0\nd6a\nd6b\nd7a\nd7b\nd7c token=[redacted]");
  // The limit counts back from the newest line across files: three lines are one from the .2 part
  // and two from the file before it.
  EXPECT_EQ(tail_log_lines(folder(), 3, kNoSecrets), "d7a\nd7b\nd7c token=[redacted]");
  EXPECT_EQ(tail_log_lines(folder(), 1, kNoSecrets), "d7c token=[redacted]");
  EXPECT_EQ(tail_log_lines(folder(), 0, kNoSecrets), "");
  EXPECT_EQ(tail_log_lines(dir_.path() / "missing", 10, kNoSecrets), "");
}

// Lines ahead of the broken one are kept, while the broken line and the rest of its file are
// dropped. The directory with a log's name must be passed over without ending the answer, and tail
// and day query have to agree on both.
TEST_F(LogQuery, InvalidUtf8EndsThatFileOnly) {
  day_file("agent-2025-03-06.log", "good\nbad \xff line\nnever read\n");
  day_file("agent-2025-03-07.log", "next file\n");
  fs::create_directories(folder() / "agent-2025-03-08.log");  // cannot be read as a file
  EXPECT_EQ(tail_log_lines(folder(), 10, kNoSecrets), "good\nnext file");
  EXPECT_EQ(query({.date = date(2025, 3, 6), .until = date(2025, 3, 8)}), "good\nnext file");
}

// A line has to be pieced together from several reads without losing bytes or leaving a CR behind.
// The second line is 8191 bytes, so with its LF it takes exactly 8192.
TEST_F(LogQuery, LongLinesCrossTheReadBuffer) {
  const std::string a(20000, 'a');
  const std::string b(8191, 'b');
  day_file("agent-2025-03-07.log", a + "\r\n" + b + "\n" + "c");
  EXPECT_EQ(tail_log_lines(folder(), 5, kNoSecrets), a + "\n" + b + "\nc");
}

// 5000 matching lines of 40 bytes each, numbered in their text.
class FiveThousand : public LogQuery {
 protected:
  FiveThousand() {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "2025-03-07 08:%02d:%02d.000  INFO z: n=%05d\n",
                    (i / 60) % 60, i % 60, i);
      text += line;
    }
    day_file("agent-2025-03-07.log", text);
  }
  // The header and the first and last line of an answer.
  static std::string outline(const std::string& answer) {
    // Only a first line starting with # counts as a header; otherwise the head stays empty and the
    // outline begins with " |". An answer with a header but no lines must still have the newline
    // after it, which leaves the body empty.
    const std::size_t nl = answer.find('\n');
    std::string head = answer.substr(0, nl);
    if (!head.starts_with("#")) {
      head = "";
    }
    const std::string body = head.empty() ? answer : answer.substr(nl + 1);
    if (body.empty()) {
      return head + " |";
    }
    // Takes the five digits that end a line, so each line given to it needs at least five bytes; a
    // shorter one would make the offset wrap and substr throw.
    const auto num = [](std::string_view l) { return std::string(l.substr(l.size() - 5)); };
    // A body of a single line has no newline, so the same number appears on both sides, as in
    // 04999..04999.
    const std::size_t last_nl = body.rfind('\n');
    return head + " | " + num(body.substr(0, body.find('\n'))) + ".." +
           num(last_nl == std::string::npos ? body : body.substr(last_nl + 1));
  }
};

// Cursors are line numbers counted from 1 among the matching lines: after is exclusive and before
// is inclusive, so after 2000 with before 2500 gives 2001-2500. Without a cursor the cap keeps the
// newest lines; with after it keeps the first ones, so a caller can page forward.
TEST_F(FiveThousand, CursorsAndCapsAsATable) {
  // The byte-cap rows depend on this length. A line is charged 41 bytes, its newline included: 100
  // bytes hold two lines (82), 81 hold just one and 40 hold none.
  ASSERT_EQ(std::string("2025-03-07 08:00:00.000  INFO z: n=00000").size(), 40u);
  struct Case {
    DayQuery q;
    std::size_t lines;
    std::size_t bytes;
    std::string_view expected;
  };
  const CivilDate d = date(2025, 3, 7);
  const Case cases[] = {
      {{.date = d}, 2000, 1 << 30, "# 2025-03-07: lines 3001-5000 of 5000 | 03000..04999"},
      {{.date = d, .after = 4990},
       2000,
       1 << 30,
       "# 2025-03-07: lines 4991-5000 of 5000 | 04990..04999"},
      {{.date = d, .before = 10}, 2000, 1 << 30, "# 2025-03-07: lines 1-10 of 5000 | 00000..00009"},
      {{.date = d, .after = 6000}, 2000, 1 << 30, "# 2025-03-07: lines 0-0 of 5000 |"},
      {{.date = d, .after = 0}, 2000, 1 << 30, "# 2025-03-07: lines 1-2000 of 5000 | 00000..01999"},
      {{.date = d, .before = 2500, .after = 2000},
       2000,
       1 << 30,
       "# 2025-03-07: lines 2001-2500 of 5000 | 02000..02499"},
      {{.date = d}, 6000, 1 << 30, " | 00000..04999"},  // everything: no header
      {{.date = d}, 2000, 100, "# 2025-03-07: lines 4999-5000 of 5000 | 04998..04999"},
      {{.date = d, .after = 0}, 2000, 100, "# 2025-03-07: lines 1-2 of 5000 | 00000..00001"},
      {{.date = d}, 2000, 81, "# 2025-03-07: lines 5000-5000 of 5000 | 04999..04999"},
      {{.date = d}, 2000, 40, "# 2025-03-07: lines 0-0 of 5000 |"},
      {{.date = d}, 0, 1 << 30, "# 2025-03-07: lines 0-0 of 5000 |"},
      {{.date = d, .contains = "N=0499"}, 2000, 1 << 30, " | 04990..04999"},
      {{.date = d, .from = seconds(8 * 3600 + 10 * 60), .to = seconds(8 * 3600 + 10 * 60 + 59)},
       2000,
       1 << 30,
       " | 00600..04259"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outline(query(c.q, c.lines, c.bytes)), c.expected)
        << "lines " << c.lines << " bytes " << c.bytes;
  }
  // With "after" the whole page is the first lines taken.
  const std::string two = query({.date = d, .after = 0}, 2000, 100);
  EXPECT_EQ(two,
            "# 2025-03-07: lines 1-2 of 5000\n"
            "2025-03-07 08:00:00.000  INFO z: n=00000\n2025-03-07 08:00:01.000  INFO z: n=00001");
}

// A line without a stamp shares the fate of the last stamped line before it, also across the files
// of a day. Lines ahead of the first stamp are let through whatever the window.
TEST_F(LogQuery, TimeWindowKeepsUnstampedLinesWithTheirStampedLine) {
  day_file("agent-2025-03-07.log",
           "before any stamp\n"
           "2025-03-07 08:29:59.999  INFO zelmo_core::agent: early\n"
           "  continuation of early\n"
           "2025-03-07 08:30:00.000  INFO zelmo_core::agent: on time\n"
           "  continuation of on time\n"
           "2025-03-07 09:00:00.000  INFO zelmo_core::agent: late\n");
  day_file("agent-2025-03-07.2.log", "carried over from the last file's time\n");
  const CivilDate d = date(2025, 3, 7);
  const TimeOfDay t0830 = seconds(8 * 3600 + 30 * 60);
  EXPECT_EQ(query({.date = d, .from = t0830}),
            "before any stamp\n"
            "2025-03-07 08:30:00.000  INFO zelmo_core::agent: on time\n"
            "  continuation of on time\n"
            "2025-03-07 09:00:00.000  INFO zelmo_core::agent: late\n"
            "carried over from the last file's time");
  // The upper bound is inclusive, so 08:30:00.000 stays. The line in the .2 file follows the 09:00
  // stamp of the previous file and drops out with it.
  EXPECT_EQ(query({.date = d, .to = t0830}),
            "before any stamp\n"
            "2025-03-07 08:29:59.999  INFO zelmo_core::agent: early\n"
            "  continuation of early\n"
            "2025-03-07 08:30:00.000  INFO zelmo_core::agent: on time\n"
            "  continuation of on time");
  // No wrap past midnight: a window from 23:00 to 01:00 lets no stamped line through.
  EXPECT_EQ(query({.date = d, .from = hours(23), .to = hours(1)}), "before any stamp");
}

// The two malformed lines carry 09:00 in their text. Read as stamps they would fall outside the
// window; as unstamped lines they stay with the 08:00:00 line above them.
TEST_F(LogQuery, LineStampsAreReadOnlyWhereTheFormatterPutsThem) {
  day_file("agent-2025-03-07.log",
           "2025-03-07 08:00:00.000  INFO a: stamped early\n"
           "2025-03-07T09:00:00 not a stamp\n"
           "xxxxxxxxxx 09:00:0 short\n"
           "2025-03-07 09:00:00\n"  // exactly 19 bytes: a stamp
           "2025-03-07 10:00:00.000  INFO a: late\n");
  EXPECT_EQ(query({.date = date(2025, 3, 7), .to = hours(8)}),
            "2025-03-07 08:00:00.000  INFO a: stamped early\n"
            "2025-03-07T09:00:00 not a stamp\n"
            "xxxxxxxxxx 09:00:0 short");
}

TEST_F(LogQuery, CategoriesAsATable) {
  const std::string lines[] = {
      "2025-03-07 08:00:00.000  INFO zelmo_core::ticket: ticket accepted job=1 kind=kitchen",
      "2025-03-07 08:00:01.000  INFO zelmo_core::ticket: ticket accepted job=2 kind=receipt",
      "2025-03-07 08:00:02.000  INFO zelmo_core::ticket: ticket accepted job=3 kind=test",
      "2025-03-07 08:00:03.000  INFO zelmo_core::ticket: ticket for Receipt printer kind=kitchen",
      "2025-03-07 08:00:04.000  INFO zelmo_core::service: agent started",
      "2025-03-07 08:00:05.000  INFO zelmo_pos_lib: RECEIPT requested",
      "2025-03-07 08:00:06.000  INFO zelmo_core::http: done kind=receipt",
      "2025-03-07 08:00:07.000  INFO zelmo_core::ticket: ticket sending job=8 kind=image",
  };
  std::string text;
  for (const auto& l : lines) {
    text += l + "\n";
  }
  day_file("agent-2025-03-07.log", text);
  // Returns the indexes of the lines found in the answer, one digit each, so the table must stay
  // at ten lines or fewer and no line may be contained in another.
  const auto picked = [&](LogCategory c) {
    const std::string answer = query({.date = date(2025, 3, 7), .category = c});
    std::string out;
    for (std::size_t i = 0; i < std::size(lines); ++i) {
      if (answer.find(lines[i]) != std::string::npos) {
        out += std::to_string(i);
      }
    }
    return out;
  };
  EXPECT_EQ(picked(LogCategory::kitchen), "07");
  EXPECT_EQ(picked(LogCategory::receipts), "1356");
  EXPECT_EQ(picked(LogCategory::system), "4");
}

// Matching against the raw text would let a caller find out a secret piece by piece, by watching
// which searches return a line. Searching the masked text also means that [redacted] itself can be
// found.
TEST_F(LogQuery, ContainsIsMatchedAfterMasking) {
  day_file("agent-2025-03-07.log",
           "2025-03-07 08:00:00.000  INFO a: auth Bearer s3cr3t-value\n"
           "2025-03-07 08:00:01.000  INFO a: key API-KEY-0123456789 sent\n"
           "2025-03-07 08:00:02.000  INFO a: ЗАХИАЛГА хэвлэгдлээ\n");
  const CivilDate d = date(2025, 3, 7);
  EXPECT_EQ(query({.date = d, .contains = "bearer"}),
            "2025-03-07 08:00:00.000  INFO a: auth Bearer [redacted]");
  EXPECT_EQ(query({.date = d, .contains = "s3cr3t"}), "");
  EXPECT_EQ(query({.date = d, .contains = "API-KEY-01"}), "");
  EXPECT_EQ(query({.date = d, .contains = "[REDACTED]"}),
            "2025-03-07 08:00:00.000  INFO a: auth Bearer [redacted]\n"
            "2025-03-07 08:00:01.000  INFO a: key [redacted] sent");
  // Letter case is folded beyond ASCII, here for Cyrillic.
  EXPECT_EQ(query({.date = d, .contains = "захиалга"}),
            "2025-03-07 08:00:02.000  INFO a: ЗАХИАЛГА хэвлэгдлээ");
  // An empty search text keeps all three lines; they hold two newlines because the answer has none
  // at its end.
  const std::string all = query({.date = d, .contains = ""});
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2);
}

// Days are listed newest first and once each, though 2025-03-07 has two files. An answer without a
// match stays empty, which keeps it distinct from a day without a log.
TEST_F(LogQuery, NoLogNamesTheDaysThatHaveFiles) {
  day_file("agent-2025-03-05.log", "x\n");
  day_file("agent-2025-03-07.log", "x\n");
  day_file("agent-2025-03-07.2.log", "x\n");
  day_file("agent.log", "older naming is not a day\n");
  EXPECT_EQ(query({.date = date(2025, 3, 6)}),
            "# no log for 2025-03-06. days on this till: 2025-03-07, 2025-03-05");
  EXPECT_EQ(query({.date = date(2025, 2, 1), .until = date(2025, 2, 28)}),
            "# no log for 2025-02-01..2025-02-28. days on this till: 2025-03-07, 2025-03-05");
  EXPECT_EQ(read_day_log(dir_.path() / "missing", {.date = date(2025, 3, 6)}, 10, 100, kNoSecrets),
            "# no log for 2025-03-06. days on this till: ");
  // Files in range but nothing matching: the empty answer, no header.
  EXPECT_EQ(query({.date = date(2025, 3, 5), .until = date(2025, 3, 7), .contains = "nothing"}),
            "");
  // A range header carries both days.
  EXPECT_EQ(query({.date = date(2025, 3, 5), .until = date(2025, 3, 7)}, 1),
            "# 2025-03-05..2025-03-07: lines 3-3 of 3\nx");
}

// Without a date the other filters are ignored too: zzz matches nothing, yet the last two lines
// come back. Masking and the line cap still apply.
TEST_F(LogQuery, WithoutADateTheQueryIsATail) {
  day_file("agent.log", "old token=abc\n");
  day_file("agent-2025-03-07.log", "a\nb\n");
  EXPECT_EQ(query({.until = date(2025, 3, 7), .contains = "zzz"}, 2), "a\nb");
  EXPECT_EQ(query({}, 5), "old token=[redacted]\na\nb");
}

}  // namespace
}  // namespace zelmo::logs
