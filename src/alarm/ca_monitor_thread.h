// The camera on-line monitor: probes every camera with a snapshot address and mails the
// sabotage address whenever the number of off-line cameras changes.
#pragma once

#include <chrono>
#include <cstdint>

#include "alarm/alarm_properties.h"
#include "alarm/module_thread.h"
#include "core/lumivanta_module.h"

namespace LumivantaModule {

class CaMonitorThread {
 public:
  static constexpr const char* kSubject = "Lumivanta Sabotage Notification!";
  static constexpr const char* kProbePath = "/gimmiea4O4";
  static constexpr std::int64_t kChecks = 30;

  // Every argument must outlive the thread.
  CaMonitorThread(State& state, AlarmProperties& properties, AlarmServices services);

  // Checks left in the sending wait.
  std::int64_t mailcounter = 0;
  // How long a camera has to answer its probe.
  std::chrono::milliseconds probe_time_limit{4000};

  // Starts a check; false while one is in progress.
  bool Run() { return thread_.Run(); }
  bool IsRunning() const { return thread_.IsRunning(); }

 private:
  void CaMonitorThread_Run();

  State& state_;
  AlarmProperties& properties_;
  AlarmServices services_;
  ModuleThread thread_{[this] { CaMonitorThread_Run(); }};
};

}  // namespace LumivantaModule
