/*
 * Builds the id text by cutting a clock reading into seconds and remaining nanoseconds, then
 * printing both in hex with no separator.
 */
#include "common/time_id.h"

#include <cstdio>

namespace tarnwick {

std::string time_id_suffix_at(uint64_t secs, uint32_t nanos) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%llx%x", static_cast<unsigned long long>(secs),
                static_cast<unsigned>(nanos));
  return buf;
}

std::string time_id_suffix(const Clock& clock) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(clock.now().time_since_epoch()).count();
  // Clamped before the unsigned cast, where -1 would wrap to a huge value.
  if (ns < 0) ns = 0;
  auto u = static_cast<uint64_t>(ns);
  return time_id_suffix_at(u / 1000000000u, static_cast<uint32_t>(u % 1000000000u));
}

}  // namespace tarnwick
