// A timer of the daemon loop with the modes off, once and repeating and a period in
// milliseconds. Its Action runs under the module lock; an error it raises is swallowed.
#pragma once

#include <functional>
#include <memory>

namespace platform {

class EventLoop;

class Timer {
 public:
  enum class Mode { Off = 0, Single = 1, Multiple = 2 };

  explicit Timer(EventLoop& loop);
  virtual ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // What the timer does when it fires. Set before the timer is started.
  std::function<void()> Action;

  // Setting a mode other than Off (re)starts the countdown of one period; Off stops the timer.
  void SetMode(Mode mode);
  Mode GetMode() const;
  // Changing the period of a running timer restarts its countdown with the new period.
  void SetPeriod(int milliseconds);
  int Period() const;
  // Restarts the countdown of a running timer.
  void Reset();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
