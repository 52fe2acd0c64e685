#pragma once
// Waiting on what another thread or a child process does: a test polls for the
// state it expects instead of sleeping a guessed time.
#include <chrono>
#include <thread>

namespace tarnwick::test {

// True as soon as `p()` holds; false if it still does not after `limit`.
template <class Pred>
bool eventually(Pred p, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (p()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return p();
}

}  // namespace tarnwick::test
