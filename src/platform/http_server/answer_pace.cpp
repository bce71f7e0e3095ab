/*
 * Keeps the client's lag as a debt that elapsed time raises and acknowledged bytes pay down,
 * starting from zero at Start.
 */
#include "platform/http_server/answer_pace.h"

#include <algorithm>

namespace platform {

// A window of zero would make the limit zero, and KeepsUp could then never return true.
AnswerPace::AnswerPace(std::size_t bytes, std::chrono::milliseconds window, std::size_t lag_windows)
    : bytes_(bytes),
      window_(std::max(window, std::chrono::milliseconds(1))),
      limit_(static_cast<std::uint64_t>(lag_windows) * bytes_ *
             static_cast<std::uint64_t>(window_.count())) {}

void AnswerPace::Start(Clock::time_point now, std::uint64_t taken) {
  last_ = now;
  taken_ = taken;
  owed_ = 0;
}

bool AnswerPace::KeepsUp(Clock::time_point now, std::uint64_t taken) {
  const std::uint64_t progress =
      (std::max(taken, taken_) - taken_) * static_cast<std::uint64_t>(window_.count());
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_);
  // Old debt is paid before new time is charged, so surplus progress is dropped. At 1000 bytes per
  // 1000 ms, 500 silent ms add 500000.
  owed_ = (owed_ > progress ? owed_ - progress : 0) +
          bytes_ * static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  taken_ = std::max(taken, taken_);
  last_ = now;
  return owed_ < limit_;
}

}  // namespace platform
