/*
 * Checks the text made from time points: the compact hexadecimal id suffix, the RFC 3339 form in
 * UTC and the strftime-like patterns in local time or UTC. Clock-based cases use a FixedClock that
 * moves only when told to, and the rest pass a time point built by at(). The local-time cases
 * change TZ for the whole process and do not restore it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "common/clock.h"
#include "common/time_format.h"
#include "common/time_id.h"

namespace tarnwick {
namespace {

using namespace std::chrono;

// The parts are added before the cast, so negative seconds work with positive nanos: at(-1,
// 500000000) is half a second before the epoch.
system_clock::time_point at(int64_t secs, int64_t nanos) {
  return system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(secs) + nanoseconds(nanos)));
}

TEST(TimeId, HexSecondsThenHexNanosUnpadded) {
  struct Case {
    uint64_t s;
    uint32_t ns;
    const char* out;
  };
  // The two hex numbers are joined with no separator: 26 is 1a and 300 is 12c, giving "1a12c".
  // Different times can therefore share a suffix, as 1 with 35 (1, 23) and 18 with 3 (12, 3) both
  // give "123".
  const std::vector<Case> cases = {
      {26, 300, "1a12c"},
      {26, 0, "1a0"},
      {26, 5, "1a5"},
      {1, 35, "123"},
      {18, 3, "123"},
      {0, 0, "00"},
      {0, 999999999, "03b9ac9ff"},
      {1765852800, 1, "6940c6801"},
  };
  for (const auto& c : cases) EXPECT_EQ(time_id_suffix_at(c.s, c.ns), c.out) << c.s << "/" << c.ns;
}

TEST(TimeId, ReadsTheClock) {
  FixedClock clock(at(26, 300));
  EXPECT_EQ(time_id_suffix(clock), "1a12c");
  EXPECT_EQ(time_id_suffix(clock), "1a12c");  // same tick, same text
  clock.advance(nanoseconds(700));
  // 300 + 700 is 1000 nanoseconds, which is 3e8 in hex.
  EXPECT_EQ(time_id_suffix(clock), "1a3e8");
  clock.set(at(-5, 0));  // before the epoch counts as the epoch
  EXPECT_EQ(time_id_suffix(clock), "00");
}

TEST(TimeFormat, Rfc3339UsesFewestFractionGroups) {
  const int64_t base = 1797302400;  // 2026-12-15T02:40:00Z
  struct Case {
    int64_t ns;
    const char* out;
  };
  // The fraction has 0, 3, 6 or 9 digits, whichever is the shortest that loses nothing: 1000 ns
  // needs six digits, while 123456700 needs all nine.
  const std::vector<Case> cases = {
      {0, "2026-12-15T02:40:00+00:00"},
      {500000000, "2026-12-15T02:40:00.500+00:00"},
      {1000000, "2026-12-15T02:40:00.001+00:00"},
      {123456000, "2026-12-15T02:40:00.123456+00:00"},
      {1000, "2026-12-15T02:40:00.000001+00:00"},
      {123456700, "2026-12-15T02:40:00.123456700+00:00"},
      {1, "2026-12-15T02:40:00.000000001+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_utc(at(base, c.ns)), c.out);
  // Before the epoch the second must round down, to 23:59:59, so that the fraction stays positive.
  EXPECT_EQ(rfc3339_utc(at(-1, 500000000)), "1969-12-31T23:59:59.500+00:00");
}

TEST(TimeFormat, LocalHonoursTzAndColonOffset) {
  const auto t = at(1709273109, 123456789);  // 2024-03-01T06:05:09.123456789Z
  struct Case {
    const char* tz;
    const char* fmt;
    const char* out;
  };
  // POSIX TZ strings count hours west of Greenwich, so "CST-8" means eight hours ahead of UTC and
  // prints +08:00. Fractions are cut, not rounded: 123456789 ns under %.6f gives .123456. In
  // "%%:z" the escaped percent is consumed first, leaving ":z" as plain text.
  const std::vector<Case> cases = {
      {"CST-8", "%Y-%m-%dT%H:%M:%S%:z", "2024-03-01T14:05:09+08:00"},
      {"EST5", "%Y-%m-%dT%H:%M:%S%:z", "2024-03-01T01:05:09-05:00"},
      {"UTC0", "%Y-%m-%dT%H:%M:%S%:z", "2024-03-01T06:05:09+00:00"},
      {"IST-5:30", "%H:%M%:z", "11:35+05:30"},
      {"CST-8", "%H:%M:%S%.3f", "14:05:09.123"},
      {"CST-8", "%S%.6f|%S%.9f", "09.123456|09.123456789"},
      {"CST-8", "%Y-%m-%d %H:%M", "2024-03-01 14:05"},
      {"CST-8", "100%% %%:z %:z", "100% %:z +08:00"},
      {"CST-8", "", ""},
  };
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    // No tzset() is called after the change, so format_local itself has to pick up the new TZ for
    // each row.
    EXPECT_EQ(format_local(t, c.fmt), c.out) << c.tz << " " << c.fmt;
  }
  // TZ is still "CST-8" from the last row, which shows that format_utc ignores it.
  EXPECT_EQ(format_utc(t, "%Y-%m-%dT%H:%M:%S%:z"), "2024-03-01T06:05:09+00:00");
}

}  // namespace
}  // namespace tarnwick
