#include "platform/timer.h"

#include <boost/asio/steady_timer.hpp>

#include <mutex>

#include "platform/event_loop.h"

namespace platform {

// Shared with the pending waits, so that a wait that completes after the Timer is gone finds
// the state and does nothing.
struct Timer::State : std::enable_shared_from_this<Timer::State> {
  explicit State(boost::asio::io_context& context) : timer(context) {}

  mutable std::mutex mutex;
  boost::asio::steady_timer timer;
  Mode mode = Mode::Off;
  int period = 1000;
  unsigned generation = 0;  // bumped by every restart; a wait of an older generation is stale
  std::function<void()>* action = nullptr;

  // Caller holds `mutex`.
  void Arm() {
    ++generation;
    timer.cancel();
    if (mode == Mode::Off) return;
    timer.expires_after(std::chrono::milliseconds(period < 0 ? 0 : period));
    timer.async_wait(
        [self = shared_from_this(), armed = generation](const boost::system::error_code& ec) {
          if (!ec) self->Fire(armed);
        });
  }

  void Fire(unsigned armed) {
    RunHandler([&] {
      std::function<void()> run;
      {
        std::lock_guard<std::mutex> guard(mutex);
        if (armed != generation || mode == Mode::Off || action == nullptr) return;
        if (mode == Mode::Single) {
          mode = Mode::Off;
          ++generation;
        }
        run = *action;
      }
      // The action may change this timer's mode or period; a repeating timer whose action left
      // it alone counts its next period from here.
      const unsigned before = CurrentGeneration();
      struct Rearm {
        State& state;
        unsigned before;
        ~Rearm() {
          std::lock_guard<std::mutex> guard(state.mutex);
          if (state.generation == before && state.mode == Mode::Multiple) state.Arm();
        }
      } rearm{*this, before};
      if (run) run();
    });
  }

  unsigned CurrentGeneration() const {
    std::lock_guard<std::mutex> guard(mutex);
    return generation;
  }
};

Timer::Timer(EventLoop& loop) : state_(std::make_shared<State>(loop.Context())) {
  state_->action = &Action;
}

Timer::~Timer() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->mode = Mode::Off;
  state_->action = nullptr;
  ++state_->generation;
  state_->timer.cancel();
}

void Timer::SetMode(Mode mode) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->mode = mode;
  state_->Arm();
}

Timer::Mode Timer::GetMode() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->mode;
}

void Timer::SetPeriod(int milliseconds) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  const bool changed = state_->period != milliseconds;
  state_->period = milliseconds;
  if (changed && state_->mode != Mode::Off) state_->Arm();
}

int Timer::Period() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->period;
}

void Timer::Reset() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  if (state_->mode != Mode::Off) state_->Arm();
}

}  // namespace platform
