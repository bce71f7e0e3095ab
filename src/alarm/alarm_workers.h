// The alarm's long-lived workers as the module start makes them: the e-mail thread, the camera
// monitor thread and the spoken-warning timer. Their work is attached by the alarm engine.
#pragma once

#include "platform/timer.h"

// Not "alarm": that would clash with alarm(2).
namespace alarms {

class AlarmEmailThread {};

class CaMonitorThread {
 public:
  int Priority = 5;  // the camera check runs below the default priority (5) once set to 2
};

class AlarmSpeachTimer : public platform::Timer {
 public:
  using platform::Timer::Timer;
};

}  // namespace alarms
