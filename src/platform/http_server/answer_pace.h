// Whether the client of an answer keeps up with the pace the server asks of it: a number of bytes
// in every window, counted as its TCP stack acknowledges them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace platform {

class AnswerPace {
 public:
  using Clock = std::chrono::steady_clock;

  // `bytes` in every `window`; the client may fall `lag_windows` windows' bytes behind that pace.
  AnswerPace(std::size_t bytes, std::chrono::milliseconds window, std::size_t lag_windows);

  // The answer waits for its client from `now`, which had acknowledged `taken` bytes by then.
  void Start(Clock::time_point now, std::uint64_t taken);
  // Takes what the client had acknowledged by `now` (a count that never goes back); false once
  // the client has fallen too far behind. What it took ahead of the pace earns no credit, and
  // what it took since the last call counts as taken at that call's start, so that how often
  // this is asked changes the judgement by at most one interval's worth.
  bool KeepsUp(Clock::time_point now, std::uint64_t taken);
  // How often to ask: a quarter window, so a client that takes nothing is dropped on time.
  Clock::duration CheckEvery() const { return window_ / 4; }

 private:
  // Counted in byte-milliseconds (bytes times the window's length), so that the pace adds whole
  // numbers.
  std::uint64_t bytes_;
  std::chrono::milliseconds window_;
  std::uint64_t limit_;
  Clock::time_point last_{};
  std::uint64_t taken_ = 0;
  std::uint64_t owed_ = 0;
};

}  // namespace platform
