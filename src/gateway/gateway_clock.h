#pragma once
// The clock every time of the gateway is read from: deadlines, waits and
// durations on its steady time, the request log's stamp on its wall time.
#include "common/clock.h"

namespace tarnwick {

// The system's clock, unless a test has put one of its own in its place, so
// that it can step time instead of sleeping.
const Clock& gateway_clock();
// Null gives the system's clock back. A clock put in place must outlive every
// read made while it is there.
void set_gateway_clock(const Clock* clock);

}  // namespace tarnwick
