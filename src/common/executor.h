#pragma once
// Where a task runs: one of the worker pools, or inline. Code that only starts
// work takes one of these instead of a pool, so that a test can run it in place.
#include <functional>

namespace tarnwick {

using Executor = std::function<void(std::function<void()>)>;

}  // namespace tarnwick
