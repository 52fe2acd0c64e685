/*
 * Turns a time point into text in three steps. split separates whole seconds from nanoseconds, the
 * C library breaks the seconds into calendar fields, and format_tm expands the extra conversions
 * before strftime handles the rest. The nanoseconds travel beside the tm, which has no field for
 * them. A failed calendar conversion gives an empty string.
 */
#include "common/time_format.h"

#include <cstdio>
#include <ctime>
#include <string_view>

namespace tarnwick {

namespace {

using std::chrono::system_clock;

struct Split {
  time_t secs;
  long nanos;  // 0..999999999 also for times before the epoch
};

Split split(system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  long long s = ns / 1000000000;
  long long r = ns % 1000000000;
  // Division truncates toward zero, so a time before the epoch leaves a negative remainder: -1 ns
  // gives s 0 and r -1, corrected to s -1 and r 999999999.
  if (r < 0) {
    r += 1000000000;
    --s;
  }
  return {static_cast<time_t>(s), static_cast<long>(r)};
}

std::string offset_text(long gmtoff) {
  char sign = gmtoff < 0 ? '-' : '+';
  // The sign is taken off first, since -1800 / 3600 is 0 and would lose it; -1800 prints as
  // "-00:30".
  long a = gmtoff < 0 ? -gmtoff : gmtoff;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, a / 3600, (a / 60) % 60);
  return buf;
}

std::string strftime_text(const std::string& fmt, const std::tm& tm) {
  if (fmt.empty()) return {};
  // strftime answers 0 both for "too small" and for an empty result; a marker
  // character tells the two apart.
  std::string f = fmt + "\x01";
  std::string buf(64 + fmt.size() * 4, '\0');
  for (int tries = 0; tries < 8; ++tries) {
    size_t n = std::strftime(buf.data(), buf.size(), f.c_str(), &tm);
    if (n > 0) {
      // The count includes the marker, which is dropped here.
      buf.resize(n - 1);
      return buf;
    }
    buf.resize(buf.size() * 4);
  }
  return {};
}

// Expands our own conversions and leaves the rest, "%%" included, to strftime.
std::string format_tm(const std::tm& tm, long nanos, const char* fmt) {
  std::string_view f = fmt ? fmt : "";
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%' || i + 1 >= f.size()) {
      out += f[i];
      continue;
    }
    std::string_view rest = f.substr(i);
    if (rest.starts_with("%:z")) {
      out += offset_text(tm.tm_gmtoff);
      i += 2;
    } else if (rest.size() >= 4 && rest[1] == '.' && rest[3] == 'f' &&
               (rest[2] == '3' || rest[2] == '6' || rest[2] == '9')) {
      int digits = rest[2] - '0';
      char buf[32];
      // Padding to nine digits keeps leading zeros: 5000000 ns becomes "005000000", and "%.3f"
      // takes "005". Further digits are cut, not rounded.
      std::snprintf(buf, sizeof buf, "%09ld", nanos);
      out += '.';
      out.append(buf, static_cast<size_t>(digits));
      i += 3;
    } else {
      // Both characters are copied together, so the second "%" of "%%:z" cannot start a conversion
      // of its own.
      out += f[i];
      out += f[i + 1];
      ++i;
    }
  }
  return strftime_text(out, tm);
}

}  // namespace

std::string format_local(system_clock::time_point t, const char* fmt) {
  Split s = split(t);
  // localtime_r need not re-read TZ; tzset makes a changed TZ take effect.
  ::tzset();
  std::tm tm{};
  if (!::localtime_r(&s.secs, &tm)) return {};
  return format_tm(tm, s.nanos, fmt);
}

std::string format_utc(system_clock::time_point t, const char* fmt) {
  Split s = split(t);
  std::tm tm{};
  if (!::gmtime_r(&s.secs, &tm)) return {};
  return format_tm(tm, s.nanos, fmt);
}

std::string rfc3339_utc(system_clock::time_point t) {
  Split s = split(t);
  const char* fmt = "%Y-%m-%dT%H:%M:%S+00:00";
  if (s.nanos != 0) {
    if (s.nanos % 1000000 == 0)
      fmt = "%Y-%m-%dT%H:%M:%S%.3f+00:00";
    else if (s.nanos % 1000 == 0)
      fmt = "%Y-%m-%dT%H:%M:%S%.6f+00:00";
    else
      fmt = "%Y-%m-%dT%H:%M:%S%.9f+00:00";
  }
  return format_utc(t, fmt);
}

}  // namespace tarnwick
