#pragma once
// Suffix of generated ids ("sess_", "tpl_"): whole seconds since the epoch in
// lower-case hex, then the nanoseconds of that second in lower-case hex, both
// unpadded. Two instants can share a text (1 s + 35 ns and 18 s + 3 ns give
// "123"); callers rely only on it being time-ordered in practice.
#include <cstdint>
#include <string>

#include "common/clock.h"

namespace tarnwick {

// A clock before the epoch counts as the epoch ("00").
std::string time_id_suffix(const Clock& clock = system_clock());
std::string time_id_suffix_at(uint64_t secs, uint32_t nanos);

}  // namespace tarnwick
