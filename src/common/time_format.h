#pragma once
// strftime with the extensions the program's texts need:
//   "%:z"  offset with a colon ("+08:00", "+00:00")
//   "%.3f" "%.6f" "%.9f"  a point and that many digits of the second's fraction
// Everything else is passed to strftime unchanged.
#include <chrono>
#include <string>

namespace tarnwick {

// In the local time zone, which honours TZ as it is at the call.
std::string format_local(std::chrono::system_clock::time_point t, const char* fmt);
std::string format_utc(std::chrono::system_clock::time_point t, const char* fmt);

// YYYY-MM-DDTHH:MM:SS, then a point and 3, 6 or 9 digits (the fewest that keep
// every non-zero digit of the nanoseconds; none for a whole second), then
// "+00:00".
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

}  // namespace tarnwick
