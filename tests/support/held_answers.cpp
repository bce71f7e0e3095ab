/*
 * Plays the server's part for a held answer by waiting out each hold in turn, since a step may
 * hold the answer again.
 */
#include "support/held_answers.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace testsupport {

bool FinishHolds(platform::HttpServerResponse& response) {
  bool held = false;
  while (auto hold = response.TakeHold()) {
    held = true;
    struct Woken {
      std::mutex mutex;
      std::condition_variable changed;
      bool woken = false;
    };
    // Shared with the callback, which may outlive this pass when the time runs out first.
    auto state = std::make_shared<Woken>();
    hold->waker->OnWake([state] {
      std::lock_guard lock(state->mutex);
      state->woken = true;
      state->changed.notify_all();
    });
    {
      std::unique_lock lock(state->mutex);
      state->changed.wait_until(lock, hold->until, [&] { return state->woken; });
    }
    if (hold->step) hold->step(response);
  }
  return held;
}

}  // namespace testsupport
