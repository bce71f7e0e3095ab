// The scheduler's timers as the module start makes them: the minute scheduler and one scenario
// player per stored scenario. Their actions are attached by the scheduler.
#pragma once

#include <string>

#include "platform/timer.h"

namespace scheduler {

class ScheduleTimer : public platform::Timer {
 public:
  using platform::Timer::Timer;
};

// A player belongs to one scenario and is found by that scenario's id.
class ScenarioTimer : public platform::Timer {
 public:
  using platform::Timer::Timer;
  std::string ID;
};

}  // namespace scheduler
