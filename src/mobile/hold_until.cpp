#include "mobile/hold_until.h"

#include <algorithm>
#include <chrono>

#include "platform/clock.h"
#include "platform/module_lock.h"

namespace mobile {

void HoldUntil(std::int64_t until_us) {
  // Turns of at most a second, each ended by reading the clock: the hold ends by the clock.
  constexpr std::int64_t kTurnUs = 1'000'000;
  for (std::int64_t now = platform::Microseconds(); now < until_us;
       now = platform::Microseconds()) {
    const std::int64_t turn = std::min(until_us - now, kTurnUs);
    platform::SleepUnlocked(std::chrono::milliseconds((turn + 999) / 1000));
  }
}

}  // namespace mobile
