// How a test waits for something it expects (a message, a stored value, a frame, a run of a
// timer): until it comes, up to one long limit that only a fault reaches, never for a fixed time
// after which it looks; so a slow or loaded machine makes a test slower, not red.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

inline constexpr std::chrono::seconds kEventLimit{60};

// Polls `condition` until it holds; false if it still does not after `limit`.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = kEventLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testsupport
