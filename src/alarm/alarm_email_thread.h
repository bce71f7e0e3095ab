// The alarm e-mail thread: sends the e-mails of one alarm, the notification (at most once a
// minute) and the e-mail with a fresh snapshot of each active camera.
#pragma once

#include <chrono>
#include <cstdint>

#include "alarm/alarm_properties.h"
#include "alarm/module_thread.h"
#include "alarm/speech.h"
#include "core/lumivanta_module.h"

namespace platform {
class EventLoop;
}

namespace LumivantaModule {

class AlarmEmailThread {
 public:
  static constexpr const char* kNotificationSubject = "Lumivanta Alarm Notification!";
  static constexpr const char* kImagesSubject = "Lumivanta Alarm Camera Images!";
  static constexpr std::int64_t kNotificationChecks = 31;
  static constexpr std::int64_t kImagesChecks = 120;

  // Every argument must outlive the thread; `loop` runs the snapshot requests.
  AlarmEmailThread(State& state, AlarmProperties& properties, Speaker& speaker,
                   platform::EventLoop& loop, AlarmServices services);

  // The alarm being handled; set them before Run.
  std::int64_t thisAlarmState = 0;
  bool thisSilentAlarm = false;
  // Checks left in the current sending wait.
  std::int64_t mailcounter = 0;
  // How long the cameras have to deliver their snapshots.
  std::chrono::milliseconds snapshot_wait{10000};

  // Starts a run; false while one is in progress (the alarm then gets no e-mails of its own).
  bool Run() { return thread_.Run(); }
  bool IsRunning() const { return thread_.IsRunning(); }

 private:
  void AlarmEmailThread_Run();

  State& state_;
  AlarmProperties& properties_;
  Speaker& speaker_;
  platform::EventLoop& loop_;
  AlarmServices services_;
  ModuleThread thread_{[this] { AlarmEmailThread_Run(); }};
};

}  // namespace LumivantaModule
